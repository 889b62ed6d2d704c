// Dragging a frameless recorder window by any point of its background.
#pragma once

#include <QPoint>

class QMouseEvent;
class QWidget;

// Hands the move to the window manager's own move loop (the platform's
// counterpart of the caption drag); returns false when the window system
// cannot do it, and the caller then moves the window itself while the
// button is held.
bool startSystemMove(QWidget* window);

// The drag state of one window, fed by its mouse handlers: a left-button
// press starts a move of the whole window, a release ends it.
class WindowDrag {
 public:
  // Raises the window; a left-button press starts the move (the window
  // manager's, else a manual one that follow() carries out).
  void press(QWidget* window, QMouseEvent* event);
  // Moves the window with the pointer during a manual move.
  void follow(QWidget* window, QMouseEvent* event);
  void release() { m_dragging = false; }
  bool dragging() const { return m_dragging; }

 private:
  bool m_dragging = false;
  QPoint m_offset;  // press point relative to the window, for manual moves
};
