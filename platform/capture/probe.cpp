// Reading a recording's index through libavformat.
#include "platform/capture/probe.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace capture {

std::optional<RecordingInfo> ProbeRecording(const std::string& path) {
  AVFormatContext* file = nullptr;
  const AVInputFormat* mp4 = av_find_input_format("mp4");
  // Forces the MP4 demuxer; if the file is missing or its header is unreadable, the result is
  // nullopt.
  if (avformat_open_input(&file, path.c_str(), mp4, nullptr) < 0) return std::nullopt;
  RecordingInfo info;
  // The duration is in AV_TIME_BASE units, so 2500000 gives 2.5 seconds; an unknown duration
  // leaves 0.
  if (file->duration != AV_NOPTS_VALUE && file->duration > 0) {
    info.seconds = static_cast<double>(file->duration) / AV_TIME_BASE;
  }
  for (unsigned i = 0; i < file->nb_streams; ++i) {
    const AVMediaType type = file->streams[i]->codecpar->codec_type;
    info.hasVideo = info.hasVideo || type == AVMEDIA_TYPE_VIDEO;
    info.hasAudio = info.hasAudio || type == AVMEDIA_TYPE_AUDIO;
  }
  avformat_close_input(&file);
  return info;
}

}  // namespace capture
