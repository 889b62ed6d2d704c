// Editing layer: the duration of an MP4 lesson, a cut by start and length,
// a join of two files, all by stream copy (never re-encoded), and a plain
// copy that can be stopped. Outputs are
// written through a temporary file beside them and a rename, so an output is
// either complete or as it was before.
//
// Cuts start at the key frame at or before the asked start. Lessons from the
// recorder have a key frame at every whole second, so cuts at whole seconds
// are exact; on other files a cut begins up to one key-frame interval early
// and is longer by that much. A cut ends before start + length, or at the
// end of the file.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status/status.h"

namespace platform {

// Duration in whole seconds as the container states it (rounded to the
// nearest second); -1 when the file cannot be read as MP4.
int getDuiation(const char* path);

// Writes the part of input from start for length (both "hh:mm:ss") into
// output. A failure, with output untouched, when a time is malformed, the
// length is 0, the range holds no video frame at or after its start, or the
// file cannot be read or written. stop, when set, ends the work as a failure.
Status EditVideo(const char* input, const char* start, const char* length, const char* output,
                 const std::atomic<bool>* stop = nullptr);

// Writes output as first followed by second (the joining of JoinMp4_2).
Status combineVideo(const char* first, const char* second, const char* output,
                    const std::atomic<bool>* stop = nullptr);

// Copies input's bytes to output (through a temporary file and a rename, as
// the other outputs), new files with input's permission bits. A failure,
// with output untouched, when input is no regular file, output cannot be
// written (a folder that takes no files, a full disk) or stop was set.
Status CopyVideo(const char* input, const char* output, const std::atomic<bool>* stop = nullptr);

// Seconds of a time text "hh:mm:ss" (minutes and seconds below 60); nullopt
// when it is not one.
std::optional<int> ParseClockTime(std::string_view text);

}  // namespace platform
