// The one QApplication of a window test process, the recorder's images
// registered, and where screenshots go.
#ifndef TESTS_RECORDER_TEST_APP_H_
#define TESTS_RECORDER_TEST_APP_H_

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "RecordCourseTool/startup.h"

namespace recorder_test {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "recorder_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    initRecorderResources();
    auto* a = new QApplication(argc, argv);
    a->setQuitOnLastWindowClosed(false);
    return a;
  }();
  return *app;
}

// Saves the widget's picture as <artifacts>/<name>.png; true when written.
inline bool SaveScreenshot(QWidget* widget, const QString& name) {
  QDir().mkpath(QStringLiteral(ZV_TEST_ARTIFACT_DIR));
  return widget->grab().save(QStringLiteral(ZV_TEST_ARTIFACT_DIR "/") + name + ".png");
}

// Runs the event loop until condition holds or timeout_ms passed.
inline bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeout_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace recorder_test

#endif  // TESTS_RECORDER_TEST_APP_H_
