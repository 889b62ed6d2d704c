// Locks of talvo: a re-entrant lock, scope guards (one that writes its
// "try to lock", "enter lock" and "leave lock" lines to the debug log), a
// counting semaphore and thread start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace talvo {

// A re-entrant lock: the holding thread may lock it again.
class CLock {
 public:
  CLock() = default;
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;
  void Init() { m_initialised = true; }
  void Destroy() { m_initialised = false; }
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
  bool m_initialised = false;
};

// Holds a CLock (or none) for one scope.
class CAutoLock {
 public:
  explicit CAutoLock(CLock* lock) : m_lock(lock) {
    if (m_lock) m_lock->Lock();
  }
  ~CAutoLock() {
    if (m_lock) m_lock->Unlock();
  }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CLock* m_lock;
};

// CAutoLock that logs its traffic with a label (printf format, at most 1023
// characters).
class CLogAutoLock {
 public:
  CLogAutoLock(CLock* lock, const char* format, ...) __attribute__((format(printf, 3, 4)));
  ~CLogAutoLock();
  CLogAutoLock(const CLogAutoLock&) = delete;
  CLogAutoLock& operator=(const CLogAutoLock&) = delete;

 private:
  CLock* m_lock;
  char m_label[1024];
};

// Counting semaphore (maximum 2^31 - 1).
class CSemaphore {
 public:
  explicit CSemaphore(int32_t initial = 0) : m_count(initial) {}
  // True when the semaphore was signalled within ms.
  bool Wait(uint32_t ms);
  // True when it is signalled now; never blocks or sleeps.
  bool TryWait();
  void Release();
  void Close() { m_valid = false; }
  bool IsValid() const { return m_valid; }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int64_t m_count;
  bool m_valid = true;
};

// Starts a thread running procedure(parameter); true when it started. The
// caller owns the thread and joins it.
bool StartThread(std::thread& out, void (*procedure)(void*), void* parameter);

}  // namespace talvo
