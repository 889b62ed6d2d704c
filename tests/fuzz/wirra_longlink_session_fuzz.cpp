// What the long link brings to a session that is logged in: the identify
// answer (result, server sequence, server time), task answers and the
// server's pushes, the disconnect push among them, handed to the library's
// answers to the network kit as the kit hands them (the identify answer,
// Buf2Resp, OnPush). The session logs in against the test login server on
// 127.0.0.1, and again after a disconnect. Input: an op byte, then the
// received stream of long-link packets; op bit 0: the bodies of pushes and
// answers are enciphered under the session key before they are handed over.
// An "ok" identify answer reports the login once a session and sets the
// server time, any other answer neither; a push or task answer reaches the
// host once, with its body deciphered under the session key exactly as
// OpenSSL deciphers it (empty when it is not), answers of the library's own
// group never; the disconnect push ends the session and reports the logout
// once.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logging.h"
#include "common/time_utils.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/wirra_quiet_host.h"
#include "wirra/comm/mars_impl/longlink_packer.h"
#include "wirra/comm/mars_impl/stn_callback.h"
#include "wirra/comm/wrapper/network_service.h"
#include "wirra/conn/wirra.h"
#include "wirra/conn/wirra_manager.h"
#include "wirra/login/client_login.h"
#include "wirra/openssl_ref.h"
#include "wirra/test_login_server.h"

namespace {

constexpr uint32_t kIdentifySeq = 0xFFFFFFFE;
constexpr int64_t kUserId = 4242;
constexpr char kUserData[] = "user-data";
constexpr int32_t kUserInt = 77;

// The host: what each event brought, from any thread.
class Host final : public wirra_fuzz::QuietHost {
 public:
  struct Event {
    int taskid = 0;
    uint16_t module = 0, cmd = 0;
    std::string data;
  };
  struct Seen {
    std::vector<Event> pushes, responses;
    std::vector<int64_t> logins;
    std::vector<LogoutReason> logouts;
  };

  Seen Take() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(seen_, Seen());
  }

  void OnServerPush(uint16_t module, uint16_t cmd, const char* data, int len) override {
    FUZZ_CHECK(len >= 0 && (len == 0 || data != nullptr));
    std::lock_guard<std::mutex> hold(lock_);
    seen_.pushes.push_back({0, module, cmd, std::string(data == nullptr ? "" : data, size_t(len))});
  }
  void OnTaskResponse(int taskid, uint16_t module, uint16_t cmd, const char* data, int len,
                      const char* user_data, int user_int) override {
    FUZZ_CHECK(len >= 0 && (len == 0 || data != nullptr));
    FUZZ_CHECK(std::string(user_data) == kUserData && user_int == kUserInt);
    std::lock_guard<std::mutex> hold(lock_);
    seen_.responses.push_back({taskid, module, cmd, std::string(data == nullptr ? "" : data, size_t(len))});
  }
  void OnLoginResult(LoginResult result, int64_t userid) override {
    std::lock_guard<std::mutex> hold(lock_);
    seen_.logins.push_back(result == LoginResult_Ok ? userid : -1);
  }
  void OnLogOut(LogoutReason reason) override {
    std::lock_guard<std::mutex> hold(lock_);
    seen_.logouts.push_back(reason);
  }

 private:
  std::mutex lock_;
  Seen seen_;
};

struct World {
  Host host;
  wirra_test::TestLoginServer login_server;
  wirra::StnCallBack kit_callback;
  bool reported = false;  // the session's login was reported
};

World& TheWorld() {
  static auto* world = new World();  // lives for the process
  return *world;
}

bool LoggedIn() { return wirra::WirraManager::Instance().login_status() == wirra::kLoginStatusLoggedIn; }

// A session, logged in anew when the last one ended.
void LogIn() {
  World& world = TheWorld();
  if (LoggedIn()) return;
  wirra::WirraManager& manager = wirra::WirraManager::Instance();
  manager.Login("alice", "token", 0, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Logged in, and the session's fields taken over, as before the kit starts.
  while (!LoggedIn() || manager.userid() != kUserId) {
    FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  world.reported = false;
  world.host.Take();
}

// The string list's texts; false when the bytes are none.
bool Texts(const std::string& body, std::vector<std::string>* texts) {
  return wirra_test::ParseStringList(body, texts);
}

std::string Deciphered(const std::string& body) {
  World& world = TheWorld();
  if (body.empty()) return {};
  bool ok = false;
  const std::string plain =
      wirra_test::RefAesCbcDecrypt(world.login_server.session_key(), world.login_server.session_iv(), body, &ok);
  return ok ? plain : std::string();
}

int64_t ServerOffset() { return wirra::WirraManager::Instance().ServerTimeNow() - std::time(nullptr); }

void Identify(const std::string& body, uint64_t connection) {
  World& world = TheWorld();
  const bool session = LoggedIn();
  const int64_t before = ServerOffset();
  FUZZ_CHECK(world.kit_callback.OnLonglinkIdentifyResponse(body, connection));
  const Host::Seen seen = world.host.Take();
  std::vector<std::string> texts;
  const bool parsed = Texts(body, &texts) && !texts.empty();
  if (session && parsed && texts[0] == "ok") {
    FUZZ_CHECK(seen.logins.size() == (world.reported ? 0u : 1u));
    for (int64_t id : seen.logins) FUZZ_CHECK(id == kUserId);
    world.reported = true;
    if (texts.size() > 2 && texts[2].size() < 40) {
      const int64_t expected = common::ParseDateTimeText(texts[2].c_str()) - std::time(nullptr);
      FUZZ_CHECK(std::abs(ServerOffset() - expected) <= 2);
    }
    return;
  }
  // Known to be another answer: no first text the reader could see as "ok"
  // otherwise (cut, or at a zero byte).
  if (parsed && texts[0].size() <= 39 && texts[0].find('\0') == std::string::npos) {
    FUZZ_CHECK(seen.logins.empty());
    FUZZ_CHECK(std::abs(ServerOffset() - before) <= 1);
  }
  FUZZ_CHECK(seen.logins.size() <= (world.reported ? 0u : 1u));
  if (!seen.logins.empty()) world.reported = true;
}

// The body as the server would send it: under the session key when asked.
std::string Sent(const std::string& body, bool encipher) {
  if (!encipher || body.empty()) return body;
  World& world = TheWorld();
  return wirra_test::RefAesCbcEncrypt(world.login_server.session_key(), world.login_server.session_iv(), body);
}

void Push(uint32_t cmdid, const std::string& body, uint64_t connection) {
  World& world = TheWorld();
  const auto module = static_cast<uint16_t>(cmdid >> 16);
  const auto cmd = static_cast<uint16_t>(cmdid & 0xFFFF);
  const bool session = LoggedIn();
  world.kit_callback.OnPush(cmdid, body, netkit::PacketOrigin{connection, true});
  const Host::Seen seen = world.host.Take();
  if (module == wirra::kWirraCmdGroupBase) {
    FUZZ_CHECK(seen.pushes.empty());
    if (cmd == wirra::kWirraCmdDisconnect) {
      FUZZ_CHECK(seen.logouts.size() == 1);
      FUZZ_CHECK(!LoggedIn());
      FUZZ_CHECK(wirra::WirraManager::Instance().userid() == 0);
      FUZZ_CHECK(wirra::WirraManager::Instance().session_token().empty());
    } else {
      FUZZ_CHECK(seen.logouts.empty());
    }
    return;
  }
  FUZZ_CHECK(seen.logouts.empty());
  FUZZ_CHECK(seen.pushes.size() == 1);
  FUZZ_CHECK(seen.pushes[0].module == module && seen.pushes[0].cmd == cmd);
  FUZZ_CHECK(seen.pushes[0].data == (session ? Deciphered(body) : std::string()));
}

// A task of the host and its answer; the kit ends the task after it.
void Answer(uint32_t cmdid, const std::string& body) {
  World& world = TheWorld();
  const auto module = static_cast<uint16_t>(cmdid >> 16);
  const auto cmd = static_cast<uint16_t>(cmdid & 0xFFFF);
  const uint32_t taskid = wirra::WirraManager::Instance().SendTask(module, cmd, "q", 1, kUserData, kUserInt);
  if (taskid == 0) {
    FUZZ_CHECK(!LoggedIn());
    return;
  }
  const bool session = LoggedIn();
  const int taken = world.kit_callback.Buf2Resp(taskid, nullptr, body, netkit::kChannelLong);
  world.kit_callback.OnTaskEnd(taskid, nullptr, 0, 0);
  const Host::Seen seen = world.host.Take();
  if (taken != 0 || module == wirra::kWirraCmdGroupBase) {
    FUZZ_CHECK(seen.responses.empty());
    return;
  }
  FUZZ_CHECK(seen.responses.size() == 1);
  const Host::Event& got = seen.responses[0];
  FUZZ_CHECK(got.taskid == int(taskid) && got.module == module && got.cmd == cmd);
  FUZZ_CHECK(got.data == (session ? Deciphered(body) : std::string()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateHome();
  common::SetLogLevel(common::kLogFatal);
  World& world = TheWorld();
  wirra::WirraManager& manager = wirra::WirraManager::Instance();
  manager.Init("", "", &world.host, "3.1.0", "machine", "teacher");
  manager.SetLoginWait({5, 30000});
  // The host's tasks find no link: the kit ends them soon.
  netkit::Timings timings;
  timings.task_timeout_ms = 1000;
  wirra::NetworkService::Instance().SetTimings(timings);
  manager.OnDownloadWebConfig("[login_server]\r\nip=127.0.0.1\r\nport=" +
                                  std::to_string(world.login_server.port()) + "\r\n",
                              wirra::WirraManager::WebConfigKind::kWebConfig);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const bool encipher = (in.Byte() & 1) != 0;
  const std::string_view stream = in.Rest();
  LogIn();
  size_t consumed = 0;
  for (uint64_t connection = 1; consumed < stream.size(); ++connection) {
    uint32_t cmdid = 0, seq = 0;
    size_t length = 0;
    std::string body, extension;
    const int ret = wirra::UnpackLongLinkPacket(reinterpret_cast<const uint8_t*>(stream.data()) + consumed,
                                                stream.size() - consumed, cmdid, seq, length, body, extension,
                                                nullptr);
    if (ret != 0) break;
    consumed += length;
    if (wirra::IsIdentifyResponse(kIdentifySeq, cmdid, seq, body, extension)) {
      Identify(body, connection);
    } else if (wirra::IsLongLinkPush(cmdid, seq, body, extension)) {
      Push(cmdid, Sent(body, encipher), connection);
    } else {
      Answer(cmdid, Sent(body, encipher));
    }
  }
  return 0;
}
