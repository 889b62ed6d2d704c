// The remux core of the joining and editing layers: writes parts of MP4 files
// one after the other into one new MP4 by stream copy (nothing is decoded or
// encoded), with continuous time stamps, through a temporary file beside the
// output and a rename. Inputs are read as MP4 from local files only.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/status/status.h"

namespace platform::remux {

// One part of the output: a whole input file, or a range of it. A range
// starts at the key frame at or before start_us (counted from the file's
// start), so it is exact when a key frame lies at the start; it ends before
// start_us + length_us or at the end of the file.
struct Piece {
  std::string path;
  bool whole = true;
  std::int64_t start_us = 0;
  std::int64_t length_us = 0;
};

// Writes the pieces in order into output (MP4). The pieces' audio and video
// streams must match (count, kinds, codecs, picture size, sample rate,
// channels and codec headers): nothing is converted. Each piece follows the
// previous one with no gap in the stream that ended last and keeps its own
// sync between audio and video. A piece that gives no packet, or a range
// with no video frame at or after its start, fails the whole output. On
// failure output is untouched and the status says why. stop (when not null)
// is read between packets; once it is true the work ends as a failure.
Status WritePieces(const std::vector<Piece>& pieces, const std::string& output,
                   const std::atomic<bool>* stop = nullptr);

// The kinds of the streams WritePieces copies from the files ('v' video,
// 'a' audio), in output order; the failure WritePieces gives when it cannot
// read the files or their streams do not match.
StatusOr<std::string> StreamKinds(const std::vector<std::string>& paths);

// Duration of an MP4 file as its container states it, in microseconds;
// nullopt when the file cannot be read as MP4 or states none.
std::optional<std::int64_t> DurationUs(const std::string& path);

}  // namespace platform::remux
