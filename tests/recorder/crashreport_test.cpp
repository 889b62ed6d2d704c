// The local crash reporter: a crash leaves a private text report in the
// report folder; a bad record is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>

#include "platform/crashreport/crashreport.h"
#include "recorder/child_process.h"

namespace recorder_test {
namespace {

namespace fs = std::filesystem;

// The probe child installs the reporter with this folder and raises SIGSEGV, so exactly one report
// must appear there: named after the program with an 8-digit and a 1-to-6-digit field, mode 0600,
// and naming the signal.
TEST(CrashReport, CrashWritesAPrivateReportIntoTheFolder) {
  TempDir dir;
  const std::string folder = dir / "ToviraFiles/CrashRpt/";  // made by the install
  ::mkdir((dir / "ToviraFiles").c_str(), 0700);
  ChildProcess probe(ZV_RECORDER_HELPER_DIR "/crash_probe", {folder}, EnvironmentWith({}),
                     dir / "probe.log");
  // Wait() gives nullopt when the child ended by a signal rather than with an exit code.
  EXPECT_EQ(probe.Wait(), std::nullopt) << "ends by the signal: " << probe.output();

  std::vector<fs::path> reports;
  for (const auto& entry : fs::directory_iterator(folder)) reports.push_back(entry.path());
  ASSERT_EQ(reports.size(), 1u) << probe.output();
  const std::string name = reports[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(crashrpt_crash_probe-\d{8}_\d{1,6}\.txt)")))
      << name;
  struct stat st {};
  ASSERT_EQ(::stat(reports[0].c_str(), &st), 0);
  // Masks off the file-type bits so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(ReadFile(reports[0].string()).find("SIGSEGV"), std::string::npos);
}

// The first record keeps size at zero from value-initialisation; the second has a size but no
// folder; each must return -1, and afterwards no report folder is set.
TEST(CrashReport, RecordWithoutSizeOrFolderIsRefused) {
  platform::CrashReportInstallInfo info{};
  info.save_path = "/tmp";
  EXPECT_EQ(platform::InstallCrashReporter(info), -1);
  info.size = sizeof info;
  info.save_path = nullptr;
  EXPECT_EQ(platform::InstallCrashReporter(info), -1);
  EXPECT_EQ(platform::CrashReportFolder(), "");
}

}  // namespace
}  // namespace recorder_test
