// The long-link connection: connect, identify, keep-alive and the poll loop.
#include "platform/netkit/longlink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/net/socket_io.h"
#include "platform/netkit/complex_connect.h"
#include "platform/netkit/kit_log.h"

namespace netkit {
namespace {

// Bytes DoRead grows the receive buffer by for each recv. Unpack also uses it as the size the
// consumed prefix must reach before it is erased from the front of the buffer.
constexpr size_t kReadStep = 65536;

// Connection numbers of the process; the first connection is 1.
std::atomic<uint64_t> g_next_connection{1};

// A send or receive error of this kind keeps the connection: DoWrite and DoRead try again at the
// next pass instead of ending it.
bool WouldBlock(int error) { return platform::net::IsRetryable(error); }

// Reads and clears the socket's pending error through SO_ERROR. If getsockopt itself fails, its
// errno is returned instead, so a failed query never looks like success.
int SocketError(int sock) {
  int error = 0;
  socklen_t len = sizeof error;
  if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  return error;
}

// On a getsockname failure, ip and port are left untouched. For a family other than IPv4 or IPv6,
// ip becomes empty and port keeps its value.
void LocalAddress(int sock, std::string& ip, uint16_t& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
  // 64 bytes hold the longest textual IPv6 address, since INET6_ADDRSTRLEN is 46.
  char host[64] = {};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  }
  ip = host;
}

}  // namespace

// Keeps packer and identify by reference, so both must outlive the link. No thread starts here;
// only EnsureConnected starts one.
LongLink::LongLink(const LongLinkPacker& packer, NetCallback& identify,
                   std::shared_ptr<NetSource> source, const Timings& timings, Handlers handlers,
                   std::weak_ptr<void> owner)
    : packer_(packer),
      identify_(identify),
      source_(std::move(source)),
      timings_(timings),
      handlers_(std::move(handlers)),
      owner_(std::move(owner)) {
  KitLog(kKitLogInfo) << "LongLink create";
}

LongLink::~LongLink() {
  KitLog(kKitLogInfo) << "LongLink destory ";
  // On the link's own thread Disconnect hands the thread to the reaper.
  Disconnect(kDisconnectDestroyed);
}

// Milliseconds of the steady clock, so profile times compare only with each other and not with
// wall-clock time.
int64_t LongLink::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool LongLink::Send(const std::string& body, const std::string& extension, const Task& task,
                    bool front) {
  // Packing runs under the lock because it uses tracker_, which Run creates and resets under the
  // same lock.
  platform::MutexLock guard(send_lock_);
  if (status_.load() != kLinkConnected) return false;
  Entry entry;
  entry.task = task;
  packer_.pack(task.cmdid, task.taskid, body, extension, entry.packet, tracker_.get());
  QueueLocked(std::move(entry), front);
  return true;
}

void LongLink::QueueLocked(Entry entry, bool front) {
  if (front)
    queue_.push_front(std::move(entry));
  else
    queue_.push_back(std::move(entry));
  // The connection thread is woken to write instead when no socket takes direct writes yet or
  // other entries share the queue, so packets go out in queue order. For example, with one entry
  // already queued the size here is 2 and only the breaker fires.
  if (direct_sock_ < 0 || queue_.size() != 1) {
    rw_breaker_.Break();
    return;
  }
  // Nothing else waits: written here, the connection thread need not wake.
  Entry& head = queue_.front();
  ssize_t n;
  do {
    // MSG_DONTWAIT keeps the caller from blocking on a full socket, and MSG_NOSIGNAL avoids
    // SIGPIPE when the peer has closed. Only EINTR is retried.
    n = ::send(direct_sock_, head.packet.data(), head.packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // A full socket or an error: the connection thread writes or meets it.
    rw_breaker_.Break();
    return;
  }
  // The time first: whoever sees the bytes sees a time as late as theirs.
  direct_write_time_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  // DoTakeDirectWrites swaps these bytes out, adds them to its write count and restarts the probe
  // interval from direct_write_time_.
  direct_bytes_.fetch_add(static_cast<uint64_t>(n));
  if (handlers_.on_send) handlers_.on_send(head.task.taskid);
  // position marks the part already sent, so DoWrite continues from there. A partial write leaves
  // the entry at the head and wakes the thread for the rest.
  head.position = static_cast<size_t>(n);
  if (head.position < head.packet.size()) {
    rw_breaker_.Break();
    return;
  }
  // The task is copied before pop_front, because on_sent runs after the entry is destroyed.
  const Task task = head.task;
  queue_.pop_front();
  if (handlers_.on_sent) handlers_.on_sent(task.taskid, task.send_only);
}

void LongLink::SetDirectSocket(int sock) {
  platform::MutexLock guard(send_lock_);
  // RunReadWrite sets -1 here before Run closes the socket, so no later Send writes to that
  // descriptor.
  direct_sock_ = sock;
}

bool LongLink::SendWhenNoData(const std::string& body, const std::string& extension,
                              uint32_t cmdid, uint32_t taskid) {
  platform::MutexLock guard(send_lock_);
  // Queues only onto an empty queue, so a send-only packet never waits behind task packets. A
  // false result tells NoopRequest that the probe was not queued.
  if (status_.load() != kLinkConnected || !queue_.empty()) return false;
  Entry entry;
  entry.task.taskid = taskid;
  entry.task.cmdid = cmdid;
  entry.task.send_only = true;
  packer_.pack(cmdid, taskid, body, extension, entry.packet, tracker_.get());
  QueueLocked(std::move(entry), false);
  return true;
}

bool LongLink::QueueNoopWhenIdle() {
  std::string body, extension;
  packer_.noop_request_body(body, extension);
  // The probe goes out under kNoopTaskId, the id NoopResponse matches noop answers against.
  return SendWhenNoData(body, extension, packer_.noop_cmdid(), kNoopTaskId);
}

bool LongLink::EnsureConnected(bool* new_thread) {
  if (new_thread != nullptr) *new_thread = false;
  platform::MutexLock guard(send_lock_);
  if (status_.load() == kLinkConnected) return true;
  if (running_.load()) {
    // Only an ended connection's thread reports these; it still has its
    // last steps to take.
    const int status = status_.load();
    // While still connecting (idle or connecting status), nothing is recorded, because that run
    // ends with a connection or a failure by itself.
    if (status == kLinkDisconnected || status == kLinkConnectFailed) connect_wanted_ = true;
    return false;
  }
  // The last run has ended (at most on_connect_wanted is left): join it first.
  thread_.Join();
  // Everything a run reads is reset here, under the lock and before the thread starts, so the new
  // thread sees nothing of the last connection.
  status_.store(kLinkIdle);
  profile_ = ConnectProfile();
  identify_state_ = IdentifyState();
  disconnect_code_.store(0);
  // A breaker is renewed only when it is invalid. Clear drops wake-ups left over from the last
  // run, so they do not wake the new connection's waits at once.
  if (!connect_breaker_.valid()) connect_breaker_.Renew();
  if (!rw_breaker_.valid()) rw_breaker_.Renew();
  connect_breaker_.Clear();
  rw_breaker_.Clear();
  queue_.clear();
  connect_wanted_ = false;
  // Set before the thread starts, because Run clears it as its last locked step. If Start fails,
  // it is cleared again and the caller gets std::system_error.
  running_.store(true);
  if (!thread_.Start("netkit-longlink",
                     [this, hold = owner_.lock()](std::stop_token) { Run(); })) {
    running_.store(false);
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "long link thread");
  }
  if (new_thread != nullptr) *new_thread = true;
  return false;
}

void LongLink::Disconnect(int code) {
  KitLog(kKitLogInfo) << "LongLink::Disconnect _scene:" << code;
  platform::OwnedThread ending;
  {
    platform::MutexLock guard(send_lock_);
    // With no running thread, only the thread object is taken and joined.
    if (running_.load()) {
      // The code is stored before the breakers fire, so DoCheckWake sees it and ends with
      // kErrNone. A nonzero code also keeps Run from asking for a reconnect.
      disconnect_code_.store(code);
      const bool rw = rw_breaker_.Break();
      // connect_breaker_ is the one passed to ConnectImpatient, and rw_breaker_ is polled in
      // DoWait, so whichever phase runs is woken.
      const bool conn = connect_breaker_.Break();
      if (!rw || !conn) {
        // Without a breaker the loop still ends at its next wake-up: its
        // waits are bounded by the alarms and the select time-out.
        KitLog(kKitLogError) << "breaker fail";
      }
    }
    // Joined outside the lock, which its last steps take; on the link's own
    // thread, which ends once back in its loop, the reaper takes it at once
    // (a library's shutdown waits for it).
    ending = std::move(thread_);
  }
  ending.Join();
}

void LongLink::Run() {
  // Each run gets a new number, carried in every PacketOrigin so receivers can tell packets of
  // different connections apart.
  connection_id_ = g_next_connection.fetch_add(1);
  KitLog(kKitLogInfo) << "__Run begin";
  {
    platform::MutexLock guard(send_lock_);
    // The tracker lives for one connection, and Send packs with it from other threads, hence the
    // lock.
    tracker_ = packer_.create_tracker();
  }
  KitLog(kKitLogInfo) << "LongLink Rebuild span:"
                      << (profile_.disconnect_time != 0 ? NowMs() - profile_.disconnect_time : 0);
  profile_ = ConnectProfile();
  profile_.start_time = NowMs();
  PublishProfile();

  const int sock = RunConnect();
  // A negative socket means RunConnect has already set the status and sent the error; only the end
  // time is left to publish.
  if (sock < 0) {
    profile_.disconnect_time = NowMs();
    PublishProfile();
  } else {
    const LinkEnd end = RunReadWrite(sock);
    // Closed only after RunReadWrite has cleared the direct socket.
    close(sock);
    profile_.disconnect_time = NowMs();
    profile_.disconnect_error_type = end.error_type;
    profile_.disconnect_error_code = end.error_code;
    ConnectStatus(kLinkDisconnected);
    PublishProfile();
    // A requested disconnect (kErrNone) sends no error response. Any other end reaches on_response
    // and the network report.
    if (end.error_type != kErrNone) RunResponseError(end.error_type, end.error_code, true);
  }
  bool connect_wanted;
  {
    // Under the lock, so that an EnsureConnected either starts the next
    // thread after this or is seen here.
    platform::MutexLock guard(send_lock_);
    tracker_.reset();
    // A reconnect is asked for only when an EnsureConnected came during the ending and no
    // disconnect code is set. exchange also clears the flag for the next run.
    connect_wanted = std::exchange(connect_wanted_, false) && disconnect_code_.load() == 0;
    running_.store(false);
  }
  // Called after running_ is cleared and the lock is released, so the handler can call
  // EnsureConnected, which then joins this thread and starts a new one.
  if (connect_wanted && handlers_.on_connect_wanted) handlers_.on_connect_wanted();
}

int LongLink::RunConnect() {
  KitLog(kKitLogInfo) << "__RunConnect begin";
  ConnectStatus(kLinkConnecting);
  const auto items = source_->LongLinkItems();
  // An empty address list fails at once with kCodeNoAddress and a network report.
  std::vector<ConnectAddress> addresses = ResolveAddresses(items);
  KitLog(kKitLogInfo) << "task socket dns ip:" << addresses.size() << " proxytype:0 useproxy:0";
  if (addresses.empty()) {
    KitLog(kKitLogError) << "task socket close sock:-1 vecaddr empty";
    ConnectStatus(kLinkConnectFailed);
    RunResponseError(kErrNoAddress, kCodeNoAddress, true);
    return -1;
  }
  // The first address is published before connecting, so the profile names a target even if every
  // attempt fails.
  profile_.host = addresses[0].host;
  profile_.ip = addresses[0].ip;
  profile_.port = addresses[0].port;

  ComplexConnectRules rules;
  rules.timeout_ms = timings_.connect_timeout_ms;
  rules.interval_ms = timings_.connect_interval_ms;
  rules.error_interval_ms = timings_.connect_error_interval_ms;
  rules.max_parallel = timings_.connect_max_parallel;
  const int64_t started = NowMs();
  // ConnectImpatient gets the addresses, the rules from Timings and the connect breaker. Its
  // result gives the winning socket and index, the failures by index, the attempts still pending
  // and the rtt.
  ComplexConnectResult result = ConnectImpatient(addresses, rules, connect_breaker_);
  for (const auto& [index, error] : result.failed) {
    const ConnectAddress& a = addresses[static_cast<size_t>(index)];
    KitLog(kKitLogWarn) << "index:" << index << ", connnet fail host:" << a.host << ", ip:" << a.ip
                        << ", error:" << error;
    if (handlers_.network_report) handlers_.network_report(kErrSocket, error, a.ip, a.port);
  }
  profile_.connect_time = NowMs();
  profile_.rtt_ms = result.rtt_ms;
  PublishProfile();

  if (result.sock < 0) {
    KitLog(kKitLogError) << "task socket connect fail sock:-1, costtime:" << (NowMs() - started);
    ConnectStatus(kLinkConnectFailed);
    // A Disconnect during connecting leaves disconnect_code_ set, and then no error response goes
    // out. The network report is skipped here in either case, because the failures were already
    // reported per address above.
    if (disconnect_code_.load() == 0) RunResponseError(kErrSocket, kCodeConnectFailed, false);
    return -1;
  }
  for (int index : result.pending_when_won) {
    // Pending attempts are reported only for addresses ranked before the winner. For example, with
    // winner 2 and pending {0, 3}, only 0 is reported.
    if (index >= result.index) continue;
    const ConnectAddress& a = addresses[static_cast<size_t>(index)];
    if (handlers_.network_report) handlers_.network_report(kErrSocket, kCodeOtherAddressWon, a.ip, a.port);
  }
  const ConnectAddress& chosen = addresses[static_cast<size_t>(result.index)];
  profile_.host = chosen.host;
  profile_.ip = chosen.ip;
  profile_.port = chosen.port;
  LocalAddress(result.sock, profile_.local_ip, profile_.local_port);
  KitLog(kKitLogInfo) << "task socket connect suc sock:" << result.sock << ", host:" << chosen.host
                      << ", ip:" << chosen.ip << ", port:" << chosen.port
                      << ", local_ip:" << profile_.local_ip << ", local_port:" << profile_.local_port
                      << ", rtt:" << result.rtt_ms << ", index:" << result.index;
  // From here Send accepts packets. They only queue until DoKeepAlive enables direct writes.
  ConnectStatus(kLinkConnected);
  PublishProfile();
  const int one = 1;
  // Nagle is turned off so small packets such as probes go out without delay. A failure is only
  // logged.
  if (setsockopt(result.sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    KitLog(kKitLogWarn) << "socket_disable_nagle sock:" << result.sock << ", " << errno;
  return result.sock;
}

bool LongLink::IdentifyBuffer(std::string& buffer, uint32_t& cmdid) {
  // identify_ is asked again on each call until the link is identified. kIdentifyNever marks it
  // identified for good, so later probes are plain noops. Any mode other than kIdentifyNow sends
  // nothing now but asks again at the next probe.
  if (identify_state_.identified) return false;
  buffer.clear();
  uint32_t id = 0;
  const int mode = identify_.GetLonglinkIdentifyCheckBuffer(buffer, id);
  if (mode == kIdentifyNever) {
    identify_state_.identified = true;
    return false;
  }
  if (mode != kIdentifyNow) return false;
  identify_state_.cmdid = id;
  cmdid = id;
  return true;
}

bool LongLink::SendIdentify(const std::string& buffer, uint32_t cmdid, bool front) {
  Task task;
  task.taskid = kIdentifyTaskId;
  task.cmdid = cmdid;
  const bool sent = Send(buffer, std::string(), task, front);
  // Marks the identify as pending. NoopResponse matches answers against this value and resets it
  // to 0.
  identify_state_.sent_seq = kIdentifyTaskId;
  return sent;
}

bool LongLink::DoCheckIdentity() {
  KitLog(kKitLogInfo) << "DoCheckIdentity begin";
  std::string buffer;
  uint32_t cmdid = 0;
  bool sent = false;
  // Runs at the start of RunReadWrite with front set, so the identify goes ahead of any packet
  // queued since the status turned connected. The result is only logged.
  if (IdentifyBuffer(buffer, cmdid)) sent = SendIdentify(buffer, cmdid, true);
  KitLog(kKitLogInfo) << "DoCheckIdentity end suc: " << sent;
  return sent;
}

bool LongLink::NoopRequest(Alarm& noop_timeout, bool late) {
  bool sent;
  std::string buffer;
  uint32_t cmdid = 0;
  // Until the link is identified, the identify packet serves as the probe, appended at the back.
  // Otherwise a noop is queued, but only onto an empty queue.
  if (IdentifyBuffer(buffer, cmdid)) {
    sent = SendIdentify(buffer, cmdid, false);
    KitLog(kKitLogInfo) << "start noop synccheck taskid:" << kIdentifyTaskId << ", cmdid:" << cmdid;
  } else {
    sent = QueueNoopWhenIdle();
    KitLog(kKitLogInfo) << "start noop taskid:" << kNoopTaskId << ", cmdid:" << packer_.noop_cmdid();
  }
  if (!sent) {
    KitLog(kKitLogWarn) << "send noop fail";
    return false;
  }
  // The time-out alarm starts only when something was queued, using noop_late_timeout_ms when the
  // interval ran late.
  noop_timeout.Start(late ? timings_.noop_late_timeout_ms : timings_.noop_timeout_ms);
  return true;
}

bool LongLink::NoopResponse(uint32_t cmdid, uint32_t seq, const std::string& body,
                            const std::string& extension, ReadWrite& rw) {
  bool claimed = false;
  // Identify answers are matched against sent_seq and never reach on_response, because Unpack
  // skips claimed packets.
  if (packer_.is_identify_response(identify_state_.sent_seq, cmdid, seq, body, extension)) {
    KitLog(kKitLogInfo) << "end noop synccheck";
    claimed = true;
    identify_state_.sent_seq = 0;
    // Only an accepted answer marks the link identified and reports success. A refused one leaves
    // it unidentified, so the next probe sends the identify again.
    if (identify_.OnLonglinkIdentifyResponse(body, connection_id_)) {
      identify_state_.identified = true;
      if (handlers_.network_report) handlers_.network_report(kErrNone, 0, profile_.ip, profile_.port);
    }
  } else if (packer_.is_noop_response(kNoopTaskId, cmdid, seq, body, extension)) {
    packer_.noop_response_body(body, extension);
    KitLog(kKitLogDebug) << "end noop";
    claimed = true;
  }
  // Either answer counts as the probe's reply. probe_outstanding is cleared before Cancel, because
  // DoCheckProbe treats an outstanding probe with a cancelled alarm as a time-out.
  if (claimed && rw.probe_outstanding) {
    rw.probe_outstanding = false;
    rw.noop_timeout.Cancel();
  }
  return claimed;
}

LongLink::LinkEnd LongLink::RunReadWrite(int sock) {
  KitLog(kKitLogInfo) << "__RunReadWrite begin";
  // The identify is queued before the loop, while direct writes are still off, so the first pass's
  // poll sees the queue and writes it.
  DoCheckIdentity();
  ReadWrite rw(sock);
  {
    platform::MutexLock guard(send_lock_);
    // A raw pointer that stays valid until Run resets tracker_ after this returns.
    rw.tracker = tracker_.get();
  }
  // The starting interval. DoKeepAlive replaces it with the packer's value at each probe.
  rw.interval = timings_.noop_interval_ms;

  RwResult end;
  // Each step sets next before doing its work, so a pass runs TakeDirectWrites, KeepAlive,
  // CheckProbe, Wait, CheckWake, Write and Read, then starts over. The first step that returns a
  // LinkEnd ends the loop.
  while (!end) {
    switch (rw.next) {
      case RwStep::kTakeDirectWrites:
        end = DoTakeDirectWrites(rw);
        break;
      case RwStep::kKeepAlive:
        end = DoKeepAlive(rw);
        break;
      case RwStep::kCheckProbe:
        end = DoCheckProbe(rw);
        break;
      case RwStep::kWait:
        end = DoWait(rw);
        break;
      case RwStep::kCheckWake:
        end = DoCheckWake(rw);
        break;
      case RwStep::kWrite:
        end = DoWrite(rw);
        break;
      case RwStep::kRead:
        end = DoRead(rw);
        break;
    }
  }
  // Direct writes stop before Run closes the socket.
  SetDirectSocket(-1);
  KitLog(kKitLogInfo) << "__RunReadWrite end";
  return *end;
}

// Writes made by Send on its caller's thread postpone the probe as this
// loop's own writes do.
LongLink::RwResult LongLink::DoTakeDirectWrites(ReadWrite& rw) {
  rw.next = RwStep::kKeepAlive;
  // exchange takes the bytes and zeroes them in one step, so bytes a Send adds meanwhile are
  // counted at the next pass.
  if (const uint64_t bytes = direct_bytes_.exchange(0); bytes != 0) {
    rw.nwrite += static_cast<size_t>(bytes);
    const Alarm::Clock::time_point last{Alarm::Clock::duration(direct_write_time_.load())};
    // The interval counts from the last direct write rather than from now. For example, a write
    // 300 ms ago with a 1000 ms interval leaves 700 ms.
    rw.noop_interval.StartAt(last, rw.interval);
  }
  return std::nullopt;
}

// A probe when the interval is over (or never ran), and the direct writes
// from the first pass on.
LongLink::RwResult LongLink::DoKeepAlive(ReadWrite& rw) {
  rw.next = RwStep::kCheckProbe;
  const Alarm::State interval_state = rw.noop_interval.state();
  // The alarm is not running when it expired, was never started (the first pass) or was cancelled.
  // The warning is for the non-expired cases after a probe has already gone out.
  if (interval_state != Alarm::kRunning) {
    if (rw.first_probe_sent && interval_state != Alarm::kExpired)
      KitLog(kKitLogWarn) << "noop interval alarm not running";
    // The interval counts as late when the expired alarm's ElapsedMs has reached
    // noop_late_after_ms; the probe's answer then gets the late time-out.
    const bool late = interval_state == Alarm::kExpired &&
                      rw.noop_interval.ElapsedMs() >= timings_.noop_late_after_ms;
    if (NoopRequest(rw.noop_timeout, late)) {
      rw.probe_outstanding = true;
      rw.first_probe_sent = true;
    }
    const uint32_t hook = packer_.noop_interval();
    // A nonzero interval from the packer wins, and 0 falls back to Timings. For example, a hook of
    // 30000 gives 30000.
    rw.interval = hook != 0 ? static_cast<int>(hook) : timings_.noop_interval_ms;
    KitLog(kKitLogDebug) << " last:(" << late << "), next:" << rw.interval;
    // Restarted whether or not the probe was queued, so a probe refused over a busy queue is tried
    // again one interval later.
    rw.noop_interval.Start(rw.interval);
  }
  if (!rw.direct_writes) {
    // From the first probe on (the identify goes first in any case: a
    // direct write needs an empty queue).
    SetDirectSocket(rw.sock);
    rw.direct_writes = true;
  }
  return std::nullopt;
}

// A probe without its time-out running counts as unanswered.
LongLink::RwResult LongLink::DoCheckProbe(ReadWrite& rw) {
  rw.next = RwStep::kWait;
  const Alarm::State timeout_state = rw.noop_timeout.state();
  // An expired alarm is left to DoCheckWake, which checks it after the wait.
  if (rw.probe_outstanding &&
      (timeout_state == Alarm::kNotStarted || timeout_state == Alarm::kCancelled)) {
    KitLog(kKitLogError) << "noop but alarmnooptimeout not running, take as noop timeout";
    return LinkEnd{kErrSocket, kCodeNoopTimeout};
  }
  return std::nullopt;
}

// Waits for the socket, the breaker or the nearer alarm.
LongLink::RwResult LongLink::DoWait(ReadWrite& rw) {
  rw.next = RwStep::kCheckWake;
  bool want_write;
  {
    platform::MutexLock guard(send_lock_);
    // POLLOUT is asked only when something is queued; otherwise poll would return at once on a
    // writable socket.
    want_write = !queue_.empty();
  }
  // The wait is the smallest of select_timeout_ms and the two alarms' remaining times, and a
  // negative remainder is skipped. For example, 5000, 1200 and 800 give 800.
  int wait = timings_.select_timeout_ms;
  const int interval_left = rw.noop_interval.RemainingMs();
  if (interval_left >= 0) wait = std::min(wait, interval_left);
  const int timeout_left = rw.noop_timeout.RemainingMs();
  if (timeout_left >= 0) wait = std::min(wait, timeout_left);
  pollfd fds[2] = {{rw.sock, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0},
                   {rw_breaker_.fd(), POLLIN, 0}};
  // Without a valid breaker, only the socket is polled.
  rw.ready = poll(fds, rw_breaker_.valid() ? 2 : 1, wait);
  // errno is kept even when poll succeeds. DoCheckWake reads it only when ready is negative.
  rw.wait_error = errno;
  rw.sock_events = fds[0].revents;
  rw.breaker_events = fds[1].revents;
  return std::nullopt;
}

// What ended the wait: a disconnect request, an error, the probe's time-out.
LongLink::RwResult LongLink::DoCheckWake(ReadWrite& rw) {
  rw.next = RwStep::kWrite;
  const int sock = rw.sock;
  // A disconnect request wins over every other cause and ends the link with no error.
  if (disconnect_code_.load() != 0) {
    KitLog(kKitLogInfo) << "task socket close sock:" << sock
                        << ", user disconnect:" << disconnect_code_.load() << ", nread:" << rw.nread
                        << ", nwrite:" << rw.nwrite;
    return LinkEnd{};
  }
  // On EINTR the pass goes on, and Write and Read then see ready < 0 and do nothing.
  if (rw.ready < 0 && rw.wait_error != EINTR) {
    KitLog(kKitLogError) << "task socket close sock:" << sock << ", 0 > retsel, errno:" << rw.wait_error;
    return LinkEnd{kErrSocket, rw.wait_error};
  }
  if (rw.ready > 0 && (rw.breaker_events & (POLLERR | POLLNVAL)) != 0) {
    KitLog(kKitLogError) << "task socket close sock:" << sock << ", socketselect excptoin";
    return LinkEnd{kErrSocket, EBADF};
  }
  // Cleared so the next poll does not return at once for the same wake-up.
  if (rw.ready > 0 && rw.breaker_events != 0) rw_breaker_.Clear();
  // Socket errors end the link here only when nothing is readable, so bytes that arrived before
  // the failure are still read and unpacked first.
  if (rw.ready > 0 && (rw.sock_events & (POLLERR | POLLNVAL)) != 0 &&
      (rw.sock_events & POLLIN) == 0) {
    const int error = SocketError(sock);
    KitLog(kKitLogError) << "task socket close sock:" << sock << ", excptoin:" << error;
    return LinkEnd{kErrSocket, error};
  }
  if (rw.probe_outstanding && rw.noop_timeout.state() == Alarm::kExpired) {
    KitLog(kKitLogError) << "task socket close sock:" << sock << ", noop timeout, nread:" << rw.nread
                         << ", nwrite:" << rw.nwrite;
    return LinkEnd{kErrSocket, kCodeNoopTimeout};
  }
  return std::nullopt;
}

// Writes what the socket takes of the head of the queue.
LongLink::RwResult LongLink::DoWrite(ReadWrite& rw) {
  rw.next = RwStep::kRead;
  // Acts only after a poll that reported the socket writable.
  if (rw.ready <= 0 || (rw.sock_events & POLLOUT) == 0) return std::nullopt;
  const int sock = rw.sock;
  platform::MutexLock guard(send_lock_);
  // The queue can be empty here, because a direct write on another thread may have drained it
  // since the wait.
  if (queue_.empty()) return std::nullopt;
  Entry& head = queue_.front();
  const ssize_t n = platform::net::SendOnce(sock, head.packet.data() + head.position,
                                            head.packet.size() - head.position);
  const int send_error = errno;
  // A send of 0 bytes counts as a failure and is reported with the socket's pending error.
  if (n == 0 || (n < 0 && !WouldBlock(send_error))) {
    KitLog(kKitLogError) << "sock:" << sock << ", send:" << send_error;
    return LinkEnd{kErrSocket, n == 0 ? SocketError(sock) : send_error};
  }
  // Every write attempt postpones the next probe.
  rw.noop_interval.Start(rw.interval);
  // A would-block result writes nothing and keeps the entry for the next pass.
  if (n < 0) return std::nullopt;
  rw.nwrite += static_cast<size_t>(n);
  // on_send fires only for a packet's first bytes, here or in QueueLocked.
  if (head.position == 0 && handlers_.on_send) handlers_.on_send(head.task.taskid);
  head.position += static_cast<size_t>(n);
  if (head.position == head.packet.size()) {
    // on_sent runs before pop_front because head refers to the entry being removed.
    if (handlers_.on_sent) handlers_.on_sent(head.task.taskid, head.task.send_only);
    queue_.pop_front();
  } else {
    KitLog(kKitLogDebug) << "sub send taskid:" << head.task.taskid << ", cmdid:" << head.task.cmdid
                         << ", len(S:" << n << ", " << head.position << "/" << head.packet.size()
                         << ")";
  }
  return std::nullopt;
}

// Reads what arrived, then unpacks; the pass is over.
LongLink::RwResult LongLink::DoRead(ReadWrite& rw) {
  rw.next = RwStep::kTakeDirectWrites;
  // POLLHUP and POLLERR lead to a read too, so a closed or failed socket shows up as 0 or an error
  // from recv.
  if (rw.ready <= 0 || (rw.sock_events & (POLLIN | POLLHUP | POLLERR)) == 0) return std::nullopt;
  const int sock = rw.sock;
  const size_t old = rw.received.size();
  // The buffer grows by kReadStep and is cut back to what arrived. For example, 100 leftover bytes
  // and a 1500-byte read leave 1600.
  rw.received.resize(old + kReadStep);
  const ssize_t n = platform::net::ReceiveOnce(sock, rw.received.data() + old, kReadStep);
  const int recv_error = errno;
  if (n == 0) {
    rw.received.resize(old);
    KitLog(kKitLogError) << "task socket close sock:" << sock << ", remote disconnect";
    return LinkEnd{kErrSocket, kCodeRemoteClosed};
  }
  if (n < 0 && !WouldBlock(recv_error)) {
    rw.received.resize(old);
    KitLog(kKitLogError) << "task socket close sock:" << sock << ", recv len: " << n
                         << " errno:" << recv_error;
    return LinkEnd{kErrSocket, recv_error};
  }
  rw.received.resize(old + static_cast<size_t>(n < 0 ? 0 : n));
  rw.nread += static_cast<size_t>(n < 0 ? 0 : n);
  return Unpack(rw);
}

LongLink::RwResult LongLink::Unpack(ReadWrite& rw) {
  while (rw.consumed < rw.received.size()) {
    uint32_t cmdid = 0, seq = 0;
    size_t package_length = 0;
    std::string body, extension;
    // The packer gets the unconsumed bytes and reports one packet per call, with its length.
    const int ret = packer_.unpack(reinterpret_cast<const uint8_t*>(rw.received.data()) + rw.consumed,
                                   rw.received.size() - rw.consumed, cmdid, seq, package_length,
                                   body, extension, rw.tracker);
    if (ret == kUnpackFail) {
      KitLog(kKitLogError) << "task socket recv sock:" << rw.sock << ", unpack error";
      return LinkEnd{kErrDecode, kCodeUnpackError};
    }
    // An incomplete packet stays in the buffer until more bytes are read.
    if (ret == kUnpackNeedMore) break;
    // Consumption is capped at what is buffered, so a package_length beyond the data cannot move
    // consumed past the end.
    rw.consumed += std::min(package_length, rw.received.size() - rw.consumed);
    // Results other than kUnpackOk skip the packet's bytes without delivering it; those other than
    // kUnpackContinue are logged.
    if (ret != kUnpackOk) {
      if (ret != kUnpackContinue) KitLog(kKitLogWarn) << "unpackret: " << ret;
      continue;
    }
    // Identify and noop answers stop here. Every other packet goes to on_response with the
    // connection number and the identify state at that moment.
    if (!NoopResponse(cmdid, seq, body, extension, rw) && handlers_.on_response)
      handlers_.on_response(kErrNone, 0, cmdid, seq, std::move(body), std::move(extension),
                            PacketOrigin{connection_id_, identify_state_.identified});
  }
  // The buffer empties once everything is consumed. Otherwise the consumed prefix is erased only
  // when it reaches kReadStep: 70000 consumed of 70100 keeps 100 bytes, while 2000 of 2100 stays
  // until more is consumed.
  if (rw.consumed == rw.received.size()) {
    rw.received.clear();
    rw.consumed = 0;
  } else if (rw.consumed >= kReadStep) {
    rw.received.erase(0, rw.consumed);
    rw.consumed = 0;
  }
  return std::nullopt;
}

// Tells on_response of the connection's end with cmdid and seq 0. The network report goes out only
// when report is set.
void LongLink::RunResponseError(int error_type, int error_code, bool report) {
  if (handlers_.on_response)
    handlers_.on_response(error_type, error_code, 0, 0, std::string(), std::string(),
                          PacketOrigin{connection_id_, identify_state_.identified});
  if (report && handlers_.network_report)
    handlers_.network_report(error_type, error_code, profile_.ip, profile_.port);
}

void LongLink::ConnectStatus(int status) {
  // exchange makes repeated statuses silent, so setting kLinkDisconnected twice calls on_status
  // once.
  const int old = status_.exchange(status);
  if (old == status) return;
  KitLog(kKitLogInfo) << "connect status from:" << old << " to:" << status;
  if (handlers_.on_status) handlers_.on_status(status);
}

// Hands the whole profile over after each change Run and RunConnect make.
void LongLink::PublishProfile() {
  if (handlers_.on_profile) handlers_.on_profile(profile_);
}

}  // namespace netkit
