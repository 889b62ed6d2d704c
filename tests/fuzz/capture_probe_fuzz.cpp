// The capture layer's look at a recorded segment over an outside file (a
// segment can be damaged or replaced before the finish): any bytes give a
// result or nothing, never a crash, and a length that is a finite number.
#include <cmath>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/capture/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputFile("segment.mp4", data, size);
  const std::optional<capture::RecordingInfo> info = capture::ProbeRecording(path);
  if (info) FUZZ_CHECK(std::isfinite(info->seconds) && info->seconds >= 0);
  return 0;
}
