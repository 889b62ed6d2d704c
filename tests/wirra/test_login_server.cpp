// The test login and account server.
#include "test_login_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "hex_text.h"

namespace wirra_test {

// Loops because recv may return fewer bytes than asked. Returns false on end of stream or error,
// with any bytes already read left in out.
bool ReadExact(int fd, void* out, size_t n) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL makes writing to a closed peer fail instead of raising SIGPIPE. Sending stops
    // quietly at the first failure.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int AcceptNext(int listen_fd, const std::atomic<bool>& stop, std::atomic<int>& connections) {
  // After the listening socket is shut down, accept4 keeps failing, so the loop runs until stop is
  // seen.
  while (!stop) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      ++connections;
      return fd;
    }
  }
  return -1;
}

std::string BuildHeader(uint16_t module, uint16_t command, uint32_t body_length) {
  // Module, command and length are big-endian and bytes 8 to 11 stay zero. Example: BuildHeader(0,
  // 1, 9) ends in 00 00 00 09.
  const unsigned char h[16] = {0x10,
                               0x01,
                               0x00,
                               0x01,
                               static_cast<unsigned char>(module >> 8),
                               static_cast<unsigned char>(module),
                               static_cast<unsigned char>(command >> 8),
                               static_cast<unsigned char>(command),
                               0,
                               0,
                               0,
                               0,
                               static_cast<unsigned char>(body_length >> 24),
                               static_cast<unsigned char>(body_length >> 16),
                               static_cast<unsigned char>(body_length >> 8),
                               static_cast<unsigned char>(body_length)};
  return std::string(reinterpret_cast<const char*>(h), 16);
}

// Each field is a 2-byte big-endian length and then its bytes. Example: {"ok", "key"} gives 00 02
// o k 00 03 k e y, 9 bytes.
std::string BuildStringList(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) {
    out.push_back(static_cast<char>((f.size() >> 8) & 0xFF));
    out.push_back(static_cast<char>(f.size() & 0xFF));
    out += f;
  }
  return out;
}

// An empty body is accepted with no fields. On false, fields keeps those parsed before the bad
// one.
bool ParseStringList(const std::string& body, std::vector<std::string>* fields) {
  fields->clear();
  size_t pos = 0;
  while (pos < body.size()) {
    if (body.size() - pos < 2) return false;
    size_t n = (static_cast<unsigned char>(body[pos]) << 8) | static_cast<unsigned char>(body[pos + 1]);
    if (body.size() - pos - 2 < n) return false;
    fields->push_back(body.substr(pos + 2, n));
    pos += 2 + n;
  }
  return true;
}

TestLoginServer::TestLoginServer() {
  listen_fd_ = zv_test::ListenOn127(16, &port_);
  thread_ = std::thread([this] { AcceptLoop(); });
}

// Serve runs on the accepting thread itself, so client connections are shut down on every pass to
// free it.
TestLoginServer::~TestLoginServer() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Repeat until the thread ends: a connection may be accepted meanwhile.
  while (!done_) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    usleep(5000);
  }
  thread_.join();
  ::close(listen_fd_);
}

std::string TestLoginServer::session_key() {
  std::lock_guard<std::mutex> guard(mutex_);
  return session_key_;
}

std::string TestLoginServer::session_iv() {
  std::lock_guard<std::mutex> guard(mutex_);
  return session_iv_;
}

// Connections are served one after another on this thread; a second client waits in the backlog
// until the first closes.
void TestLoginServer::AcceptLoop() {
  for (int fd; (fd = AcceptNext(listen_fd_, stop_, connections_)) >= 0;) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      client_fds_.push_back(fd);
    }
    Serve(fd);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      std::erase(client_fds_, fd);
    }
    ::close(fd);
  }
  done_ = true;
}

void TestLoginServer::Serve(int fd) {
  for (;;) {
    unsigned char h[16];
    if (!ReadExact(fd, h, 16)) return;
    // Only module, command and length are read from the header; its other bytes are not compared.
    uint16_t module = static_cast<uint16_t>((h[4] << 8) | h[5]);
    uint16_t command = static_cast<uint16_t>((h[6] << 8) | h[7]);
    uint32_t length = (uint32_t{h[12]} << 24) | (uint32_t{h[13]} << 16) | (uint32_t{h[14]} << 8) | h[15];
    if (length > (1u << 20)) return;
    std::string body(length, '\0');
    if (length > 0 && !ReadExact(fd, body.data(), length)) return;
    if (!HandlePacket(fd, module, command, body)) return;
  }
}

bool TestLoginServer::HandlePacket(int fd, uint16_t module, uint16_t command,
                                   const std::string& body) {
  std::unique_lock<std::mutex> guard(mutex_);
  const LoginServerScript script = script_;
  ReceivedRequest request;
  request.module = module;
  request.command = command;

  std::string plain;
  // A failed decrypt is still logged, with decrypted false, and still answered.
  if (module == 0 && command == 2) {
    request.decrypted = key_.OaepDecrypt(body, &plain);
  } else if (module == 2 || (module == 0 && command == 3)) {
    bool ok = false;
    plain = RefAesCbcDecrypt(session_key_, session_iv_, body, &ok);
    request.decrypted = ok;
  } else {
    plain = body;
  }
  ParseStringList(plain, &request.fields);
  // Module 2 logs its whole deciphered body as one field instead of a parsed list.
  if (module == 2) request.fields = {plain};
  log_.push_back(request);
  if (module == 0 && command == 2 && request.fields.size() >= 3) {
    session_key_ = zv_test::HexBytes(request.fields[1]);
    session_iv_ = zv_test::HexBytes(request.fields[2]);
  }
  // Read after the update above, so the step 2 reply is already enciphered with the key that step
  // 2 just sent.
  const std::string key = session_key_, iv = session_iv_;
  guard.unlock();

  // Runs without the lock, so the callback may call SetScript or Requests. Script changes take
  // effect from the next request, since this one uses its copy.
  if (script.on_request) script.on_request(command);
  // Closing is tested before silence, so closing wins when both name the same command.
  if (script.close_at_command == command) return false;
  if (script.silent_at_command == command) {
    // Keep the connection open and say nothing until the client gives up.
    char byte;
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    return false;
  }

  std::string reply_body;
  uint16_t reply_command = command;
  if (module == 2) {
    reply_body = RefAesCbcEncrypt(key, iv, "reply:" + plain);
    if (script.file_reply_command != 0) reply_command = script.file_reply_command;
  } else if (command == 1) {
    reply_body = BuildStringList(
        {script.step1_result,
         script.server_key_override.empty() ? key_.PublicKeyHex() : script.server_key_override});
  } else if (command == 2) {
    reply_body = RefAesCbcEncrypt(
        key, iv, BuildStringList({script.step2_result, script.need_verify, script.userid}));
  } else if (command == 3) {
    reply_body = RefAesCbcEncrypt(
        key, iv, BuildStringList({script.step3_result, script.session_token, "extra"}));
  } else {
    auto it = script.account_replies.find(command);
    reply_body = BuildStringList(it == script.account_replies.end()
                                     ? std::vector<std::string>{"ok"}
                                     : it->second);
  }
  // Replaces any built reply, enciphered or not; the header's length follows the raw body.
  if (auto raw = script.raw_reply_bodies.find(command); raw != script.raw_reply_bodies.end()) {
    reply_body = raw->second;
  }
  SendAll(fd, BuildHeader(module, reply_command, static_cast<uint32_t>(reply_body.size())) +
                  reply_body);
  return true;
}

}  // namespace wirra_test
