// Dragging a frameless recorder window by any point of its background.
#ifndef RECORDCOURSETOOL_WINDOWDRAG_H_
#define RECORDCOURSETOOL_WINDOWDRAG_H_

class QWidget;

// Hands the move to the window manager's own move loop (the platform's
// counterpart of the caption drag); returns false when the window system
// cannot do it, and the caller then moves the window itself while the
// button is held.
bool startSystemMove(QWidget* window);

#endif  // RECORDCOURSETOOL_WINDOWDRAG_H_
