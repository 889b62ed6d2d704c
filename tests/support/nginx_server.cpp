// Starts and stops a private nginx for tests.
#include "nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "wait_until.h"

// The test's own environment, which posix_spawnp hands to nginx unchanged.
extern char** environ;

namespace zv_test {

// Binding to port 0 makes the kernel choose an unused port, and getsockname reads it back. Closing
// the socket releases the port, so it is only likely to stay free, which is why Start retries.
// Returns 0 when socket, bind or getsockname fails.
int PickFreeLoopbackPort() {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = 0;
  socklen_t len = sizeof addr;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(sock);
  return port;
}

// A blocking connect whose success means something accepts on the port. StartOnce takes that as
// the sign that nginx listens. A refusal or any other failure gives false.
bool CanConnectLoopback(int port) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  bool ok = ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(sock);
  return ok;
}

// Stopping first means a second Start on the same object ends the earlier nginx and drops its
// folder. Each failed attempt is followed by Stop to remove its folder, while error_ keeps the
// last attempt's reason.
bool NginxServer::Start(const std::string& root) {
  Stop();
  // Another process may take the picked port before nginx binds it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (StartOnce(root)) return true;
    Stop();
  }
  return false;
}

bool NginxServer::StartOnce(const std::string& root) {
  // A fresh folder for each attempt, since Stop removed the previous one.
  prefix_ = MakeTempFolder("zv-nginx");
  if (prefix_.empty()) {
    error_ = "cannot make the prefix folder";
    return false;
  }
  port_ = PickFreeLoopbackPort();
  // The folder under which the config's temp paths are placed.
  std::filesystem::create_directories(prefix_ + "/tmp");
  std::string conf = prefix_ + "/nginx.conf";
  {
    std::ofstream out(conf);
    // As root, nginx's workers would drop to "nobody", which cannot read
    // the test's private folders: keep them on the test's own user.
    if (::geteuid() == 0) {
      const passwd* user = ::getpwuid(::geteuid());
      const group* grp = ::getgrgid(::getegid());
      if (user != nullptr && grp != nullptr)
        out << "user " << user->pw_name << " " << grp->gr_name << ";\n";
    }
    // With daemon off, nginx stays the spawned child itself, so waitpid and kill in this class
    // reach it. The pid, log and temp paths keep nginx's files inside the prefix.
    out << "daemon off;\n"
           "worker_processes 1;\n"
           "pid " << prefix_ << "/nginx.pid;\n"
           "error_log " << prefix_ << "/error.log warn;\n"
           "events { worker_connections 256; }\n"
           "http {\n"
           "  access_log off;\n"
           "  default_type application/octet-stream;\n"
           "  sendfile on;\n"
           "  client_body_temp_path " << prefix_ << "/tmp/body;\n"
           "  proxy_temp_path " << prefix_ << "/tmp/proxy;\n"
           "  fastcgi_temp_path " << prefix_ << "/tmp/fastcgi;\n"
           "  uwsgi_temp_path " << prefix_ << "/tmp/uwsgi;\n"
           "  scgi_temp_path " << prefix_ << "/tmp/scgi;\n"
           "  server {\n"
           "    listen 127.0.0.1:" << port_ << ";\n"
           "    root " << root << ";\n"
           "    location / { }\n"
           "  }\n"
           "}\n";
    // The stream's failure state sticks, so one check after all the writes catches a failed open
    // or write.
    if (!out) {
      error_ = "cannot write " + conf;
      return false;
    }
  }
  std::string error_log = prefix_ + "/error.log";
  // "-e" sends errors met before the config is read to the same log, which is what error_ shows
  // when nginx ends early.
  std::vector<std::string> args = {"nginx", "-p", prefix_, "-c", conf, "-e", error_log};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must outlive the posix_spawnp call.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, stdin comes from /dev/null, stdout goes to a fresh stdout.log, and stderr is a
  // copy of stdout. The open of fd 1 must come before the dup2 onto fd 2.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string out_log = prefix_ + "/stdout.log";
  posix_spawn_file_actions_addopen(&actions, 1, out_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "nginx", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error_ = "cannot run nginx";
    return false;
  }
  pid_ = pid;
  bool ended = false;
  // Polls until nginx either exits or accepts. A dead child is reaped here by the WNOHANG wait,
  // rather than waited on until the bound.
  const bool listening = test_support::WaitUntil([&] {
    int status = 0;
    ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    return ended || CanConnectLoopback(port_);
  });
  // The child is already reaped, so clearing pid_ keeps Stop from signalling a pid that may be
  // reused. The log, for example a failed bind on a port someone else took, becomes error_.
  if (ended) {
    pid_ = -1;
    std::ifstream log(error_log);
    error_.assign(std::istreambuf_iterator<char>(log), {});
    return false;
  }
  // On timeout, pid_ stays set, so the Stop that Start calls ends the process.
  if (!listening) error_ = "nginx did not start listening";
  return listening;
}

// Sends SIGTERM, then checks every 10 ms for up to 5 s. After that it sends SIGKILL and waits
// blocking. The folder is removed even when no process ran, which cleans up a failed StartOnce.
void NginxServer::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  RemoveTree(prefix_);
  prefix_.clear();
  port_ = 0;
}

// Meaningful only between a successful Start and Stop; after Stop, port_ is 0.
std::string NginxServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace zv_test
