// Gives every talvo test process its own HOME (with a Documents folder), so
// the user-data and debuglogs folders land in a temp folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "nginx_server.h"

namespace talvo_test {

inline std::string& TestHome() {
  static std::string home;
  return home;
}

// A folder of the running test's own in the test home, made if missing:
// <home>/<prefix><test name>/.
inline std::string TestFolder(const std::string& prefix) {
  const std::string folder = TestHome() + "/" + prefix +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
  EXPECT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0) << folder;
  return folder;
}

class HomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    TestHome() = zv_test::MakeTempFolder("talvo-home");
    ASSERT_FALSE(TestHome().empty());
    ::setenv("HOME", TestHome().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (TestHome() + "/.config").c_str(), 1);
    ::mkdir((TestHome() + "/Documents").c_str(), 0700);
  }
  void TearDown() override { zv_test::RemoveTree(TestHome()); }
};

inline ::testing::Environment* const kHomeEnvironment =
    ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

}  // namespace talvo_test
