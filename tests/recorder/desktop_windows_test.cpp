// The desktop's window list and bringing a window forward, against a real X
// server and window manager; the window manager's own view (xprop) is the
// oracle.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/desktopwindows/desktopwindows.h"
#include "recorder/child_process.h"
#include "recorder/x11_test_windows.h"

namespace recorder_test {
namespace {

// Returns what xprop prints for one property of one window, with stderr dropped; callers only
// search it for substrings.
std::string Prop(uint32_t window, const char* property) {
  return Capture("xprop -id " + std::to_string(window) + " " + property + " 2>/dev/null");
}

// Keeps list order, so comparing these vectors checks titles and their order at once.
std::vector<std::string> Titles(const std::vector<platform::DesktopWindow>& list) {
  std::vector<std::string> titles;
  for (const auto& w : list) titles.push_back(w.title);
  return titles;
}

// Of the windows made, only Alpha, 查找, the unnamed, the minimised and the long-titled one are
// expected in the list; utility, dock, no-task-bar, dialog and never-shown windows must be left
// out.
TEST(DesktopWindows, ListsWhatATaskBarShows) {
  TestWindows x;
  ASSERT_TRUE(x.ok());
  std::string longTitle;
  // Each 长 is three bytes in UTF-8, so the title has 100 characters.
  for (int i = 0; i < 100; ++i) longTitle += "长";  // 300 bytes
  const uint32_t alpha = x.Make({"Alpha"});
  const uint32_t find = x.Make({"查找"});
  const uint32_t utility = x.Make({"Utility", "_NET_WM_WINDOW_TYPE_UTILITY"});
  const uint32_t dock = x.Make({"Dock", "_NET_WM_WINDOW_TYPE_DOCK"});
  const uint32_t skip = x.Make({"No task bar", nullptr, true});
  const uint32_t dialog = x.Make({"Dialog of Alpha", "_NET_WM_WINDOW_TYPE_DIALOG", false, alpha});
  x.Make({"Never shown", nullptr, false, 0, false});
  const uint32_t unnamed = x.Make({""});
  const uint32_t minimised = x.Make({"Minimised"});
  const uint32_t longOne = x.Make({longTitle});
  ASSERT_TRUE(
      x.WaitUntilManaged({alpha, find, utility, skip, dialog, unnamed, minimised, longOne}));
  (void)dock;  // docks are not managed as clients by every window manager
  // Minimising before listing, and waiting for WM_STATE to read Iconic, checks that a minimised
  // window still counts as shown.
  Capture("xdotool windowminimize " + std::to_string(minimised));
  ASSERT_TRUE(
      WaitUntil([&] { return Prop(minimised, "WM_STATE").find("Iconic") != std::string::npos; }));

  const std::vector<platform::DesktopWindow> list = platform::ListDesktopWindows();
  // The task bar's windows in the order the window manager lists its
  // clients, which on a busy machine need not be the order they were made.
  const std::string cut = longTitle.substr(0, 255);  // 85 whole characters
  const std::vector<std::pair<uint32_t, std::string>> shown = {
      {alpha, "Alpha"}, {find, "查找"}, {unnamed, ""}, {minimised, "Minimised"}, {longOne, cut}};
  std::vector<uint32_t> ids;
  std::vector<std::string> titles;
  // The expected order follows the window manager's client list; a shown window missing from that
  // list leaves ids short, which the size check below catches.
  for (uint32_t client : x.ClientList()) {
    for (const auto& [window, title] : shown) {
      if (window != client) continue;
      ids.push_back(window);
      titles.push_back(title);
    }
  }
  ASSERT_EQ(ids.size(), shown.size());
  EXPECT_EQ(Titles(list), titles);
  // Sizes are checked before indexing so list[i] stays in range.
  ASSERT_EQ(list.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(list[i].window, ids[i]) << i;
}

// Maximised state needs both the vertical and horizontal flags in _NET_WM_STATE; activity is read
// from the root's _NET_ACTIVE_WINDOW.
TEST(DesktopWindows, BringsAWindowForwardNormalOrMaximised) {
  TestWindows x;
  ASSERT_TRUE(x.ok());
  const uint32_t window = x.Make({"Lesson notes"});
  const uint32_t other = x.Make({"Other"});
  ASSERT_TRUE(x.WaitUntilManaged({window, other}));
  const auto maximised = [&] {
    const std::string state = Prop(window, "_NET_WM_STATE");
    return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
           state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
  };
  const auto active = [&](uint32_t w) {
    char hex[32];
    // Unpadded lowercase hex, as xprop prints ids: window 27262979 becomes 0x1a00003.
    std::snprintf(hex, sizeof hex, "0x%x", w);
    return Capture("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null").find(hex) != std::string::npos;
  };

  EXPECT_TRUE(platform::ShowDesktopWindow(window, platform::DesktopWindowShow::kMaximized));
  EXPECT_TRUE(WaitUntil([&] { return maximised() && active(window); }));
  EXPECT_TRUE(platform::ShowDesktopWindow(other, platform::DesktopWindowShow::kNormal));
  EXPECT_TRUE(WaitUntil([&] { return active(other); }));
  // Showing a maximised window as normal must clear the maximised flags and make it active again.
  EXPECT_TRUE(platform::ShowDesktopWindow(window, platform::DesktopWindowShow::kNormal));
  EXPECT_TRUE(WaitUntil([&] { return !maximised() && active(window); }));

  // A minimised window comes back.
  Capture("xdotool windowminimize " + std::to_string(window));
  ASSERT_TRUE(
      WaitUntil([&] { return Prop(window, "WM_STATE").find("Iconic") != std::string::npos; }));
  // A window the manager holds as Iconic must come back to WM_STATE Normal.
  EXPECT_TRUE(platform::ShowDesktopWindow(window, platform::DesktopWindowShow::kNormal));
  EXPECT_TRUE(
      WaitUntil([&] { return Prop(window, "WM_STATE").find("Normal") != std::string::npos; }));

  EXPECT_FALSE(platform::ShowDesktopWindow(0x7ffffff, platform::DesktopWindowShow::kNormal));
}

// With display :9999 given, listing yields nothing and showing reports failure.
TEST(DesktopWindows, NoDisplayNoWindows) {
  EXPECT_TRUE(platform::ListDesktopWindows(":9999").empty());
  EXPECT_FALSE(platform::ShowDesktopWindow(1, platform::DesktopWindowShow::kNormal, ":9999"));
}

}  // namespace
}  // namespace recorder_test
