// Joining two MP4 files by stream copy, checked with ffprobe: durations,
// codec settings, the packets themselves and the time stamps; and the
// failures that leave the output as it was.
#include "platform/mp4join/mp4join.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "recorder/media.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using media_test::MediaSpec;
using media_test::Packets;
using media_test::Probe;
using media_test::TestMedia;

// Names in the folder other than the expected ones (temporary files left).
std::vector<std::string> Leftovers(const std::string& dir, const std::vector<std::string>& keep) {
  std::vector<std::string> extra;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) extra.push_back(name);
  }
  return extra;
}

TEST(JoinMp4, SecondFollowsFirstByStreamCopyWithContinuousTimes) {
  const std::string first = TestMedia({.seconds = 3});
  const std::string second = TestMedia({.seconds = 2, .picture = "testsrc2", .toneHz = 880});
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  test_support::TempDir dir;
  const std::string out = dir / "joined.mp4";
  const platform::Status joined_status = platform::JoinMp4_2(first.c_str(), second.c_str(), out.c_str());
  ASSERT_TRUE(joined_status.ok()) << joined_status.message();

  const Probe a(first), b(second), joined(out);
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined.StreamCount(), 2);
  EXPECT_NEAR(joined.Duration(), a.Duration() + b.Duration(), 0.1);  // one frame at 10 fps
  EXPECT_EQ(joined.CodecParameters(), a.CodecParameters());

  // Every video packet of both files, unchanged and in order.
  const auto va = Packets(first, "v"), vb = Packets(second, "v"), vj = Packets(out, "v");
  ASSERT_EQ(vj.size(), va.size() + vb.size());
  for (size_t i = 0; i < vj.size(); ++i) {
    const auto& source = i < va.size() ? va[i] : vb[i - va.size()];
    EXPECT_EQ(vj[i].hash, source.hash) << i;
    EXPECT_EQ(vj[i].key, source.key) << i;
  }
  // Time stamps run on: each step one frame, the seam at most one more
  // audio packet (1024 samples at 48 kHz).
  for (size_t i = 1; i < vj.size(); ++i) {
    const double step = vj[i].pts - vj[i - 1].pts;
    EXPECT_GT(step, 0.0999) << i;
    EXPECT_LT(step, 0.1 + 1024.0 / 48000 + 0.001) << i;
  }
  EXPECT_NEAR(vj[va.size()].pts, a.Duration(), 0.03);
  // The audio holds the tone of both: its packet count adds up, less the
  // second file's decoder priming.
  const auto aa = Packets(first, "a"), ab = Packets(second, "a"), aj = Packets(out, "a");
  EXPECT_EQ(aj.size(), aa.size() + ab.size() - 1);
  EXPECT_EQ(Leftovers(dir.path(), {"joined.mp4"}), std::vector<std::string>{});
}

TEST(JoinMp4, ChainOfSegmentsAndOutputOverAnInput) {
  // The recorder's finish: segment 0 and 1 into a joined file, that and
  // segment 2 into the next; here the last join writes over its own input.
  const std::string seg = TestMedia({.seconds = 2});
  test_support::TempDir dir;
  const std::string joined = dir / "lesson.mp4_buffer_1.mp4";
  ASSERT_TRUE(platform::JoinMp4_2(seg.c_str(), seg.c_str(), joined.c_str()).ok());
  ASSERT_TRUE(platform::JoinMp4_2(joined.c_str(), seg.c_str(), joined.c_str()).ok());
  const Probe p(joined);
  EXPECT_NEAR(p.Duration(), 3 * Probe(seg).Duration(), 0.1);
  EXPECT_EQ(Packets(joined, "v").size(), 3 * Packets(seg, "v").size());
  EXPECT_EQ(Leftovers(dir.path(), {"lesson.mp4_buffer_1.mp4"}), std::vector<std::string>{});
}

TEST(JoinMp4, OutputOfManyWriteBehindSpansIsWhole) {
  // About 48 MB out: the join hands its output to the disk and drops it from
  // memory span by span, and writes the media data's size at the start last.
  const std::string seg = TestMedia(
      {.seconds = 32, .width = 640, .height = 480, .fps = 25, .picture = "cellauto=seed=1",
       .kbps = 12000});
  ASSERT_FALSE(seg.empty());
  test_support::TempDir dir;
  const std::string out = dir / "joined.mp4";
  const platform::Status status = platform::JoinMp4_2(seg.c_str(), seg.c_str(), out.c_str());
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_GT(fs::file_size(out), 2 * fs::file_size(seg) - 4096);

  const Probe p(out);
  ASSERT_TRUE(p.ok());
  EXPECT_NEAR(p.Duration(), 2 * Probe(seg).Duration(), 0.1);
  const auto v = Packets(seg, "v"), vj = Packets(out, "v");
  ASSERT_EQ(vj.size(), 2 * v.size());
  for (size_t i = 0; i < vj.size(); ++i) EXPECT_EQ(vj[i].hash, v[i % v.size()].hash) << i;
  const auto a = Packets(seg, "a"), aj = Packets(out, "a");
  ASSERT_EQ(aj.size(), 2 * a.size() - 1);  // less the second copy's priming
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(aj[i].hash, a[i].hash) << i;
}

TEST(JoinMp4, FailuresLeaveTheOutputAsItWas) {
  const std::string good = TestMedia({.seconds = 2});
  const std::string larger = TestMedia({.seconds = 2, .width = 640, .height = 480});
  const std::string mute = TestMedia({.seconds = 2, .audio = false});
  test_support::TempDir dir;
  const std::string text = dir / "notes.mp4";
  std::ofstream(text) << "not a video";
  // A playlist in an MP4's name must not make the join read what it names.
  const std::string playlist = dir / "playlist.mp4";
  std::ofstream(playlist) << "#EXTM3U\n#EXTINF:2,\n" << good << "\n#EXT-X-ENDLIST\n";
  const std::string out = dir / "out.mp4";
  std::ofstream(out) << "previous";

  const struct {
    const char* what;
    std::string first, second, output;
  } rows[] = {
      {"missing first", dir / "none.mp4", good, out},
      {"missing second", good, dir / "none.mp4", out},
      {"not a video", good, text, out},
      {"playlist", playlist, good, out},
      {"other picture size", good, larger, out},
      {"no audio in one", good, mute, out},
      {"output folder missing", good, good, dir / "no/such/folder/out.mp4"},
  };
  for (const auto& row : rows) {
    const platform::Status status =
        platform::JoinMp4_2(row.first.c_str(), row.second.c_str(), row.output.c_str());
    EXPECT_FALSE(status.ok()) << row.what;
    EXPECT_FALSE(status.message().empty()) << row.what;
    EXPECT_EQ(test_support::ReadFile(out), "previous") << row.what;
  }
  EXPECT_FALSE(platform::JoinMp4_2(nullptr, good.c_str(), out.c_str()).ok());
  EXPECT_EQ(Leftovers(dir.path(), {"notes.mp4", "playlist.mp4", "out.mp4"}),
            std::vector<std::string>{});
}

}  // namespace
