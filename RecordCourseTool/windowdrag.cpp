// Window dragging through the window manager's move loop.
#include "RecordCourseTool/windowdrag.h"

#include <QMouseEvent>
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

void WindowDrag::press(QWidget* window, QMouseEvent* event) {
  window->raise();
  if (event->button() == Qt::LeftButton) {
    m_dragging = true;
    m_offset = event->globalPos() - window->frameGeometry().topLeft();
  }
  if (m_dragging && startSystemMove(window)) {
    m_dragging = false;  // the window manager owns the move until release
    window->update();
    event->ignore();
  }
}

void WindowDrag::follow(QWidget* window, QMouseEvent* event) {
  if (m_dragging && (event->buttons() & Qt::LeftButton)) {
    window->move(event->globalPos() - m_offset);
  }
}
