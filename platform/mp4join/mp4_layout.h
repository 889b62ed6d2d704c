// Reader of a plain (not fragmented) MP4 file's layout: where its media data
// lies and each track's sample tables. The file is outside input: every
// size, count and offset is checked against the file and against its box
// before use. What the reader does not fully understand reads as nullopt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::remux {

constexpr std::uint32_t FourCc(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

// One box inside a byte range: bytes is the whole box, payload its content.
struct Box {
  std::uint32_t type = 0;
  std::string_view bytes;
  std::string_view payload;
};

// The boxes of a byte range one after the other. Next is false at the end
// and at a box that does not fit (then bad() is true).
class BoxCursor {
 public:
  explicit BoxCursor(std::string_view range) : rest_(range) {}
  bool Next(Box* box);
  bool bad() const { return bad_; }

 private:
  std::string_view rest_;
  bool bad_ = false;
};

struct Mp4Track {
  std::string trak;  // the whole box, for what is copied as it stands
  std::uint32_t handler = 0;
  std::uint32_t timescale = 0;
  std::string stsd;  // the whole box
  std::string sgpd;  // the whole box; empty when there is none
  std::uint32_t group_type = 0;  // the sample-to-group table's; 0 without one
  // The edit list's one entry: the media time the track starts at and the
  // edit's length in the movie's time scale.
  bool has_edit = false;
  std::int64_t media_time = 0;
  std::uint64_t edit_duration = 0;
  // Per sample, in decoding order.
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> deltas;   // decoding time to the next sample
  std::vector<std::int32_t> offsets;   // composition offsets; empty without
  std::vector<std::uint8_t> keys;      // empty: every sample is a key
  std::vector<std::uint32_t> groups;   // group description index; empty without
  // Per chunk.
  std::vector<std::uint64_t> chunk_offsets;
  std::vector<std::uint32_t> chunk_samples;
};

struct Mp4Layout {
  std::string ftyp;  // the whole box
  std::string moov;  // the whole box
  std::uint32_t movie_timescale = 0;
  std::vector<Mp4Track> tracks;
  // The span of the file that holds every sample, inside the one media
  // data box.
  std::uint64_t data_begin = 0;
  std::uint64_t data_end = 0;
};

// The layout of the MP4 file open on fd; nullopt when it cannot be read or
// holds anything beyond one ftyp, one moov, one mdat and boxes that carry
// nothing (fragments, several sample descriptions, several edits, sample
// tables that disagree or point outside the media data).
std::optional<Mp4Layout> ReadMp4Layout(int fd);

// The tracks of a moov box (its whole bytes) whose samples must lie inside
// [data_begin, data_end) of the file; data_begin and data_end are the span
// the samples actually take on return.
std::optional<Mp4Layout> ParseMoov(std::string_view moov, std::uint64_t data_begin,
                                   std::uint64_t data_end);

}  // namespace platform::remux
