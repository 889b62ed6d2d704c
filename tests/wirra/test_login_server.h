// A login and account server on 127.0.0.1 for the tests, written from the
// byte layouts of the protocol with OpenSSL for its crypto: it shares no code
// with the client.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "openssl_ref.h"
#include "script_and_log.h"
#include "tcp_peers.h"

namespace wirra_test {

// Socket and text helpers shared by the test servers.
bool ReadExact(int fd, void* out, size_t n);
void SendAll(int fd, const std::string& data);
// The next connection accepted on listen_fd (counted in connections), or -1
// once stop is set.
int AcceptNext(int listen_fd, const std::atomic<bool>& stop, std::atomic<int>& connections);

// What the server answers; every field may be changed between logins.
struct LoginServerScript {
  std::string step1_result = "ok";
  std::string server_key_override;  // sent instead of the real key when set
  std::string step2_result = "ok";
  std::string need_verify = "0";
  std::string userid = "4242";
  std::string step3_result = "ok";
  std::string session_token = "sess-token-7f3a";
  // Replies of the account commands 10 to 14 (plain string lists).
  std::map<uint16_t, std::vector<std::string>> account_replies;
  // Faults: on receiving this command the server stays silent, or closes.
  int silent_at_command = 0;
  int close_at_command = 0;
  // Module 2: the reply's command is this one when not 0.
  uint16_t file_reply_command = 0;
  // Reply bodies sent as they stand (no string list, no cipher) in place of
  // the built reply of a command.
  std::map<uint16_t, std::string> raw_reply_bodies;
  // Called with each request's command before the server answers it.
  std::function<void(uint16_t)> on_request;
};

// One request as the server understood it.
struct ReceivedRequest {
  uint16_t module = 0;
  uint16_t command = 0;
  std::vector<std::string> fields;  // decrypted string list
  bool decrypted = true;
};

class TestLoginServer : public ScriptAndLog<LoginServerScript, ReceivedRequest> {
 public:
  TestLoginServer();
  ~TestLoginServer();

  uint16_t port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  const RefRsaKey& key() const { return key_; }

  std::vector<ReceivedRequest> Requests() { return Log(); }
  int connections() const { return connections_.load(); }
  // Session key and IV (raw bytes) the client sent in its last step 2.
  std::string session_key();
  std::string session_iv();

 private:
  void AcceptLoop();
  void Serve(int fd);
  bool HandlePacket(int fd, uint16_t module, uint16_t command, const std::string& body);

  RefRsaKey key_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  // Under mutex_:
  std::string session_key_, session_iv_;
  std::vector<int> client_fds_;
};

// Ports that never answer or refuse, shared with the other connect tests.
using zv_test::RefusedPort;
using zv_test::SilentPort;

// Hand-built protocol pieces, shared by the test servers.
std::string BuildHeader(uint16_t module, uint16_t command, uint32_t body_length);
std::string BuildStringList(const std::vector<std::string>& fields);
// Parses a string list; false when a field runs past the end.
bool ParseStringList(const std::string& body, std::vector<std::string>* fields);

}  // namespace wirra_test
