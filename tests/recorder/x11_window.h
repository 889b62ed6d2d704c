// Looking at another process's top-level window on the test display through
// xdotool and xprop.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "recorder/child_process.h"

namespace recorder_test {

// The first visible window of pid whose title is title; "" when none.
inline std::string FindWindow(pid_t pid, const std::string& title) {
  const std::string ids =
      Capture("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
  std::istringstream lines(ids);
  std::string id;
  while (std::getline(lines, id)) {
    if (Capture("xdotool getwindowname " + id + " 2>/dev/null") == title + "\n") return id;
  }
  return {};
}

// "Normal", "Iconic" or "" from the window's WM_STATE.
inline std::string WindowState(const std::string& id) {
  const std::string out = Capture("xprop -id " + id + " WM_STATE 2>/dev/null");
  if (out.find("Iconic") != std::string::npos) return "Iconic";
  if (out.find("Normal") != std::string::npos) return "Normal";
  return {};
}

// True when the window under the pointer is id or the window manager's frame
// around it.
inline bool PointerIsOver(const std::string& id) {
  const std::string location = Capture("xdotool getmouselocation --shell 2>/dev/null");
  const size_t at = location.find("WINDOW=");
  if (at == std::string::npos) return false;
  const std::string under = location.substr(at + 7, location.find('\n', at) - at - 7);
  if (under == id) return true;
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx ", std::stoul(id));
  return Capture("xwininfo -children -id " + under + " 2>/dev/null").find(hex) != std::string::npos;
}

// Moves the pointer to (x, y) inside the window once no other window
// (another test's, say) covers that point; false when none came free or the
// window went away. The move does not wait for the pointer's motion (--sync):
// a pointer already at that point never moves, and xdotool would wait its
// own 15 s for it; the check after the move is the wait.
inline bool PointInWindow(const std::string& id, int x, int y) {
  bool gone = false;
  const bool over = WaitUntil(
      [&] {
        if (WindowState(id).empty()) return gone = true;
        Capture("xdotool windowactivate " + id + " 2>/dev/null; xdotool windowraise " + id +
                " 2>/dev/null; xdotool mousemove --window " + id + " " + std::to_string(x) +
                " " + std::to_string(y) + " 2>/dev/null");
        return PointerIsOver(id);
      },
      std::chrono::seconds(30));
  return over && !gone;
}

// Clicks the left button at (x, y) inside the window; false when the point
// could not be reached.
inline bool ClickInWindow(const std::string& id, int x, int y) {
  if (!PointInWindow(id, x, y)) return false;
  Capture("xdotool click 1 2>/dev/null");
  return true;
}

// The window's position on the screen.
inline std::pair<int, int> WindowPosition(const std::string& id) {
  const std::string out = Capture("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
  const auto value = [&](const char* name) {
    const size_t at = out.find(std::string(name) + "=");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::strlen(name) + 1);
  };
  return {value("X"), value("Y")};
}

// Presses the left button at (x, y) inside the window, moves the pointer by
// (dx, dy) in two steps and releases it; false when the point could not be
// reached. The pauses are the gesture's pace, not waits.
inline bool DragInWindow(const std::string& id, int x, int y, int dx, int dy) {
  if (!PointInWindow(id, x, y)) return false;
  Capture("xdotool mousedown 1; sleep 0.2; xdotool mousemove_relative --sync " +
          std::to_string(dx / 2) + " " + std::to_string(dy / 2) +
          "; sleep 0.2; xdotool mousemove_relative --sync " + std::to_string(dx - dx / 2) + " " +
          std::to_string(dy - dy / 2) + "; sleep 0.2; xdotool mouseup 1 2>/dev/null");
  return true;
}

// Clicks at (x, y) inside the window until done() holds, within bound. A
// click that lands while the window is still being placed can be lost: while
// done() has not come and the window is still there, the click is repeated
// after a pause that doubles from 5 s (on a busy machine a click's effect can
// take seconds). Once the window has gone, done() alone is waited for.
inline ::testing::AssertionResult ClickInWindowUntil(
    const std::string& id, int x, int y, const std::function<bool()>& done,
    std::chrono::milliseconds bound = kWaitBound) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + bound;
  std::chrono::milliseconds pause = std::chrono::seconds(5);
  int clicks = 0;
  while (Clock::now() < deadline) {
    if (!WindowState(id).empty() && ClickInWindow(id, x, y)) ++clicks;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (WaitUntil(done, std::max(std::min(pause, left), std::chrono::milliseconds(0)))) {
      return ::testing::AssertionSuccess();
    }
    pause *= 2;
  }
  const std::string state = WindowState(id);
  return ::testing::AssertionFailure() << "after " << clicks << " clicks at " << x << "," << y
                                       << " the window is " << (state.empty() ? "gone" : state);
}

}  // namespace recorder_test
