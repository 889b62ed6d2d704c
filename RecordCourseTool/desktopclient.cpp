// Finding, starting and messaging the desktop client.
#include "RecordCourseTool/desktopclient.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <thread>

#include "common/desktop_client.h"
#include "common/logging.h"
#include "platform/process/process.h"
#include "platform/text/text.h"

namespace desktopclient {
namespace {

// A process's program name: the base name of its program file, or its
// kernel name when the file cannot be read (another user's process).
// Empty for a process that has ended or is a zombie.
std::string ProcessProgramName(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream stat(base + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return {};
  // "pid (comm) S ...": the state follows the last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return {};
  const char state = line[close + 2];
  if (state == 'Z' || state == 'X') return {};

  if (std::optional<std::string> exe = platform::ProcessExePath(pid)) {
    const size_t slash = exe->rfind('/');
    return slash == std::string::npos ? *exe : exe->substr(slash + 1);
  }
  std::ifstream comm(base + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// With nobody listening on a port of the local range, a connection can be
// given that very port and meet itself: it "connects", and what it sends
// reaches nobody. Such a socket is reset, so that its port stays free for
// the client to listen on.
bool DropIfConnectedToItself(int fd) {
  sockaddr_in own{};
  sockaddr_in peer{};
  socklen_t ownLength = sizeof own;
  socklen_t peerLength = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
      own.sin_port != peer.sin_port || own.sin_addr.s_addr != peer.sin_addr.s_addr) {
    return false;
  }
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  return true;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool IsClientProgramName(std::string_view name) {
  for (const char* client : kClientProcessNames) {
    if (platform::EqualsNoCase(name, client)) return true;
  }
  return false;
}

bool IsRunning() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    ZLOG_ERRNO << "cannot list the running processes";
    std::fputs("CreateToolhelp32Snapshot 调用失败.\n", stdout);
    return false;
  }
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    found = IsClientProgramName(ProcessProgramName(static_cast<pid_t>(pid)));
  }
  ::closedir(proc);
  return found;
}

std::optional<std::string> FindProgramFile(const std::string& folder, std::string_view file_name) {
  return common::FindDesktopClient(folder, file_name);
}

bool Start(const std::string& folder, std::string_view file_name) {
  std::optional<std::string> program = FindProgramFile(folder, file_name);
  if (!program) {
    ZLOG_ERROR << "desktop client not found in " << folder;
    return false;
  }
  if (!platform::SpawnDetached(*program)) {
    ZLOG_ERRNO << "cannot start the desktop client " << *program;
    return false;
  }
  return true;
}

std::string FormatPublishMessage(int code, std::string_view path) {
  std::string message = std::to_string(code);
  message += ';';
  message += path;
  message += ';';
  return message;
}

bool IsPublishablePath(std::string_view path) {
  return path.find_first_of(";\r\n") == std::string_view::npos;
}

SendResult TrySendPublishMessage(int code, std::string_view path, uint16_t port) {
  if (!IsPublishablePath(path)) {
    ZLOG_ERROR << "publish message refused: the path holds ';' or a line break";
    return SendResult::kFailed;
  }
  const std::string message = FormatPublishMessage(code, path);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, kClientAddress, &address.sin_addr);
  Socket socket;
  if (socket.fd() < 0) {
    ZLOG_ERRNO << "cannot create a socket for the desktop client";
    return SendResult::kFailed;
  }
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return SendResult::kRefused;
  }
  if (DropIfConnectedToItself(socket.fd())) {
    errno = ECONNREFUSED;
    return SendResult::kRefused;
  }
  if (SendAll(socket.fd(), message)) return SendResult::kSent;
  ZLOG_ERRNO << "sending to the desktop client failed: " << message;
  return SendResult::kFailed;
}

bool SendPublishMessage(int code, std::string_view path, uint16_t port,
                        std::chrono::milliseconds retry_time) {
  const auto deadline = std::chrono::steady_clock::now() + retry_time;
  int attempts = 0;
  for (;;) {
    ++attempts;
    const SendResult result = TrySendPublishMessage(code, path, port);
    if (result != SendResult::kRefused) return result == SendResult::kSent;
    const int error = errno;
    if (attempts == 1) {
      ZLOG_DEBUG << "desktop client not listening on " << kClientAddress << ':'
                 << static_cast<int>(port) << "; trying again";
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = error;
      ZLOG_ERRNO << "desktop client not reachable on " << kClientAddress << ':'
                 << static_cast<int>(port) << " after " << attempts
                 << " attempts; message lost: " << FormatPublishMessage(code, path);
      return false;
    }
    std::this_thread::sleep_for(kConnectRetryStep);
  }
}

}  // namespace desktopclient
