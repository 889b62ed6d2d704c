// Waiting in a Qt test: the event loop runs while the condition is polled.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <functional>

namespace test_support {

// Runs the event loop until condition holds or timeout_ms passed.
inline bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeout_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace test_support
