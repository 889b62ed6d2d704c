// ResAppConfig: server hosts, debug-log switches and voice settings from
// "appconfig.xml", and the five exports that answer from it.
#include <cstring>
#include <string>
#include <vector>

#include "net_layer/pelliq/pelliq.h"
#include "net_layer/pelliq/res_frame.h"
#include "net_layer/pelliq/xml_reader.h"
#include "platform/files/files.h"
#include "platform/text/text.h"

namespace pelliq {
namespace {

// Index m names the module the exports number m + 1, so module 4 is "client".
constexpr const char* kModuleNames[4] = {"talvo", "oranth", "tessel", "client"};

// Audio yes/no keys take exactly "1"; numbers the decimal at the start.
uint8_t AudioYesNo(const char* v) { return v && std::strcmp(v, "1") == 0 ? 1 : 0; }

// Read calls the converter whenever the key element exists, even without a value attribute. So
// AudioYesNo writes 0 there, where numberKey keeps the default.
struct KeyReader {
  TiXmlElement* section;
  // Sets *out only when the key element exists.
  template <typename T, typename Conv>
  void Read(const char* key, T* out, Conv conv) const {
    TiXmlElement* e = Child(section, key);
    if (e) *out = conv(Attr(e, "value"));
  }
};

class ResAppConfig {
 public:
  // Defaults go in first, so Load overwrites only what the file provides; with no readable file
  // every setting keeps its default.
  ResAppConfig() {
    SetDefaults();
    Load();
  }

  std::vector<std::string> hosts;
  ResAudioSetting audio;
  ResVideoSetting video;
  // These are indexed by module number minus one. A module absent from the file stays 0 with an
  // empty logsvr.
  uint8_t debuglog[4] = {};
  std::string logsvr[4];

 private:
  void SetDefaults() {
    // Zeroing the whole struct first gives 0 to every audio field not set below.
    std::memset(&audio, 0, sizeof audio);
    audio.enable_aec = 1;
    audio.enable_agc = 1;
    audio.enable_ns = 1;
    audio.codec_selection = 16;
    audio.dtx = 1;
    audio.modevad = 3;
    audio.modeagc = 1;
    audio.moderxagc = 1;
    audio.modeec = 1;
    audio.modeneteq = 1;
    audio.modens = 6;
    audio.moderxns = 6;
    audio.soundvol = 255;
    audio.bitrate = 48000;
    audio.transrate = 32000;
    std::memset(&video, 0, sizeof video);
    video.frame_size = 5;
    video.start_bitrate = 100;
    video.max_bitrate = 150;
    video.min_bitrate = 50;
    video.max_framerate = 30;
    video.be_remb = 1;
  }

  void Load() {
    TiXmlDocument doc;
    // The file is read with the settings size cap. Without a root, hosts and debug logging stay
    // empty and audio and video keep their defaults.
    TiXmlElement* root = LoadConfigRoot(doc, "appconfig.xml", platform::kMaxSettingsFileBytes);
    if (!root) return;

    if (TiXmlElement* hostsElem = Child(root, "hosts")) {
      // Every child element counts as a host, whatever its tag, in document order.
      for (TiXmlElement* h = hostsElem->FirstChildElement(); h; h = h->NextSiblingElement()) {
        // A host without "url" is no host.
        if (const char* url = Attr(h, "url")) hosts.emplace_back(url);
      }
    }

    if (TiXmlElement* dbg = Child(root, "debuglog")) {
      for (int m = 0; m < 4; ++m) {
        TiXmlElement* e = Child(dbg, kModuleNames[m]);
        if (!e) continue;
        // The debug flag follows IsTrueText, unlike the audio switches, which accept only "1".
        debuglog[m] = IsTrueText(Attr(e, "value")) ? 1 : 0;
        if (const char* svr = Attr(e, "logsvr")) logsvr[m] = svr;
      }
    }

    TiXmlElement* voip = Child(root, "voip");
    // Hosts and debug-log settings read above are kept when voip is absent.
    if (!voip) return;
    const auto number = [](const char* v) { return platform::ParseLeadingInt(v); };
    const auto trueText = [](const char* v) -> uint8_t { return IsTrueText(v) ? 1 : 0; };
    // A number key without "value" keeps its default.
    const auto numberKey = [&](const KeyReader& r, const char* key, int32_t* out) {
      TiXmlElement* e = Child(r.section, key);
      if (e && Attr(e, "value")) *out = number(Attr(e, "value"));
    };
    if (TiXmlElement* a = Child(voip, "audio_setting")) {
      KeyReader r{a};
      // Switches and numbers are written straight into the audio member that the exports copy out.
      r.Read("enable_aec", &audio.enable_aec, AudioYesNo);
      r.Read("enable_agc", &audio.enable_agc, AudioYesNo);
      r.Read("enable_rx_agc", &audio.enable_rx_agc, AudioYesNo);
      r.Read("enable_cng", &audio.enable_cng, AudioYesNo);
      r.Read("enable_ns", &audio.enable_ns, AudioYesNo);
      r.Read("enable_rx_ns", &audio.enable_rx_ns, AudioYesNo);
      r.Read("typing_detection", &audio.typing_detection, AudioYesNo);
      r.Read("on_hold", &audio.on_hold, AudioYesNo);
      r.Read("opus_stereo", &audio.opus_stereo, AudioYesNo);
      numberKey(r, "codec_selection", &audio.codec_selection);
      r.Read("dtx", &audio.dtx, AudioYesNo);
      numberKey(r, "modevad", &audio.modevad);
      numberKey(r, "modeagc", &audio.modeagc);
      numberKey(r, "moderxagc", &audio.moderxagc);
      numberKey(r, "modeec", &audio.modeec);
      numberKey(r, "modeonhold", &audio.modeonhold);
      numberKey(r, "modeneteq", &audio.modeneteq);
      numberKey(r, "modens", &audio.modens);
      numberKey(r, "moderxns", &audio.moderxns);
      numberKey(r, "soundvol", &audio.soundvol);
      numberKey(r, "capture_device", &audio.capture_device);
      numberKey(r, "playout_device", &audio.playout_device);
      numberKey(r, "bitrate", &audio.bitrate);
      numberKey(r, "transrate", &audio.transrate);
    }
    if (TiXmlElement* v = Child(voip, "video_setting")) {
      KeyReader r{v};
      numberKey(r, "frame_size", &video.frame_size);
      numberKey(r, "start_bitrate", &video.start_bitrate);
      numberKey(r, "max_bitrate", &video.max_bitrate);
      numberKey(r, "min_bitrate", &video.min_bitrate);
      numberKey(r, "max_framerate", &video.max_framerate);
      numberKey(r, "number_of_temporal_layers", &video.number_of_temporal_layers);
      numberKey(r, "protect_mode", &video.protect_mode);
      // The two video switches use trueText, so they follow IsTrueText rather than the strict "1"
      // of the audio switches.
      r.Read("be_remb", &video.be_remb, trueText);
      numberKey(r, "buffer_delay", &video.buffer_delay);
      numberKey(r, "codec_type", &video.codec_type);
      r.Read("image_scale_enabled", &video.image_scale_enabled, trueText);
      numberKey(r, "capture_device", &video.capture_device);
    }
  }
};

ResAppConfig& Config() { return Table<ResAppConfig>(); }

}  // namespace
}  // namespace pelliq

using pelliq::Config;

PELLIQ_API int Res_GetServerHostCount(void) {
  // Only hosts that had a url attribute are counted.
  return static_cast<int>(Config().hosts.size());
}

PELLIQ_API char* Res_GetServerHost(int index) {
  auto& hosts = Config().hosts;
  if (index < 0 || static_cast<std::size_t>(index) >= hosts.size()) return nullptr;
  // The pointer goes into the stored host text, not a copy; an out-of-range index gives null.
  return hosts[static_cast<std::size_t>(index)].data();
}

PELLIQ_API int Res_GetVoipSetting(ResAudioSetting* audio, ResVideoSetting* video) {
  // A null pointer in either argument writes nothing and gives 0.
  if (!audio || !video) return 0;
  *audio = Config().audio;
  *video = Config().video;
  return 1;
}

PELLIQ_API uint8_t Res_WriteDebugLog(int module) {
  // Modules are numbered 1 to 4; anything else gives 0.
  if (module < 1 || module > 4) return 0;
  return Config().debuglog[module - 1];
}

PELLIQ_API char* Res_GetDebugLogSvrAddress(int module) {
  if (module < 1 || module > 4) return nullptr;
  // A module whose element had no logsvr attribute gives an empty text, not null.
  return Config().logsvr[module - 1].data();
}
