// The registry of windows that take posted window messages.
#include "RecordCourseTool/windowmessage.h"

#include <QCoreApplication>
#include <QObject>
#include <map>

#include "platform/sync/mutex.h"

const QEvent::Type WindowMessageEvent::kType =
    static_cast<QEvent::Type>(QEvent::registerEventType());

namespace {

struct MessageWindows {
  platform::Mutex lock;
  std::map<intptr_t, QObject*> windows GUARDED_BY(lock);
  intptr_t next_id GUARDED_BY(lock) = 1;
};

MessageWindows& Registry() {
  static MessageWindows registry;
  return registry;
}

}  // namespace

intptr_t RegisterMessageWindow(QObject* receiver) {
  MessageWindows& r = Registry();
  platform::MutexLock hold(r.lock);
  const intptr_t id = r.next_id++;
  r.windows[id] = receiver;
  return id;
}

void UnregisterMessageWindow(intptr_t id) {
  MessageWindows& r = Registry();
  platform::MutexLock hold(r.lock);
  r.windows.erase(id);
}

bool PostWindowMessage(intptr_t id, int message, int64_t wparam, int64_t lparam) {
  // Posted under the lock: the receiver unregisters under it before it is
  // destroyed, and Qt drops events still queued for a destroyed object.
  MessageWindows& r = Registry();
  platform::MutexLock hold(r.lock);
  auto it = r.windows.find(id);
  if (it == r.windows.end()) return false;
  QCoreApplication::postEvent(it->second, new WindowMessageEvent(message, wparam, lparam));
  return true;
}
