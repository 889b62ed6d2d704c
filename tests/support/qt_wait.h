// Waiting in a Qt test: WaitUntil with the event loop running between looks.
#pragma once

#include <QApplication>
#include <QEventLoop>
#include <chrono>
#include <functional>
#include <thread>

#include "support/wait_until.h"

namespace test_support {

// Runs the calling thread's pending events, then pauses briefly so that a
// wait does not spin while the events it waits for are made elsewhere.
inline void RunEventLoopStep() {
  QApplication::processEvents(QEventLoop::AllEvents, 20);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Runs the event loop until condition holds or timeout_ms passed.
inline ::testing::AssertionResult WaitFor(const std::function<bool()>& condition,
                                          int timeout_ms = static_cast<int>(kWaitBound.count()),
                                          const std::function<std::string()>& seen = {}) {
  return WaitUntil(condition, std::chrono::milliseconds(timeout_ms), seen, RunEventLoopStep);
}

}  // namespace test_support
