// What a finished recording holds: its length and its kinds of streams.
#pragma once

#include <optional>
#include <string>

namespace capture {

struct RecordingInfo {
  double seconds = 0;  // the file's duration
  bool hasVideo = false;
  bool hasAudio = false;
};

// Reads the MP4 file's index; nullopt when it is missing or unreadable.
std::optional<RecordingInfo> ProbeRecording(const std::string& path);

}  // namespace capture
