// Audio-input count against a real PulseAudio server of the test's own:
// capture sources counted, monitors of outputs not, each call asks anew; and
// the ALSA count when no server answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "RecordCourseTool/cameras.h"
#include "platform/audio/audio.h"
#include "recorder/child_process.h"
#include "support/pulse_server.h"

namespace recorder_test {
namespace {

using test_support::PulseServer;

// One server setup: the modules the test's own PulseAudio server loads at start, and the number of
// audio inputs all three counters must then report.
struct Row {
  const char* name;
  std::vector<std::string> modules;
  int count;
};

// gtest looks this up by argument-dependent lookup, so a failing instance prints only its name
// instead of the module list.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class AudioInputCount : public ::testing::TestWithParam<Row> {};

TEST_P(AudioInputCount, CountsCaptureSourcesOnly) {
  TempDir dir;
  // The server's modules decide the answer. For OneMicrophoneAndAnOutput the null source counts
  // and the null sink's monitor does not, so the count is 1.
  PulseServer server(dir, GetParam().modules);
  ASSERT_TRUE(server.Ready()) << server.Log();
  EXPECT_EQ(platform::PulseAudioInputCount(), GetParam().count);
  EXPECT_EQ(platform::AudioInputDeviceCount(), GetParam().count);
  EXPECT_EQ(CCameraDS::audioInputCount(), GetParam().count);
}

// The last argument names each instance after Row::name, such as AudioInputCount/OnlyAnOutput.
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

// The server starts with only a sink, so the count is 0. The source loaded afterwards must raise
// it to 1, so a count must not be kept from the first call.
TEST(AudioInputCountOnce, MicrophoneAddedBetweenCallsIsCounted) {
  TempDir dir;
  PulseServer server(dir, {"module-null-sink sink_name=speaker"});
  ASSERT_TRUE(server.Ready()) << server.Log();
  EXPECT_EQ(CCameraDS::audioInputCount(), 0);
  ASSERT_TRUE(server.Load("module-null-source", "source_name=usb_headset"));
  EXPECT_EQ(CCameraDS::audioInputCount(), 1);
}

TEST(AudioInputCountOnce, WithoutASoundServerAlsaCounts) {
  // PULSE_SERVER names a socket in the fresh folder that nothing serves, so the PulseAudio count
  // is -1 and the combined count must equal the ALSA count.
  TempDir dir;
  ::setenv("PULSE_SERVER", ("unix:" + (dir / "no.socket")).c_str(), 1);
  EXPECT_EQ(platform::PulseAudioInputCount(), -1);
  const int alsa = platform::AlsaAudioInputCount();
  EXPECT_GE(alsa, 0);
  EXPECT_EQ(platform::AudioInputDeviceCount(), alsa);
}

// Whether a sound server answers: none, one that does, one that has stopped
// answering (within the bound), and a stop that ends the wait early.
TEST(SoundServerAnswers, OnlyAServerThatAnswersInTime) {
  TempDir dir;
  ::setenv("PULSE_SERVER", ("unix:" + (dir / "no.socket")).c_str(), 1);
  // Asked before this test's server exists.
  EXPECT_FALSE(platform::PulseServerAnswers(std::chrono::seconds(20)));
  PulseServer server(dir, {"module-null-sink sink_name=speaker"});
  ASSERT_TRUE(server.Ready()) << server.Log();
  EXPECT_TRUE(platform::PulseServerAnswers(std::chrono::seconds(20)));

  ASSERT_TRUE(server.Stall());
  auto start = std::chrono::steady_clock::now();
  // The stalled server gives no answer, and the call waits out the whole 300 ms bound before it
  // returns false.
  EXPECT_FALSE(platform::PulseServerAnswers(std::chrono::milliseconds(300)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // The stop flag is set after 100 ms. Returning well within 30 s of a 60 s bound shows the wait
  // reads the flag while it waits.
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
  });
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::PulseServerAnswers(std::chrono::seconds(60), &stop));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  stopper.join();
  // Once resumed, the same server answers again.
  server.Resume();
  EXPECT_TRUE(platform::PulseServerAnswers(std::chrono::seconds(20)));
}

}  // namespace
}  // namespace recorder_test
