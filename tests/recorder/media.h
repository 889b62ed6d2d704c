// Test media made with the ffmpeg program (test picture and a tone, H.264
// with a key frame every whole second unless asked otherwise, AAC), kept in
// the build tree so that every test process of a build makes each file once;
// and ffprobe's view of a file, the independent oracle of the media tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace media_test {

struct MediaSpec {
  int seconds = 10;
  int width = 320;
  int height = 240;
  int fps = 10;
  int keySeconds = 1;               // key frame interval
  std::string picture = "testsrc";  // lavfi source: testsrc, testsrc2, smptebars...
  int toneHz = 440;
  bool audio = true;
  int kbps = 0;  // video bit rate; 0: the encoder's own choice
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Path of the file for spec, made on first use.
inline std::string TestMedia(const MediaSpec& spec) {
  const std::string dir = ZV_TEST_MEDIA_DIR;
  ::mkdir(dir.c_str(), 0755);
  std::ostringstream name;
  // A source with options of its own ("cellauto=seed=1") names the file
  // without its '=' and ':'.
  std::string picture = spec.picture;
  for (char& c : picture) c = c == '=' || c == ':' ? '-' : c;
  name << dir << "/" << picture << "_" << spec.width << "x" << spec.height << "_" << spec.fps
       << "fps_" << spec.seconds << "s_k" << spec.keySeconds << "_"
       << (spec.audio ? std::to_string(spec.toneHz) + "hz" : std::string("mute"));
  if (spec.kbps > 0) name << "_" << spec.kbps << "k";
  name << ".mp4";
  const std::string path = name.str();
  if (::access(path.c_str(), R_OK) == 0) return path;
  const int gop = spec.fps * spec.keySeconds;
  std::ostringstream cmd;
  const char* sizeAfter = spec.picture.find('=') == std::string::npos ? "=size=" : ":size=";
  cmd << "ffmpeg -nostdin -v error -y -f lavfi -i " << spec.picture << sizeAfter << spec.width << "x"
      << spec.height << ":rate=" << spec.fps;
  if (spec.audio) cmd << " -f lavfi -i sine=frequency=" << spec.toneHz << ":sample_rate=48000";
  cmd << " -t " << spec.seconds << " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -bf 0 -g "
      << gop << " -keyint_min " << gop << " -sc_threshold 0";
  if (spec.kbps > 0) cmd << " -b:v " << spec.kbps << "k";
  if (spec.audio) cmd << " -c:a aac -b:a 64k -ac 2";
  // Made under a name of its own, then renamed: a reader sees it whole.
  const std::string part = path + ".part" + std::to_string(::getpid()) + ".mp4";
  cmd << " " << Quote(part) << " && mv -f " << Quote(part) << " " << Quote(path);
  if (std::system(cmd.str().c_str()) != 0) return {};
  return path;
}

// ffprobe -show_streams -show_format, flat: "streams.stream.0.codec_name" ...
class Probe {
 public:
  explicit Probe(const std::string& path) {
    const std::string out = test_support::Capture(
        "ffprobe -v error -show_data_hash md5 -show_streams -show_format -of flat " + Quote(path));
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string value = line.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
      values_[line.substr(0, eq)] = value;
    }
  }
  bool ok() const { return values_.count("format.duration") > 0; }
  std::string Get(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
  }
  std::string Stream(int index, const std::string& key) const {
    return Get("streams.stream." + std::to_string(index) + "." + key);
  }
  double Duration() const { return std::atof(Get("format.duration").c_str()); }
  int StreamCount() const { return std::atoi(Get("format.nb_streams").c_str()); }
  // The settings a stream copy keeps, one text per stream.
  std::vector<std::string> CodecParameters() const {
    std::vector<std::string> all;
    for (int i = 0; i < StreamCount(); ++i) {
      std::string p;
      for (const char* key : {"codec_type", "codec_name", "profile", "width", "height", "pix_fmt",
                              "sample_rate", "channels", "extradata_hash"}) {
        p += std::string(key) + "=" + Stream(i, key) + " ";
      }
      all.push_back(p);
    }
    return all;
  }

 private:
  std::map<std::string, std::string> values_;
};

struct Packet {
  double pts = 0;
  bool key = false;
  std::string hash;
};

// The packets of one stream kind ("v" or "a") in file order.
inline std::vector<Packet> Packets(const std::string& path, const char* kind) {
  const std::string out = test_support::Capture(
      std::string("ffprobe -v error -select_streams ") + kind +
      " -show_data_hash md5 -show_entries packet=pts_time,flags,data_hash -of csv=p=0 " +
      Quote(path));
  std::vector<Packet> packets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == ',') continue;  // side data of the previous packet
    std::istringstream fields(line);
    std::string pts, flags, hash;
    std::getline(fields, pts, ',');
    std::getline(fields, flags, ',');
    std::getline(fields, hash, ',');
    packets.push_back({std::atof(pts.c_str()), flags.find('K') != std::string::npos, hash});
  }
  return packets;
}

}  // namespace media_test
