// The editing layer on a 100-second lesson made by the test, checked with
// ffprobe: durations, frame counts, the copied packets and codec settings.
#include "platform/videoedit/videoedit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "recorder/media.h"
#include "support/small_filesystem.h"
#include "support/temp_dir.h"

namespace {

using media_test::Packets;
using media_test::Probe;
using media_test::TestMedia;

// One frame at the 10 fps of the test media, used as the tolerance for every duration check; it
// also means each second holds 10 video packets, so the 100-second lesson has 1000.
constexpr double kFrame = 0.1;  // 10 fps

// Each test builds its own lesson; the default media carries a second stream as well, which is why
// cuts below expect two streams.
std::string Lesson() { return TestMedia({.seconds = 100}); }

TEST(ClockTime, ParsesOnlyWholeClockTexts) {
  // Each row pairs a text with its seconds, or with an empty optional where it must be rejected.
  // For example, "01:02:03" gives 3600 + 120 + 3 = 3723. Hours have no upper bound ("100:00:00" is
  // 360000), and minutes and seconds must stay below 60. Exactly three fields are needed, so
  // "00:00" and "00:00:00:00" fail. "0:1:5" passes but "0000:00:00" does not.
  const struct {
    const char* text;
    std::optional<int> seconds;
  } rows[] = {
      {"00:00:00", 0},       {"00:01:10", 70},    {"01:02:03", 3723}, {"23:59:59", 86399},
      {"100:00:00", 360000}, {"0:1:5", 65},       {"00:60:00", {}},   {"00:00:60", {}},
      {"00:00", {}},         {"00:00:00:00", {}}, {"", {}},           {"aa:bb:cc", {}},
      {"00:00:1x", {}},      {"-1:00:00", {}},    {"0000:00:00", {}}, {"00::00", {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(platform::ParseClockTime(row.text), row.seconds) << row.text;
  }
}

// getDuiation reports whole seconds and uses -1 for every failure: a file that is not video, a
// missing file, or a null path.
TEST(Duration, WholeSecondsFromTheContainer) {
  EXPECT_EQ(platform::getDuiation(Lesson().c_str()), 100);
  // A video without audio is still measured, here at 4 seconds.
  EXPECT_EQ(platform::getDuiation(TestMedia({.seconds = 4, .audio = false}).c_str()), 4);
  test_support::TempDir dir;
  std::ofstream(dir / "text.mp4") << "not a video";
  EXPECT_EQ(platform::getDuiation((dir / "text.mp4").c_str()), -1);
  EXPECT_EQ(platform::getDuiation((dir / "none.mp4").c_str()), -1);
  EXPECT_EQ(platform::getDuiation(nullptr), -1);
}

TEST(EditVideo, WholeSecondCutsAreExactCopies) {
  const std::string lesson = Lesson();
  const auto source = Packets(lesson, "v");
  const Probe original(lesson);
  // 100 seconds at 10 fps gives 1000 video packets, which the index arithmetic below relies on.
  ASSERT_EQ(source.size(), 1000u);
  test_support::TempDir dir;
  // The rows give start, length, the source second the cut should begin at, and the seconds
  // expected. In the last row, 90 + 30 runs past 100, so only 10 seconds come out.
  const struct {
    const char* start;
    const char* length;
    int first_second;
    double seconds;
  } rows[] = {
      {"00:00:10", "00:01:00", 10, 60},  // keep 10..70
      {"00:00:00", "00:00:10", 0, 10},   // the head
      {"00:01:10", "00:00:30", 70, 30},  // the tail
      {"00:01:30", "00:00:30", 90, 10},  // past the end: up to the end
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.start) + " + " + row.length);
    // Every row writes to the same path, so each cut must replace the previous row's file.
    const std::string out = dir / "cut.mp4";
    const platform::Status status =
        platform::EditVideo(lesson.c_str(), row.start, row.length, out.c_str());
    ASSERT_TRUE(status.ok()) << status.message();
    const Probe cut(out);
    EXPECT_NEAR(cut.Duration(), row.seconds, kFrame);
    EXPECT_EQ(cut.StreamCount(), 2);
    // Matching codec parameters show the streams were copied rather than re-encoded.
    EXPECT_EQ(cut.CodecParameters(), original.CodecParameters());
    const auto packets = Packets(out, "v");
    // For example, 60 seconds × 10 gives 600 packets.
    ASSERT_EQ(packets.size(), static_cast<size_t>(row.seconds * 10));
    for (size_t i = 0; i < packets.size(); ++i) {
      // Cut packet i must equal source packet first_second × 10 + i; in the first row, packet 0 is
      // source packet 100.
      ASSERT_EQ(packets[i].hash, source[row.first_second * 10 + i].hash) << i;
    }
    // The cut's timestamps are rebased so its first packet sits at zero.
    EXPECT_NEAR(packets.front().pts, 0.0, 0.001);
    EXPECT_EQ(platform::getDuiation(out.c_str()), static_cast<int>(row.seconds));
  }
}

TEST(EditVideo, CutStartsAtTheKeyFrameBeforeAnOffStart) {
  // Key frames every 2 s: a cut from 3 s begins at the key frame at 2 s.
  const std::string file = TestMedia({.seconds = 10, .keySeconds = 2});
  test_support::TempDir dir;
  const std::string out = dir / "cut.mp4";
  ASSERT_TRUE(platform::EditVideo(file.c_str(), "00:00:03", "00:00:04", out.c_str()).ok());
  EXPECT_NEAR(Probe(out).Duration(), 5.0, kFrame);
  const auto packets = Packets(out, "v");
  ASSERT_EQ(packets.size(), 50u);
  EXPECT_TRUE(packets.front().key);
  EXPECT_EQ(packets.front().hash, Packets(file, "v")[20].hash);
}

TEST(EditVideo, TwoCutsJoinedKeepWhatLiesOutside) {
  // Keeping all but 10..70 of 100 s: 0..10 and 70..100, then joined.
  const std::string lesson = Lesson();
  test_support::TempDir dir;
  const std::string head = dir / "buffer1.mp4", tail = dir / "buffer2.mp4",
                    out = dir / "buffer.mp4";
  ASSERT_TRUE(platform::EditVideo(lesson.c_str(), "00:00:00", "00:00:10", head.c_str()).ok());
  ASSERT_TRUE(platform::EditVideo(lesson.c_str(), "00:01:10", "00:00:30", tail.c_str()).ok());
  // The head holds 100 packets and the tail 300, so the join has 400. Packet 99 is the head's
  // last, and packet 100 must be source packet 700, the 70-second mark.
  const platform::Status status = platform::combineVideo(head.c_str(), tail.c_str(), out.c_str());
  ASSERT_TRUE(status.ok()) << status.message();
  const Probe joined(out);
  EXPECT_NEAR(joined.Duration(), 40.0, kFrame);
  EXPECT_EQ(joined.CodecParameters(), Probe(lesson).CodecParameters());
  const auto source = Packets(lesson, "v"), packets = Packets(out, "v");
  ASSERT_EQ(packets.size(), 400u);
  EXPECT_EQ(packets[99].hash, source[99].hash);
  EXPECT_EQ(packets[100].hash, source[700].hash);
  EXPECT_EQ(platform::getDuiation(out.c_str()), 40);
}

TEST(EditVideo, FailuresLeaveTheOutputAsItWas) {
  const std::string lesson = Lesson();
  test_support::TempDir dir;
  const std::string out = dir / "out.mp4";
  std::ofstream(dir / "text.mp4") << "not a video";
  const struct {
    const char* what;
    std::string input;
    const char* start;
    const char* length;
  } rows[] = {
      {"zero length", lesson, "00:00:10", "00:00:00"},
      {"start at the end", lesson, "00:01:40", "00:00:10"},
      {"start past the end", lesson, "00:05:00", "00:00:10"},
      {"malformed start", lesson, "10", "00:00:10"},
      {"malformed length", lesson, "00:00:10", "1:00"},
      {"not a video", dir / "text.mp4", "00:00:00", "00:00:10"},
      {"missing input", dir / "none.mp4", "00:00:00", "00:00:10"},
  };
  for (const auto& row : rows) {
    // The output is reset to "previous" before each call, so any write by a failing call would
    // show.
    std::ofstream(out) << "previous";
    const platform::Status status =
        platform::EditVideo(row.input.c_str(), row.start, row.length, out.c_str());
    EXPECT_FALSE(status.ok()) << row.what;
    EXPECT_FALSE(status.message().empty()) << row.what;
    EXPECT_EQ(test_support::ReadFile(out), "previous") << row.what;
  }
  // A stop asked for ends the work the same way.
  std::atomic<bool> stop{true};
  EXPECT_FALSE(platform::EditVideo(lesson.c_str(), "00:00:00", "00:01:00", out.c_str(), &stop).ok());
  EXPECT_FALSE(platform::combineVideo(lesson.c_str(), lesson.c_str(), out.c_str(), &stop).ok());
  EXPECT_EQ(test_support::ReadFile(out), "previous");
  // Only text.mp4 and out.mp4 belong here; any further entry is a leftover temporary file.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u) << "temporary files left";
}

// On a full disk the cut and the join fail, say why and leave the output as
// it was.
TEST(EditVideo, AFullDiskFailsAndSaysWhy) {
  const std::string lesson = Lesson();
  test_support::TempDir dir;
  // A file system of 1 << 20 = 1048576 bytes is placed at the temp dir; where none can be had, the
  // test is skipped rather than failed.
  test_support::SmallFileSystem disk(dir.path(), 1 << 20);
  if (!disk.ok()) GTEST_SKIP() << "no file system of the test's own to be had here";
  const std::string out = dir / "out.mp4";
  // The output is written before Fill takes the remaining space, so there is an existing file to
  // protect.
  std::ofstream(out) << "previous";
  ASSERT_TRUE(disk.Fill());
  const platform::Status results[] = {
      platform::EditVideo(lesson.c_str(), "00:00:10", "00:00:30", out.c_str()),
      platform::combineVideo(lesson.c_str(), lesson.c_str(), out.c_str()),
  };
  for (const platform::Status& status : results) {
    EXPECT_FALSE(status.ok());
    // The reason must carry the system's own text for a full disk, not just a failure flag.
    EXPECT_NE(status.message().find("No space left on device"), std::string::npos)
        << status.message();
  }
  EXPECT_EQ(test_support::ReadFile(out), "previous");
  // Any count above two means the failed calls left temporary files.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u) << "temporary files left";
}

TEST(CopyVideo, CopiesWholeOrLeavesTheTargetAsItWas) {
  const std::string lesson = Lesson();
  test_support::TempDir dir;
  const std::string out = dir / "copy.mp4";
  ASSERT_TRUE(platform::CopyVideo(lesson.c_str(), out.c_str()).ok());
  // A successful copy must be byte-for-byte the source.
  EXPECT_EQ(test_support::ReadFile(out), test_support::ReadFile(lesson));

  // From here on every call must fail and leave this content unchanged.
  std::ofstream(out) << "previous";
  std::atomic<bool> stop{true};
  const struct {
    const char* what;
    std::string input;
    std::string output;
    const std::atomic<bool>* stop;
  } rows[] = {
      {"stopped", lesson, out, &stop},
      {"missing input", dir / "none.mp4", out, nullptr},
      {"a folder as input", dir.path(), out, nullptr},
      {"a folder that takes no files", lesson, "/proc/copy.mp4", nullptr},
  };
  // Each row fails for its own reason: a stop already asked for, no input file, a folder as input,
  // or a target folder that takes no new files.
  for (const auto& row : rows) {
    const platform::Status status =
        platform::CopyVideo(row.input.c_str(), row.output.c_str(), row.stop);
    EXPECT_FALSE(status.ok()) << row.what;
    EXPECT_FALSE(status.message().empty()) << row.what;
  }
  EXPECT_EQ(test_support::ReadFile(out), "previous");
  // Only copy.mp4 may remain in the folder.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "temporary files left";
}

}  // namespace
