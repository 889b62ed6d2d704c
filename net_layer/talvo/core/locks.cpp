// Logging scope lock and semaphore.
#include "net_layer/talvo/core/locks.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "net_layer/talvo/core/debug_log.h"

namespace talvo {

// The label is formatted before the lock is taken. The "try" and "enter" lines show, for each
// site, whether a thread is still waiting or already holds the lock.
CLogAutoLock::CLogAutoLock(platform::Mutex& lock, const char* format, ...) : m_lock(lock) {
  m_label[0] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(m_label, sizeof m_label, format, args);
    va_end(args);
  }
  LogMessage("try to lock...%s", m_label);
  m_lock.Lock();
  LogMessage("enter lock...%s", m_label);
}

// The lock is released before the "leave" line, so that log write happens outside the lock.
CLogAutoLock::~CLogAutoLock() {
  m_lock.Unlock();
  LogMessage("leave lock...%s", m_label);
}

// The deadline is fixed once, before the mutex is taken, so wake-ups and retries never stretch the
// total wait. A timed-out wait still succeeds if a Release raised the count in the meantime.
bool CSemaphore::Wait(uint32_t ms) {
  const auto deadline = platform::CondVar::Clock::now() + std::chrono::milliseconds(ms);
  platform::MutexLock hold(m_mutex);
  while (m_count <= 0) {
    if (!m_cv.WaitUntil(m_mutex, deadline) && m_count <= 0) return false;
  }
  --m_count;
  return true;
}

bool CSemaphore::TryWait() {
  platform::MutexLock hold(m_mutex);
  if (m_count <= 0) return false;
  --m_count;
  return true;
}

void CSemaphore::Release() {
  {
    platform::MutexLock hold(m_mutex);
    // Releases past 2^31 - 1 are dropped. The waiter is notified after the mutex is released.
    if (m_count < 0x7FFFFFFF) ++m_count;
  }
  m_cv.NotifyOne();
}

}  // namespace talvo
