// The one QApplication of a window test process, the recorder's images
// registered, and where screenshots go.
#pragma once

#include <QApplication>
#include <QDir>
#include <QWidget>
#include <functional>
#include <string>

#include "RecordCourseTool/startup.h"
#include "support/qt_wait.h"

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

using test_support::WaitFor;

}  // namespace recorder_test
