// The annotated mutex and condition variable: a wait lets go of the lock
// and holds it again, a timed wait tells a passed deadline, and a scoped
// lock let go for a while lets other threads in.
#include "platform/sync/mutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using platform::CondVar;
using platform::Mutex;
using platform::MutexLock;

struct Queue {
  Mutex lock;
  CondVar wake;
  std::vector<int> items GUARDED_BY(lock);
  bool closed GUARDED_BY(lock) = false;
};

TEST(Mutex, WaitLetsTheProducerInAndWakesOnNotify) {
  Queue q;
  std::thread producer([&q] {
    for (int i = 1; i <= 3; ++i) {
      MutexLock hold(q.lock);
      q.items.push_back(i);
      q.wake.NotifyAll();
    }
    MutexLock hold(q.lock);
    q.closed = true;
    q.wake.NotifyAll();
  });
  std::vector<int> got;
  {
    MutexLock hold(q.lock);
    while (!q.closed || !q.items.empty()) {
      if (q.items.empty()) {
        q.wake.Wait(q.lock);
        continue;
      }
      got.push_back(q.items.front());
      q.items.erase(q.items.begin());
    }
  }
  producer.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST(Mutex, TimedWaitTellsAPassedDeadline) {
  Mutex lock;
  CondVar wake;
  MutexLock hold(lock);
  EXPECT_FALSE(wake.WaitUntil(lock, CondVar::Clock::now() - std::chrono::seconds(1)));
  EXPECT_FALSE(wake.WaitFor(lock, std::chrono::milliseconds(1)));
  // Still held: another thread cannot take it.
  bool taken = true;
  std::thread([&] {
    taken = lock.TryLock();
    if (taken) lock.Unlock();
  }).join();
  EXPECT_FALSE(taken);
}

TEST(Mutex, ScopedLockLetGoForAWhileLetsOthersIn) {
  Mutex lock;
  int value = 0;
  MutexLock hold(lock);
  value = 1;
  hold.Unlock();
  std::thread([&] {
    MutexLock other(lock);
    value = 2;
  }).join();
  hold.Lock();
  EXPECT_EQ(value, 2);
}

}  // namespace
