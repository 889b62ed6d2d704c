// The owned thread: started with a name, stopped through its stop_token,
// joined by its owner; an owner destroyed on its own thread (or on one the
// thread waits for) hands the thread to the reaper, and the thread goes on
// with what it holds; a body that throws writes a dump and the process goes
// on.
#include "platform/thread/owned_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include "platform/files/files.h"
#include "platform/test_util.h"

namespace {

using platform::OwnedThread;
using platform_test::TempDir;

// Waits on the stop_token, as a body with nothing else to wait for does.
void WaitForStop(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, stop, [] { return false; });
}

TEST(OwnedThread, RunsNamedAndStopsThroughItsToken) {
  std::string name;
  bool own = false;
  bool stopped = false;
  OwnedThread thread;
  EXPECT_FALSE(thread.Ended());
  ASSERT_TRUE(thread.Start("longlink-connection", [&](std::stop_token stop) {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    own = thread.IsOwnThread();
    WaitForStop(stop);
    stopped = stop.stop_requested();
  }));
  EXPECT_TRUE(thread.Joinable());
  EXPECT_FALSE(thread.IsOwnThread());
  thread.RequestStop();
  thread.Join();
  EXPECT_FALSE(thread.Joinable());
  EXPECT_TRUE(thread.Ended());
  EXPECT_EQ(name, "longlink-connec");  // the system keeps 15 bytes
  EXPECT_TRUE(own);
  EXPECT_TRUE(stopped);
}

TEST(OwnedThread, StartsAgainOnlyOnceJoined) {
  OwnedThread thread;
  std::binary_semaphore release(0);
  int runs = 0;
  ASSERT_TRUE(thread.Start("first", [&](std::stop_token) {
    release.acquire();
    ++runs;
  }));
  bool second_ran = false;
  EXPECT_FALSE(thread.Start("second", [&](std::stop_token) { second_ran = true; }));
  release.release();
  thread.Join();
  ASSERT_TRUE(thread.Start("third", [&](std::stop_token) { ++runs; }));
  thread.Join();
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(second_ran);
}

TEST(OwnedThread, DestroyingTheOwnerStopsAndJoins) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    OwnedThread thread;
    ASSERT_TRUE(thread.Start("waiter", [ended](std::stop_token stop) {
      WaitForStop(stop);
      ended->store(true);
    }));
  }
  EXPECT_TRUE(ended->load());
}

TEST(OwnedThread, AnOwnerDestroyedOnItsThreadLeavesItToTheReaper) {
  // The owner is freed from inside the body, as a task freed from its own
  // callback is; the body goes on with the state it holds.
  struct Shared {
    std::binary_semaphore go_on{0};
    std::atomic<bool> own_after{true};
    std::atomic<int> steps{0};
  };
  auto shared = std::make_shared<Shared>();
  auto owner = std::make_unique<OwnedThread>();
  OwnedThread* raw = owner.get();
  std::binary_semaphore started(0), freed(0);
  ASSERT_TRUE(raw->Start("task", [shared, &owner, &started, &freed](std::stop_token stop) {
    started.acquire();
    owner.reset();  // on the thread itself: nothing joins here
    freed.release();
    shared->own_after = stop.stop_requested();
    shared->go_on.acquire();
    shared->steps++;
  }));
  started.release();
  // The reaper holds the thread until it ends; JoinAdoptedThreads waits.
  freed.acquire();
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(platform::ReapAdoptedThreads(), 1u);
  shared->go_on.release();
  platform::JoinAdoptedThreads();
  EXPECT_EQ(platform::ReapAdoptedThreads(), 0u);
  EXPECT_EQ(shared->steps.load(), 1);
  EXPECT_TRUE(shared->own_after.load());  // the owner asked it to stop as it went
}

// An owner on a thread that the held one waits for hands it over instead
// of joining, which would never return: the thread ends once that wait is
// over, and the reaper joins it.
TEST(OwnedThread, AnOwnerTheThreadWaitsForHandsItToTheReaper) {
  std::binary_semaphore waited_for(0);
  std::atomic<bool> stop_seen{false};
  OwnedThread owner;
  ASSERT_TRUE(owner.Start("waiting", [&waited_for, &stop_seen](std::stop_token stop) {
    waited_for.acquire();
    stop_seen = stop.stop_requested();
  }));
  std::thread other([&] {
    owner.HandToReaper();
    waited_for.release();
  });
  other.join();
  EXPECT_FALSE(owner.Joinable());
  platform::JoinAdoptedThreads();
  EXPECT_EQ(platform::ReapAdoptedThreads(), 0u);
  EXPECT_TRUE(stop_seen.load());
}

TEST(OwnedThread, AThrowingBodyWritesADumpAndEnds) {
  TempDir tmp;
  bool after_throw = false;
  OwnedThread thread;
  ASSERT_TRUE(thread.Start(
      "http_download",
      [&](std::stop_token) {
        throw std::runtime_error("reply buffer gone");
        after_throw = true;
      },
      OwnedThread::CrashDump{tmp.path()}));
  thread.Join();
  EXPECT_TRUE(thread.Ended());
  EXPECT_FALSE(after_throw);
  const auto entries = platform::ListDir(tmp.path()).value_or(std::vector<platform::DirEntry>{});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name.rfind("dump-file_http_download-", 0), 0u) << entries[0].name;
  EXPECT_NE(platform_test::ReadFile(tmp.path() + "/" + entries[0].name).find("reply buffer gone"),
            std::string::npos);
}

TEST(OwnedThread, MovedOwnersKeepOneThread) {
  std::atomic<int> runs{0};
  OwnedThread first;
  ASSERT_TRUE(first.Start("moved", [&](std::stop_token stop) {
    WaitForStop(stop);
    runs++;
  }));
  OwnedThread second(std::move(first));
  EXPECT_FALSE(first.Joinable());
  EXPECT_TRUE(second.Joinable());
  OwnedThread third;
  ASSERT_TRUE(third.Start("replaced", [&](std::stop_token stop) {
    WaitForStop(stop);
    runs++;
  }));
  third = std::move(second);  // the thread third held is stopped and joined
  EXPECT_EQ(runs.load(), 1);
  third.RequestStop();
  third.Join();
  EXPECT_EQ(runs.load(), 2);
}

}  // namespace
