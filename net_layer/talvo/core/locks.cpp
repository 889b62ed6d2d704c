// Logging scope lock, semaphore and thread start.
#include "net_layer/talvo/core/locks.h"

#include <cstdarg>
#include <cstdio>
#include <system_error>

#include "net_layer/talvo/core/debug_log.h"

namespace talvo {

CLogAutoLock::CLogAutoLock(CLock* lock, const char* format, ...) : m_lock(lock) {
  m_label[0] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(m_label, sizeof m_label, format, args);
    va_end(args);
  }
  LogMessage("try to lock...%s", m_label);
  if (m_lock) m_lock->Lock();
  LogMessage("enter lock...%s", m_label);
}

CLogAutoLock::~CLogAutoLock() {
  if (m_lock) m_lock->Unlock();
  LogMessage("leave lock...%s", m_label);
}

bool CSemaphore::Wait(uint32_t ms) {
  std::unique_lock<std::mutex> hold(m_mutex);
  if (!m_cv.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_count > 0; }))
    return false;
  --m_count;
  return true;
}

bool CSemaphore::TryWait() {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_count <= 0) return false;
  --m_count;
  return true;
}

void CSemaphore::Release() {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_count < 0x7FFFFFFF) ++m_count;
  }
  m_cv.notify_one();
}

bool StartThread(std::thread& out, void (*procedure)(void*), void* parameter) {
  if (procedure == nullptr) return false;
  try {
    out = std::thread(procedure, parameter);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace talvo
