// Block-copy join: the time line each track takes in the remux path is
// worked out from the sample tables (one shift for all tracks of second,
// the decoder priming of second left out, the seam carried by the duration
// of first's last sample), the tables are merged into a new moov box, and
// the media data is copied with copy_file_range.
#include "platform/mp4join/block_join.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/files/files.h"
#include "platform/files/handles.h"
#include "platform/mp4join/remux.h"
#include "platform/mp4join/write_behind.h"

namespace platform::remux {
namespace {

constexpr AVRational kMicroseconds = {1, 1000000};
// Bounds on media times (in ticks) and on the seam (in microseconds) that
// keep every sum below from overflowing; far beyond any recording.
constexpr std::int64_t kMaxTicks = std::int64_t{1} << 48;
constexpr std::int64_t kMaxSeamUs = std::int64_t{1} << 50;
// The MP4 writer keeps a video time scale of at least this (it doubles a
// smaller one); times in another scale would round differently.
constexpr std::uint32_t kMinVideoTimescale = 10000;

AVRational TimeBase(const Mp4Track& t) { return {1, static_cast<int>(t.timescale)}; }

// How the demuxer presents one input track: the edit's start on the media
// time line and the leading samples that lie wholly before it (decoder
// priming, flagged to be discarded).
struct Presented {
  std::int64_t media_time = 0;
  size_t priming = 0;
  std::vector<std::int64_t> dts;  // decoding time of each sample on the media time line
  std::int64_t end = 0;           // latest end of a sample's presentation, media time line
};

bool Understood(const Mp4Track& t) {
  if (t.handler != FourCc("vide") && t.handler != FourCc("soun")) return false;
  if (t.timescale > INT32_MAX) return false;
  if (t.handler == FourCc("vide")) return t.timescale >= kMinVideoTimescale;
  // Audio is written in its sample rate's time scale: the sound description
  // (version 0, the rate as 16.16 fixed point) must state the track's.
  constexpr size_t kEntryAt = 16;  // stsd header, version and flags, entry count
  constexpr size_t kVersionAt = kEntryAt + 16;
  constexpr size_t kRateAt = kEntryAt + 32;
  const auto* p = reinterpret_cast<const std::uint8_t*>(t.stsd.data());
  if (t.stsd.size() < kRateAt + 4) return false;
  const std::uint32_t size = std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
  if (size != t.stsd.size()) return false;  // a box with a 64-bit size places its fields apart
  const unsigned version = p[kVersionAt] << 8 | p[kVersionAt + 1];
  const std::uint32_t rate = std::uint32_t(p[kRateAt]) << 8 | p[kRateAt + 1];
  return version == 0 && rate == t.timescale;
}

// The sample description with what differs between segments of one
// recording left out: the bit rates (a btrt box, and those of an esds box's
// decoder configuration). What remains, the codec and its headers, must be
// identical for the tables to be joined. nullopt when it cannot be read.
std::optional<std::string> CodecHeaders(const Mp4Track& t) {
  BoxCursor top(t.stsd);
  Box stsd, entry;
  if (!top.Next(&stsd) || stsd.payload.size() < 8) return std::nullopt;
  BoxCursor entries(stsd.payload.substr(8));
  if (!entries.Next(&entry)) return std::nullopt;
  // Fields of a visual or a (version 0) sound sample entry before its boxes.
  const size_t fields = t.handler == FourCc("vide") ? 78 : 28;
  if (entry.payload.size() < fields) return std::nullopt;
  std::string kept(entry.bytes.substr(4, 4));  // the codec
  kept += entry.payload.substr(0, fields);
  BoxCursor boxes(entry.payload.substr(fields));
  Box box;
  while (boxes.Next(&box)) {
    if (box.type == FourCc("btrt")) continue;
    std::string bytes(box.bytes);
    if (box.type == FourCc("esds")) {
      // Version and flags, then an ES descriptor holding the decoder
      // configuration: object type, stream type, buffer size, bit rates.
      size_t at = bytes.size() - box.payload.size() + 4;
      const auto descriptor = [&](std::uint8_t tag) -> bool {
        if (at >= bytes.size() || std::uint8_t(bytes[at]) != tag) return false;
        ++at;
        for (int i = 0; i < 4; ++i) {
          if (at >= bytes.size()) return false;
          if ((std::uint8_t(bytes[at++]) & 0x80) == 0) return true;
        }
        return false;
      };
      if (!descriptor(3) || at + 3 > bytes.size()) return std::nullopt;
      const std::uint8_t flags = std::uint8_t(bytes[at + 2]);
      at += 3;
      if (flags & 0x80) at += 2;
      if (flags & 0x40) at += at < bytes.size() ? 1 + std::uint8_t(bytes[at]) : 0;
      if (flags & 0x20) at += 2;
      if (!descriptor(4) || at + 13 > bytes.size()) return std::nullopt;
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + 2),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + 13), '\0');
    }
    kept += bytes;
  }
  if (boxes.bad() || entries.Next(&entry)) return std::nullopt;
  return kept;
}

// The track as presented, or nullopt when an edit cuts into a sample, drops
// samples at the end, or the track does not start at time zero: the remux
// path handles those.
std::optional<Presented> Present(const Mp4Track& t, std::uint32_t movie_timescale) {
  Presented p;
  p.media_time = t.has_edit ? t.media_time : 0;
  const size_t n = t.sizes.size();
  p.dts.resize(n);
  std::int64_t at = 0;
  bool composed = false;
  for (size_t i = 0; i < n; ++i) {
    if (t.deltas[i] == 0) return std::nullopt;
    p.dts[i] = at;
    at += t.deltas[i];
    if (at > kMaxTicks) return std::nullopt;
    if (!t.offsets.empty()) {
      if (t.offsets[i] < 0) return std::nullopt;
      composed = composed || t.offsets[i] != 0;
    }
  }
  const auto offset = [&](size_t i) -> std::int64_t { return composed ? t.offsets[i] : 0; };
  if (composed) {
    // Reordered frames: the first is presented at the edit's start, none before.
    if (offset(0) != p.media_time) return std::nullopt;
  } else {
    while (p.priming < n && p.dts[p.priming] < p.media_time) ++p.priming;
    if (p.priming == n || p.dts[p.priming] != p.media_time) return std::nullopt;
  }
  for (size_t i = 0; i < n; ++i) {
    if (i >= p.priming && p.dts[i] + offset(i) < p.media_time) return std::nullopt;
    p.end = std::max(p.end, p.dts[i] + offset(i) + t.deltas[i]);
  }
  if (t.has_edit) {
    const auto duration =
        static_cast<std::int64_t>(std::min<std::uint64_t>(t.edit_duration, INT64_MAX / 2));
    const std::int64_t edit_end =
        av_rescale_rnd(duration, t.timescale, movie_timescale, AV_ROUND_DOWN);
    if (p.end - p.media_time > edit_end) return std::nullopt;
  }
  return p;
}

// A track of the output: the two inputs' samples, second's priming left out.
struct Merged {
  std::vector<std::uint32_t> sizes, deltas, groups;
  std::vector<std::int32_t> offsets;
  std::vector<std::uint8_t> keys;
  std::vector<std::uint64_t> chunk_offsets;
  std::vector<std::uint32_t> chunk_samples;
  std::uint64_t media_end = 0;     // the sum of the deltas
  std::uint64_t presented_end = 0; // end of the presentation after the edit's start
};

template <typename T>
void Append(std::vector<T>& to, const std::vector<T>& from, size_t skip, size_t n, T fill) {
  if (from.empty()) {
    to.insert(to.end(), n - skip, fill);
  } else {
    to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(skip), from.end());
  }
}

void AppendChunks(Merged& m, const Mp4Track& t, size_t skip, std::uint64_t delta_from,
                  std::uint64_t moved_to) {
  size_t sample = 0;
  for (size_t c = 0; c < t.chunk_offsets.size(); ++c) {
    std::uint64_t offset = t.chunk_offsets[c] - delta_from + moved_to;
    std::uint32_t count = t.chunk_samples[c];
    while (count > 0 && sample < skip) {
      offset += t.sizes[sample++];
      --count;
    }
    sample += count;
    if (count == 0) continue;
    m.chunk_offsets.push_back(offset);
    m.chunk_samples.push_back(count);
  }
}

// Big-endian box writing into a string.
class BoxOut {
 public:
  void U8(std::uint8_t v) { s_.push_back(static_cast<char>(v)); }
  void U32(std::uint32_t v) {
    for (int b = 24; b >= 0; b -= 8) U8(static_cast<std::uint8_t>(v >> b));
  }
  void U64(std::uint64_t v) {
    U32(static_cast<std::uint32_t>(v >> 32));
    U32(static_cast<std::uint32_t>(v));
  }
  void Bytes(std::string_view b) { s_.append(b); }
  size_t Begin(std::uint32_t type) {
    const size_t at = s_.size();
    U32(0);
    U32(type);
    return at;
  }
  // A full box: version and flags after the header.
  size_t BeginFull(std::uint32_t type, std::uint8_t version) {
    const size_t at = Begin(type);
    U32(std::uint32_t(version) << 24);
    return at;
  }
  bool End(size_t at) {
    const std::uint64_t size = s_.size() - at;
    if (size > UINT32_MAX) return false;
    for (int i = 0; i < 4; ++i) s_[at + i] = static_cast<char>(size >> (24 - 8 * i));
    return true;
  }
  // Sets a duration field at payload offset v0_at (4 bytes) or v1_at
  // (8 bytes) of the box starting at box_at, per the box's version.
  bool SetDuration(size_t box_at, size_t v0_at, size_t v1_at, std::uint64_t value) {
    const size_t payload = box_at + 8;
    if (s_.size() < payload + 1) return false;
    const std::uint8_t version = static_cast<std::uint8_t>(s_[payload]);
    const size_t at = payload + (version == 1 ? v1_at : v0_at);
    const int bytes = version == 1 ? 8 : 4;
    if (version > 1 || at + bytes > s_.size() || (bytes == 4 && value > UINT32_MAX)) return false;
    for (int i = 0; i < bytes; ++i) s_[at + i] = static_cast<char>(value >> (8 * (bytes - 1 - i)));
    return true;
  }
  std::string& str() { return s_; }

 private:
  std::string s_;
};

template <typename T>
std::vector<std::pair<std::uint32_t, T>> Runs(const std::vector<T>& values) {
  std::vector<std::pair<std::uint32_t, T>> runs;
  for (const T& v : values) {
    if (!runs.empty() && runs.back().second == v) {
      ++runs.back().first;
    } else {
      runs.emplace_back(1, v);
    }
  }
  return runs;
}

// A run-length table: its entry count, then each run's length and value.
template <typename T>
void PutRuns(BoxOut& out, const std::vector<T>& values) {
  const auto runs = Runs(values);
  out.U32(static_cast<std::uint32_t>(runs.size()));
  for (const auto& [count, value] : runs) {
    out.U32(count);
    out.U32(static_cast<std::uint32_t>(value));
  }
}

bool WriteStbl(BoxOut& out, const Mp4Track& like, const Merged& m) {
  const size_t stbl = out.Begin(FourCc("stbl"));
  out.Bytes(like.stsd);

  size_t at = out.BeginFull(FourCc("stts"), 0);
  PutRuns(out, m.deltas);
  if (!out.End(at)) return false;

  if (!m.offsets.empty()) {
    at = out.BeginFull(FourCc("ctts"), 0);
    PutRuns(out, m.offsets);
    if (!out.End(at)) return false;
  }
  if (!m.keys.empty()) {
    at = out.BeginFull(FourCc("stss"), 0);
    out.U32(static_cast<std::uint32_t>(std::count(m.keys.begin(), m.keys.end(), 1)));
    for (size_t i = 0; i < m.keys.size(); ++i) {
      if (m.keys[i]) out.U32(static_cast<std::uint32_t>(i + 1));
    }
    if (!out.End(at)) return false;
  }

  at = out.BeginFull(FourCc("stsc"), 0);
  const auto per_chunk = Runs(m.chunk_samples);
  out.U32(static_cast<std::uint32_t>(per_chunk.size()));
  std::uint32_t first_chunk = 1;
  for (const auto& [chunks, samples] : per_chunk) {
    out.U32(first_chunk);
    out.U32(samples);
    out.U32(1);  // the one sample description
    first_chunk += chunks;
  }
  if (!out.End(at)) return false;

  at = out.BeginFull(FourCc("stsz"), 0);
  const bool same = std::all_of(m.sizes.begin(), m.sizes.end(),
                                [&](std::uint32_t s) { return s == m.sizes.front(); });
  out.U32(same ? m.sizes.front() : 0);
  out.U32(static_cast<std::uint32_t>(m.sizes.size()));
  if (!same) {
    for (std::uint32_t s : m.sizes) out.U32(s);
  }
  if (!out.End(at)) return false;

  const bool wide = m.chunk_offsets.back() > UINT32_MAX;  // offsets grow chunk by chunk
  at = out.BeginFull(wide ? FourCc("co64") : FourCc("stco"), 0);
  out.U32(static_cast<std::uint32_t>(m.chunk_offsets.size()));
  for (std::uint64_t o : m.chunk_offsets) {
    if (wide) {
      out.U64(o);
    } else {
      out.U32(static_cast<std::uint32_t>(o));
    }
  }
  if (!out.End(at)) return false;

  if (!like.sgpd.empty()) {
    out.Bytes(like.sgpd);
    at = out.BeginFull(FourCc("sbgp"), 0);
    out.U32(like.group_type);
    PutRuns(out, m.groups);
    if (!out.End(at)) return false;
  }
  return out.End(stbl);
}

std::uint64_t MovieTime(std::uint64_t t, std::uint32_t timescale, std::uint32_t movie_timescale) {
  return static_cast<std::uint64_t>(av_rescale_rnd(static_cast<std::int64_t>(t), movie_timescale,
                                                   timescale, AV_ROUND_UP));
}

// The trak box: first's, with durations, the edit and the sample tables of
// the joined track; boxes the remux path would not carry are left out.
bool WriteTrak(BoxOut& out, const Mp4Track& t, const Merged& m, std::uint64_t track_duration) {
  const size_t trak = out.Begin(FourCc("trak"));
  BoxCursor boxes(std::string_view(t.trak).substr(8));
  Box box;
  while (boxes.Next(&box)) {
    if (box.type == FourCc("tkhd")) {
      const size_t at = out.str().size();
      out.Bytes(box.bytes);
      if (!out.SetDuration(at, 20, 28, track_duration)) return false;
    } else if (box.type == FourCc("edts")) {
      const size_t edts = out.Begin(FourCc("edts"));
      const bool wide = track_duration > UINT32_MAX || t.media_time > INT32_MAX;
      const size_t elst = out.BeginFull(FourCc("elst"), wide ? 1 : 0);
      out.U32(1);
      if (wide) {
        out.U64(track_duration);
        out.U64(static_cast<std::uint64_t>(t.media_time));
      } else {
        out.U32(static_cast<std::uint32_t>(track_duration));
        out.U32(static_cast<std::uint32_t>(t.media_time));
      }
      out.U32(0x00010000);
      if (!out.End(elst) || !out.End(edts)) return false;
    } else if (box.type == FourCc("mdia")) {
      const size_t mdia = out.Begin(FourCc("mdia"));
      BoxCursor parts(box.payload);
      Box part;
      while (parts.Next(&part)) {
        if (part.type == FourCc("mdhd")) {
          const size_t at = out.str().size();
          out.Bytes(part.bytes);
          if (!out.SetDuration(at, 16, 24, m.media_end)) return false;
        } else if (part.type == FourCc("minf")) {
          const size_t minf = out.Begin(FourCc("minf"));
          BoxCursor items(part.payload);
          Box item;
          while (items.Next(&item)) {
            if (item.type == FourCc("stbl")) {
              if (!WriteStbl(out, t, m)) return false;
            } else {
              out.Bytes(item.bytes);
            }
          }
          if (!out.End(minf)) return false;
        } else {
          out.Bytes(part.bytes);
        }
      }
      if (!out.End(mdia)) return false;
    }
  }
  return out.End(trak);
}

// Copies len bytes of in from offset at to out's file position, handing the
// output to the disk as it goes; copy_file_range, or read and write where
// the kernel refuses it for these files.
Status CopyBlock(int in, std::uint64_t at, std::uint64_t len, int out, off_t* pos,
                 WriteBehind* behind) {
  bool by_kernel = true;
  std::vector<char> buffer;
  while (len > 0) {
    const size_t step = static_cast<size_t>(std::min<std::uint64_t>(len, WriteBehind::kSpan));
    ssize_t n = -1;
    if (by_kernel) {
      loff_t from = static_cast<loff_t>(at);
      n = copy_file_range(in, &from, out, nullptr, step, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                    errno == EOPNOTSUPP || errno == EPERM)) {
        by_kernel = false;
        buffer.resize(1 << 20);
        continue;
      }
    } else {
      n = pread(in, buffer.data(), std::min(step, buffer.size()), static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n > 0 && !WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
        return Status::Error(std::string("cannot write: ") + std::strerror(errno));
      }
    }
    if (n < 0) return Status::Error(std::string("cannot copy: ") + std::strerror(errno));
    if (n == 0) return Status::Error("an input ended early");
    at += static_cast<std::uint64_t>(n);
    len -= static_cast<std::uint64_t>(n);
    *pos += n;
    if (!behind->Wrote(*pos)) {
      return Status::Error(std::string("cannot write: ") + std::strerror(errno));
    }
  }
  return Status::Ok();
}

}  // namespace

std::optional<std::string> JoinedMoov(const Mp4Layout& first, std::uint64_t first_at,
                                      const Mp4Layout& second, std::uint64_t second_at) {
  const size_t tracks = first.tracks.size();
  if (second.tracks.size() != tracks) return std::nullopt;
  std::vector<Presented> a, b;
  for (size_t i = 0; i < tracks; ++i) {
    const Mp4Track& x = first.tracks[i];
    const Mp4Track& y = second.tracks[i];
    if (!Understood(x) || x.handler != y.handler || x.timescale != y.timescale ||
        x.sgpd != y.sgpd || x.group_type != y.group_type) {
      return std::nullopt;
    }
    const std::optional<std::string> codec = CodecHeaders(x);
    if (!codec || codec != CodecHeaders(y)) return std::nullopt;
    auto px = Present(x, first.movie_timescale);
    auto py = Present(y, second.movie_timescale);
    if (!px || !py) return std::nullopt;
    a.push_back(std::move(*px));
    b.push_back(std::move(*py));
  }

  // Second follows the end of everything in first, one shift for all tracks.
  std::int64_t first_end_us = 0;
  for (size_t i = 0; i < tracks; ++i) {
    const std::int64_t end = a[i].end - a[i].media_time;
    first_end_us =
        std::max(first_end_us, av_rescale_q(end, TimeBase(first.tracks[i]), kMicroseconds));
  }
  if (first_end_us > kMaxSeamUs) return std::nullopt;

  std::vector<Merged> merged(tracks);
  std::uint64_t movie_duration = 0;
  std::vector<std::uint64_t> track_durations(tracks);
  for (size_t i = 0; i < tracks; ++i) {
    const Mp4Track& x = first.tracks[i];
    const Mp4Track& y = second.tracks[i];
    const Presented& px = a[i];
    const Presented& py = b[i];
    Merged& m = merged[i];
    const size_t nx = x.sizes.size(), ny = y.sizes.size(), skip = py.priming;
    const std::int64_t shift = av_rescale_q(first_end_us, kMicroseconds, TimeBase(x));
    // Second's samples on the output's media time line.
    const std::int64_t moved = shift - py.media_time + px.media_time;
    const std::int64_t seam = py.dts[skip] + moved - px.dts[nx - 1];
    if (seam <= 0 || seam > UINT32_MAX) return std::nullopt;

    m.sizes = x.sizes;
    Append(m.sizes, y.sizes, skip, ny, 0u);
    m.deltas = x.deltas;
    m.deltas.back() = static_cast<std::uint32_t>(seam);
    Append(m.deltas, y.deltas, skip, ny, 0u);
    if (!x.offsets.empty() || !y.offsets.empty()) {
      Append(m.offsets, x.offsets, 0, nx, 0);
      Append(m.offsets, y.offsets, skip, ny, 0);
    }
    if (!x.keys.empty() || !y.keys.empty()) {
      Append(m.keys, x.keys, 0, nx, std::uint8_t{1});
      Append(m.keys, y.keys, skip, ny, std::uint8_t{1});
    }
    if (!x.sgpd.empty()) {
      m.groups = x.groups;
      Append(m.groups, y.groups, skip, ny, 0u);
    }
    AppendChunks(m, x, 0, first.data_begin, first_at);
    AppendChunks(m, y, skip, second.data_begin, second_at);
    if (m.sizes.size() > UINT32_MAX) return std::nullopt;

    m.media_end = static_cast<std::uint64_t>(py.dts[ny - 1] + y.deltas[ny - 1] + moved);
    const std::int64_t end = std::max(px.end, py.end + moved);
    m.presented_end = static_cast<std::uint64_t>(end - px.media_time);
    track_durations[i] = MovieTime(m.presented_end, x.timescale, first.movie_timescale);
    movie_duration = std::max(movie_duration, track_durations[i]);
  }

  BoxOut out;
  const size_t moov = out.Begin(FourCc("moov"));
  BoxCursor boxes(std::string_view(first.moov).substr(8));
  Box box;
  size_t track = 0;
  while (boxes.Next(&box)) {
    if (box.type == FourCc("mvhd")) {
      const size_t at = out.str().size();
      out.Bytes(box.bytes);
      if (!out.SetDuration(at, 16, 24, movie_duration)) return std::nullopt;
    } else if (box.type == FourCc("trak")) {
      Mp4Track like = first.tracks[track];
      like.media_time = a[track].media_time;
      if (!WriteTrak(out, like, merged[track], track_durations[track])) {
        return std::nullopt;
      }
      ++track;
    }
  }
  if (!out.End(moov)) return std::nullopt;
  return std::move(out.str());
}

std::optional<Status> JoinBlocks(const std::string& first, const std::string& second,
                                 const std::string& output) {
  UniqueFd in[2] = {UniqueFd(open(first.c_str(), O_RDONLY | O_CLOEXEC)),
                    UniqueFd(open(second.c_str(), O_RDONLY | O_CLOEXEC))};
  if (!in[0].ok() || !in[1].ok()) return std::nullopt;
  std::optional<Mp4Layout> layout[2] = {ReadMp4Layout(in[0].get()), ReadMp4Layout(in[1].get())};
  if (!layout[0] || !layout[1]) return std::nullopt;

  const std::uint64_t len[2] = {layout[0]->data_end - layout[0]->data_begin,
                                layout[1]->data_end - layout[1]->data_begin};
  const std::uint64_t data = len[0] + len[1];
  const bool large = data + 8 > UINT32_MAX;
  BoxOut head;
  head.Bytes(layout[0]->ftyp);
  if (large) {
    head.U32(1);  // the size follows the type
    head.U32(FourCc("mdat"));
    head.U64(data + 16);
  } else {
    head.U32(static_cast<std::uint32_t>(data + 8));
    head.U32(FourCc("mdat"));
  }
  const std::uint64_t first_at = head.str().size();
  std::optional<std::string> moov =
      JoinedMoov(*layout[0], first_at, *layout[1], first_at + len[0]);
  if (!moov) return std::nullopt;
  // Files the remux path cannot read fail here as they fail there; the
  // streams it would copy are the tracks, in their order.
  const StatusOr<std::string> kinds = StreamKinds({first, second});
  if (!kinds.ok()) return kinds.status();
  std::string tracks;
  for (const Mp4Track& t : layout[0]->tracks) tracks += t.handler == FourCc("vide") ? 'v' : 'a';
  if (kinds.value() != tracks) return std::nullopt;

  TempBeside temp(output);
  if (!temp.ok()) return Status::Error("cannot create a file beside " + output);
  WriteBehind behind(temp.fd());
  off_t pos = static_cast<off_t>(head.str().size());
  if (!WriteAll(temp.fd(), head.str().data(), head.str().size())) {
    return Status::Error(std::string("cannot write: ") + std::strerror(errno));
  }
  for (int i = 0; i < 2; ++i) {
    if (Status s = CopyBlock(in[i].get(), layout[i]->data_begin, len[i], temp.fd(), &pos, &behind);
        !s.ok()) {
      return s;
    }
  }
  if (!WriteAll(temp.fd(), moov->data(), moov->size())) {
    return Status::Error(std::string("cannot write: ") + std::strerror(errno));
  }
  if (!temp.Commit()) return Status::Error("cannot put " + output + " in place");
  return Status::Ok();
}

}  // namespace platform::remux
