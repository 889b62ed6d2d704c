// What the long link receives after its frames are cut: the identify answer
// (result, server sequence, server time) and the server's pushes, handed to
// the connection manager as the network service hands them, and the
// deciphering of a push body with a session key. Input: an op byte, 16 key
// and 16 IV bytes, then the received stream. Without a session an identify
// answer changes nothing; a push reaches the host with its module and
// command and never with bytes that were not deciphered; the session cipher
// deciphers exactly as OpenSSL does and reads back what it enciphers.
#include <cstring>
#include <string>
#include <vector>

#include "common/logging.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/wirra_quiet_host.h"
#include "wirra/comm/mars_impl/longlink_packer.h"
#include "wirra/conn/wirra.h"
#include "wirra/conn/wirra_manager.h"
#include "wirra/openssl_ref.h"
#include "wirra/test_login_server.h"
#include "wirra/utils/aes_cipher_key.h"

namespace {

constexpr uint32_t kIdentifySeq = 0xFFFFFFFE;

// The host: keeps the pushes it was given.
class Host final : public wirra_fuzz::QuietHost {
 public:
  struct Push {
    uint16_t module, cmd;
    std::string data;
  };
  std::vector<Push> pushes;
  int login_results = 0;

  void OnServerPush(uint16_t module, uint16_t cmd, const char* data, int len) override {
    FUZZ_CHECK(len >= 0 && (len == 0 || data != nullptr));
    pushes.push_back({module, cmd, std::string(data == nullptr ? "" : data, static_cast<size_t>(len))});
  }
  void OnLoginResult(LoginResult, int64_t) override { ++login_results; }
};

Host& TheHost() {
  static auto* host = new Host();  // lives for the process
  return *host;
}

// This target never logs in: an answer, "ok" or not, reports no login and
// leaves the server time as it was.
void Identify(const std::string& body, uint64_t connection) {
  wirra::WirraManager& manager = wirra::WirraManager::Instance();
  const int64_t before = manager.ServerTimeNow();
  TheHost().login_results = 0;
  FUZZ_CHECK(manager.OnLonglinkIdentifyResponse(body.data(), body.size(), connection));
  const int64_t after = manager.ServerTimeNow();
  FUZZ_CHECK(after >= before && after <= before + 2);
  FUZZ_CHECK(TheHost().login_results == 0);
}

void Push(uint32_t cmdid, const std::string& body, uint64_t connection) {
  const auto module = static_cast<uint16_t>(cmdid >> 16);
  const auto cmd = static_cast<uint16_t>(cmdid & 0xFFFF);
  if (module == wirra::kWirraCmdGroupBase) {
    // The library's own pushes; a disconnect resets the whole manager, which
    // the link tests cover.
    if (cmd == wirra::kWirraCmdDisconnect) return;
    wirra::WirraManager::Instance().OnServerPush(module, cmd, body.data(), body.size(),
                                                 netkit::PacketOrigin{connection, false});
    return;
  }
  std::vector<Host::Push>& pushes = TheHost().pushes;
  pushes.clear();
  wirra::WirraManager::Instance().OnServerPush(module, cmd, body.data(), body.size(),
                                               netkit::PacketOrigin{connection, true});
  FUZZ_CHECK(pushes.size() == 1);
  FUZZ_CHECK(pushes.back().module == module && pushes.back().cmd == cmd);
  // No session: nothing deciphers, and the host gets no raw bytes.
  FUZZ_CHECK(pushes.back().data.empty());
}

void Decipher(const std::string& key, const std::string& iv, const std::string& body) {
  wirra::AesCipherKey session;
  std::memcpy(session.key, key.data(), 16);
  std::memcpy(session.iv, iv.data(), 16);
  session.key_length = 16;
  const auto plain = session.DecryptCbc(body);
  bool ref_ok = false;
  const std::string ref = wirra_test::RefAesCbcDecrypt(key, iv, body, &ref_ok);
  FUZZ_CHECK(plain.ok() == (ref_ok || body.empty()));
  FUZZ_CHECK(plain.value_or(std::string()) == (plain.ok() ? ref : std::string()));
  const auto cipher = session.EncryptCbc(body);
  FUZZ_CHECK(cipher.ok());
  FUZZ_CHECK(*cipher == (body.empty() ? std::string() : wirra_test::RefAesCbcEncrypt(key, iv, body)));
  const auto back = session.DecryptCbc(*cipher);
  FUZZ_CHECK(back.ok() && *back == body);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogLevel(common::kLogFatal);
  wirra::WirraManager::Instance().Init("", "", &TheHost(), "3.1.0", "machine", "teacher");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  in.Byte();
  std::string key(in.Take(16)), iv(in.Take(16));
  key.resize(16, '\0');
  iv.resize(16, '\0');
  const std::string_view stream = in.Rest();
  size_t consumed = 0;
  for (uint64_t connection = 1; consumed < stream.size(); ++connection) {
    uint32_t cmdid = 0, seq = 0;
    size_t length = 0;
    std::string body, extension;
    const int ret = wirra::UnpackLongLinkPacket(
        reinterpret_cast<const uint8_t*>(stream.data()) + consumed, stream.size() - consumed, cmdid,
        seq, length, body, extension, nullptr);
    if (ret != 0) break;
    consumed += length;
    if (wirra::IsIdentifyResponse(kIdentifySeq, cmdid, seq, body, extension)) {
      Identify(body, connection);
    } else if (wirra::IsLongLinkPush(cmdid, seq, body, extension)) {
      Push(cmdid, body, connection);
      Decipher(key, iv, body);
    }
  }
  return 0;
}
