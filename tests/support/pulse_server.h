// A PulseAudio server of the test's own on a private socket, with the
// modules a test asks for; this process's PulseAudio clients are pointed at
// it. WithTone() builds a microphone that hears a 440 Hz tone: a null sink
// with a sine played into it, its monitor remapped to a source that is no
// monitor, set as the default source. The sine is the server's own stream
// (module-sine), never short of sound however busy the machine (a player
// process starved for longer than its buffer left gaps in what the
// microphone heard). Silence played by ffmpeg with a short buffer holds the
// sink at a short latency as with a real sound card (a sink nobody asks for
// a short latency delivers in 2 s blocks); when that player starves, only
// its silence is missing. WithSineSource() builds the microphone of
// scripts/run.sh's private server instead: a sine source of the server's
// own, which hands its sound over in blocks of 2 s, each once it is over.
// WithPlayedTone() builds the tone microphone with the tone played by pacat
// at its default latency, with a long buffer: while no listener asks for a
// short latency, the sink then renders up to 2 s ahead of what it plays, and
// a new listener hears nothing of what it rendered before. A listener of the
// test's own holds it short until StopListener().
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace test_support {

class PulseServer {
 public:
  inline static const std::vector<std::string> kToneModules = {
      "module-null-sink sink_name=speaker rate=48000 channels=2",
      "module-remap-source master=speaker.monitor source_name=mic "
      "source_properties=device.description=Microphone",
  };

  PulseServer(const TempDir& dir, const std::vector<std::string>& modules) {
    ::mkdir((dir / "run").c_str(), 0700);
    ::mkdir((dir / "home").c_str(), 0700);
    socket_ = dir / "pulse.socket";
    std::vector<std::string> args = {
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--use-pid-file=false",
        "--system=false",
        "--log-target=stderr",
        "-L",
        "module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
    for (const std::string& m : modules) {
      args.push_back("-L");
      args.push_back(m);
    }
    const auto env = EnvironmentWith({{"HOME", dir / "home"}, {"XDG_RUNTIME_DIR", dir / "run"}});
    server_ = std::make_unique<ChildProcess>("/usr/bin/pulseaudio", args, env, dir / "pulse.log");
    ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    ::setenv("HOME", (dir / "home").c_str(), 1);
  }

  // The tone microphone as the default source.
  static std::unique_ptr<PulseServer> WithTone(const TempDir& dir, int frequency = 440) {
    std::vector<std::string> modules = kToneModules;
    modules.push_back("module-sine sink=speaker rate=48000 frequency=" + std::to_string(frequency));
    auto server = std::make_unique<PulseServer>(dir, modules);
    if (!server->Ready() || !server->Pactl("set-default-source mic")) return nullptr;
    server->player_ = std::make_unique<ChildProcess>(
        "/usr/bin/ffmpeg",
        std::vector<std::string>{"-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                 "anullsrc=sample_rate=48000:channel_layout=stereo", "-f", "pulse",
                                 "-buffer_duration", "100", "-device", "speaker", "latency"},
        EnvironmentWith({{"PULSE_SERVER", "unix:" + server->socket_}}), dir / "player.log");
    // Playing once the sink has the player's input.
    if (!WaitUntil([&] {
          return Capture("PULSE_SERVER=unix:" + server->socket_ +
                         " pactl list short sink-inputs 2>/dev/null")
                         .find("protocol-native") != std::string::npos ||
                 !server->player_->Running();
        }) ||
        !server->player_->Running()) {
      return nullptr;
    }
    // Ready once a recording client hears the tone: under load the chain
    // from the sink to the microphone takes a while to carry sound.
    if (!WaitUntil([&] { return server->MicrophoneHearsSound(); })) return nullptr;
    return server;
  }

  // The tone microphone as the default source, the tone played by a player
  // with a long buffer.
  static std::unique_ptr<PulseServer> WithPlayedTone(const TempDir& dir, int frequency = 440) {
    auto server = std::make_unique<PulseServer>(dir, kToneModules);
    if (!server->Ready() || !server->Pactl("set-default-source mic")) return nullptr;
    const auto env = EnvironmentWith({{"PULSE_SERVER", "unix:" + server->socket_}});
    server->listener_ = std::make_unique<ChildProcess>(
        "/usr/bin/parec",
        std::vector<std::string>{"--raw", "--latency-msec=20", "--device=speaker.monitor",
                                 "/dev/null"},
        env, dir / "listener.log");
    const std::string fifo = dir / "tone.fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return nullptr;
    server->tone_ = std::make_unique<ChildProcess>(
        "/usr/bin/ffmpeg",
        std::vector<std::string>{"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                 "sine=sample_rate=48000:frequency=" + std::to_string(frequency),
                                 "-ac", "2", "-f", "s16le", "-y", fifo},
        env, dir / "tone.log");
    server->player_ = std::make_unique<ChildProcess>(
        "/usr/bin/pacat",
        std::vector<std::string>{"--raw", "--rate=48000", "--channels=2", "--format=s16le",
                                 "--device=speaker", fifo},
        env, dir / "player.log");
    if (!WaitUntil([&] { return server->MicrophoneHearsSound() || !server->player_->Running(); }) ||
        !server->player_->Running()) {
      return nullptr;
    }
    return server;
  }

  // run.sh's microphone as the default source.
  static std::unique_ptr<PulseServer> WithSineSource(const TempDir& dir, int frequency = 440) {
    auto server = std::make_unique<PulseServer>(
        dir, std::vector<std::string>{
                 "module-null-sink sink_name=speaker rate=48000 channels=2",
                 "module-sine-source source_name=mic rate=48000 frequency=" +
                     std::to_string(frequency) + " source_properties=device.description=Microphone",
             });
    if (!server->Ready() || !server->Pactl("set-default-source mic")) return nullptr;
    if (!WaitUntil([&] { return server->MicrophoneHearsSound(); })) return nullptr;
    return server;
  }

  // Whether a recording of the default source, a tenth of a second long,
  // ends in sound rather than silence.
  bool MicrophoneHearsSound() const {
    const std::string raw =
        Capture("PULSE_SERVER=unix:" + socket_ +
                " timeout 10 parec --raw --rate=48000 --channels=1 --format=s16le"
                " --latency-msec=20 2>/dev/null | head -c 9600");
    if (raw.size() < 9600) return false;
    int loud = 0;
    for (size_t at = raw.size() / 2; at + 1 < raw.size(); at += 2) {
      const auto sample = static_cast<int16_t>(static_cast<uint8_t>(raw[at]) |
                                               (static_cast<uint8_t>(raw[at + 1]) << 8));
      if (sample > 1000 || sample < -1000) ++loud;
    }
    return loud > 100;
  }

  // True once the server answers (pactl reaches it), false when it ended.
  bool Ready() {
    return WaitUntil([&] { return Pactl("info") || !server_->Running(); }) && server_->Running();
  }
  bool Running() { return server_ && server_->Running(); }
  // Stops the server's process, so it takes connections but never answers,
  // and lets it go on; the destructor ends a stalled server too.
  bool Stall() { return server_ && server_->pid() > 0 && ::kill(server_->pid(), SIGSTOP) == 0; }
  void Resume() {
    if (server_ && server_->pid() > 0) ::kill(server_->pid(), SIGCONT);
  }
  // Ends the server at once, as a crash would.
  void Kill() {
    listener_.reset();
    player_.reset();
    tone_.reset();
    server_.reset();
  }
  // Ends the test's own listener, where there is one.
  void StopListener() { listener_.reset(); }
  std::string Log() const { return server_ ? server_->output() : ""; }
  const std::string& socket() const { return socket_; }

  // Runs "pactl <command>" against this server; true when it succeeded.
  bool Pactl(const std::string& command) const {
    return Capture("PULSE_SERVER=unix:" + socket_ + " pactl " + command +
                   " >/dev/null 2>&1 && echo ok") == "ok\n";
  }
  // Whether streams play to the server's sinks and every one stands corked
  // (its client has paused it).
  bool StreamsCorked() const {
    const std::string streams =
        Capture("LC_ALL=C PULSE_SERVER=unix:" + socket_ + " pactl list sink-inputs 2>/dev/null");
    return streams.find("Corked: yes") != std::string::npos &&
           streams.find("Corked: no") == std::string::npos;
  }
  bool Load(const std::string& module, const std::string& args) const {
    return Pactl("load-module " + module + " " + args);
  }

 private:
  std::string socket_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> player_;  // the silence with the tone, or the tone
  std::unique_ptr<ChildProcess> tone_;     // what pacat plays
  std::unique_ptr<ChildProcess> listener_;
};

}  // namespace test_support
