// A session's login over real sockets: a login server and a gate on
// 127.0.0.1 (two UDP ports of this process) answer every datagram of the
// login, in the order they come, with the input's datagrams: the probe of
// the login server, the requests of the two login steps, the probe of the
// gate and the gate commands. Once the input's datagrams run out, each is
// answered with one zero byte.
//
// Input: an op byte, then answers, each a control byte, two bytes of length
// (big-endian) and the bytes (an empty one is sent as one zero byte). Op
// bits 0-1: the pass-protect callback (0 none, 1 answers 7, 8 and 9, 2
// declines). Control bit 1: the bytes are a result byte and the payload of
// an answer the server builds to fit the request; bit 0: the server
// enciphers bytes 16 up to the trailer under the client key the first step
// carried, and sets flag bit 0.
//
// The login's requests and its result follow the answers as the datagram
// layout reads them (header, parameters, string list; a flagged datagram
// deciphered under the client key): each step sends its tries in order
// until an answer fits (decodes, its command, the session and user the
// first step gave), carries what the steps before gave it, and the result
// is the one the fitting answers call for: the login succeeds only when
// every step had a fitting answer that says so, and its record then holds
// the user and session key those answers gave.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/core/timings.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "support/tcp_peers.h"
#include "talvo/udp_gate_server.h"

namespace {

constexpr auto kBound = std::chrono::seconds(60);
constexpr char kLoginId[] = "fuzzer";
constexpr char kCredential[] = "pw-fuzzer";
constexpr int32_t kLoginMode = 2;
constexpr size_t kBufferSize = 1400;  // the client's datagram buffer
// The user and session of a built answer to the first step.
constexpr int64_t kBuiltUser = 4242;
constexpr uint32_t kBuiltSession = 77;

uint64_t Big(const std::string& s, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | uint8_t(s[at + size_t(i)]);
  return value;
}

// One datagram the servers answered.
struct Exchange {
  bool on_gate = false;
  bool probe = false;
  talvo_test::Packet request;
  std::vector<std::string> strings;
  std::string answer;  // as sent
};

// The login server and the gate: they answer probes and the login's own
// requests (sequences 1 and 2 at the login server, 3 at the gate) with the
// script; anything else (a logged-in session's commands) goes unanswered.
class Servers {
 public:
  Servers() {
    login_ = zv_test::BindOn127(SOCK_DGRAM, &login_port_);
    gate_ = zv_test::BindOn127(SOCK_DGRAM, &gate_port_);
    FUZZ_CHECK(login_ >= 0 && gate_ >= 0);
    thread_ = std::thread([this] { Run(); });
  }
  uint16_t login_port() const { return login_port_; }
  uint16_t gate_port() const { return gate_port_; }

  struct Answer {
    bool encipher = false;
    bool build = false;
    std::string bytes;
  };
  void Begin(std::vector<Answer> script) {
    std::lock_guard<std::mutex> hold(lock_);
    script_ = std::move(script);
    next_ = 0;
    key_.clear();
    exchanges_.clear();
  }
  std::vector<Exchange> Exchanges() {
    std::lock_guard<std::mutex> hold(lock_);
    return exchanges_;
  }
  std::string key() {
    std::lock_guard<std::mutex> hold(lock_);
    return key_;
  }

 private:
  void Run() {
    char buffer[2048];
    for (;;) {
      pollfd fds[2] = {{login_, POLLIN, 0}, {gate_, POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(fds[i].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                     &from_len);
        if (n < 0) continue;
        std::string answer;
        if (!Take(i == 1, std::string(buffer, size_t(n)), &answer)) continue;
        // libFuzzer's timer signal may interrupt the send.
        while (::sendto(fds[i].fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                        from_len) < 0 &&
               errno == EINTR) {
        }
      }
    }
  }

  // The answer to the datagram; false when it goes unanswered.
  bool Take(bool on_gate, const std::string& datagram, std::string* answer) {
    std::lock_guard<std::mutex> hold(lock_);
    Exchange exchange;
    exchange.on_gate = on_gate;
    if (!talvo_test::ParsePacket(datagram, key_, &exchange.request)) return false;
    const talvo_test::Packet& r = exchange.request;
    exchange.probe = datagram.size() == 33 && r.sequence == 0 && r.cmd == 0 && r.group == 0;
    const bool step = on_gate ? r.sequence == 3 : r.sequence == 1 || r.sequence == 2;
    if (!exchange.probe && !step) return false;
    talvo_test::ParseStringList(r.payload, &exchange.strings);
    if (!on_gate && r.sequence == 1 && r.cmd == 3 && exchange.strings.size() >= 2) key_ = exchange.strings[1];
    Answer next = next_ < script_.size() ? script_[next_++] : Answer{};
    if (next.build) {
      // An answer that fits the request: its sequence and command, the
      // user and session of the request (of the first step: 4242 and 77).
      talvo_test::Packet built;
      built.attempt = r.attempt;
      built.sequence = r.sequence;
      built.cmd = r.cmd;
      built.userid = r.sequence == 1 ? kBuiltUser : r.userid;
      built.sessionid = r.sequence == 1 ? kBuiltSession : r.sessionid;
      built.result = next.bytes.empty() ? 0 : uint8_t(next.bytes[0]);
      built.payload = next.bytes.substr(next.bytes.empty() ? 0 : 1);
      next.bytes = talvo_test::BuildPacket(built, "");
    }
    if (next.bytes.empty()) next.bytes.assign(1, '\0');
    const size_t sealed = next.bytes.size() >= 33 ? next.bytes.size() - 17 : 1;
    if (next.encipher && key_.size() == 24 && sealed % 8 == 0) {
      next.bytes[2] = char(uint8_t(next.bytes[2]) | 1);
      next.bytes.replace(16, sealed, talvo_test::Des3Ecb(next.bytes.substr(16, sealed), key_, true));
    }
    exchange.answer = next.bytes;
    *answer = next.bytes;
    exchanges_.push_back(std::move(exchange));
    return true;
  }

  int login_ = -1, gate_ = -1;
  uint16_t login_port_ = 0, gate_port_ = 0;
  std::mutex lock_;
  std::vector<Answer> script_;
  size_t next_ = 0;
  std::string key_;
  std::vector<Exchange> exchanges_;
  std::thread thread_;
};

// A server datagram as the client reads it (at most its buffer's bytes):
// 0x88 ... 0x06, a whole number of 8-byte blocks from byte 16 to the
// trailer, deciphered under the key when flag bit 0 is set.
struct Answer {
  int64_t userid = 0;
  uint32_t sessionid = 0;
  uint8_t cmd = 0;
  uint8_t result = 0;
  std::string payload;  // bytes 32 to the end
};

std::optional<Answer> Decode(const std::string& sent, const std::string& key) {
  std::string d = sent.substr(0, kBufferSize);
  if (d.size() < 33 || (d.size() - 17) % 8 != 0) return std::nullopt;
  if (uint8_t(d[0]) != 0x88 || d.back() != '\x06') return std::nullopt;
  if ((uint8_t(d[2]) & 1) != 0 && key.size() != 24) return std::nullopt;
  if ((uint8_t(d[2]) & 1) != 0) d.replace(16, d.size() - 17, talvo_test::Des3Ecb(d.substr(16, d.size() - 17), key, false));
  Answer a;
  a.userid = int64_t(Big(d, 8, 8));
  a.sessionid = uint32_t(Big(d, 24, 4));
  a.cmd = uint8_t(d[29]);
  a.result = uint8_t(d[30]);
  a.payload = d.substr(32);
  return a;
}

// The texts of a string list read into fields of `size` bytes: a text that
// runs past the end or does not fit is missing (nullopt), and reading stops
// there; a zero byte ends a text early.
std::vector<std::optional<std::string>> Texts(const std::string& payload, size_t size, size_t count) {
  std::vector<std::optional<std::string>> texts;
  size_t at = 0;
  while (texts.size() < count) {
    if (payload.size() - at < 2) break;
    const size_t length = size_t(Big(payload, at, 2));
    if (length > size - 1 || payload.size() - at - 2 < length) break;
    const std::string text = payload.substr(at + 2, length);
    texts.push_back(text.substr(0, text.find('\0')));
    at += 2 + length;
  }
  texts.resize(count);
  return texts;
}

int32_t Answers789(int64_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t* a1, int32_t* a2,
                   int32_t* a3) {
  *a1 = 7;
  *a2 = 8;
  *a3 = 9;
  return 1;
}
int32_t Declines(int64_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*) {
  return 0;
}

// The first login result of the session.
struct Result {
  bool seen = false;
  int32_t result = 0;
  std::string msg;
  NConnLoginInfo info{};
};
std::mutex g_result_lock;
std::condition_variable g_result_seen;
Result g_result;

int32_t OnEvent(int32_t, int64_t, int32_t event, int32_t result, int64_t, const char* msg, const void* data,
                int32_t count, int32_t length) {
  if (event != NConnEvent_OnLoginResult) return 0;
  std::lock_guard<std::mutex> hold(g_result_lock);
  if (g_result.seen) return 0;
  g_result.seen = true;
  g_result.result = result;
  g_result.msg = msg != nullptr ? msg : "";
  if (count == 1 && length == int32_t(sizeof(NConnLoginInfo)) && data != nullptr)
    std::memcpy(&g_result.info, data, sizeof g_result.info);
  g_result_seen.notify_all();
  return 0;
}

struct World {
  Servers servers;
  talvo::CUdpSvrConnManager* manager = nullptr;
};

World& TheWorld() {
  static auto* world = new World();  // lives for the process
  return *world;
}

// What the login should come to, step by step over the exchanges.
class Expected {
 public:
  Expected(std::vector<Exchange> exchanges, const std::string& key, int protect)
      : exchanges_(std::move(exchanges)), key_(key), protect_(protect) {}

  // The login's result; its message and session key in *msg and *session_key.
  int32_t Run(std::string* msg, int64_t* userid, std::string* session_key) {
    FUZZ_CHECK(Probe(false));
    std::optional<Answer> step1 = Step(false, 1, 3, 3, [](const Answer& a) { return a.cmd == 3; },
                                       [](const Exchange& e, int) {
                                         FUZZ_CHECK(e.request.userid == 0 && e.request.sessionid == 0);
                                         FUZZ_CHECK(e.strings.size() == 3 && e.strings[0] == kLoginId &&
                                                    e.strings[1].size() == 24 && e.strings[2].empty());
                                       });
    if (!step1) return NCONN_CMDRESULT_LOGIN_TIMEOUT;
    if (step1->result != 1 && step1->result != 3) return NCONN_CMDRESULT_FAIL;
    const auto first = Texts(step1->payload, 100, 2);
    if (!first[0] || !first[1]) {
      *msg = !first[0] ? "LoginStep1: cannot pharse passprotect" : "LoginStep1: cannot pharse current_ver";
      return NCONN_CMDRESULT_DATA_ERROR;
    }
    std::string protect_answer;
    if (!first[0]->empty()) {
      if (protect_ == 0) return NCONN_LOGIN_REFUSED_PROTECT;
      if (protect_ == 2) return NCONN_CMDRESULT_LOGIN_CANCEL;
      protect_answer = "07,08,09";
    }
    const int64_t user = step1->userid;
    const uint32_t session = step1->sessionid;
    auto same = [user, session](uint8_t cmd) {
      return [user, session, cmd](const Answer& a) {
        return a.cmd == cmd && a.userid == user && a.sessionid == session;
      };
    };
    std::string machine;
    std::optional<Answer> step2 = Step(false, 2, 4, 3, same(4), [&](const Exchange& e, int) {
      FUZZ_CHECK(e.request.userid == user && e.request.sessionid == session);
      FUZZ_CHECK(e.strings.size() == 3 && e.strings[0] == kCredential && e.strings[1] == protect_answer);
      FUZZ_CHECK(!e.strings[2].empty() && e.strings[2].size() <= 199);
      machine = e.strings[2];
    });
    if (!step2) return NCONN_CMDRESULT_LOGIN_TIMEOUT;
    switch (step2->result) {
      case 1: break;
      case 2: return NCONN_LOGIN_REFUSED_PASSWORD;
      case 3: return NCONN_LOGIN_REFUSED_PROTECT;
      case 5: return NCONN_CMDRESULT_FAIL;
      default: return NCONN_CMDRESULT_DATA_ERROR;
    }
    const std::optional<std::string> key = Texts(step2->payload, 80, 1)[0];
    if (!key) {
      *msg = "LoginStep2: cannot pharse sessionkey ";
      return NCONN_CMDRESULT_DATA_ERROR;
    }
    FUZZ_CHECK(Probe(true));
    std::optional<Answer> gate = Step(true, 3, 11, 5, same(11), [&](const Exchange& e, int) {
      FUZZ_CHECK(e.request.userid == user && e.request.sessionid == session && e.request.target == kLoginMode);
      FUZZ_CHECK(e.strings.size() == 2 && e.strings[0] == *key && e.strings[1] == machine);
    });
    if (!gate) return NCONN_CMDRESULT_LOGIN_TIMEOUT;
    switch (gate->result) {
      case 1:
        *userid = user;
        *session_key = *key;
        return NCONN_CMDRESULT_SUCCESS;
      case 2: return NCONN_CMDRESULT_FAIL;
      case 3: {
        const std::optional<std::string> text = Texts(gate->payload, 300, 1)[0];
        *msg = text ? *text : "?";  // "?": not checked
        return NCONN_LOGIN_GATE_REFUSED_TEXT;
      }
      case 4: return NCONN_LOGIN_GATE_REFUSED_4;
      case 5: return NCONN_LOGIN_GATE_REFUSED_5;
      default: return NCONN_CMDRESULT_LOGIN_TIMEOUT;
    }
  }

  // Every exchange was one of the login's.
  bool AllTaken() const { return next_ == exchanges_.size(); }

 private:
  bool Probe(bool on_gate) {
    if (next_ >= exchanges_.size()) return false;
    const Exchange& e = exchanges_[next_++];
    return e.on_gate == on_gate && e.probe;
  }

  // A step's tries up to the first fitting answer; none when no try fits.
  template <typename Fits, typename Carries>
  std::optional<Answer> Step(bool on_gate, uint32_t sequence, uint8_t cmd, int tries, Fits fits,
                             Carries carries) {
    for (int attempt = 0; attempt < tries; ++attempt) {
      FUZZ_CHECK(next_ < exchanges_.size());
      const Exchange& e = exchanges_[next_++];
      FUZZ_CHECK(e.on_gate == on_gate && !e.probe);
      FUZZ_CHECK(e.request.sequence == sequence && e.request.cmd == cmd && e.request.group == 0);
      FUZZ_CHECK(e.request.attempt == attempt);
      carries(e, attempt);
      const std::optional<Answer> answer = Decode(e.answer, key_);
      if (answer && fits(*answer)) return answer;
    }
    return std::nullopt;
  }

  const std::vector<Exchange> exchanges_;
  const std::string key_;
  const int protect_;
  size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateHome();
  // Answers come at once: no step waits out its time, and the gate follows
  // the second step without a pause.
  setenv("TALVO_TIMINGS", "gate_pause=0,step_wait=30000", 1);
  talvo::LoadTimingsFromEnvironment();
  talvo::SetHostContext(5, false);
  talvo::SetEventProc(&OnEvent);
  World& world = TheWorld();
  world.manager = new talvo::CUdpSvrConnManager(std::vector<std::string>{}, std::string());
  const std::string config = "[app_servers]\r\nlogin_server=127.0.0.1:" +
                             std::to_string(world.servers.login_port()) + "\r\ngate_server=127.0.0.1:" +
                             std::to_string(world.servers.gate_port()) +
                             "\r\n[update]\r\npc_client_version=3.1.0\r\n";
  FUZZ_CHECK(world.manager->ParseWebUrls(config.c_str()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const int protect = in.Byte() % 3;
  std::vector<Servers::Answer> script;
  while (!in.empty()) {
    Servers::Answer answer;
    const uint8_t control = in.Byte();
    answer.encipher = (control & 1) != 0;
    answer.build = (control & 2) != 0;
    const size_t length = size_t(in.Byte()) << 8 | in.Byte();
    answer.bytes = std::string(in.Take(std::min<size_t>(length, 1500)));
    script.push_back(std::move(answer));
  }
  World& world = TheWorld();
  world.servers.Begin(std::move(script));
  {
    std::lock_guard<std::mutex> hold(g_result_lock);
    g_result = Result();
  }
  NConnPassProtectProc proc = protect == 1 ? &Answers789 : protect == 2 ? &Declines : nullptr;
  std::shared_ptr<talvo::CUdpSvrConn> conn = world.manager->CreateNewUdpConn(kLoginId, kCredential, kLoginMode, proc);
  FUZZ_CHECK(conn != nullptr);
  Result got;
  {
    std::unique_lock<std::mutex> hold(g_result_lock);
    FUZZ_CHECK(g_result_seen.wait_for(hold, kBound, [] { return g_result.seen; }));
    got = g_result;
  }
  world.manager->DestroyUdpConn(conn->Handle());
  conn->Join();

  Expected expected(world.servers.Exchanges(), world.servers.key(), protect);
  std::string msg, session_key;
  int64_t userid = 0;
  const int32_t result = expected.Run(&msg, &userid, &session_key);
  FUZZ_CHECK(expected.AllTaken());
  FUZZ_CHECK(got.result == result);
  if (msg != "?") FUZZ_CHECK(got.msg == msg);
  if (result == NCONN_CMDRESULT_SUCCESS) {
    FUZZ_CHECK(got.info.userid == userid && got.info.sessionkey == session_key);
    FUZZ_CHECK(std::string(got.info.loginid) == kLoginId);
    FUZZ_CHECK(conn->GetSessionKey() == session_key);
  }
  return 0;
}
