// scripts/run.sh with a private sound server, on a copy of the script whose
// installer, build, recorder, pactl and pulseaudio are stand-ins: the run
// ends with the recorder's own status, also when the server ended on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "recorder/child_process.h"

namespace recorder_test {
namespace {

namespace fs = std::filesystem;

const std::string kRunScript = ZV_TEST_SOURCE_DIR "/../scripts/run.sh";

// Waits (bounded) until the shell condition holds.
std::string WaitFor(const std::string& condition) {
  return "for i in $(seq 600); do " + condition + " && break; sleep 0.05; done\n";
}

void WriteScript(const std::string& path, const std::string& body) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(zv_test::WriteFile(path, "#!/bin/sh\n" + body));
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

TEST(RunScript, EndsWithTheRecordersStatus) {
  const struct {
    const char* what;
    bool server_ends;  // on its own, while the recorder runs
    int recorder_status;
  } rows[] = {
      {"server ended on its own, recorder status 0", true, 0},
      {"server ended on its own, recorder status 3", true, 3},
      {"server stopped by the script, recorder status 0", false, 0},
      {"server stopped by the script, recorder status 5", false, 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string tree = dir / "tree";
    const std::string stub = dir / "stub";
    fs::create_directories(stub);
    fs::create_directories(dir / "tmp");
    fs::create_directories(tree + "/scripts");
    fs::copy_file(kRunScript, tree + "/scripts/run.sh");
    WriteScript(tree + "/scripts/setup.sh", "exit 0\n");
    WriteScript(tree + "/scripts/build.sh", "exit 0\n");
    WriteScript(tree + "/build/run/bin/Selvane",
                "touch \"$STUB/recorder\"\n" +
                    (row.server_ends ? WaitFor("! kill -0 \"$(cat \"$STUB/server.pid\")\" 2>/dev/null")
                                     : std::string()) +
                    "exit " + std::to_string(row.recorder_status) + "\n");
    // The server answers once up, and only at the address the script gives.
    WriteScript(stub + "/bin/pactl", "[ -n \"${PULSE_SERVER:-}\" ] && [ -e \"$STUB/up\" ]\n");
    WriteScript(stub + "/bin/pulseaudio",
                "echo $$ > \"$STUB/server.pid\"\ntouch \"$STUB/up\"\n" +
                    (row.server_ends ? WaitFor("[ -e \"$STUB/recorder\" ]") + "rm \"$STUB/up\"\nexit 1\n"
                                     : "trap 'exit 0' TERM\nwhile sleep 0.05; do :; done\n"));

    ChildProcess run("/bin/bash", {tree + "/scripts/run.sh"},
                     EnvironmentWith({{"PATH", stub + "/bin:" + std::getenv("PATH")},
                                      {"STUB", stub},
                                      {"DISPLAY", ":99"},
                                      {"PULSE_SERVER", ""},
                                      {"TMPDIR", dir / "tmp"}}),
                     dir / "output.txt");
    EXPECT_EQ(run.Wait(), row.recorder_status) << run.output();
    EXPECT_EQ(run.output().find("the private sound server had ended on its own") != std::string::npos,
              row.server_ends)
        << run.output();
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the server's folder is left";
  }
}

}  // namespace
}  // namespace recorder_test
