// The test file server.
#include "test_file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "hex_text.h"
#include "test_login_server.h"

namespace wirra_test {
namespace {

// Packets of one connection through one buffer: a receive takes whatever
// has arrived, and a packet's bytes are used where they lie.
class PacketInput {
 public:
  explicit PacketInput(int fd) : fd_(fd) {}

  // The next n bytes, valid until the next call; null when the peer went.
  const char* Take(size_t n) {
    // The fast path applies when n bytes are already buffered. Otherwise the unread bytes move to
    // the front, or to a larger buffer, and recv fills the rest. Example: begin_ 1048570, end_
    // 1048576, n 16 moves 6 bytes to offset 0, sets end_ to 6, then receives until end_ reaches at
    // least 16.
    if (end_ - begin_ < n) {
      if (size_ < n) {
        auto larger = std::make_unique_for_overwrite<char[]>(n);
        std::memcpy(larger.get(), buffer_.get() + begin_, end_ - begin_);
        buffer_ = std::move(larger);
        size_ = n;
      } else {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      }
      end_ -= begin_;
      begin_ = 0;
      // Each recv asks for all free space, not just n bytes, so later Takes are often served from
      // the buffer. A return of 0 or less (end of stream or error) yields null.
      while (end_ < n) {
        const ssize_t r = ::recv(fd_, buffer_.get() + end_, size_ - end_, 0);
        if (r <= 0) return nullptr;
        end_ += static_cast<size_t>(r);
      }
    }
    // Points into buffer_, which the next Take may move or replace. Serve therefore copies the
    // header, and uses or copies each body, before taking again.
    const char* bytes = buffer_.get() + begin_;
    begin_ += n;
    return bytes;
  }

 private:
  const int fd_;
  size_t size_ = 1024 * 1024;  // grows for a longer packet
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(size_);
  size_t begin_ = 0, end_ = 0;  // the bytes received and not taken yet
};

// Waits without reading until the peer goes or the server stops.
void StayOpen(int fd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{fd, POLLRDHUP, 0};
    // POLLRDHUP reports the peer's shutdown without consuming data, so unread bytes stay queued
    // and the client's sends stay blocked. The 20 ms wait lets stop be rechecked.
    if (::poll(&p, 1, 20) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return;
  }
}

}  // namespace

// What one connection has agreed: its session key and its current file.
struct TestFileServer::Connection {
  // Raw key and IV from login step 2; they decipher every later request on this connection.
  std::string key, iv;
  std::string md5;  // of the file being sent
  // Reset at each BeginFile and compared with the drop and stall thresholds.
  int64_t data_bytes = 0;
};

// A 1024-bit key is made faster and still takes the login's step 2.
TestFileServer::TestFileServer(int receive_buffer_bytes) : key_(1024) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer_bytes > 0) {
    // Inherited by the accepted sockets: a server that stops reading stops
    // the client after a few packets.
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes,
                 sizeof receive_buffer_bytes);
  }
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // listen_fd_ < 0 is tested first, so a failed socket() is reported before bind uses the
  // descriptor.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("file server: listen on 127.0.0.1 failed");
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The acceptor is joined before anything else so no worker can be added afterwards. Connections
// are shut down under the lock to wake Serve and StayOpen. workers_ is swapped out so the joins
// run without mutex_, which each worker takes as it ends.
TestFileServer::~TestFileServer() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listen_fd_);
}

std::vector<FileServerRequest> TestFileServer::Requests(uint16_t command) {
  std::vector<FileServerRequest> out;
  for (const auto& r : Requests()) {
    if (r.command == command) out.push_back(r);
  }
  return out;
}

std::string TestFileServer::Held(const std::string& md5) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(md5);
  // find rather than operator[], so asking never creates an entry.
  return it == files_.end() ? std::string() : it->second.data;
}

void TestFileServer::Hold(const std::string& md5, const std::string& data, bool ended) {
  std::lock_guard<std::mutex> guard(mutex_);
  // size follows data, so a later BeginFile offers data.size() as its resume offset.
  files_[md5] = StoredFile{data, int64_t(data.size()), ended};
}

void TestFileServer::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  log_.clear();
  files_.clear();
}

void TestFileServer::AcceptLoop() {
  for (int fd; (fd = AcceptNext(listen_fd_, stop_, connections_)) >= 0;) {
    std::lock_guard<std::mutex> guard(mutex_);
    // stop_ is rechecked under the lock so a connection accepted while stopping is closed here
    // rather than given a worker.
    if (stop_) {
      ::close(fd);
      break;
    }
    client_fds_.push_back(fd);
    workers_.emplace_back([this, fd] {
      Serve(fd);
      std::lock_guard<std::mutex> hold(mutex_);
      // Erased and closed under the lock, so the destructor never shuts down a descriptor that is
      // already closed.
      std::erase(client_fds_, fd);
      ::close(fd);
    });
  }
}

void TestFileServer::Serve(int fd) {
  Connection c;
  PacketInput input(fd);
  for (;;) {
    const char* header = input.Take(16);
    if (header == nullptr) return;
    unsigned char h[16];
    std::memcpy(h, header, 16);
    // The first four bytes must equal what BuildHeader writes. Any other header, a length above 1
    // MiB, end of stream, or a handler returning false ends the connection.
    if (h[0] != 0x10 || h[1] != 0x01 || h[2] != 0 || h[3] != 0x01) return;
    const uint16_t module = static_cast<uint16_t>((h[4] << 8) | h[5]);
    const uint16_t command = static_cast<uint16_t>((h[6] << 8) | h[7]);
    const uint32_t length =
        (uint32_t{h[12]} << 24) | (uint32_t{h[13]} << 16) | (uint32_t{h[14]} << 8) | h[15];
    if (length > (1u << 20)) return;
    const char* body = input.Take(length);
    if (body == nullptr) return;
    // FileData is passed as a view into the input buffer without copying; the other commands are
    // copied because Handle takes a mutable string.
    if (module == 2 && command == 12) {
      if (!HandleData(fd, c, std::string_view(body, length))) return;
    } else {
      std::string copy(body, length);
      if (!Handle(fd, c, module, command, copy)) return;
    }
  }
}

bool TestFileServer::HandleData(int fd, Connection& c, std::string_view body) {
  int64_t drop_after = -1, stall_after = -1;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // operator[] creates the entry if needed, under an empty md5 when no BeginFile came first.
    StoredFile& stored = files_[c.md5];
    if (script_.keep_data) stored.data.append(body);
    stored.size += int64_t(body.size());
    c.data_bytes += int64_t(body.size());
    drop_after = script_.drop_after_bytes;
    stall_after = script_.stall_after_bytes;
    FileServerRequest request;
    request.module = 2;
    request.command = 12;
    request.body_length = static_cast<uint32_t>(body.size());
    log_.push_back(std::move(request));
  }
  // The thresholds are tested after the lock is released so StayOpen never holds mutex_. Example:
  // with drop_after 100 and 64-byte packets, the second packet brings data_bytes to 128 and the
  // connection closes.
  if (drop_after >= 0 && c.data_bytes >= drop_after) return false;
  if (stall_after >= 0 && c.data_bytes >= stall_after) {
    StayOpen(fd, stop_);
    return false;
  }
  return true;
}

bool TestFileServer::Handle(int fd, Connection& c, uint16_t module, uint16_t command,
                            std::string& body) {
  std::unique_lock<std::mutex> guard(mutex_);
  // Copied so that fault settings cannot change partway through one reply. Returning false ends
  // the connection without a reply.
  const FileServerScript script = script_;
  FileServerRequest request;
  request.module = module;
  request.command = command;
  request.body_length = static_cast<uint32_t>(body.size());

  std::string reply_plain;
  bool enciphered = true;
  if (module == 0 && command == 1) {
    ParseStringList(body, &request.fields);
    reply_plain = BuildStringList({"ok", key_.PublicKeyHex()});
    enciphered = false;
  } else if (module == 0 && command == 2) {
    std::string plain;
    // A failed decrypt, or fewer than 3 fields, ends the connection before anything is logged.
    // Fields 1 and 2 carry the key and IV as hex.
    if (!key_.OaepDecrypt(body, &plain) || !ParseStringList(plain, &request.fields) ||
        request.fields.size() < 3) {
      return false;
    }
    c.key = zv_test::HexBytes(request.fields[1]);
    c.iv = zv_test::HexBytes(request.fields[2]);
    reply_plain = BuildStringList({"ok", "0", script.userid});
  } else if (module == 0 && command == 3) {
    bool ok = false;
    ParseStringList(RefAesCbcDecrypt(c.key, c.iv, body, &ok), &request.fields);
    // A wrong userid, token or third field still gets a reply ("token_err") and the connection
    // stays open.
    const bool accepted = ok && request.fields.size() >= 3 && request.fields[0] == script.userid &&
                          request.fields[1] == script.token && request.fields[2] == "1";
    reply_plain = BuildStringList({accepted ? "ok" : "token_err", "file-session", "extra"});
  } else if (module == 2 && command == 11) {
    bool ok = false;
    ParseStringList(RefAesCbcDecrypt(c.key, c.iv, body, &ok), &request.fields);
    if (!ok || request.fields.size() != 7) return false;
    c.md5 = request.fields[5];
    c.data_bytes = 0;
    StoredFile& stored = files_[c.md5];
    std::string result = script.begin_result;
    // Example: after Hold(md5, 300 bytes, false), the reply is "ok" with offset "300"; after an
    // EndFile that matched, it is "exist".
    if (result.empty()) result = stored.ended ? "exist" : "ok";
    const std::string offset = script.resume_offset.empty() ? std::to_string(stored.size)
                                                            : script.resume_offset;
    const std::string fileid =
        script.fileid.empty() ? std::to_string(next_fileid_++) : script.fileid;
    reply_plain =
        BuildStringList({result, fileid, offset, script.server_addr});
  } else if (module == 2 && command == 13) {
    bool ok = false;
    ParseStringList(RefAesCbcDecrypt(c.key, c.iv, body, &ok), &request.fields);
    if (!ok || request.fields.size() != 4) return false;
    StoredFile& stored = files_[request.fields[2]];
    // The client's size, given as decimal text, must equal the bytes held for that md5. The file
    // then counts as ended, and the next BeginFile for it answers "exist".
    stored.ended = std::to_string(stored.size) == request.fields[1];
    reply_plain = BuildStringList({script.end_result, "x", std::to_string(stored.size)});
  } else {
    return false;
  }
  log_.push_back(request);
  const std::string key = c.key, iv = c.iv;
  guard.unlock();

  // Tested after the request is logged, so Requests() shows it although no reply is sent. Only the
  // command is compared, in any module.
  if (script.silent_at_command == command) {
    StayOpen(fd, stop_);
    return false;
  }
  const std::string reply_body = enciphered ? RefAesCbcEncrypt(key, iv, reply_plain) : reply_plain;
  SendAll(fd, BuildHeader(module, command, static_cast<uint32_t>(reply_body.size())) + reply_body);
  return true;
}

}  // namespace wirra_test
