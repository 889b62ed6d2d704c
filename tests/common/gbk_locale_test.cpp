// The shared library under a GBK locale: the locale's code page is GBK, so
// grade names, code-page conversions, UTF-8 file names and log folders all
// reach the system as GBK bytes. The locale is compiled with localedef into a
// private folder and the checks run in a child process of this program that
// uses it (LOCPATH, LC_ALL).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/grade_utils.h"
#include "common/local_file.h"
#include "common/logging.h"
#include "common/text_utils.h"
#include "platform/codepage/codepage.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

extern char** environ;

namespace {

constexpr char kChildMarker[] = "ZV_TEST_GBK_LOCALE";

const std::string kGbkGrade1 = "\xD2\xBB\xC4\xEA\xBC\xB6";  // 一年级
const std::string kGbkGrade7 = "\xB3\xF5\xD2\xBB";          // 初一
const std::string kGbkGrade13 = "\xB8\xDF\xC8\xFD";         // 高三
const std::string kGbkLogs = "\xC8\xD5\xD6\xBE";            // 日志

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Runs argv with extra environment entries; the exit status, -1 when it
// could not be started. Its standard output goes to out_path.
int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
        const std::string& out_path) {
  std::vector<std::string> env_store(extra_env);
  for (char** e = environ; *e != nullptr; ++e) env_store.push_back(*e);
  std::vector<char*> env;
  for (std::string& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> args_store(argv);
  std::vector<char*> args;
  for (std::string& a : args_store) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GbkLocale, LibraryTalksGbkToTheSystem) {
  if (access("/usr/share/i18n/locales/zh_CN", R_OK) != 0 ||
      access("/usr/share/i18n/charmaps/GBK.gz", R_OK) != 0) {
    GTEST_SKIP() << "locale sources for zh_CN.GBK are not installed";
  }
  std::string dir = zv_test::MakeTempFolder("zv_gbk");
  ASSERT_FALSE(dir.empty());
  std::string locales = dir + "/locales";
  ASSERT_EQ(mkdir(locales.c_str(), 0700), 0);
  // localedef exits with 1 for mere warnings; the compiled folder decides.
  int rc = RunProgram({"localedef", "-i", "zh_CN", "-f", "GBK", locales + "/zh_CN.GBK"}, {},
               dir + "/localedef.out");
  ASSERT_TRUE((rc == 0 || rc == 1) && access((locales + "/zh_CN.GBK").c_str(), F_OK) == 0)
      << zv_test::ReadFile(dir + "/localedef.out");

  std::string work = dir + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  // glibc keeps the LOCPATH list it parsed for good; not a leak of ours. The
  // pattern matches part of a name, so it holds whether libc's frame reads
  // __argz_add_sep (debug symbols) or argz_add_sep (exported name only).
  std::string suppressions = dir + "/lsan.supp";
  std::ofstream(suppressions) << "leak:argz_add_sep\n";
  const char* lsan = std::getenv("LSAN_OPTIONS");
  std::string lsan_options = std::string("LSAN_OPTIONS=") + (lsan != nullptr ? lsan : "") +
                             (lsan != nullptr && *lsan ? ":" : "") + "suppressions=" + suppressions;
  std::string out = dir + "/child.out";
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  rc = RunProgram({self, "--gtest_filter=GbkLocaleChild.*"},
           {"LOCPATH=" + locales, "LC_ALL=zh_CN.GBK", std::string(kChildMarker) + "=" + work,
            lsan_options},
           out);
  std::string text = zv_test::ReadFile(out);
  EXPECT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 3 tests"), std::string::npos) << text;
  EXPECT_EQ(text.find("SKIPPED"), std::string::npos) << text;
  zv_test::RemoveTree(dir);
}

// ---- Run only in the child, under the GBK locale ----

class GbkLocaleChild : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* work = std::getenv(kChildMarker);
    if (work == nullptr) GTEST_SKIP() << "runs in the child of GbkLocale.LibraryTalksGbkToTheSystem";
    work_ = work;
    ASSERT_EQ(platform::AnsiCharset(), "GBK");
  }
  std::string work_;
};

TEST_F(GbkLocaleChild, GradeNamesAndConversions) {
  EXPECT_EQ(std::string(common::GradeName(1)), kGbkGrade1);
  EXPECT_EQ(std::string(common::GradeName(7)), kGbkGrade7);
  EXPECT_EQ(std::string(common::GradeName(13)), kGbkGrade13);
  EXPECT_STREQ(common::GradeName(10), "");

  EXPECT_EQ(common::Utf8ToAnsiString("一年级"), kGbkGrade1);
  EXPECT_EQ(common::AnsiToUtf8String(kGbkGrade1), "一年级");
  // GBK bytes are no well-formed UTF-8, so they are converted; UTF-8 text is
  // taken for UTF-8.
  EXPECT_FALSE(common::IsUtf8Text(kGbkGrade1.c_str()));
  EXPECT_EQ(common::EnsureUtf8(kGbkGrade1), "一年级");
  EXPECT_EQ(common::EnsureUtf8("一年级"), "一年级");
  EXPECT_EQ(common::EnsureAnsi("一年级"), kGbkGrade1);
  EXPECT_EQ(common::EnsureAnsi(kGbkGrade1), kGbkGrade1);
  // ASCII goes through the code page unchanged.
  EXPECT_EQ(common::EnsureUtf8("abc"), "abc");
  EXPECT_EQ(common::EnsureAnsi("abc"), "abc");
  // What GBK cannot hold becomes '?'.
  EXPECT_EQ(common::Utf8ToAnsiString("a\xF0\x9F\x98\x80" "b"), "a?b");
}

TEST_F(GbkLocaleChild, LocalFileNamesReachTheDiskAsGbk) {
  common::LocalFile file;
  ASSERT_TRUE(file.Open((work_ + "/一年级.txt").c_str(), common::LocalFile::kWrite));
  EXPECT_EQ(file.Write("x", 1), 1u);
  file.Close();
  EXPECT_EQ(Names(work_).count(kGbkGrade1 + ".txt"), 1u);
  EXPECT_EQ(Names(work_).count("一年级.txt"), 0u);
}

TEST_F(GbkLocaleChild, LogFileInAChineseFolder) {
  std::string folder = work_ + "/" + kGbkLogs;
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  common::SetLogLevel(common::kLogTrace);
  {
    // The folder is given in UTF-8, as the programs pass it.
    common::LogFile log(std::string(work_ + "/日志").c_str(), "gbk_", 0);
    common::SetLogFile(&log);
    ZLOG_INFO << "line";
    common::SetLogFile(nullptr);
  }
  std::set<std::string> names = Names(folder);
  ASSERT_EQ(names.size(), 1u);
  // gbk_yyyymmdd.txt
  const std::string& name = *names.begin();
  EXPECT_EQ(name.size(), 16u) << name;
  EXPECT_EQ(name.rfind("gbk_", 0), 0u) << name;
  EXPECT_EQ(name.substr(12), ".txt") << name;
  EXPECT_NE(zv_test::ReadFile(folder + "/" + *names.begin()).find("INFO  "), std::string::npos);
}

}  // namespace
