// Looking at recorded MP4 files with the standard tools: streams and
// durations from ffprobe, key-frame times, the top-level box order, and the
// strength of a tone in the decoded sound.
#ifndef TESTS_RECORDER_MEDIA_CHECK_H_
#define TESTS_RECORDER_MEDIA_CHECK_H_

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace recorder_test {

struct MediaStream {
  std::map<std::string, std::string> fields;  // ffprobe's names
  std::string Get(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? "" : it->second;
  }
  int Int(const std::string& name) const { return std::atoi(Get(name).c_str()); }
  double Number(const std::string& name) const { return std::atof(Get(name).c_str()); }
};

struct MediaInfo {
  bool ok = false;
  double duration = 0;  // seconds, of the whole file
  std::vector<MediaStream> streams;
  int Count(const std::string& type) const {
    int n = 0;
    for (const auto& s : streams) n += s.Get("codec_type") == type ? 1 : 0;
    return n;
  }
  const MediaStream* First(const std::string& type) const {
    for (const auto& s : streams)
      if (s.Get("codec_type") == type) return &s;
    return nullptr;
  }
};

inline std::string Quote(const std::string& path) {
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// ffprobe's view of the file's format and streams.
inline MediaInfo ProbeMedia(const std::string& path) {
  const std::string out = test_support::Capture(
      "ffprobe -v error -show_entries "
      "format=duration:stream=codec_type,codec_name,profile,pix_fmt,width,height,sample_rate,"
      "channels,has_b_frames,duration,nb_frames,avg_frame_rate -of default " +
      Quote(path) + " 2>/dev/null");
  MediaInfo info;
  std::istringstream lines(out);
  std::string line;
  MediaStream* current = nullptr;
  bool inFormat = false;
  while (std::getline(lines, line)) {
    if (line == "[STREAM]") {
      info.streams.emplace_back();
      current = &info.streams.back();
    } else if (line == "[/STREAM]") {
      current = nullptr;
    } else if (line == "[FORMAT]") {
      inFormat = true;
    } else if (line == "[/FORMAT]") {
      inFormat = false;
    } else if (const size_t eq = line.find('='); eq != std::string::npos) {
      if (current != nullptr) current->fields[line.substr(0, eq)] = line.substr(eq + 1);
      if (inFormat && line.substr(0, eq) == "duration") {
        info.duration = std::atof(line.c_str() + eq + 1);
        info.ok = true;
      }
    }
  }
  return info;
}

// Times (seconds) of the video's key frames, and how many video packets.
inline std::vector<double> KeyFrameTimes(const std::string& path, int* packets) {
  const std::string out = test_support::Capture(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 " +
      Quote(path) + " 2>/dev/null");
  std::vector<double> keys;
  std::istringstream lines(out);
  std::string line;
  *packets = 0;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    ++*packets;
    if (line.find('K', comma) != std::string::npos) keys.push_back(std::atof(line.c_str()));
  }
  return keys;
}

// Four-letter types of the file's top-level boxes, in order.
inline std::vector<std::string> TopLevelBoxes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> boxes;
  uint64_t at = 0;
  in.seekg(0, std::ios::end);
  const uint64_t size = static_cast<uint64_t>(in.tellg());
  while (at + 8 <= size) {
    in.seekg(static_cast<std::streamoff>(at));
    unsigned char head[16] = {};
    in.read(reinterpret_cast<char*>(head), 16);
    uint64_t length = (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) |
                      (uint64_t{head[2]} << 8) | head[3];
    if (length == 1) {
      length = 0;
      for (int i = 8; i < 16; ++i) length = (length << 8) | head[i];
    } else if (length == 0) {
      length = size - at;
    }
    boxes.emplace_back(reinterpret_cast<char*>(head + 4), 4);
    if (length < 8) break;
    at += length;
  }
  return boxes;
}

// The decoded sound of the file, mono at 48 kHz, as 16-bit samples.
inline std::vector<int16_t> DecodeSound(const std::string& path) {
  const std::string raw = test_support::Capture("ffmpeg -v error -i " + Quote(path) +
                                                " -map 0:a:0 -ac 1 -ar 48000 -f s16le - 2>/dev/null");
  std::vector<int16_t> samples(raw.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                      (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
  }
  return samples;
}

// Share of the samples' power at frequency (Goertzel), 0..1, and their RMS.
inline double ToneShare(const std::vector<int16_t>& samples, size_t from, size_t count,
                        double frequency, double* rms = nullptr) {
  if (from >= samples.size()) return 0;
  count = std::min(count, samples.size() - from);
  const double w = 2 * M_PI * frequency / 48000.0;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (size_t i = from; i < from + count; ++i) {
    const double x = samples[i] / 32768.0;
    energy += x * x;
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  if (rms != nullptr) *rms = count > 0 ? std::sqrt(energy / count) : 0;
  // A pure tone of the frequency gives power = energy * count / 2.
  return energy > 0 ? power / (energy * count / 2.0) : 0;
}

// Share of the 20 ms blocks of samples[from, to) in which the tone of
// frequency is clearly what sounds (audible, and most of the power at it).
// Short blocks keep a glitch of the sound source to the block it falls in.
inline double ToneBlocks(const std::vector<int16_t>& samples, size_t from, size_t to,
                         double frequency) {
  constexpr size_t kBlock = 960;
  to = std::min(to, samples.size());
  int blocks = 0;
  int tone = 0;
  for (size_t at = from; at + kBlock <= to; at += kBlock) {
    ++blocks;
    double rms = 0;
    if (ToneShare(samples, at, kBlock, frequency, &rms) > 0.6 && rms > 0.01) ++tone;
  }
  return blocks > 0 ? static_cast<double>(tone) / blocks : 0;
}

}  // namespace recorder_test

#endif  // TESTS_RECORDER_MEDIA_CHECK_H_
