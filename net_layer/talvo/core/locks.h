// Locks of talvo: the scope lock that writes its "try to lock", "enter
// lock" and "leave lock" lines to the debug log, and a counting semaphore.
// Every lock is a platform::Mutex (platform/sync/mutex.h).
#pragma once

#include <cstdint>

#include "platform/sync/mutex.h"

namespace talvo {

// A MutexLock that logs its traffic with a label (printf format, at most
// 1023 characters).
class SCOPED_CAPABILITY CLogAutoLock {
 public:
  CLogAutoLock(platform::Mutex& lock, const char* format, ...) ACQUIRE(lock)
      __attribute__((format(printf, 3, 4)));
  ~CLogAutoLock() RELEASE();
  CLogAutoLock(const CLogAutoLock&) = delete;
  CLogAutoLock& operator=(const CLogAutoLock&) = delete;

 private:
  platform::Mutex& m_lock;
  char m_label[1024];
};

// Counting semaphore (maximum 2^31 - 1).
class CSemaphore {
 public:
  explicit CSemaphore(int32_t initial = 0) : m_count(initial) {}
  // True when the semaphore was signalled within ms.
  bool Wait(uint32_t ms) EXCLUDES(m_mutex);
  // True when it is signalled now; never blocks or sleeps.
  bool TryWait() EXCLUDES(m_mutex);
  void Release() EXCLUDES(m_mutex);

 private:
  platform::Mutex m_mutex;
  platform::CondVar m_cv;
  int64_t m_count GUARDED_BY(m_mutex);
};

}  // namespace talvo
