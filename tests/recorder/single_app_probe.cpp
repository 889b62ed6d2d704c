// A SingleApplication on the key given as argv[1]. A later instance writes
// argv[2] (default "show_client") for the running one and prints "running";
// the first prints "first", then each message it receives on a line of its
// own, and quits after argv[3] messages (default 1; 0 quits at once) or 60 s.
// With argv[4] "fork" the first also forks a child that closes its files and
// sleeps, as a library's helper does between its fork and its exec (D-Bus's
// autolaunch, trying each folder of the search path), and prints "child:PID".
#include <unistd.h>

#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RecordCourseTool/singleapplication.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const QString key = QString::fromUtf8(argv[1]);
  const QString message = QString::fromUtf8(argc > 2 ? argv[2] : "show_client");
  const int wanted = argc > 3 ? std::atoi(argv[3]) : 1;
  int probe_argc = 1;
  SingleApplication app(probe_argc, argv, key);
  if (app.isRunning()) {
    app.sendMessage(message);
    std::printf("running\n");
    return 0;
  }
  std::printf("first\n");
  std::fflush(stdout);
  if (argc > 4 && std::strcmp(argv[4], "fork") == 0) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      ::sleep(60);
      ::_exit(0);
    }
    std::printf("child:%d\n", static_cast<int>(child));
    std::fflush(stdout);
  }
  if (wanted == 0) return 0;
  int received = 0;
  QObject::connect(&app, &SingleApplication::messageAvailable, [&](const QString& text) {
    std::printf("message:%s\n", text.toUtf8().constData());
    std::fflush(stdout);
    if (++received >= wanted) app.quit();
  });
  QTimer::singleShot(60000, &app, &QCoreApplication::quit);
  app.exec();
  return received >= wanted ? 0 : 1;
}
