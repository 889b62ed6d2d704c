// The file-copy layer on real files: every target in place or none changed,
// targets outside the installation folder refused, the failure value 3.
#include "platform/filecopy/filecopy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/filecopy/copy_journal.h"
#include "support/fifo_reader.h"
#include "update/update_env.h"

namespace {

using platform::CopyFilesInto;
using update_test::FileExists;
using update_test::FileMode;
using update_test::ReadFile;
using update_test::WriteFile;

class FileCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    root_ = tmp_ / "prog";
    src_ = tmp_ / "src";
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(src_.c_str(), 0700), 0);
  }

  std::string Source(const std::string& name, const std::string& data, mode_t mode = 0600) {
    const std::string path = src_ + "/" + name;
    EXPECT_TRUE(WriteFile(path, data, mode));
    return path;
  }
  static std::string Item(const std::string& source, const std::string& target, bool regist = false) {
    return source + "*" + target + "*" + (regist ? "true" : "false");
  }
  // Every entry below the folder, by path relative to it.
  static std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
      names.push_back(e.path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  update_test::TempDir tmp_{"filecopy"};
  std::string root_;
  std::string src_;
};

TEST_F(FileCopy, PutsEveryItemInPlace) {
  ASSERT_TRUE(WriteFile(root_ + "/existing.txt", "old", 0640));
  // A link in the folder is replaced itself; the file it named stays.
  ASSERT_TRUE(WriteFile(tmp_ / "outside.so", "outside"));
  ASSERT_EQ(symlink((tmp_ / "outside.so").c_str(), (root_ + "/alias.so").c_str()), 0);
  const std::vector<std::string> items = {
      Item(Source("a.so", "library a"), "a.so", true),
      Item(Source("b.bin", std::string(300000, 'b')), "lib/sub/b.bin"),
      Item(Source("c.sh", "#!/bin/sh\n", 0700), "bin\\c.sh"),
      Item(Source("d.txt", "new"), "existing.txt"),
      Item(Source("e.txt", "absolute"), root_ + "/e.txt"),
      Item(Source("f.so", "through a link"), "alias.so"),
  };
  const platform::Status copied = CopyFilesInto(root_, items);
  EXPECT_TRUE(copied.ok()) << copied.message();
  EXPECT_EQ(copied.message(), "");

  EXPECT_EQ(ReadFile(root_ + "/a.so"), "library a");
  EXPECT_EQ(ReadFile(root_ + "/lib/sub/b.bin"), std::string(300000, 'b'));
  EXPECT_EQ(ReadFile(root_ + "/bin/c.sh"), "#!/bin/sh\n");
  EXPECT_EQ(ReadFile(root_ + "/existing.txt"), "new");
  EXPECT_EQ(ReadFile(root_ + "/e.txt"), "absolute");
  EXPECT_EQ(ReadFile(root_ + "/alias.so"), "through a link");
  EXPECT_EQ(ReadFile(tmp_ / "outside.so"), "outside");
  // A replaced file keeps its rights; new ones are readable, executable
  // when their source is.
  EXPECT_EQ(FileMode(root_ + "/existing.txt"), 0640u);
  EXPECT_EQ(FileMode(root_ + "/a.so"), 0644u);
  EXPECT_EQ(FileMode(root_ + "/bin/c.sh"), 0755u);
  // No temporary file is left behind.
  EXPECT_EQ(Tree(root_), (std::vector<std::string>{"a.so", "alias.so", "bin", "bin/c.sh", "e.txt", "existing.txt", "lib",
                                                   "lib/sub", "lib/sub/b.bin"}));
}

TEST_F(FileCopy, EmptyListSucceeds) { EXPECT_TRUE(CopyFilesInto(root_, {}).ok()); }

// A list with one bad item fails whole: the good item before it is not put
// in place either, nothing appears outside the folder, no temporary remains.
TEST_F(FileCopy, BadItemFailsTheWholeList) {
  ASSERT_EQ(mkdir((tmp_ / "elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(symlink((tmp_ / "elsewhere").c_str(), (root_ + "/linkdir").c_str()), 0);
  ASSERT_EQ(mkdir((root_ + "/lib").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(root_ + "/keep.txt", "old"));
  const std::string good = Item(Source("good.txt", "new"), "keep.txt");
  const std::string data = Source("data.txt", "payload");

  struct Case {
    const char* what;
    std::string item;
  };
  const std::vector<Case> cases = {
      {"parent folder", Item(data, "../outside.txt")},
      {"parent through a folder", Item(data, "lib/../../outside.txt")},
      {"parent with backslashes", Item(data, "..\\outside.txt")},
      {"absolute outside", Item(data, tmp_ / "outside.txt")},
      {"absolute prefix look-alike", Item(data, root_ + "x/outside.txt")},
      {"link to a folder outside", Item(data, "linkdir/outside.txt")},
      {"link in a missing tail", Item(data, "linkdir/new/outside.txt")},
      {"two fields", data + "*keep.txt"},
      {"four fields", data + "*a*b*true"},
      {"bad flag", data + "*keep.txt*yes"},
      {"empty target", data + "**true"},
      {"empty source", "*keep.txt*false"},
      {"target is a folder", Item(data, "lib")},
      {"target ends in a separator", Item(data, "lib/")},
      {"target is the folder itself", Item(data, ".")},
      {"missing source", Item(src_ + "/missing", "x.txt")},
      {"source is a folder", Item(src_, "x.txt")},
  };
  for (const Case& c : cases) {
    const platform::Status copied = CopyFilesInto(root_, {good, c.item});
    EXPECT_FALSE(copied.ok()) << c.what;
    EXPECT_FALSE(copied.message().empty()) << c.what;
    EXPECT_EQ(ReadFile(root_ + "/keep.txt"), "old") << c.what;
    EXPECT_EQ(Tree(root_), (std::vector<std::string>{"keep.txt", "lib", "linkdir"})) << c.what;
    EXPECT_FALSE(FileExists(tmp_ / "outside.txt")) << c.what;
    EXPECT_TRUE(Tree(tmp_ / "elsewhere").empty()) << c.what;
  }
}

TEST_F(FileCopy, MissingInstallationFolderFails) {
  EXPECT_FALSE(CopyFilesInto(tmp_ / "none", {Item(Source("a", "a"), "a")}).ok());
}

// The exported form copies below the running program's folder; here that is
// the test's own folder, so only refusals are tried.
TEST(StartCopy, FailureValueAndOutText) {
  char out[platform::kStartCopyOutSize];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(platform::StartCopy(nullptr, out), 3);
  EXPECT_STRNE(out, "");

  update_test::TempDir tmp("startcopy");
  ASSERT_TRUE(WriteFile(tmp / "src", "payload"));
  std::vector<std::string> outside = {tmp / "src" + "*" + tmp / "copied" + "*false"};
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(platform::StartCopy(&outside, out), 3);
  EXPECT_NE(std::string(out).find("leaves"), std::string::npos) << out;
  EXPECT_FALSE(FileExists(tmp / "copied"));

  // A reason longer than the buffer is cut and terminated.
  std::vector<std::string> long_item = {std::string(3000, 'a') + "*b"};
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(platform::StartCopy(&long_item, out), 3);
  EXPECT_EQ(std::strlen(out), platform::kStartCopyOutSize - 1);

  std::vector<std::string> none;
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(platform::StartCopy(&none, out), 0);
  EXPECT_STREQ(out, "");
}

// Temporary copies left by a copy killed before journals were kept go with
// the next copy into their folder; other hidden files stay.
TEST_F(FileCopy, TheNextCopyRemovesLeftTemporaries) {
  ASSERT_EQ(mkdir((root_ + "/lib").c_str(), 0755), 0);
  for (const char* name : {"lib/.a.so.copy-AbC123", "lib/.b.so.copy-x9Y8z7", "lib/.keep", "lib/.a.so.copy-toolong"})
    ASSERT_TRUE(WriteFile(root_ + "/" + name, std::string(5000, 'x')));
  EXPECT_TRUE(CopyFilesInto(root_, {Item(Source("a.so", "new a"), "lib/a.so")}).ok());
  EXPECT_EQ(Tree(root_), (std::vector<std::string>{"lib", "lib/.a.so.copy-toolong", "lib/.keep", "lib/a.so"}));
}

// A journal naming anything but the layer's own temporary files inside the
// folder, by plain names and reached without a link, is not followed: nothing
// is renamed or removed, and the recovery fails. The next copy that writes
// files replaces it.
TEST_F(FileCopy, AJournalReachingOutsideTheFolderIsNotFollowed) {
  const std::string outside = tmp_ / "outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(outside + "/victim", "victim"));
  ASSERT_TRUE(WriteFile(outside + "/.victim.copy-AbC123", "outside"));
  ASSERT_EQ(symlink(outside.c_str(), (root_ + "/lib").c_str()), 0);
  const std::string parent = root_ + "/../outside";
  const std::string link = root_ + "/lib";
  const std::vector<platform::CopyJournal> journals = {
      {{outside}, {}},                                                      // a folder outside
      {{root_}, {{outside + "/.victim.copy-AbC123", root_ + "/victim"}}},   // a file from outside
      {{root_}, {{root_ + "/.victim.copy-AbC123", outside + "/victim"}}},   // a target outside
      {{root_}, {{root_ + "/victim.txt", root_ + "/other"}}},               // not a temporary
      {{parent}, {}},                                                       // a folder up through ".."
      {{root_}, {{parent + "/.victim.copy-AbC123", parent + "/victim"}}},   // a rename up through ".."
      {{root_ + "/lib/."}, {}},                                             // a "." name
      {{link}, {}},                                                         // a folder through a link
      {{root_}, {{link + "/.victim.copy-AbC123", link + "/victim"}}},       // a rename through a link
  };
  for (size_t i = 0; i < journals.size(); ++i) {
    SCOPED_TRACE("journal " + std::to_string(i));
    ASSERT_TRUE(WriteFile(root_ + "/.victim.copy-AbC123", "inside"));
    ASSERT_TRUE(WriteFile(root_ + "/.copy-journal", platform::EncodeCopyJournal(journals[i])));
    const platform::StatusOr<std::string> recovered = platform::RecoverInterruptedCopy(root_);
    EXPECT_FALSE(recovered.ok());
    EXPECT_EQ(ReadFile(outside + "/victim"), "victim");
    EXPECT_EQ(ReadFile(outside + "/.victim.copy-AbC123"), "outside");
    EXPECT_EQ(ReadFile(root_ + "/.victim.copy-AbC123"), "inside");
    EXPECT_FALSE(FileExists(root_ + "/victim"));
    // A copy of files replaces it, and leaves the outside as it was.
    EXPECT_TRUE(CopyFilesInto(root_, {Item(Source("a", "a"), "a")}).ok());
    EXPECT_EQ(ReadFile(root_ + "/a"), "a");
    EXPECT_FALSE(FileExists(root_ + "/.copy-journal"));
    EXPECT_EQ(Tree(outside), (std::vector<std::string>{".victim.copy-AbC123", "victim"}));
    EXPECT_EQ(ReadFile(outside + "/victim"), "victim");
    std::filesystem::remove(root_ + "/a");
  }
}

// A journal that cannot be read or completed: the recovery fails at once
// (a FIFO in its place holds nobody), an empty list cannot repair the folder,
// nor can a copy that fails before its renames, and the next copy that puts
// its files in place replaces it.
TEST_F(FileCopy, AJournalThatCannotBeCompletedIsReplacedByTheNextCopy) {
  const std::string journal = root_ + "/.copy-journal";
  ASSERT_TRUE(WriteFile(tmp_ / "outside.txt", "outside"));
  std::optional<test_support::Fifo> fifo;
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"garbage", [&] { ASSERT_TRUE(WriteFile(journal, "zv-copy-journal 1\nfolder 99\n")); }},
      {"empty", [&] { ASSERT_TRUE(WriteFile(journal, "")); }},
      {"a folder", [&] {
         ASSERT_EQ(mkdir(journal.c_str(), 0700), 0);
         ASSERT_TRUE(WriteFile(journal + "/inside", "x"));
       }},
      {"a link", [&] { ASSERT_EQ(symlink((tmp_ / "outside.txt").c_str(), journal.c_str()), 0); }},
      {"a FIFO", [&] {
         fifo.emplace(journal);
         ASSERT_TRUE(fifo->ok());
       }},
      {"a target that is a folder", [&] {
         ASSERT_EQ(mkdir((root_ + "/plugins").c_str(), 0755), 0);
         ASSERT_TRUE(WriteFile(root_ + "/.plugins.copy-AbC123", "new"));
         ASSERT_TRUE(WriteFile(journal, platform::EncodeCopyJournal(
                                            {{root_}, {{root_ + "/.plugins.copy-AbC123", root_ + "/plugins"}}})));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    std::optional<platform::StatusOr<std::string>> recovered;
    std::vector<const test_support::Fifo*> fifos;
    if (fifo) fifos.push_back(&*fifo);
    EXPECT_TRUE(
        test_support::EndsWithin([&] { recovered.emplace(platform::RecoverInterruptedCopy(root_)); }, fifos));
    EXPECT_FALSE(recovered->ok());
    EXPECT_FALSE(CopyFilesInto(root_, {}).ok());
    EXPECT_TRUE(FileExists(journal));
    EXPECT_FALSE(CopyFilesInto(root_, {Item(Source("b", "new b"), "b"), Item(src_ + "/missing", "a")}).ok());
    EXPECT_FALSE(platform::RecoverInterruptedCopy(root_).ok());
    EXPECT_FALSE(FileExists(root_ + "/b"));

    EXPECT_TRUE(CopyFilesInto(root_, {Item(Source("a", "new a"), "a")}).ok());
    EXPECT_EQ(ReadFile(root_ + "/a"), "new a");
    EXPECT_FALSE(FileExists(journal));
    EXPECT_TRUE(platform::RecoverInterruptedCopy(root_).ok());
    EXPECT_EQ(ReadFile(tmp_ / "outside.txt"), "outside");
    std::filesystem::remove_all(root_ + "/plugins");
    fifo.reset();
  }
}

// The journal's text form: what is written reads back, paths with any byte;
// anything cut or changed reads as no journal.
TEST(CopyJournal, ReadsBackWhatItWroteAndNothingElse) {
  for (const bool over_unfinished : {false, true}) {
    platform::CopyJournal journal{
        {"/p", "/p/lib\nx"}, {{"/p/.a.copy-AbC123", "/p/a\n2 b"}, {"/p/.c.copy-x", "/p/c"}}, over_unfinished};
    const std::string text = platform::EncodeCopyJournal(journal);
    const std::optional<platform::CopyJournal> back = platform::DecodeCopyJournal(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->folders, journal.folders);
    EXPECT_EQ(back->renames, journal.renames);
    EXPECT_EQ(back->over_unfinished, over_unfinished);
    for (size_t cut = 0; cut < text.size(); ++cut) EXPECT_FALSE(platform::DecodeCopyJournal(text.substr(0, cut))) << cut;
    EXPECT_FALSE(platform::DecodeCopyJournal(text + "x"));
  }
  EXPECT_EQ(platform::EncodeCopyJournal({{"/p"}, {}, true}), "zv-copy-journal 1\nover 10\nunfinished\nfolder 2\n/p\nend\n");
  for (const std::string& bad : std::vector<std::string>{"zv-copy-journal 2\nend\n", "zv-copy-journal 1\nfolder 9\n/p\nend\n",
                                 "zv-copy-journal 1\ntemp 2\n/a\nend\n", "zv-copy-journal 1\nfolder 0\n\nend\n",
                                 "zv-copy-journal 1\nfolder -1\n/\nend\n", "zv-copy-journal 1\nover 4\ndone\nend\n",
                                 "zv-copy-journal 1\nfolder 2\n/p\nover 10\nunfinished\nend\n",
                                 "zv-copy-journal 1\nover 10\nunfinished\nover 10\nunfinished\nend\n"}) {
    EXPECT_FALSE(platform::DecodeCopyJournal(bad)) << bad;
  }
  EXPECT_TRUE(platform::IsCopyTemporaryName(".a.so.copy-AbC123"));
  for (const char* name : {"a.so.copy-AbC123", ".a.so.copy-AbC12", ".a.so.copy-AbC12_", "..copy-AbC123", ".a.so.tmp-AbC123"})
    EXPECT_FALSE(platform::IsCopyTemporaryName(name)) << name;
}

}  // namespace
