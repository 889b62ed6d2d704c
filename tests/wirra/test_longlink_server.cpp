// The long-link test server.
#include "test_longlink_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace wirra_test {
namespace {

void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
uint16_t Get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}
uint32_t Get32(const std::string& s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 24) | (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(s[at + 3])};
}

std::string List(const std::vector<std::string>& fields) {
  std::string out;
  for (const auto& f : fields) {
    Put16(out, static_cast<uint16_t>(f.size()));
    out += f;
  }
  return out;
}

std::vector<std::string> ParseList(const std::string& body) {
  std::vector<std::string> fields;
  size_t pos = 0;
  while (pos + 2 <= body.size()) {
    const size_t n = Get16(body, pos);
    if (pos + 2 + n > body.size()) break;
    fields.push_back(body.substr(pos + 2, n));
    pos += 2 + n;
  }
  return fields;
}

}  // namespace

std::string BuildLongLinkPacket(uint16_t module, uint16_t cmd, uint32_t seq, uint8_t flags,
                                const std::string& body) {
  std::string out;
  out.push_back(0x10);
  out.push_back(0x01);
  out.push_back(static_cast<char>(flags));
  out.push_back(0x01);
  Put16(out, module);
  Put16(out, cmd);
  Put32(out, seq);
  Put32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// Binds and listens before the loop thread starts; getsockname reads the bound address back, so
// when port is 0 port_ holds the port the system picked. Any failure of socket, bind, listen or
// getsockname throws.
TestLongLinkServer::TestLongLinkServer(const RefRsaKey& identify_key, const char* bind_ip,
                                       uint16_t port)
    : key_(identify_key) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, bind_ip, &addr.sin_addr);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("long-link server cannot listen");
  port_ = ntohs(addr.sin_port);
  // The eventfd exists only to wake poll, so the destructor need not wait out the loop's
  // one-second timeout.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, once listen_fd_, wake_fd_ and port_ are set, because Loop reads them without the
  // lock.
  thread_ = std::thread([this] { Loop(); });
}

// stop_ is set before the eventfd write so the woken loop sees it and exits. The join comes before
// any close, so the loop never polls or reads a closed descriptor.
TestLongLinkServer::~TestLongLinkServer() {
  stop_ = true;
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  thread_.join();
  for (const Conn& c : conns_) ::close(c.fd);
  ::close(listen_fd_);
  ::close(wake_fd_);
}

// changed_ is notified on each recorded packet, accepted or closed connection and identify answer.
// pred runs with mutex_ held, so it must not call this server's locking methods.
bool TestLongLinkServer::WaitFor(
    const std::function<bool(const std::vector<LongLinkPacket>&)>& pred, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pred(log_); });
}

int TestLongLinkServer::accepted() {
  std::lock_guard<std::mutex> guard(mutex_);
  return accepted_;
}

int TestLongLinkServer::closed_by_client() {
  std::lock_guard<std::mutex> guard(mutex_);
  return closed_by_client_;
}

// Holds once at least count client closes were seen, so earlier closes count toward the total.
bool TestLongLinkServer::WaitClosedByClient(int count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return closed_by_client_ >= count; });
}

int TestLongLinkServer::identify_answers() {
  std::lock_guard<std::mutex> guard(mutex_);
  return identify_answers_;
}

// Called with mutex_ held. It loops until every byte is out and retries on EINTR. On any other
// error or a zero return it stops silently. MSG_NOSIGNAL keeps a peer that already closed from
// raising SIGPIPE.
void TestLongLinkServer::SendLocked(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// conns_.back() is the most recently accepted connection still open, since closed ones are erased.
// Returns false when none is open.
bool TestLongLinkServer::SendRaw(const std::string& bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (conns_.empty()) return false;
  SendLocked(conns_.back().fd, bytes);
  return true;
}

// The key source is copied under the lock and then called outside it, so the callback never runs
// with mutex_ held. Without a source the body goes out in the clear. Seq 0 and flags 0x01 mark a
// push.
bool TestLongLinkServer::Push(uint16_t module, uint16_t cmd, const std::string& plain) {
  std::function<std::pair<std::string, std::string>()> source;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    source = script_.session_key;
  }
  std::string body = plain;
  if (source) {
    const auto [key, iv] = source();
    body = RefAesCbcEncrypt(key, iv, plain);
  }
  return SendRaw(BuildLongLinkPacket(module, cmd, 0, 0x01, body));
}

// The body is the plain string list [reason, message], never enciphered.
bool TestLongLinkServer::PushDisconnect(const std::string& reason, const std::string& message) {
  return SendRaw(BuildLongLinkPacket(0, 255, 0, 0x01, List({reason, message})));
}

// Uses shutdown rather than close, so the descriptors stay in conns_. The loop's next recv on each
// then ends it, and the loop closes and erases it there.
void TestLongLinkServer::DropAll() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const Conn& c : conns_) ::shutdown(c.fd, SHUT_RDWR);
}

// Called with mutex_ held. The notify wakes WaitFor so it rechecks its predicate.
void TestLongLinkServer::Record(LongLinkPacket packet) {
  log_.push_back(std::move(packet));
  changed_.notify_all();
}

// Each pass rebuilds the poll set: index 0 is the eventfd, 1 the listening socket, and 2 onward
// the connections in conns_ order. The 1000 ms timeout bounds how long a stop_ change can go
// unseen.
void TestLongLinkServer::Loop() {
  while (!stop_) {
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (const Conn& c : conns_) fds.push_back({c.fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (stop_) break;
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        conns_.push_back({fd, ++accepted_, std::string(), 0});
        changed_.notify_all();
      }
    }
    // Each entry is found again by fd, because an erase earlier in this pass shifts conns_ and its
    // indexes no longer match fds.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      std::lock_guard<std::mutex> guard(mutex_);
      auto it = std::find_if(conns_.begin(), conns_.end(),
                             [&](const Conn& c) { return c.fd == fds[i].fd; });
      if (it == conns_.end()) continue;
      char buf[65536];
      const ssize_t n = ::recv(it->fd, buf, sizeof buf, 0);
      // Only data keeps the connection, pending Handle's verdict. EINTR and EAGAIN keep it too;
      // every other outcome closes and erases it.
      bool keep = n > 0;
      // A client that closes with bytes of ours unread (a probe's answer
      // that came as it stopped) resets the connection instead of ending it.
      if (n == 0 || (n < 0 && errno == ECONNRESET)) {
        ++closed_by_client_;
      } else if (n > 0) {
        it->in.append(buf, static_cast<size_t>(n));
        keep = Handle(*it);
      } else if (errno == EINTR || errno == EAGAIN) {
        keep = true;
      }
      if (!keep) {
        ::close(it->fd);
        conns_.erase(it);
        changed_.notify_all();
      }
    }
  }
}

// Consumes whole packets from conn.in; a partial packet stays buffered until more bytes arrive. It
// returns false, so the caller closes, on a bad magic or a drop_on command.
bool TestLongLinkServer::Handle(Conn& conn) {
  while (conn.in.size() >= 16) {
    LongLinkPacket p;
    p.connection = conn.number;
    if (static_cast<uint8_t>(conn.in[0]) != 0x10 || static_cast<uint8_t>(conn.in[1]) != 0x01)
      return false;
    p.flags = static_cast<uint8_t>(conn.in[2]);
    p.module = Get16(conn.in, 4);
    p.cmd = Get16(conn.in, 6);
    p.seq = Get32(conn.in, 8);
    p.body_length = Get32(conn.in, 12);
    // A short body leaves the header in conn.in, and it is parsed again on the next read.
    if (conn.in.size() < 16 + size_t{p.body_length}) return true;
    p.body = conn.in.substr(16, p.body_length);
    conn.in.erase(0, 16 + size_t{p.body_length});

    const uint32_t id = CmdId(p.module, p.cmd);
    // The identify matches only if decryption succeeded and the list is exactly [userid, token].
    // For example, three fields or a wrong token make the answer "refuse".
    if (p.module == 0 && p.cmd == 8) {
      std::string plain;
      p.deciphered = key_.OaepDecrypt(p.body, &plain);
      p.plain = plain;
      const std::vector<std::string> fields = ParseList(plain);
      const bool match = p.deciphered && fields.size() == 2 && fields[0] == script_.userid &&
                         fields[1] == script_.token;
      Record(p);
      if (script_.answer_identify) {
        // The post-increment tests for zero, so before_identify_answer goes out only ahead of this
        // connection's first answer.
        if (conn.identify_answers++ == 0)
          for (const std::string& raw : script_.before_identify_answer) SendLocked(conn.fd, raw);
        const std::string result = match ? script_.identify_result : "refuse";
        SendLocked(conn.fd, BuildLongLinkPacket(0, 8, p.seq, 0,
                                                List({result, script_.server_seq, script_.server_time})));
        ++identify_answers_;
        changed_.notify_all();
      }
      continue;
    }
    // Keep-alive probe: the answer is an empty packet echoing the probe's seq.
    if (p.module == 0 && p.cmd == 10) {
      Record(p);
      if (script_.answer_noop) SendLocked(conn.fd, BuildLongLinkPacket(0, 10, p.seq, 0, ""));
      continue;
    }
    // Without a session key, a non-empty body leaves deciphered false. An empty body counts as
    // deciphered either way.
    std::pair<std::string, std::string> key;
    if (script_.session_key) key = script_.session_key();
    if (!p.body.empty() && !key.first.empty())
      p.plain = RefAesCbcDecrypt(key.first, key.second, p.body, &p.deciphered);
    else
      p.deciphered = p.body.empty();
    Record(p);
    // The packet is recorded before the drop, so tests see the command that caused the close.
    if (script_.drop_on.count(id) != 0) return false;
    auto reply = script_.replies.find(id);
    if (reply != script_.replies.end()) {
      // Empty reply text yields an empty body rather than an enciphered padding block.
      const std::string body =
          reply->second.empty() ? std::string() : RefAesCbcEncrypt(key.first, key.second, reply->second);
      SendLocked(conn.fd, BuildLongLinkPacket(p.module, p.cmd, p.seq, 0, body));
    }
  }
  return true;
}

}  // namespace wirra_test
