// NetCore: one network core of the kit. It owns the message-queue thread,
// the long link with its task manager, the short-link tasks and the
// reconnect: once asked to connect, the core keeps its long link up,
// making it again reconnect_after_drop after a connection ended and
// reconnect_after_fail after a failed connect.
//
// Status reports to the library: a link that starts connecting reports
// kReportConnecting, a connected one kReportConnected, a failed connect
// kReportConnectFailed; a connection that ends reports nothing (the next
// attempt reports kReportConnecting).
//
// Every task handed to StartTask ends exactly once through
// NetCallback::OnTaskEnd; Stop ends the open ones with (kErrLocal,
// kCodeStopped) on the stopping thread.
//
// Lifetime: the core's parts (its queue, link, task managers and their
// state) are held by the core and by every thread it runs, for as long as
// that thread runs. So a core may be destroyed on any thread, also on one of
// its own from inside a callback: the others are stopped and joined, and
// that one goes to the reaper (platform/thread/owned_thread.h), returns from
// the callback into parts that are still there, ends because it was
// stopped, and frees them. The callback must outlive it: a library's
// shutdown joins the reaper's threads (platform::JoinAdoptedThreads) before
// its callback goes.
//
// Threads: NetCallback (net_types.h) says where each callback runs.
#pragma once

#include <memory>

#include "platform/netkit/longlink_packer.h"
#include "platform/netkit/net_source.h"
#include "platform/netkit/net_types.h"

namespace netkit {

class NetCore {
 public:
  NetCore(NetCallback& callback, const LongLinkPacker& packer, std::shared_ptr<NetSource> source,
          const Timings& timings);
  // Stop(), then lets the parts go: here, unless this is one of the core's
  // threads (which then frees them as it ends).
  ~NetCore();
  NetCore(const NetCore&) = delete;
  NetCore& operator=(const NetCore&) = delete;

  // From any thread. False once stopping: the task was not taken and will
  // have no end.
  bool StartTask(const Task& task);
  // Connects the long link now and keeps it up from then on.
  void MakeSureLongLinkConnected();
  // Stops every thread of the core (joins those the caller is not on) and
  // ends the open tasks. Safe from any thread, also from a callback.
  void Stop();

 private:
  class Parts;
  std::shared_ptr<Parts> parts_;
};

}  // namespace netkit
