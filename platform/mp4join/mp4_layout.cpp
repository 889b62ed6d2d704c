// MP4 layout reader: the top-level boxes through pread, the moov box in
// memory, each table read with bounds and checked against the others.
#include "platform/mp4join/mp4_layout.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::remux {
namespace {

// Boxes read into memory are small: a moov box of a day's recording is a few
// MB, an ftyp box some bytes.
constexpr std::uint64_t kMaxMoovBytes = 256u << 20;
// An ftyp box larger than this reads as nullopt, as does a moov box over kMaxMoovBytes, and the
// check comes before any memory is allocated for the box.
constexpr std::uint64_t kMaxFtypBytes = 4096;

// Big-endian fields read in order from a box's payload; once a read runs
// past the end, ok() is false and every read gives 0.
class Fields {
 public:
  // Holds only a view, so the bytes must outlive the reader.
  explicit Fields(std::string_view bytes) : rest_(bytes) {}
  bool ok() const { return ok_; }
  size_t left() const { return rest_.size(); }
  // Reads n bytes as one big-endian number, with n at most 8 here so nothing shifts out: bytes 00
  // 00 01 2C give 300. A short read consumes nothing and sets the failure flag, so a caller can
  // read a whole header and check ok() once.
  std::uint64_t Read(size_t n) {
    if (!ok_ || rest_.size() < n) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    // The cast through uint8_t keeps bytes of 0x80 and above from sign-extending into the high
    // bits.
    for (size_t i = 0; i < n; ++i) v = v << 8 | std::uint8_t(rest_[i]);
    rest_.remove_prefix(n);
    return v;
  }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Read(4)); }
  std::uint64_t U64() { return Read(8); }
  void Skip(size_t n) {
    if (ok_ && n <= rest_.size()) {
      rest_.remove_prefix(n);
    } else {
      ok_ = false;
    }
  }
  // A table of count entries of entry_size bytes fits in what is left.
  bool Holds(std::uint64_t count, size_t entry_size) {
    if (ok_ && count <= rest_.size() / entry_size) return true;
    ok_ = false;
    return false;
  }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

// Loops because pread may return fewer bytes than asked, and retries after a signal. A return of
// 0, meaning end of file before size bytes, counts as failure. The file offset of fd is not moved.
bool PreadAll(int fd, char* data, size_t size, std::uint64_t at) {
  while (size > 0) {
    const ssize_t n = pread(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Run-length tables (stts, ctts, sbgp) expanded to one value per sample; the
// runs must cover count samples, or at most that many when they may stop short.
template <typename T>
bool ExpandRuns(Fields& f, std::uint32_t entries, size_t count, std::vector<T>* out,
                bool may_stop_short = false) {
  // Checks that the table fits before either pass below, so neither pass can run off the payload.
  if (!f.Holds(entries, 8)) return false;
  // A copy of the reader sums the run lengths first, so out is filled only once the total is
  // known. f still stands at the first run. For example, runs (3, 1000) and (2, 500) total 5; with
  // count 5 the values are 1000, 1000, 1000, 500, 500.
  Fields runs = f;
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    total += runs.U32();
    runs.U32();
  }
  // After this check the inserts below add at most count values in all.
  if (total > count || (total < count && !may_stop_short)) return false;
  out->reserve(count);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint32_t n = f.U32();
    // For ctts, T is int32_t, so a composition offset stored with its high bit set comes out
    // negative.
    const T value = static_cast<T>(f.U32());
    out->insert(out->end(), n, value);
  }
  return f.ok();
}

// Payloads of the sample-table boxes, each a view into the track's stbl, and empty when that box
// is absent.
struct Tables {
  std::string_view stts, ctts, stss, stsc, stsz, stz2, stco, co64, sbgp;
};

bool ReadSizes(const Tables& t, Mp4Track* track, std::uint64_t data_bytes) {
  if (!t.stsz.empty()) {
    Fields f(t.stsz);
    // Skips version and flags.
    f.Skip(4);
    const std::uint32_t size = f.U32();
    const std::uint32_t count = f.U32();
    if (!f.ok()) return false;
    // A fixed size for every sample. For example, size 1000 with count 50 needs 50000 bytes of
    // media data; the product is taken in 64 bits.
    if (size != 0) {
      // Every sample lies in the media data.
      if (std::uint64_t(size) * count > data_bytes) return false;
      track->sizes.assign(count, size);
      return true;
    }
    // A size of 0 means one 32-bit size follows per sample.
    if (!f.Holds(count, 4)) return false;
    track->sizes.resize(count);
    for (std::uint32_t& s : track->sizes) s = f.U32();
    return f.ok();
  }
  // The stz2 payload is version and flags (4 bytes), reserved (3), field size (1), count (4), then
  // the packed sizes from byte 12.
  Fields f(t.stz2);
  f.Skip(7);
  const unsigned bits = static_cast<unsigned>(f.Read(1));
  const std::uint32_t count = f.U32();
  if (!f.ok() || (bits != 4 && bits != 8 && bits != 16)) return false;
  // For example, 5 samples of 4 bits need 20 bits, so 3 bytes left pass and 2 bytes fail.
  if (std::uint64_t(count) * bits > std::uint64_t(f.left()) * 8) return false;
  track->sizes.resize(count);
  // Nibbles are read two to a byte, the first in the high half.
  Fields g(t.stz2);
  g.Skip(12);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bits == 16) {
      track->sizes[i] = static_cast<std::uint32_t>(g.Read(2));
    } else if (bits == 8) {
      track->sizes[i] = static_cast<std::uint32_t>(g.Read(1));
    } else if (i % 2 == 0) {
      const std::uint32_t byte = static_cast<std::uint32_t>(g.Read(1));
      track->sizes[i] = byte >> 4;
      if (i + 1 < count) track->sizes[i + 1] = byte & 0xF;
    }
  }
  return g.ok();
}

// Needs sizes already filled, because the samples the stsc runs add up to must equal the number of
// sizes.
bool ReadChunks(const Tables& t, Mp4Track* track) {
  const bool wide = !t.co64.empty();
  Fields f(wide ? t.co64 : t.stco);
  f.Skip(4);
  const std::uint32_t chunks = f.U32();
  if (chunks == 0 || !f.Holds(chunks, wide ? 8 : 4)) return false;
  track->chunk_offsets.resize(chunks);
  for (std::uint64_t& o : track->chunk_offsets) o = wide ? f.U64() : f.U32();

  // Runs of chunks with as many samples each, all of the one description.
  Fields s(t.stsc);
  s.Skip(4);
  const std::uint32_t entries = s.U32();
  if (entries == 0 || !s.Holds(entries, 12)) return false;
  track->chunk_samples.resize(chunks);
  std::uint64_t samples = 0;
  std::uint32_t first = s.U32();
  // Chunk numbers are 1-based, and the first run must start at chunk 1.
  if (first != 1) return false;
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::uint32_t per_chunk = s.U32();
    const std::uint32_t description = s.U32();
    // The last run reaches through the last chunk. For example, with 5 chunks and runs (1, 10) and
    // (3, 4), chunks 1–2 hold 10 samples each and chunks 3–5 hold 4 each, 32 samples in all.
    const std::uint32_t next = e + 1 < entries ? s.U32() : chunks + 1;
    // Only sample description 1 is accepted. Runs must strictly advance and stay within the chunk
    // count, so c - 1 below indexes inside chunk_samples.
    if (per_chunk == 0 || description != 1 || next <= first || next > chunks + 1) return false;
    for (std::uint32_t c = first; c < next; ++c) track->chunk_samples[c - 1] = per_chunk;
    samples += std::uint64_t(per_chunk) * (next - first);
    first = next;
  }
  // The sample total must match the sizes, so the chunk walk in ReadTables cannot index sizes out
  // of range.
  return s.ok() && first == chunks + 1 && samples == track->sizes.size();
}

bool ReadTables(const Tables& t, Mp4Track* track, std::uint64_t data_begin,
                std::uint64_t data_end) {
  // Requires stts and stsc, exactly one of stsz and stz2, and exactly one of stco and co64.
  if (t.stts.empty() || t.stsc.empty() || (t.stsz.empty() == t.stz2.empty()) ||
      (t.stco.empty() == t.co64.empty())) {
    return false;
  }
  // Sizes come first because their count is the sample count every other table is checked against.
  if (!ReadSizes(t, track, data_end - data_begin)) return false;
  const size_t count = track->sizes.size();
  // A track without samples is refused.
  if (count == 0) return false;
  {
    Fields f(t.stts);
    f.Skip(4);
    if (!ExpandRuns(f, f.U32(), count, &track->deltas)) return false;
  }
  if (!t.ctts.empty()) {
    Fields f(t.ctts);
    f.Skip(4);
    if (!ExpandRuns(f, f.U32(), count, &track->offsets)) return false;
  }
  if (!t.stss.empty()) {
    Fields f(t.stss);
    f.Skip(4);
    const std::uint32_t n = f.U32();
    if (!f.Holds(n, 4)) return false;
    // Marks each listed 1-based sample number as a key; a number listed twice is simply marked
    // again.
    track->keys.assign(count, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t sample = f.U32();
      if (sample == 0 || sample > count) return false;
      track->keys[sample - 1] = 1;
    }
  }
  if (!t.sbgp.empty()) {
    Fields f(t.sbgp);
    if (f.U32() != 0) return false;  // version 1 carries a parameter we do not keep
    // Compared in ReadStbl against the grouping type of the group descriptions.
    track->group_type = f.U32();
    if (!ExpandRuns(f, f.U32(), count, &track->groups, true)) return false;
    track->groups.resize(count, 0);  // samples past the table are in no group
  }
  // Chunks come last; their check that the sample total equals the size count keeps the sample++
  // walk below within sizes.
  if (!ReadChunks(t, track)) return false;

  // Every chunk lies inside the media data.
  size_t sample = 0;
  for (size_t c = 0; c < track->chunk_offsets.size(); ++c) {
    // Each chunk runs from its offset through the sizes of its samples, and must lie between
    // data_begin and data_end.
    std::uint64_t end = track->chunk_offsets[c];
    if (end < data_begin) return false;
    for (std::uint32_t i = 0; i < track->chunk_samples[c]; ++i) end += track->sizes[sample++];
    if (end > data_end) return false;
  }
  return true;
}

// The one box of the given type in range. Gives nullopt when there is none, several, or a
// malformed box anywhere, so the whole range is scanned even after a match.
std::optional<Box> Only(std::string_view range, std::uint32_t type) {
  BoxCursor boxes(range);
  Box box, found;
  int seen = 0;
  while (boxes.Next(&box)) {
    if (box.type == type) {
      found = box;
      ++seen;
    }
  }
  if (boxes.bad() || seen != 1) return std::nullopt;
  return found;
}

// edts must hold exactly one elst. Version 1 widens duration and media time to 64 bits.
bool ReadEdit(std::string_view edts, Mp4Track* track) {
  const auto elst = Only(edts, FourCc("elst"));
  if (!elst) return false;
  Fields f(elst->payload);
  const std::uint64_t version = f.Read(1);
  f.Skip(3);
  if (f.U32() != 1) return false;  // one edit, nothing before or after it
  track->edit_duration = version == 1 ? f.U64() : f.U32();
  track->media_time = version == 1 ? static_cast<std::int64_t>(f.U64())
                                   : static_cast<std::int32_t>(f.U32());
  const std::uint32_t rate = f.U32();
  track->has_edit = true;
  // The rate is 16.16 fixed point, so 0x00010000 is normal speed. A negative media time, such as
  // -1, is refused.
  return f.ok() && version <= 1 && track->media_time >= 0 && rate == 0x00010000;
}

// Each table box is taken at most once, and any box not listed refuses the track.
bool ReadStbl(std::string_view stbl, Mp4Track* track, std::uint64_t data_begin,
              std::uint64_t data_end) {
  Tables t;
  BoxCursor boxes(stbl);
  Box box;
  while (boxes.Next(&box)) {
    std::string_view* slot = nullptr;
    switch (box.type) {
      case FourCc("stsd"): {
        if (!track->stsd.empty()) return false;
        Fields f(box.payload);
        f.Skip(4);
        // The entry count must be 1: one sample description.
        if (f.U32() != 1 || !f.ok()) return false;
        // Kept whole, header included.
        track->stsd.assign(box.bytes);
        continue;
      }
      case FourCc("sgpd"):
        if (!track->sgpd.empty()) return false;
        track->sgpd.assign(box.bytes);
        continue;
      case FourCc("stts"): slot = &t.stts; break;
      case FourCc("ctts"): slot = &t.ctts; break;
      case FourCc("stss"): slot = &t.stss; break;
      case FourCc("stsc"): slot = &t.stsc; break;
      case FourCc("stsz"): slot = &t.stsz; break;
      case FourCc("stz2"): slot = &t.stz2; break;
      case FourCc("stco"): slot = &t.stco; break;
      case FourCc("co64"): slot = &t.co64; break;
      case FourCc("sbgp"): slot = &t.sbgp; break;
      default: return false;  // a table we would not carry over
    }
    // A second copy of a table, or an empty one, refuses the track.
    if (!slot->empty() || box.payload.empty()) return false;
    *slot = box.payload;
  }
  if (boxes.bad() || track->stsd.empty()) return false;
  // Group descriptions and sample-to-group must come together or not at all.
  if (!track->sgpd.empty() != !t.sbgp.empty()) return false;
  if (!ReadTables(t, track, data_begin, data_end)) return false;
  if (!track->sgpd.empty()) {
    Fields f(std::string_view(track->sgpd).substr(8));
    f.Skip(4);
    // The descriptions must be of the grouping type the sample-to-group table names.
    if (f.U32() != track->group_type || !f.ok()) return false;
  }
  return true;
}

// Needs exactly one tkhd and one mdia and at most one edts; other boxes in the trak are passed
// over.
bool ReadTrack(std::string_view trak, Mp4Track* track, std::uint64_t data_begin,
               std::uint64_t data_end) {
  BoxCursor boxes(trak);
  Box box;
  bool tkhd = false, mdia = false;
  while (boxes.Next(&box)) {
    if (box.type == FourCc("tkhd")) {
      if (tkhd) return false;
      tkhd = true;
    } else if (box.type == FourCc("edts")) {
      if (track->has_edit || !ReadEdit(box.payload, track)) return false;
    } else if (box.type == FourCc("mdia")) {
      if (mdia) return false;
      mdia = true;
      const auto mdhd = Only(box.payload, FourCc("mdhd"));
      const auto hdlr = Only(box.payload, FourCc("hdlr"));
      const auto minf = Only(box.payload, FourCc("minf"));
      if (!mdhd || !hdlr || !minf) return false;
      Fields h(mdhd->payload);
      const std::uint64_t version = h.Read(1);
      // After version and flags, version 0 has 32-bit creation and modification times (8 bytes)
      // and version 1 has 64-bit ones (16).
      h.Skip(version == 1 ? 3 + 16 : 3 + 8);
      track->timescale = h.U32();
      if (!h.ok() || version > 1 || track->timescale == 0) return false;
      Fields k(hdlr->payload);
      // Skips version, flags and the 4-byte pre_defined field to reach the handler type.
      k.Skip(8);
      track->handler = k.U32();
      if (!k.ok()) return false;
      const auto stbl = Only(minf->payload, FourCc("stbl"));
      if (!stbl || !ReadStbl(stbl->payload, track, data_begin, data_end)) return false;
    }
  }
  return !boxes.bad() && tkhd && mdia;
}

}  // namespace

// A size of 1 means a 64-bit size follows the type, and 0 means the box runs to the end of the
// range. For example, 00 00 00 10 "free" is a 16-byte box with an 8-byte payload. Once bad, every
// later call gives false.
bool BoxCursor::Next(Box* box) {
  if (bad_ || rest_.empty()) return false;
  Fields f(rest_);
  std::uint64_t size = f.U32();
  box->type = f.U32();
  size_t header = 8;
  if (size == 1) {
    size = f.U64();
    header = 16;
  } else if (size == 0) {
    size = rest_.size();
  }
  // Refuses sizes smaller than their own header, and boxes that run past the range.
  if (!f.ok() || size < header || size > rest_.size()) {
    bad_ = true;
    return false;
  }
  box->bytes = rest_.substr(0, size);
  box->payload = box->bytes.substr(header);
  rest_.remove_prefix(size);
  return true;
}

std::optional<Mp4Layout> ParseMoov(std::string_view moov, std::uint64_t data_begin,
                                   std::uint64_t data_end) {
  BoxCursor top(moov);
  Box whole;
  // The string must be exactly one moov box with nothing after it.
  if (!top.Next(&whole) || whole.type != FourCc("moov") || whole.bytes.size() != moov.size()) {
    return std::nullopt;
  }
  Mp4Layout layout;
  layout.moov.assign(moov);
  BoxCursor boxes(whole.payload);
  Box box;
  bool mvhd = false;
  // lo and hi collect the lowest chunk start and highest chunk end across all tracks.
  std::uint64_t lo = UINT64_MAX, hi = 0;
  while (boxes.Next(&box)) {
    if (box.type == FourCc("mvhd")) {
      Fields f(box.payload);
      const std::uint64_t version = f.Read(1);
      f.Skip(version == 1 ? 3 + 16 : 3 + 8);
      layout.movie_timescale = f.U32();
      // Checked after reading, so a second mvhd is refused too.
      if (mvhd || !f.ok() || version > 1 || layout.movie_timescale == 0) return std::nullopt;
      mvhd = true;
    } else if (box.type == FourCc("trak")) {
      Mp4Track track;
      if (!ReadTrack(box.payload, &track, data_begin, data_end)) return std::nullopt;
      track.trak.assign(box.bytes);
      size_t sample = 0;
      for (size_t c = 0; c < track.chunk_offsets.size(); ++c) {
        std::uint64_t end = track.chunk_offsets[c];
        for (std::uint32_t i = 0; i < track.chunk_samples[c]; ++i) end += track.sizes[sample++];
        lo = std::min(lo, track.chunk_offsets[c]);
        hi = std::max(hi, end);
      }
      layout.tracks.push_back(std::move(track));
    } else if (box.type == FourCc("mvex")) {
      return std::nullopt;  // fragments follow
    }
  }
  if (boxes.bad() || !mvhd || layout.tracks.empty()) return std::nullopt;
  // Narrows the bounds to what the samples take. For example, chunks spanning 1000–5000 in one
  // track and 1200–6000 in another give [1000, 6000).
  layout.data_begin = lo;
  layout.data_end = hi;
  return layout;
}

// Reads only the 8- or 16-byte header of each top-level box, except ftyp and moov, which are read
// whole. The mdat is only located, and its payload bounds are handed to ParseMoov.
std::optional<Mp4Layout> ReadMp4Layout(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
  std::string ftyp, moov;
  std::uint64_t data_begin = 0, data_end = 0;
  bool mdat = false;
  for (std::uint64_t at = 0; at < file_size;) {
    char head[16];
    const std::uint64_t left = file_size - at;
    // With fewer than 16 bytes left only 8 are read, so a short last box still parses; a 64-bit
    // size there then fails the read and ok().
    if (left < 8 || !PreadAll(fd, head, left < 16 ? 8 : 16, at)) return std::nullopt;
    Fields f(std::string_view(head, left < 16 ? 8 : 16));
    std::uint64_t size = f.U32();
    const std::uint32_t type = f.U32();
    std::uint64_t header = 8;
    if (size == 1) {
      size = f.U64();
      header = 16;
    } else if (size == 0) {
      size = left;
    }
    if (!f.ok() || size < header || size > left) return std::nullopt;
    switch (type) {
      case FourCc("ftyp"):
      case FourCc("moov"): {
        std::string& box = type == FourCc("ftyp") ? ftyp : moov;
        // A second ftyp or moov is refused.
        if (!box.empty() || size > (type == FourCc("ftyp") ? kMaxFtypBytes : kMaxMoovBytes)) {
          return std::nullopt;
        }
        box.resize(size);
        if (!PreadAll(fd, box.data(), size, at)) return std::nullopt;
        break;
      }
      case FourCc("mdat"):
        if (mdat) return std::nullopt;
        mdat = true;
        data_begin = at + header;
        data_end = at + size;
        break;
      case FourCc("moof"):
      case FourCc("mfra"):
        return std::nullopt;
      default:
        break;  // free space and boxes that carry nothing we copy
    }
    // size is at least header, so at always advances and the loop ends.
    at += size;
  }
  if (ftyp.empty() || moov.empty() || !mdat) return std::nullopt;
  std::optional<Mp4Layout> layout = ParseMoov(moov, data_begin, data_end);
  if (layout) layout->ftyp = std::move(ftyp);
  return layout;
}

}  // namespace platform::remux
