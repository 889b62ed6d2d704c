// Audio-input count against a real PulseAudio server of the test's own:
// capture sources counted, monitors of outputs not, each call asks anew; and
// the ALSA count when no server answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "RecordCourseTool/cameras.h"
#include "platform/audio/audio.h"
#include "recorder/child_process.h"

namespace recorder_test {
namespace {

class PulseServer {
 public:
  // Starts a server with the given modules on its own socket and points
  // this process's PulseAudio clients at it.
  PulseServer(const TempDir& dir, const std::vector<std::string>& modules) : dir_(dir) {
    ::mkdir((dir / "run").c_str(), 0700);
    ::mkdir((dir / "home").c_str(), 0700);
    socket_ = dir / "pulse.socket";
    std::vector<std::string> args = {"-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=false", "--system=false",
                                     "--log-target=stderr", "-L",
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
  bool Ready() {
    return Eventually([&] { return platform::PulseAudioInputCount() >= 0 || !server_->Running(); }) &&
           server_->Running();
  }
  std::string Log() const { return server_->output(); }
  bool Load(const std::string& module, const std::string& args) {
    const std::string command = "PULSE_SERVER=unix:" + socket_ + " pactl load-module " + module +
                                " " + args + " >/dev/null 2>&1 && echo ok";
    return Capture(command) == "ok\n";
  }

 private:
  const TempDir& dir_;
  std::string socket_;
  std::unique_ptr<ChildProcess> server_;
};

struct Row {
  const char* name;
  std::vector<std::string> modules;
  int count;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class AudioInputCount : public ::testing::TestWithParam<Row> {};

TEST_P(AudioInputCount, CountsCaptureSourcesOnly) {
  TempDir dir;
  PulseServer server(dir, GetParam().modules);
  ASSERT_TRUE(server.Ready()) << server.Log();
  EXPECT_EQ(platform::PulseAudioInputCount(), GetParam().count);
  EXPECT_EQ(platform::AudioInputDeviceCount(), GetParam().count);
  EXPECT_EQ(CCameraDS::audioInputCount(), GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, AudioInputCount,
    ::testing::Values(
        Row{"OneMicrophoneAndAnOutput",
            {"module-null-source source_name=mic", "module-null-sink sink_name=speaker"},
            1},
        Row{"TwoMicrophones",
            {"module-null-source source_name=built_in", "module-null-source source_name=headset"},
            2},
        Row{"OnlyAnOutput", {"module-null-sink sink_name=speaker"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioInputCountOnce, MicrophoneAddedBetweenCallsIsCounted) {
  TempDir dir;
  PulseServer server(dir, {"module-null-sink sink_name=speaker"});
  ASSERT_TRUE(server.Ready()) << server.Log();
  EXPECT_EQ(CCameraDS::audioInputCount(), 0);
  ASSERT_TRUE(server.Load("module-null-source", "source_name=usb_headset"));
  EXPECT_EQ(CCameraDS::audioInputCount(), 1);
}

TEST(AudioInputCountOnce, WithoutASoundServerAlsaCounts) {
  TempDir dir;
  ::setenv("PULSE_SERVER", ("unix:" + (dir / "no.socket")).c_str(), 1);
  EXPECT_EQ(platform::PulseAudioInputCount(), -1);
  const int alsa = platform::AlsaAudioInputCount();
  EXPECT_GE(alsa, 0);
  EXPECT_EQ(platform::AudioInputDeviceCount(), alsa);
}

}  // namespace
}  // namespace recorder_test
