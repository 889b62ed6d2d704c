// The one QApplication of a window test process, the recorder's images
// registered, and where screenshots go.
#pragma once

#include <QApplication>
#include <QDir>
#include <QTimer>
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

// Runs body inside the application's event loop under the program's own
// rule for its end: the loop ends once no window that counts is left
// visible. True when that rule ended the program by the time body returned;
// body sees the same through `ended` as it goes.
inline bool RunAsTheProgram(const std::function<void(const bool& ended)>& body) {
  QApplication& app = App();
  bool ended = false;
  const QMetaObject::Connection seen =
      QObject::connect(&app, &QGuiApplication::lastWindowClosed, [&] { ended = true; });
  app.setQuitOnLastWindowClosed(true);
  QTimer::singleShot(0, &app, [&] {
    body(ended);
    QCoreApplication::exit(0);
  });
  app.exec();
  app.setQuitOnLastWindowClosed(false);
  QObject::disconnect(seen);
  return ended;
}

using test_support::WaitFor;

}  // namespace recorder_test
