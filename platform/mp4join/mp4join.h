// Joining layer: one MP4 made of two, by stream copy (never re-encoded).
#pragma once

#include "platform/status/status.h"

namespace platform {

// Writes output as first followed by second, with continuous time stamps,
// through a temporary file beside output and a rename; output may name one
// of the inputs. Both files must hold the same kinds of streams with the same
// codec settings (two segments of one recording do). No ".ts" files are made.
// Ok when output is complete; on failure output is untouched and the status
// says why.
Status JoinMp4_2(const char* first, const char* second, const char* output);

}  // namespace platform
