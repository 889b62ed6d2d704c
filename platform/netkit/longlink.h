// LongLink: the one persistent TCP connection of a kit. A thread of its own
// connects (ComplexConnect), sends the identify packet first on every new
// connection, then reads and writes with one poll loop until an error, a
// missing keep-alive answer or a disconnect request ends the connection.
//
// Keep-alive: a probe after noop_interval without a write, its answer due
// within noop_timeout (noop_late_timeout when the interval ran late). Until
// the link is identified, the identify packet is the probe.
//
// Threads: Send, SendWhenNoData, EnsureConnected and Disconnect are called
// by the owner (the kit's message-queue thread, a host's thread starting a
// task while the link is up, Disconnect also the stopping thread). The
// connection thread is restarted for every connection; each handler below
// says where it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "platform/netkit/alarm.h"
#include "platform/netkit/breaker.h"
#include "platform/netkit/longlink_packer.h"
#include "platform/netkit/net_source.h"
#include "platform/netkit/net_types.h"
#include "platform/sync/mutex.h"
#include "platform/thread/owned_thread.h"

namespace netkit {

// What the connection tells about one connection, published on every change.
struct ConnectProfile {
  int64_t start_time = 0;       // ms of the steady clock
  int64_t connect_time = 0;
  int64_t disconnect_time = 0;
  std::string host;
  std::string ip;
  uint16_t port = 0;
  std::string local_ip;
  uint16_t local_port = 0;
  int64_t rtt_ms = 0;
  int disconnect_error_type = 0;
  int disconnect_error_code = 0;
};

class LongLink {
 public:
  struct Handlers {
    // A task's first byte goes out, and its last byte went out. Under the
    // send lock, on the connection thread, or on the thread calling Send
    // when Send writes the packet itself (nothing else queued, the
    // connection up): then the connection thread stays asleep unless bytes
    // are left.
    std::function<void(uint32_t taskid)> on_send;
    std::function<void(uint32_t taskid, bool send_only)> on_sent;
    // Connection thread: a received packet (error type 0), or the end of the
    // connection with its error (cmdid and sequence 0).
    std::function<void(int error_type, int error_code, uint32_t cmdid, uint32_t seq,
                       std::string body, std::string extension, PacketOrigin origin)>
        on_response;
    // Connection thread: the link's status (LongLinkStatus) changed.
    std::function<void(int status)> on_status;
    // Connection thread: the connection's profile changed.
    std::function<void(const ConnectProfile&)> on_profile;
    // Connection thread: failures and successes for the network report (the
    // kit only logs them).
    std::function<void(int error_type, int error_code, const std::string& ip, uint16_t port)>
        network_report;
    // Connection thread, as its last step: an EnsureConnected came while the
    // connection had ended but its thread had not, so none was started; the
    // owner asks again.
    std::function<void()> on_connect_wanted;
  };

  // Each connection thread holds owner (what the handlers use; may be
  // empty) while it runs.
  LongLink(const LongLinkPacker& packer, NetCallback& identify, std::shared_ptr<NetSource> source,
           const Timings& timings, Handlers handlers, std::weak_ptr<void> owner = {});
  // Disconnect(kDisconnectDestroyed) and join (on the link's own thread,
  // once its owner let go as the thread ends, there is nothing left to).
  ~LongLink();
  LongLink(const LongLink&) = delete;
  LongLink& operator=(const LongLink&) = delete;

  // Queues the task's packet, at the head when front is set. False unless
  // connected.
  bool Send(const std::string& body, const std::string& extension, const Task& task, bool front)
      EXCLUDES(send_lock_);
  // Queues a send-only packet when connected and nothing is queued.
  bool SendWhenNoData(const std::string& body, const std::string& extension, uint32_t cmdid,
                      uint32_t taskid) EXCLUDES(send_lock_);
  // True when connected; else starts the connection thread unless it runs
  // (*new_thread tells) and false. While the thread still runs after its
  // connection ended, on_connect_wanted follows once it is done.
  bool EnsureConnected(bool* new_thread = nullptr) EXCLUDES(send_lock_);
  // Ends the connection with the code and waits for its thread; called on
  // it, hands it to the reaper.
  void Disconnect(int code) EXCLUDES(send_lock_);
  int status() const { return status_.load(); }

 private:
  struct Entry {
    Task task;
    std::string packet;
    size_t position = 0;
  };
  struct IdentifyState {
    bool identified = false;
    uint32_t cmdid = 0;
    uint32_t sent_seq = 0;  // 0: none pending
  };
  // What ended a connection: an error, or kErrNone for a disconnect request.
  struct LinkEnd {
    int error_type = kErrNone;
    int error_code = 0;
  };
  // The read-write loop's steps, in the order one pass runs them.
  enum class RwStep { kTakeDirectWrites, kKeepAlive, kCheckProbe, kWait, kCheckWake, kWrite, kRead };
  // The read-write loop's state over one connection.
  struct ReadWrite {
    explicit ReadWrite(int s) : sock(s) {}
    const int sock;
    RwStep next = RwStep::kTakeDirectWrites;
    LongLinkTracker* tracker = nullptr;  // made and dropped around the connection
    Alarm noop_interval;
    Alarm noop_timeout;
    int interval = 0;  // of the keep-alive, as the packer last said
    bool probe_outstanding = false;
    bool first_probe_sent = false;
    bool direct_writes = false;
    std::string received;  // bytes not yet unpacked start at `consumed`
    size_t consumed = 0;
    size_t nread = 0;
    size_t nwrite = 0;
    // The last wait: poll's result and errno, the socket's and the
    // breaker's events.
    int ready = 0;
    int wait_error = 0;
    short sock_events = 0;
    short breaker_events = 0;
  };
  // A step's result: nothing to go on with `next`, or the connection's end.
  using RwResult = std::optional<LinkEnd>;

  // The connection thread's work, and the steps it alone runs.
  void Run() EXCLUDES(send_lock_);
  int RunConnect();
  // Reads and writes until the connection ends; what ended it.
  LinkEnd RunReadWrite(int sock) EXCLUDES(send_lock_);
  // One step each (Chromium's DoLoop shape), in pass order.
  RwResult DoTakeDirectWrites(ReadWrite& rw);
  RwResult DoKeepAlive(ReadWrite& rw) EXCLUDES(send_lock_);
  RwResult DoCheckProbe(ReadWrite& rw);
  RwResult DoWait(ReadWrite& rw) EXCLUDES(send_lock_);
  RwResult DoCheckWake(ReadWrite& rw);
  RwResult DoWrite(ReadWrite& rw) EXCLUDES(send_lock_);
  RwResult DoRead(ReadWrite& rw);
  // Unpacks and hands on every whole packet received.
  RwResult Unpack(ReadWrite& rw);
  bool DoCheckIdentity();
  // Asks the library for the identify body unless identified.
  bool IdentifyBuffer(std::string& buffer, uint32_t& cmdid);
  // Sends an identify buffer as the identify task (front: ahead of the queue).
  bool SendIdentify(const std::string& buffer, uint32_t cmdid, bool front);
  bool NoopRequest(Alarm& noop_timeout, bool late);
  bool QueueNoopWhenIdle();
  // True when the packet answered the identify or a probe (the probe's
  // time-out then stops).
  bool NoopResponse(uint32_t cmdid, uint32_t seq, const std::string& body,
                    const std::string& extension, ReadWrite& rw);
  void RunResponseError(int error_type, int error_code, bool report);
  // Queues the entry, and writes it on this thread when it is the only one
  // and the connection takes direct writes.
  void QueueLocked(Entry entry, bool front) REQUIRES(send_lock_);
  // Sets the socket that takes direct writes (-1: none).
  void SetDirectSocket(int sock) EXCLUDES(send_lock_);
  void ConnectStatus(int status);
  void PublishProfile();
  int64_t NowMs() const;

  const LongLinkPacker& packer_;
  NetCallback& identify_;
  std::shared_ptr<NetSource> source_;
  const Timings timings_;
  const Handlers handlers_;
  const std::weak_ptr<void> owner_;

  // Also held over the status test of Send and the thread's start.
  platform::Mutex send_lock_;
  std::list<Entry> queue_ GUARDED_BY(send_lock_);
  std::unique_ptr<LongLinkTracker> tracker_ GUARDED_BY(send_lock_);
  // The connection's socket once it takes direct writes.
  int direct_sock_ GUARDED_BY(send_lock_) = -1;
  // Direct writes not yet seen by the connection thread: bytes, and the
  // steady-clock time of the last one (ns; 0 none).
  std::atomic<uint64_t> direct_bytes_{0};
  std::atomic<int64_t> direct_write_time_{0};
  // The connection thread; running_ is set when it starts and cleared as it
  // ends, after which it only calls on_connect_wanted (until then no other
  // one starts, also while a Disconnect joins it outside the lock).
  platform::OwnedThread thread_ GUARDED_BY(send_lock_);
  std::atomic<bool> running_{false};
  // An EnsureConnected found the connection ended and its thread running.
  bool connect_wanted_ GUARDED_BY(send_lock_) = false;
  std::atomic<int> status_{kLinkIdle};
  std::atomic<int> disconnect_code_{0};
  // Raised by any thread; renewed and cleared only while no connection
  // thread runs, or by that thread.
  Breaker connect_breaker_;
  Breaker rw_breaker_;

  // Used by the connection thread only (reset before it starts).
  uint64_t connection_id_ = 0;
  IdentifyState identify_state_;
  ConnectProfile profile_;
};

}  // namespace netkit
