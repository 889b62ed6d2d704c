// Looking at recorded MP4 files with the standard tools, beside the shared
// ffprobe view (media.h): the streams by type, the top-level box order, and
// the strength of a tone in the sound as ffmpeg decodes it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "recorder/media.h"
#include "support/child_process.h"

namespace recorder_test {

using media_test::Packets;
using media_test::Probe;
using media_test::Quote;

// Index of the file's first stream of a type ("video", "audio"); -1: none.
inline int StreamOfType(const Probe& probe, const std::string& type) {
  for (int i = 0; i < probe.StreamCount(); ++i) {
    if (probe.Stream(i, "codec_type") == type) return i;
  }
  return -1;
}

inline int CountOfType(const Probe& probe, const std::string& type) {
  int count = 0;
  for (int i = 0; i < probe.StreamCount(); ++i) count += probe.Stream(i, "codec_type") == type;
  return count;
}

// A stream's fields as ffprobe names them ("codec_name", "width", ...).
using StreamFields = std::map<std::string, std::string>;

// The file holds one video and one audio stream and nothing else, with the
// fields given; the failure names every difference.
inline ::testing::AssertionResult HasOneVideoAndOneAudio(const Probe& probe,
                                                         const StreamFields& video,
                                                         const StreamFields& audio) {
  if (!probe.ok()) return ::testing::AssertionFailure() << "ffprobe cannot read the file";
  if (probe.StreamCount() != 2 || CountOfType(probe, "video") != 1 ||
      CountOfType(probe, "audio") != 1) {
    return ::testing::AssertionFailure()
           << probe.StreamCount() << " streams: " << CountOfType(probe, "video") << " video, "
           << CountOfType(probe, "audio") << " audio";
  }
  std::string differences;
  for (const auto& [type, fields] : {std::pair{"video", &video}, std::pair{"audio", &audio}}) {
    const int index = StreamOfType(probe, type);
    for (const auto& [key, value] : *fields) {
      const std::string found = probe.Stream(index, key);
      if (found != value) {
        differences +=
            std::string(type) + " " + key + " is \"" + found + "\", not \"" + value + "\"; ";
      }
    }
  }
  if (differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differences;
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
    uint64_t length =
        (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) | (uint64_t{head[2]} << 8) | head[3];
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
  const std::string raw = test_support::Capture(
      "ffmpeg -v error -i " + Quote(path) + " -map 0:a:0 -ac 1 -ar 48000 -f s16le - 2>/dev/null");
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

// Where the tone of frequency sounds in the samples, by the 20 ms blocks of
// ToneBlocks, in seconds: from the start of the first block that holds it to
// the end of the last, and the share of the blocks between that hold it;
// begin < 0 when no block does.
struct ToneSpan {
  double begin = -1;
  double end = -1;
  double share = 0;
};
inline ToneSpan FindTone(const std::vector<int16_t>& samples, double frequency) {
  constexpr size_t kBlock = 960;
  ToneSpan span;
  size_t first = samples.size();
  size_t last = 0;
  for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
    if (ToneBlocks(samples, at, at + kBlock, frequency) == 1) {
      first = std::min(first, at);
      last = at + kBlock;
    }
  }
  if (first >= last) return span;
  span.begin = first / 48000.0;
  span.end = last / 48000.0;
  span.share = ToneBlocks(samples, first, last, frequency);
  return span;
}

// Time in seconds of the first sample at or after from (seconds) whose
// magnitude reaches level; -1 when none does.
inline double FirstLoud(const std::vector<int16_t>& samples, double from, int level) {
  for (size_t i = static_cast<size_t>(std::max(from, 0.0) * 48000); i < samples.size(); ++i) {
    if (std::abs(samples[i]) >= level) return i / 48000.0;
  }
  return -1;
}

// The file's pictures in order, as ffprobe times them and ffmpeg decodes
// them: each one's time in seconds and its mean luma (0-255).
struct PictureLuma {
  double pts = 0;
  int luma = 0;
};
inline std::vector<PictureLuma> PictureLumas(const std::string& path) {
  const std::vector<media_test::Packet> packets = Packets(path, "v");
  const std::string raw = test_support::Capture(
      "ffmpeg -v error -i " + Quote(path) +
      " -map 0:v:0 -fps_mode passthrough -vf scale=1:1:flags=area,format=gray -f rawvideo -"
      " 2>/dev/null");
  std::vector<PictureLuma> pictures;
  for (size_t i = 0; i < std::min(packets.size(), raw.size()); ++i) {
    pictures.push_back({packets[i].pts, static_cast<uint8_t>(raw[i])});
  }
  return pictures;
}

}  // namespace recorder_test
