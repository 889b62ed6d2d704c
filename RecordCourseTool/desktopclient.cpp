// Finding, starting and messaging the desktop client.
#include "RecordCourseTool/desktopclient.h"

#include <dirent.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "common/desktop_client.h"
#include "common/logging.h"
#include "platform/net/address.h"
#include "platform/net/connect.h"
#include "platform/net/socket_io.h"
#include "platform/process/process.h"
#include "platform/text/text.h"

namespace desktopclient {
namespace {

// A process's program name: the base name of its program file, or its
// kernel name when the file cannot be read (another user's process).
// Empty for a process that has ended or is a zombie.
std::string ProcessProgramName(pid_t pid) {
  // The stat line is read first, so an ended process (no stat file, so getline fails) or a zombie
  // gives an empty name before the program file is looked at.
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream stat(base + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return {};
  // "pid (comm) S ...": the state follows the last ')'.
  const size_t close = line.rfind(')');
  // The state letter sits two characters after the last ')'. Searching from the end keeps a name
  // that itself holds ')' from misplacing it: in "12 (a)b) S", close is 7 and the state at 9 is
  // 'S'.
  if (close == std::string::npos || close + 2 >= line.size()) return {};
  const char state = line[close + 2];
  if (state == 'Z' || state == 'X') return {};

  // A readable program path gives its base name, so "/usr/bin/tovira" yields "tovira"; a path with
  // no slash is returned whole.
  if (std::optional<std::string> exe = platform::ProcessExePath(pid)) {
    const size_t slash = exe->rfind('/');
    return slash == std::string::npos ? *exe : exe->substr(slash + 1);
  }
  // This is the fallback to the kernel's short name. An unreadable comm file leaves the name
  // empty, which matches no client name.
  std::ifstream comm(base + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// One send may take only part of the bytes, so the loop resends the rest. A zero or negative count
// returns false, and any bytes already sent stay sent. An empty string returns true without
// sending.
bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = platform::net::SendOnce(fd, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Each entry of kClientProcessNames is compared case-blind, and an empty name matches none.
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
  // The scan stops at the first client process found.
  while (!found) {
    const dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Entries whose whole name is not a positive decimal number, such as "self", are skipped.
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
  // Success means only that the spawn call worked, not that the client is already listening;
  // SendPublishMessage retries refused connections for that.
  if (!platform::SpawnDetached(*program)) {
    ZLOG_ERRNO << "cannot start the desktop client " << *program;
    return false;
  }
  return true;
}

// For example, code 1 and path "/a/b.mp4" give "1;/a/b.mp4;".
std::string FormatPublishMessage(int code, std::string_view path) {
  std::string message = std::to_string(code);
  message += ';';
  message += path;
  message += ';';
  return message;
}

bool IsPublishablePath(std::string_view path) {
  // A single scan looks for any of ';', '\r' and '\n'. An empty path passes.
  return path.find_first_of(";\r\n") == std::string_view::npos;
}

SendResult TrySendPublishMessage(int code, std::string_view path, uint16_t port) {
  // The check runs before any resolve or connect, and kFailed is a result the retry loop does not
  // retry.
  if (!IsPublishablePath(path)) {
    ZLOG_ERROR << "publish message refused: the path holds ';' or a line break";
    return SendResult::kFailed;
  }
  const std::string message = FormatPublishMessage(code, path);
  std::vector<platform::net::SocketAddrItem> candidates;
  if (platform::net::ResolveInto(kClientAddress, std::to_string(port).c_str(), SOCK_STREAM,
                                 candidates) != 0) {
    ZLOG_ERROR << "cannot make the desktop client's address";
    return SendResult::kFailed;
  }
  // Never a blocking connect: a client whose accept queue is full drops the
  // attempt unanswered, and the caller is the window's thread.
  platform::net::ConnectRules rules;
  // The 200 ms of kConnectWait becomes the network layer's wait limit for this one try.
  rules.limit_ms = static_cast<int>(kConnectWait.count());
  platform::net::SocketAddrItem socket = platform::net::ConnectFirstReachable(
      candidates, rules, [](const platform::net::ConnectLog& log) {
        ZLOG_ERROR << "connecting to the desktop client: "
                   << (log.event == platform::net::ConnectEvent::kPollFailed ? "the wait"
                                                                             : "a mode switch")
                   << " failed, error " << log.error;
      });
  // When no candidate connects within the limit, the result is kRefused, the only result
  // SendPublishMessage retries. A send that breaks after connecting gives kFailed.
  if (socket.sock == -1) return SendResult::kRefused;
  if (SendAll(socket.sock, message)) return SendResult::kSent;
  ZLOG_ERRNO << "sending to the desktop client failed: " << message;
  return SendResult::kFailed;
}

bool SendPublishMessage(int code, std::string_view path, uint16_t port,
                        std::chrono::milliseconds retry_time) {
  // The deadline is fixed once from a monotonic clock, so wall-clock changes cannot stretch or cut
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + retry_time;
  int attempts = 0;
  for (;;) {
    ++attempts;
    const SendResult result = TrySendPublishMessage(code, path, port);
    // kSent returns true and kFailed returns false at once; only kRefused goes round again.
    if (result != SendResult::kRefused) return result == SendResult::kSent;
    // Only the first refusal is logged, so the log holds one line per message until the final
    // give-up.
    if (attempts == 1) {
      ZLOG_DEBUG << "desktop client not listening on " << kClientAddress << ':'
                 << static_cast<int>(port) << "; trying again";
    }
    // The deadline is checked after each try, so one try always runs even when retry_time is zero.
    // With the defaults there are at most about 100 tries, and fewer when tries wait their full
    // 200 ms.
    if (std::chrono::steady_clock::now() >= deadline) {
      ZLOG_ERROR << "desktop client not reachable on " << kClientAddress << ':'
                 << static_cast<int>(port) << " after " << attempts
                 << " attempts; message lost: " << FormatPublishMessage(code, path);
      return false;
    }
    std::this_thread::sleep_for(kConnectRetryStep);
  }
}

}  // namespace desktopclient
