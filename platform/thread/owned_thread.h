// OwnedThread: one worker thread and its one owner, over std::jthread. The
// owner starts it with a name and a body, asks it to stop (the body's
// stop_token, and whatever wake-up the owner has of its own) and joins it;
// destroying the owner stops and joins the thread. A body may run under the
// crash guard (platform/crash/crash.h): an exception that escapes it writes
// a dump and ends the body, and the process goes on.
//
// The reaper: an owner destroyed on its own thread (a task freed from inside
// its own callback) cannot join it there, nor can an owner on a thread that
// the held one waits for (HandToReaper). Its thread is then adopted by the
// reaper, which joins it once it has ended: at the next thread start or
// adoption, or when JoinAdoptedThreads waits for them all. Such a thread
// must not touch its owner any more: what it still uses after the owner may
// be gone, it holds itself (a shared_ptr captured by the body). Each shared
// library has its own reaper.
//
// Threads: Start, Join, RequestStop, HandToReaper and destruction belong to
// the owner; the queries are safe from any thread while no Start runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/crash/crash.h"

namespace platform {

namespace detail {
struct ThreadState;
}  // namespace detail

class OwnedThread {
 public:
  using Body = std::function<void(std::stop_token stop)>;
  // Where the crash guard writes the dump of an exception that escapes the
  // body (the thread's name is the dump's name).
  struct CrashDump {
    std::string folder;
    std::string pattern = std::string(kDefaultDumpPattern);
  };

  OwnedThread() = default;
  // Stops and joins the thread; on the thread itself, hands it to the reaper.
  ~OwnedThread();
  OwnedThread(OwnedThread&& other) noexcept;
  // Stops and joins (or hands over) the thread held so far first.
  OwnedThread& operator=(OwnedThread&& other) noexcept;
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;

  // Runs body on a new thread named name (its first 15 bytes, as the system
  // keeps them). False when a thread is held already (not yet joined) or no
  // thread could be made; body is then dropped unrun.
  bool Start(std::string name, Body body, std::optional<CrashDump> dump = std::nullopt);
  // Sets the body's stop_token; the owner wakes the body if it waits.
  void RequestStop();
  // Waits until the body has returned and joins the thread. Nothing without
  // a thread, and nothing on the thread itself: it stays held.
  void Join();
  // Sets the stop_token and hands the thread to the reaper without waiting:
  // for an owner that must not wait for it here (on the thread itself, or on
  // a thread that the held one waits for).
  void HandToReaper();

  // A thread is held: started and not joined yet.
  bool Joinable() const { return thread_.joinable(); }
  // The body of the last thread started has returned (also after a crash).
  bool Ended() const;
  bool IsOwnThread() const;
  // The held thread's id; a default id without one.
  std::thread::id Id() const { return thread_.get_id(); }
  bool StopRequested() const { return thread_.get_stop_token().stop_requested(); }

 private:
  // Stops the held thread and joins it, or hands it to the reaper.
  void Release() noexcept;

  std::shared_ptr<detail::ThreadState> state_;  // shared with the thread's body
  std::jthread thread_;
};

// Joins the adopted threads that have ended; the number still adopted.
size_t ReapAdoptedThreads();
// Joins every adopted thread except the calling one (a library's shutdown).
void JoinAdoptedThreads();

}  // namespace platform
