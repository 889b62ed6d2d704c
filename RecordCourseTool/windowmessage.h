// Window messages posted to a recorder window from any thread: the window
// registers itself and gets an id; a worker posts by that id and never holds
// a pointer to a window that may be gone.
#pragma once

#include <QEvent>
#include <cstdint>

class QObject;

class WindowMessageEvent : public QEvent {
 public:
  static const QEvent::Type kType;
  WindowMessageEvent(int message, int64_t wparam, int64_t lparam)
      : QEvent(kType), message(message), wparam(wparam), lparam(lparam) {}
  const int message;
  const int64_t wparam;
  const int64_t lparam;
};

// Registers receiver (on its thread); the id is never 0 and never reused.
intptr_t RegisterMessageWindow(QObject* receiver);
// Unregisters it; posts by its id are dropped from then on. Call before the
// receiver is destroyed.
void UnregisterMessageWindow(intptr_t id);
// Posts a WindowMessageEvent to the window with the id; false when no
// window has it.
bool PostWindowMessage(intptr_t id, int message, int64_t wparam, int64_t lparam);
