// What the kit and the library that drives it exchange: tasks, the error
// types and codes a task or the long link ends with, the callbacks the
// library implements, and the kit's timings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace netkit {

// Error types (the first number every task ends with; 0 = no error).
enum ErrorType : int {
  kErrNone = 0,
  kErrNoAddress = 3,  // nothing to connect to
  kErrSocket = 4,     // connect, send, receive, remote close, missing keep-alive answer
  kErrHttp = 5,       // a short link answered with a status other than 2xx (code = status)
  kErrDecode = 6,     // the long link received data it cannot unpack
  kErrCodec = 7,      // the library could not build a request or take its answer
  kErrLocal = 9,      // the kit ended the task itself (codes below)
};

// Error codes of the long link.
inline constexpr int kCodeNoAddress = -10606;
inline constexpr int kCodeConnectFailed = -10087;
inline constexpr int kCodeRemoteClosed = -10090;
inline constexpr int kCodeNoopTimeout = -10091;
inline constexpr int kCodeUnpackError = -10504;
inline constexpr int kCodeOtherAddressWon = 10060;
// Error codes of tasks the kit ends itself (type kErrLocal).
inline constexpr int kCodeTaskTimeout = -20001;
inline constexpr int kCodeLinkUnavailable = -20002;  // status-sensitive task, link not connected
inline constexpr int kCodeBadTask = -20003;          // no command id, no cgi, unknown channel
inline constexpr int kCodeStopped = -20004;          // the kit was reset or destroyed
// Error code of type kErrHttp: a short link's answer over the HTTP layer's bound.
inline constexpr int kCodeBodyTooLarge = -20013;
// Error codes of type kErrCodec.
inline constexpr int kCodeRequestRefused = -20011;   // Req2Buf refused the task
inline constexpr int kCodeResponseRefused = -20012;  // Buf2Resp refused the answer

// Disconnect codes the kit passes to its long link.
inline constexpr int kDisconnectDestroyed = 10000;

// Channels of a task.
inline constexpr int kChannelShort = 1;
inline constexpr int kChannelLong = 2;

struct Task {
  uint32_t taskid = 0;
  uint32_t cmdid = 0;             // long link: module << 16 | command
  int channel_select = kChannelLong;
  std::string cgi;                // short link: the request path
  std::vector<std::string> shortlink_host_list;  // empty: the default short-link host
  bool send_only = false;         // long link: ends once its packet is sent
  bool network_status_sensitive = false;  // long link: fails at once when not connected
  void* user_context = nullptr;   // carried, never read by the kit
};

// Long-link status (TLongLinkStatus).
enum LongLinkStatus : int {
  kLinkIdle = 0,
  kLinkConnecting = 1,
  kLinkConnected = 2,
  kLinkDisconnected = 3,
  kLinkConnectFailed = 4,
};

// Long-link status reported to the library (ReportConnectStatus).
enum ReportedStatus : int {
  kReportConnectFailed = 2,
  kReportConnecting = 3,
  kReportConnected = 4,
};

// Where a received packet came from: the long-link connection (a number no
// other connection of the process had) and whether that connection had its
// identify answer when the packet arrived.
struct PacketOrigin {
  uint64_t connection = 0;
  bool identified = false;
};

// Identify modes of GetLonglinkIdentifyCheckBuffer.
enum IdentifyMode : int { kIdentifyNow = 0, kIdentifyLater = 1, kIdentifyNever = 2 };

// What the library answers. Each callback says on which threads it runs:
// "queue" is the core's message-queue thread, "link" the long link's
// connection thread. None runs under a lock of the kit.
class NetCallback {
 public:
  // Appends the body of the task to out; false refuses the task. Queue; or
  // the thread calling NetCore::StartTask, for a long-link task started
  // while the link is up and no earlier task waits for the queue.
  virtual bool Req2Buf(uint32_t taskid, void* user_context, std::string& out, int channel) = 0;
  // Takes the answer of the task: 0 accepted, anything else refuses it.
  // Queue; or link, for a long-link answer when nothing the link reported
  // before it still waits on the queue (so the link's reports keep their
  // order).
  virtual int Buf2Resp(uint32_t taskid, void* user_context, const std::string& in, int channel) = 0;
  // Every started task ends here exactly once. Queue; link, right after its
  // Buf2Resp there; the thread calling NetCore::Stop, for the tasks still
  // open then; the thread calling NetCore::StartTask, for a task refused
  // there while the core stops.
  virtual void OnTaskEnd(uint32_t taskid, void* user_context, int error_type, int error_code) = 0;
  // A server push received on the long link. Queue.
  virtual void OnPush(uint32_t cmdid, const std::string& body, const PacketOrigin& origin) = 0;
  // Queue.
  virtual void ReportConnectStatus(int status, int longlink_status) = 0;
  // Fills the identify body and its command id; an IdentifyMode. Link.
  virtual int GetLonglinkIdentifyCheckBuffer(std::string& buffer, uint32_t& cmdid) = 0;
  // The identify answer of the connection; true: the link counts as
  // identified. Link.
  virtual bool OnLonglinkIdentifyResponse(const std::string& body, uint64_t connection) = 0;

 protected:
  ~NetCallback() = default;
};

// Every timing of the kit, in milliseconds, and the connect limits.
struct Timings {
  int noop_interval_ms = 270000;      // a probe after this long without a write
  int noop_timeout_ms = 5000;         // the probe's answer is due within this
  int noop_late_timeout_ms = 2000;    // ... or this, when the interval ran late
  int noop_late_after_ms = 900000;    // the interval ran late when it took this long
  int select_timeout_ms = 600000;     // longest wait of one pass of the link loop
  int connect_timeout_ms = 10000;     // one address attempt
  int connect_interval_ms = 4000;     // the next address starts after this
  int connect_error_interval_ms = 4000;  // ... or this long after the previous one failed
  int connect_max_parallel = 3;       // attempts pending at once
  int reconnect_after_drop_ms = 1000; // a link that was up and closed is made again after this
  int reconnect_after_fail_ms = 5000; // a failed connect is tried again after this
  int task_timeout_ms = 60000;        // a task without an end by then fails
};

}  // namespace netkit
