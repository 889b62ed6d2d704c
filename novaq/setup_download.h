// The installer download: one background file task per call that resumes a
// partial "<save path>.downloading" of the same server file, reports progress
// through the installer callback and counts as done only when the file has its
// size and is in place.
#pragma once

#include <cstdint>

#include "novaq/novaq.h"

namespace novaq {

// The task id (3 or higher), or 0 when nothing was started.
int32_t StartSetupDownload(const char* src_url, const char* save_to, int64_t filesize, UpdateEventCallback callback);
// Stops task taskid (every task for 0) and waits until its thread has sent
// its last event. True when at least one task was stopped.
bool StopSetupDownload(int32_t taskid);

}  // namespace novaq
