// The registry of windows that take posted window messages.
#include "RecordCourseTool/windowmessage.h"

#include <QCoreApplication>
#include <QObject>
#include <map>
#include <mutex>

const QEvent::Type WindowMessageEvent::kType =
    static_cast<QEvent::Type>(QEvent::registerEventType());

namespace {

std::mutex g_lock;
std::map<intptr_t, QObject*>& Windows() {
  static std::map<intptr_t, QObject*> windows;
  return windows;
}
intptr_t g_next_id = 1;

}  // namespace

intptr_t RegisterMessageWindow(QObject* receiver) {
  std::lock_guard<std::mutex> guard(g_lock);
  const intptr_t id = g_next_id++;
  Windows()[id] = receiver;
  return id;
}

void UnregisterMessageWindow(intptr_t id) {
  std::lock_guard<std::mutex> guard(g_lock);
  Windows().erase(id);
}

bool PostWindowMessage(intptr_t id, int message, int64_t wparam, int64_t lparam) {
  // Posted under the lock: the receiver unregisters under it before it is
  // destroyed, and Qt drops events still queued for a destroyed object.
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Windows().find(id);
  if (it == Windows().end()) return false;
  QCoreApplication::postEvent(it->second, new WindowMessageEvent(message, wparam, lparam));
  return true;
}
