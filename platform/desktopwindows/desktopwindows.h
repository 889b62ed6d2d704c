// The desktop's top-level windows as a task bar lists them, through the X
// server and the window manager's EWMH hints, and bringing one forward.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct DesktopWindow {
  std::string title;    // UTF-8, at most kDesktopWindowTitleMax bytes
  uint32_t window = 0;  // X window id
};

inline constexpr size_t kDesktopWindowTitleMax = 255;

// The windows of the window manager's client list (_NET_CLIENT_LIST, in its
// order) that are shown, normal or minimised, are no tool, dock, menu or
// similar window, do not skip the task bar and have no transient owner.
// Titles come from _NET_WM_NAME, else WM_NAME; a window without one has an
// empty title. Empty when no X display can be opened; without a client list
// the root window's mapped children count.
std::vector<DesktopWindow> ListDesktopWindows(const char* display = nullptr);

enum class DesktopWindowShow { kNormal, kMaximized };

// Brings the window forward through the window manager (_NET_ACTIVE_WINDOW,
// which also restores a minimised window) and sets its size: kNormal takes
// a maximised window back to its normal size, kMaximized maximises it
// (_NET_WM_STATE). False when the display cannot be opened or the window is
// gone.
bool ShowDesktopWindow(uint32_t window, DesktopWindowShow how, const char* display = nullptr);

}  // namespace platform
