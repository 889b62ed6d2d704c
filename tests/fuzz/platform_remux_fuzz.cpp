// The joining and editing layers over an outside MP4 file (a segment or a
// lesson can be damaged or replaced before it is joined or cut): the
// duration, a cut and a join of the file with itself; and the block-copy
// join's reader of the file's layout. Input: an op byte (bits 0-1: duration,
// cut, join, join of the editing layer; bits 2-4: the cut's start in
// seconds; bit 5: read the layout and join its tables with themselves),
// then the file. Any bytes give a result or a refusal, never a crash; an
// output that is written opens as MP4 with streams of the input's kinds, and
// a failed one leaves the old output alone; joined tables read back whole.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/mp4join/block_join.h"
#include "platform/mp4join/mp4join.h"
#include "platform/mp4join/remux.h"
#include "platform/videoedit/videoedit.h"

namespace {

const char kOldOutput[] = "not a lesson yet";

// The kinds of the audio and video streams an MP4 file declares, as FFmpeg
// reads its header; empty when it does not open.
std::set<AVMediaType> StreamKinds(const std::string& path) {
  AVFormatContext* ctx = nullptr;
  std::set<AVMediaType> kinds;
  if (avformat_open_input(&ctx, path.c_str(), av_find_input_format("mp4"), nullptr) < 0) {
    return kinds;
  }
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    if ((type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
        type == AVMEDIA_TYPE_AUDIO) {
      kinds.insert(type);
    }
  }
  avformat_close_input(&ctx);
  return kinds;
}

// A written output holds streams of the input's kinds (a stream of which
// the input gave no packet may be missing); a failed one left the old file.
void CheckOutput(bool written, const std::string& input, const std::string& output) {
  if (!written) {
    FUZZ_CHECK(fuzz::ReadFile(output) == kOldOutput);
    return;
  }
  const std::set<AVMediaType> kinds = StreamKinds(output);
  const std::set<AVMediaType> input_kinds = StreamKinds(input);
  FUZZ_CHECK(!kinds.empty());
  for (AVMediaType kind : kinds) FUZZ_CHECK(input_kinds.count(kind) == 1);
  FUZZ_CHECK(platform::remux::DurationUs(output).has_value());
}

// The layout of the file, read within its bounds, and its tables joined with
// themselves: the joined moov reads back with first's samples where they
// were put and second's after them.
void CheckLayout(const std::string& input, std::uint64_t file_size) {
  using platform::remux::Mp4Layout;
  const int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  const std::optional<Mp4Layout> layout = platform::remux::ReadMp4Layout(fd);
  close(fd);
  if (!layout) return;
  FUZZ_CHECK(layout->data_begin < layout->data_end && layout->data_end <= file_size);
  for (const auto& t : layout->tracks) {
    const size_t n = t.sizes.size();
    FUZZ_CHECK(n > 0 && t.deltas.size() == n);
    FUZZ_CHECK(t.offsets.empty() || t.offsets.size() == n);
    FUZZ_CHECK(t.keys.empty() || t.keys.size() == n);
    FUZZ_CHECK(t.groups.empty() || t.groups.size() == n);
    FUZZ_CHECK(t.chunk_offsets.size() == t.chunk_samples.size());
    std::uint64_t samples = 0;
    for (std::uint32_t c : t.chunk_samples) samples += c;
    FUZZ_CHECK(samples == n);
  }
  const std::uint64_t len = layout->data_end - layout->data_begin;
  const std::uint64_t at = 48;
  const auto moov = platform::remux::JoinedMoov(*layout, at, *layout, at + len);
  if (!moov) return;
  const std::optional<Mp4Layout> joined = platform::remux::ParseMoov(*moov, at, at + 2 * len);
  FUZZ_CHECK(joined.has_value());
  FUZZ_CHECK(joined->tracks.size() == layout->tracks.size());
  for (size_t i = 0; i < joined->tracks.size(); ++i) {
    const auto& was = layout->tracks[i];
    const auto& now = joined->tracks[i];
    const size_t n = was.sizes.size();
    FUZZ_CHECK(now.sizes.size() > n && now.sizes.size() <= 2 * n);
    FUZZ_CHECK(std::equal(was.sizes.begin(), was.sizes.end(), now.sizes.begin()));
    FUZZ_CHECK(std::equal(was.sizes.begin() + (2 * n - now.sizes.size()), was.sizes.end(),
                          now.sizes.begin() + n));
    FUZZ_CHECK(now.chunk_offsets.front() == was.chunk_offsets.front() - layout->data_begin + at);
    FUZZ_CHECK(now.stsd == was.stsd);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  const std::string bytes(in.Rest());
  const std::string input = fuzz::TempDir() + "segment.mp4";
  const std::string output = fuzz::TempDir() + "lesson.mp4";
  fuzz::WriteFile(input, bytes);
  fuzz::WriteFile(output, kOldOutput);
  if (op & 0x20) {
    CheckLayout(input, bytes.size());
    return 0;
  }
  switch (op % 4) {
    case 0: {
      const int seconds = platform::getDuiation(input.c_str());
      FUZZ_CHECK(seconds >= -1);
      const auto us = platform::remux::DurationUs(input);
      if (us) FUZZ_CHECK(*us >= 0);
      break;
    }
    case 1: {
      const std::string start = "00:00:0" + std::to_string((op >> 2) % 8);
      const bool cut =
          platform::EditVideo(input.c_str(), start.c_str(), "00:00:01", output.c_str()).ok();
      CheckOutput(cut, input, output);
      break;
    }
    case 2:
      CheckOutput(platform::JoinMp4_2(input.c_str(), input.c_str(), output.c_str()).ok(), input,
                  output);
      break;
    default:
      CheckOutput(platform::combineVideo(input.c_str(), input.c_str(), output.c_str()).ok(), input,
                  output);
      break;
  }
  return 0;
}
