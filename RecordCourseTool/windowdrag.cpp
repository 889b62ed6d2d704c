// Window dragging through the window manager's move loop.
#include "RecordCourseTool/windowdrag.h"

#include <QWidget>
#include <QWindow>

#include "common/logging.h"

bool startSystemMove(QWidget* window) {
  // The Windows build switches full-window dragging off system-wide before
  // each move. Here how a window looks while moved is the window manager's
  // own setting, which the recorder leaves alone.
  static bool noted = false;
  if (!noted) {
    noted = true;
    ZLOG_DEBUG << "full-window dragging is left to the window manager";
  }
  QWindow* handle = window->windowHandle();
  return handle != nullptr && handle->startSystemMove();
}
