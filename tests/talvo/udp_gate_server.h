// UdpGateServer: a login server and a gate server for talvo's sessions on
// 127.0.0.1 (two UDP ports the system picks), written from the packet
// layout with OpenSSL's triple DES; it shares no code with the library.
//
// Use:
//   UdpGateServer server;
//   server.AddUser({.loginid = "alice", .userid = 1001});
//   web configuration: login_server = server.LoginAddress(),
//                      gate_server = server.GateAddress()
//   server.On(0, 28, [](const Request& r, Responder& out) { out.Reply(1); });
//   server.Push(1001, {.cmd = 179, .strings = {"hello"}});
//   server.WaitForRequest([](const Request& r) { return r.cmd == 13; });
//
// Built in: the probes (the gate's answer holds the server time), the two
// login steps and the gate command as each user's script says, heartbeat
// (answered with the user's last push number), push re-queries (the stored
// push again, or "push lost"), logout, and the relay of peer messages (158
// to the receiver as push 159 with the same target, additional byte and
// payload, 156 to the sender as push 157). Any other command is answered with result 1, its
// target and additional byte, unless a handler is set. Handlers run on the
// server's thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_until.h"

namespace talvo_test {

// Triple DES (three keys, EDE, ECB, no padding) with OpenSSL; the length is
// a multiple of 8.
std::string Des3Ecb(const std::string& data, const std::string& key24, bool encrypt);
// The texts as a string list: 16-bit big-endian length and the bytes.
std::string StringList(const std::vector<std::string>& texts);
// Parses a string list; false when a text runs past the end.
bool ParseStringList(const std::string& data, std::vector<std::string>* texts);

// The 88-byte peer-message header, big-endian.
struct PeerHeader {
  int64_t sender = 0;
  int64_t target = 0;
  uint32_t p2p_taskid = 0;
  uint16_t querytype = 0;
  uint16_t defaultface = 0;
  uint32_t sendtime = 0;
  uint32_t peer_os = 0;
  std::string name;
  std::string face;
};
std::string EncodePeerHeader(const PeerHeader& header);
bool DecodePeerHeader(const std::string& data, PeerHeader* header);

// The fields of one datagram.
struct Packet {
  uint8_t symbol = 0x88;
  uint8_t flags = 0;
  uint8_t attempt = 0;
  uint32_t sequence = 0;
  int64_t userid = 0;
  int64_t target = 0;
  uint32_t sessionid = 0;
  uint8_t group = 0;
  uint8_t cmd = 0;
  uint8_t result = 0;
  uint8_t additional = 0;
  std::string payload;
};

// Builds a server datagram; with a key, bytes 16 up to the trailer are
// enciphered and flag bit 0 is set.
std::string BuildPacket(const Packet& packet, const std::string& key);
// Reads a client datagram (symbol 0x99); deciphers with the key when the
// flag is set and the sequence is neither 0 nor 1. The payload is cut at the
// length the padding nibble gives.
bool ParsePacket(const std::string& datagram, const std::string& key, Packet* packet);

struct UserScript {
  std::string loginid;
  int64_t userid = 0;
  std::string credential = "secret-pw";
  uint32_t sessionid = 0;  // 0: made from the userid
  uint8_t step1_result = 1;
  std::string challenge;   // "" for none
  std::string version = "3.1.0";
  bool step1_short = false;  // answer step 1 without its texts
  uint8_t step2_result = 1;
  std::string session_key = "sk-session-key-1";
  uint8_t gate_result = 1;
  std::string gate_text;   // the text of gate result 3
  std::vector<std::string> login_strings;  // the gate's 23 texts ("" filled up)
  std::string server_time = "2026-03-04 05:06:07";
  // Faults: these steps get no answer.
  bool silent_step1 = false;
  bool silent_step2 = false;
  bool silent_gate = false;
  // Fault: the first try of each step is answered by a datagram that does
  // not fit (step 1: bytes that do not decode; step 2: another session id;
  // the gate command: another command); the later tries as usual.
  bool misfit_first_tries = false;
};

struct Request {
  bool on_gate = false;
  Packet packet;
  std::vector<std::string> strings;  // the payload as a string list (when it is one)
  std::optional<PeerHeader> peer;    // command 158: the header before the strings
  std::chrono::steady_clock::time_point when;
};

// A packet's first send. The library sends a packet again, under the same
// sequence with the next attempt number, when the gate's answer is later than
// its resend time (a few milliseconds on loopback): a count of what the
// library sent counts first sends only. (Attempt 0: sent once, unanswered.)
inline bool FirstSend(const Request& r) { return r.packet.attempt <= 1; }

struct PushSpec {
  uint8_t group = 0;
  uint8_t cmd = 0;
  int64_t target = 0;
  uint8_t additional = 0;
  uint8_t result = 0;
  std::vector<std::string> strings;
  std::string raw;  // payload used as it stands when set
  int64_t header_userid = -1;  // the packet's userid (-1: the user's)
};

class UdpGateServer;

// Answers one request.
class Responder {
 public:
  Responder(UdpGateServer& server, const Request& request) : m_server(server), m_request(request) {}
  // A reply to the request: same sequence, command, group, attempt.
  void Reply(uint8_t result, int64_t target, uint8_t additional, const std::string& payload);
  void Reply(uint8_t result) {
    Reply(result, m_request.packet.target, m_request.packet.additional, "");
  }
  void ReplyStrings(uint8_t result, int64_t target, const std::vector<std::string>& strings,
                    uint8_t additional = 0) {
    Reply(result, target, additional, StringList(strings));
  }
  // A reply with any fields (wrong sequence, command, userid ...).
  void ReplyPacket(const Packet& packet);
  const Request& request() const { return m_request; }

 private:
  UdpGateServer& m_server;
  const Request& m_request;
};

using Handler = std::function<void(const Request&, Responder&)>;

class UdpGateServer {
 public:
  UdpGateServer();
  ~UdpGateServer();
  UdpGateServer(const UdpGateServer&) = delete;
  UdpGateServer& operator=(const UdpGateServer&) = delete;

  std::string LoginAddress() const { return "127.0.0.1:" + std::to_string(m_login_port); }
  std::string GateAddress() const { return "127.0.0.1:" + std::to_string(m_gate_port); }

  void AddUser(const UserScript& user);
  void SetUser(const UserScript& user) { AddUser(user); }
  // Sets the handler of one command (nullptr: the built-in handling).
  void On(uint8_t group, uint8_t cmd, Handler handler);
  // The gate ignores every datagram of that user (a dropped session) until
  // the user's next login step 1.
  void DropSession(int64_t userid);
  // Re-queries of pushes are recorded but not answered.
  void SetAnswerRepush(bool answer) { m_answer_repush = answer; }
  // Peer messages to this user are answered but never relayed (offline).
  void SetOffline(int64_t userid, bool offline);

  // Numbered pushes: the next number of the user, a push under a number
  // (sent, or only stored for re-queries), and sequence-0 pushes.
  uint32_t NextPushSequence(int64_t userid);
  uint32_t Push(int64_t userid, const PushSpec& push);
  void PushAs(int64_t userid, uint32_t sequence, const PushSpec& push, bool send = true);
  void PushUnnumbered(int64_t userid, const PushSpec& push);

  std::vector<Request> Requests();
  // Waits until a request matches; false after the timeout, with a test
  // failure that lists the requests seen.
  bool WaitForRequest(const std::function<bool(const Request&)>& match,
                      std::chrono::milliseconds timeout = test_support::kWaitBound);
  size_t CountRequests(const std::function<bool(const Request&)>& match);
  // The client key and the gate address of a logged-in user.
  std::string ClientKey(int64_t userid);
  bool LoggedIn(int64_t userid);

 private:
  friend class Responder;
  struct UserState {
    UserScript script;
    std::string client_key;
    sockaddr_in gate_addr{};
    bool at_gate = false;
    bool dropped = false;
    bool offline = false;
    uint32_t last_push = 0;
    std::map<uint32_t, std::string> pushes;  // number -> datagram
  };

  void Run();
  void OnDatagram(int fd, bool on_gate, const std::string& datagram, const sockaddr_in& from);
  void OnLogin(int fd, const Packet& packet, const std::vector<std::string>& strings,
               const sockaddr_in& from, const std::string& datagram);
  void OnGate(Request request, const sockaddr_in& from);
  void BuiltIn(const Request& request, Responder& out);
  void SendTo(int fd, const sockaddr_in& to, const std::string& bytes);
  void SendToUser(int64_t userid, const std::string& bytes);
  UserState* FindUser(int64_t userid);
  UserState* FindLogin(const std::string& loginid);
  uint32_t SessionOf(const UserScript& user) const;
  std::string BuildPush(UserState& user, uint32_t sequence, const PushSpec& push);

  int m_login_fd = -1;
  int m_gate_fd = -1;
  int m_login_port = 0;
  int m_gate_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_answer_repush{true};
  std::thread m_thread;
  std::mutex m_lock;  // everything below
  std::condition_variable m_changed;
  std::map<int64_t, UserState> m_users;
  std::map<std::pair<uint8_t, uint8_t>, Handler> m_handlers;
  std::deque<Request> m_requests;  // stable references for the handlers
  // The request being answered (the gate address it came from).
  sockaddr_in m_reply_to{};
};

}  // namespace talvo_test
