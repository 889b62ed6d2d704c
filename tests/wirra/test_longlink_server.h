// A long-link gate server on 127.0.0.1 for the tests, written from the byte
// layouts with OpenSSL for its crypto: it shares no code with the client.
//
// Packets: 16-byte big-endian header (10 01 flags 01, module, command,
// sequence, body length) and body. The server answers the identify (module 0,
// command 8: RSA-OAEP-SHA1 of the string list [userid, token] under its key)
// with [result, server_seq, server_time], keep-alive probes (command 10) with
// an empty packet of the same sequence, and the host's commands (bodies under
// the session key, AES-128-CBC) as scripted; it pushes on demand.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "openssl_ref.h"
#include "script_and_log.h"
#include "support/wait_until.h"

namespace wirra_test {

inline uint32_t CmdId(uint16_t module, uint16_t cmd) { return (uint32_t{module} << 16) | cmd; }

struct LongLinkScript {
  std::string userid = "4242";
  std::string token = "sess-token-7f3a";
  // Answer to an identify that carries the expected pair; any other gets
  // "refuse".
  std::string identify_result = "ok";
  std::string server_seq = "1";
  std::string server_time = "2024-05-06 07:08:09";
  bool answer_identify = true;
  bool answer_noop = true;
  // Sent on a connection before its first identify answer (raw packets).
  std::vector<std::string> before_identify_answer;
  // Replies (plain text, enciphered with the session key) per command id;
  // a command without one gets no answer.
  std::map<uint32_t, std::string> replies;
  // Commands whose arrival makes the server close the connection.
  std::set<uint32_t> drop_on;
  // The session key and IV (raw bytes) to decipher and encipher bodies.
  std::function<std::pair<std::string, std::string>()> session_key;
};

struct LongLinkPacket {
  int connection = 0;  // 1 for the first accepted connection
  uint8_t flags = 0;
  uint16_t module = 0;
  uint16_t cmd = 0;
  uint32_t seq = 0;
  uint32_t body_length = 0;
  std::string body;      // as received
  std::string plain;     // deciphered (identify: the string list in the clear)
  bool deciphered = false;
};

// Builds one packet from the byte layout.
std::string BuildLongLinkPacket(uint16_t module, uint16_t cmd, uint32_t seq, uint8_t flags,
                                const std::string& body);

class TestLongLinkServer : public ScriptAndLog<LongLinkScript, LongLinkPacket> {
 public:
  // Listens on bind_ip:port (port 0: one the system picks).
  explicit TestLongLinkServer(const RefRsaKey& identify_key, const char* bind_ip = "127.0.0.1",
                              uint16_t port = 0);
  ~TestLongLinkServer();

  uint16_t port() const { return port_; }
  std::vector<LongLinkPacket> Packets() { return Log(); }
  // Waits until pred holds on the packets seen (false after timeout_ms).
  bool WaitFor(const std::function<bool(const std::vector<LongLinkPacket>&)>& pred,
               int timeout_ms = static_cast<int>(test_support::kWaitBound.count()));
  // Connections accepted, and those the client closed (ended or reset).
  int accepted();
  int closed_by_client();
  bool WaitClosedByClient(int count,
                          int timeout_ms = static_cast<int>(test_support::kWaitBound.count()));
  // Identify answers sent.
  int identify_answers();

  // On the newest open connection: a push with flags 0x01, body enciphered
  // with the session key.
  bool Push(uint16_t module, uint16_t cmd, const std::string& plain);
  // Any bytes on the newest open connection.
  bool SendRaw(const std::string& bytes);
  // The disconnect push (module 0, command 255) with the reason and message.
  bool PushDisconnect(const std::string& reason, const std::string& message);
  // Closes every open connection.
  void DropAll();

 private:
  struct Conn {
    int fd;
    int number;
    std::string in;
    int identify_answers = 0;
  };
  void Loop();
  // False when the connection is to be closed.
  bool Handle(Conn& conn);
  void SendLocked(int fd, const std::string& bytes);
  void Record(LongLinkPacket packet);

  const RefRsaKey& key_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  // Under mutex_:
  std::condition_variable changed_;
  std::vector<Conn> conns_;
  int accepted_ = 0;
  int closed_by_client_ = 0;
  int identify_answers_ = 0;
};

}  // namespace wirra_test
