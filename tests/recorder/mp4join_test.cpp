// Joining two MP4 files by stream copy, checked with ffprobe: durations,
// codec settings, the packets themselves and the time stamps; and the
// failures that leave the output as it was.
#include "platform/mp4join/mp4join.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/mp4join/block_join.h"
#include "platform/mp4join/remux.h"

#include "recorder/media.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using media_test::MediaSpec;
using media_test::Packets;
using media_test::Probe;
using media_test::Quote;
using media_test::TestMedia;

// One packet as ffprobe reads it: "pts,dts,duration,size,flags,hash".
using PacketRows = std::map<std::string, std::vector<std::string>>;  // by stream index

PacketRows PacketsByStream(const std::string& path) {
  const std::string out = test_support::Capture(
      "ffprobe -v error -show_data_hash md5 -show_entries "
      "packet=stream_index,pts,dts,duration,size,flags,data_hash -of csv=p=0 " +
      Quote(path));
  PacketRows rows;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == ',') continue;
    const size_t comma = line.find(',');
    rows[line.substr(0, comma)].push_back(line.substr(comma + 1));
  }
  return rows;
}

std::string Field(const std::string& row, int index) {
  std::istringstream fields(row);
  std::string f;
  for (int i = 0; i <= index; ++i) std::getline(fields, f, ',');
  return f;
}

// A file made by the ffmpeg program from the arguments, in dir.
std::string Make(const std::string& dir, const std::string& name, const std::string& args) {
  const std::string path = dir + "/" + name;
  const std::string cmd = "ffmpeg -nostdin -v error -y " + args + " " + Quote(path);
  return std::system(cmd.c_str()) == 0 ? path : std::string();
}

// A copy of source at path with the bytes at offset at of the first box of
// the given type in its moov box replaced by with, or cut off there; empty
// when there is no such box.
std::string Damaged(const std::string& source, const std::string& path, const char* box,
                    size_t at, const std::string& with, bool cut = false) {
  std::string copy = test_support::ReadFile(source);
  const size_t found = copy.find(box, copy.find("moov"));
  if (found == std::string::npos || found + at + with.size() > copy.size()) return std::string();
  if (cut) {
    copy.resize(found + at);
  } else {
    copy.replace(found + at, with.size(), with);
  }
  std::ofstream(path, std::ios::binary) << copy;
  return path;
}

const char kVideo[] = " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10";
const char kAudio[] = " -c:a aac -b:a 64k";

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

// The block copy of two segments gives what the remux path gives, packet for
// packet in each stream (time stamps, durations, sizes, bytes, key and
// discard flags); every packet of both files is there with its bytes, less
// second's decoder priming.
TEST(JoinMp4, BlockCopyGivesTheRemuxPathsPackets) {
  test_support::TempDir dir;
  const std::string d = dir.path();
  const std::string big = TestMedia(
      {.seconds = 32, .width = 640, .height = 480, .fps = 25, .picture = "cellauto=seed=1",
       .kbps = 12000});
  const std::string sine = " -f lavfi -i sine=sample_rate=44100:frequency=";
  const struct {
    const char* what;
    std::string first, second;
  } rows[] = {
      {"segments", TestMedia({.seconds = 3}),
       TestMedia({.seconds = 2, .picture = "testsrc2", .toneHz = 880})},
      {"48 MB, one file twice", big, big},
      {"audio of first ends before its video",
       Make(d, "short-audio.mp4",
            "-f lavfi -i testsrc=size=160x120:rate=25:duration=3" + sine + "440:duration=2.5" +
                kVideo + kAudio),
       Make(d, "long-audio.mp4",
            "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2" + sine + "880:duration=2.7" +
                kVideo + kAudio)},
      {"video of first ends before its audio", d + "/long-audio.mp4", d + "/short-audio.mp4"},
      {"reordered frames",
       Make(d, "b1.mp4",
            "-f lavfi -i testsrc=size=160x120:rate=30:duration=2.3"
            " -c:v libx264 -preset medium -bf 3 -pix_fmt yuv420p"),
       Make(d, "b2.mp4",
            "-f lavfi -i testsrc2=size=160x120:rate=30:duration=1.7"
            " -c:v libx264 -preset medium -bf 3 -pix_fmt yuv420p")},
  };
  for (const auto& row : rows) {
    ASSERT_FALSE(row.first.empty() || row.second.empty()) << row.what;
    const std::string block = dir / "block.mp4", remuxed = dir / "remuxed.mp4";
    const std::optional<platform::Status> joined =
        platform::remux::JoinBlocks(row.first, row.second, block);
    ASSERT_TRUE(joined.has_value()) << row.what << ": the block copy did not apply";
    ASSERT_TRUE(joined->ok()) << row.what << ": " << joined->message();
    ASSERT_TRUE(platform::remux::WritePieces({{row.first}, {row.second}}, remuxed).ok());

    const PacketRows got = PacketsByStream(block), want = PacketsByStream(remuxed);
    EXPECT_EQ(got, want) << row.what;
    const PacketRows a = PacketsByStream(row.first), b = PacketsByStream(row.second);
    ASSERT_EQ(got.size(), a.size()) << row.what;
    for (const auto& [stream, packets] : got) {
      std::vector<std::string> expected;  // size and bytes of each packet
      for (const std::string& p : a.at(stream)) expected.push_back(Field(p, 3) + Field(p, 5));
      for (const std::string& p : b.at(stream)) {
        if (Field(p, 4).find('D') == std::string::npos) {
          expected.push_back(Field(p, 3) + Field(p, 5));
        }
      }
      std::vector<std::string> seen;
      for (const std::string& p : packets) seen.push_back(Field(p, 3) + Field(p, 5));
      EXPECT_EQ(seen, expected) << row.what << ", stream " << stream;
    }
  }
  EXPECT_EQ(Leftovers(dir.path(), {"block.mp4", "remuxed.mp4", "short-audio.mp4",
                                   "long-audio.mp4", "b1.mp4", "b2.mp4"}),
            std::vector<std::string>{});
}

// Chunks past 4 GiB take 64-bit offsets: the joined tables with second's
// data placed beyond 4 GiB (a sparse file holding both blocks where the
// tables say) read as the same packets as the joined file.
TEST(JoinMp4, ChunksPastFourGiBReadTheSame) {
  const std::string first = TestMedia({.seconds = 3});
  const std::string second = TestMedia({.seconds = 2, .picture = "testsrc2", .toneHz = 880});
  test_support::TempDir dir;
  const std::string joined = dir / "joined.mp4", far = dir / "far.mp4";
  const auto status = platform::remux::JoinBlocks(first, second, joined);
  ASSERT_TRUE(status && status->ok());

  std::optional<platform::remux::Mp4Layout> layout[2];
  const std::string files[2] = {first, second};
  std::string data[2];
  for (int i = 0; i < 2; ++i) {
    const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    layout[i] = platform::remux::ReadMp4Layout(fd);
    ::close(fd);
    ASSERT_TRUE(layout[i].has_value());
    data[i] = test_support::ReadFile(files[i]).substr(layout[i]->data_begin,
                                                      layout[i]->data_end - layout[i]->data_begin);
  }
  const std::uint64_t first_at = layout[0]->ftyp.size() + 16;
  const std::uint64_t second_at = 5ull << 30;
  const std::optional<std::string> moov =
      platform::remux::JoinedMoov(*layout[0], first_at, *layout[1], second_at);
  ASSERT_TRUE(moov.has_value());
  EXPECT_NE(moov->find("co64"), std::string::npos);

  std::string head = layout[0]->ftyp;
  const std::uint64_t mdat = second_at + data[1].size() - head.size();
  head += std::string("\0\0\0\1mdat", 8);
  for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>(mdat >> shift);
  const int fd = ::open(far.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const auto put = [&](const std::string& bytes, std::uint64_t at) {
    return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) ==
           static_cast<ssize_t>(bytes.size());
  };
  const bool written = put(head, 0) && put(data[0], first_at) && put(data[1], second_at) &&
                       put(*moov, second_at + data[1].size());
  ::close(fd);
  ASSERT_TRUE(written);
  EXPECT_EQ(PacketsByStream(far), PacketsByStream(joined));
}

// Files the block copy does not take go through the remux path as before:
// it joins what it can join and fails the rest with the output untouched.
TEST(JoinMp4, FilesTheBlockCopyRefusesGoThroughTheRemuxPath) {
  test_support::TempDir dir;
  const std::string d = dir.path();
  const std::string good = TestMedia({.seconds = 2});
  const std::string source =
      "-f lavfi -i testsrc=size=320x240:rate=10:duration=2 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p -bf 0 -g 10 -c:a aac -b:a 64k -ac 2";
  const std::string fragmented =
      Make(d, "fragmented.mp4", source + " -movflags frag_keyframe+empty_moov");
  const std::string coarse = Make(d, "coarse.mp4", source + " -video_track_timescale 600");
  const std::string other_headers = Make(d, "other-headers.mp4",
      "-f lavfi -i testsrc=size=320x240:rate=10:duration=2 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -preset slow "
      "-pix_fmt yuv420p -bf 0 -g 10 -c:a aac -b:a 64k -ac 2");
  // The audio starts half a second late: an edit list with an empty edit.
  const std::string late_audio = Make(d, "late-audio.mp4",
      "-f lavfi -i testsrc=size=320x240:rate=10:duration=2 -itsoffset 0.5 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=1.5 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p -bf 0 -g 10 -c:a aac -b:a 64k -ac 2");
  const std::string larger = TestMedia({.seconds = 2, .width = 640, .height = 480});
  ASSERT_FALSE(fragmented.empty() || coarse.empty() || other_headers.empty() ||
               late_audio.empty());

  // Damaged copies of good: a chunk past the end of the file, a sample
  // count far beyond the table, a table run starting at chunk 0, the moov
  // box cut short.
  const std::string past_end =
      Damaged(good, d + "/past-end.mp4", "stco", 12, std::string("\x7f\xff\xff\xf0", 4));
  const std::string many =
      Damaged(good, d + "/many.mp4", "stsz", 12, std::string("\x7f\xff\xff\xff", 4));
  const std::string chunk0 = Damaged(good, d + "/chunk0.mp4", "stsc", 12, std::string(4, '\0'));
  const std::string cut = Damaged(good, d + "/cut.mp4", "stsz", 40, "", true);
  ASSERT_FALSE(past_end.empty() || many.empty() || chunk0.empty() || cut.empty());

  const struct {
    const char* what;
    std::string first, second;
  } rows[] = {
      {"fragmented first", fragmented, good},   {"fragmented second", good, fragmented},
      {"coarse video time scale", coarse, coarse}, {"other codec headers", good, other_headers},
      {"empty edit", late_audio, good},
      {"other picture size", good, larger},     {"chunk past the end", good, past_end},
      {"sample count beyond the table", many, good}, {"chunk run from 0", good, chunk0},
      {"moov cut short", cut, good},
  };
  for (const auto& row : rows) {
    const std::string out = dir / "out.mp4", remuxed = dir / "remuxed.mp4";
    std::ofstream(out) << "previous";
    EXPECT_FALSE(platform::remux::JoinBlocks(row.first, row.second, out).has_value()) << row.what;
    EXPECT_EQ(test_support::ReadFile(out), "previous") << row.what;
    const platform::Status joined =
        platform::JoinMp4_2(row.first.c_str(), row.second.c_str(), out.c_str());
    const platform::Status expected =
        platform::remux::WritePieces({{row.first}, {row.second}}, remuxed);
    ASSERT_EQ(joined.ok(), expected.ok()) << row.what << ": " << joined.message();
    if (joined.ok()) {
      EXPECT_EQ(PacketsByStream(out), PacketsByStream(remuxed)) << row.what;
    } else {
      EXPECT_EQ(joined.message(), expected.message()) << row.what;
      EXPECT_EQ(test_support::ReadFile(out), "previous") << row.what;
    }
  }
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
  // A data reference box without entries: the file does not open as MP4,
  // though its sample tables are whole.
  const std::string no_reference =
      Damaged(good, dir / "no-reference.mp4", "dref", 8, std::string(4, '\0'));
  ASSERT_FALSE(no_reference.empty());
  const std::string out = dir / "out.mp4";
  std::ofstream(out) << "previous";

  const struct {
    const char* what;
    std::string first, second, output;
  } rows[] = {
      {"data reference without entries", no_reference, no_reference, out},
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
  EXPECT_EQ(Leftovers(dir.path(), {"notes.mp4", "playlist.mp4", "out.mp4", "no-reference.mp4"}),
            std::vector<std::string>{});
}

}  // namespace
