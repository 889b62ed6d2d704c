// The owned thread and the reaper of threads that outlived their owner.
#include "platform/thread/owned_thread.h"

#include <pthread.h>

#include <system_error>
#include <utility>
#include <vector>

#include "platform/sync/mutex.h"

namespace platform {

namespace detail {

// What the owner and the thread's body share: it outlives both.
struct ThreadState {
  std::atomic<std::thread::id> id{};
  std::atomic<bool> ended{false};
};

}  // namespace detail

namespace {

constexpr size_t kThreadNameBytes = 15;

class Reaper {
 public:
  void Adopt(std::jthread thread, std::shared_ptr<const detail::ThreadState> state)
      EXCLUDES(lock_) {
    {
      MutexLock hold(lock_);
      threads_.push_back({std::move(thread), std::move(state)});
    }
    Reap();
  }

  size_t Reap() EXCLUDES(lock_) {
    std::vector<Entry> ended;
    size_t left;
    {
      MutexLock hold(lock_);
      for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->state->ended.load(std::memory_order_acquire)) {
          ended.push_back(std::move(*it));
          it = threads_.erase(it);
        } else {
          ++it;
        }
      }
      left = threads_.size();
    }
    // Joined outside the lock: a thread that ends may start another one.
    for (Entry& entry : ended) entry.thread.join();
    return left;
  }

  void JoinAll() EXCLUDES(lock_) {
    std::vector<Entry> all;
    {
      MutexLock hold(lock_);
      all.swap(threads_);
    }
    const std::thread::id self = std::this_thread::get_id();
    std::vector<Entry> kept;
    for (Entry& entry : all) {
      if (entry.state->id.load() == self) {
        kept.push_back(std::move(entry));
      } else {
        entry.thread.join();
      }
    }
    MutexLock hold(lock_);
    for (Entry& entry : kept) threads_.push_back(std::move(entry));
  }

 private:
  struct Entry {
    std::jthread thread;
    std::shared_ptr<const detail::ThreadState> state;
  };

  Mutex lock_;
  std::vector<Entry> threads_ GUARDED_BY(lock_);
};

// Never destroyed: an owner may go in a static destructor, and a thread still
// adopted at exit ends with the process, as a detached one would.
Reaper& TheReaper() {
  static Reaper* reaper = new Reaper;
  return *reaper;
}

void SetThreadName(const std::string& name) {
  const std::string shown = name.substr(0, kThreadNameBytes);
  pthread_setname_np(pthread_self(), shown.c_str());
}

}  // namespace

OwnedThread::~OwnedThread() { Release(); }

OwnedThread::OwnedThread(OwnedThread&& other) noexcept
    : state_(std::move(other.state_)), thread_(std::move(other.thread_)) {}

OwnedThread& OwnedThread::operator=(OwnedThread&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void OwnedThread::Release() noexcept {
  if (!thread_.joinable()) return;
  if (IsOwnThread()) {
    HandToReaper();
  } else {
    thread_.request_stop();
    thread_.join();
  }
}

void OwnedThread::HandToReaper() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  TheReaper().Adopt(std::move(thread_), state_);
}

bool OwnedThread::Start(std::string name, Body body, std::optional<CrashDump> dump) {
  if (thread_.joinable()) return false;
  TheReaper().Reap();
  // Set before the thread runs, so that the thread's own queries see it.
  state_ = std::make_shared<detail::ThreadState>();
  try {
    thread_ = std::jthread([state = state_, name = std::move(name), body = std::move(body),
                            dump = std::move(dump)](std::stop_token stop) mutable {
      state->id.store(std::this_thread::get_id());
      SetThreadName(name);
      if (dump) {
        RunGuarded(name, dump->folder, [&body, &stop] { body(std::move(stop)); }, dump->pattern);
      } else {
        body(std::move(stop));
      }
      body = nullptr;  // what the body holds goes before its end is told
      state->ended.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    state_.reset();
    return false;
  }
  state_->id.store(thread_.get_id());
  return true;
}

void OwnedThread::RequestStop() { thread_.request_stop(); }

void OwnedThread::Join() {
  if (!thread_.joinable() || IsOwnThread()) return;
  thread_.join();
}

bool OwnedThread::Ended() const {
  return state_ != nullptr && state_->ended.load(std::memory_order_acquire);
}

bool OwnedThread::IsOwnThread() const {
  return state_ != nullptr && state_->id.load() == std::this_thread::get_id();
}

size_t ReapAdoptedThreads() { return TheReaper().Reap(); }

void JoinAdoptedThreads() { TheReaper().JoinAll(); }

}  // namespace platform
