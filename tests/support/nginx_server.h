// NginxServer: a real nginx (Debian's nginx-light) serving a folder on
// 127.0.0.1 at a port the system picks, for download tests.
//
// Use:
//   zv_test::NginxServer nginx;
//   ASSERT_TRUE(nginx.Start(root_folder)) << nginx.error();
//   curl(nginx.Url("/file.bin"));        // GET, HEAD and Range all work
//   nginx.Stop();                        // also done by the destructor
//
// Start writes a generated nginx.conf, the pid file, the error log and the
// temp folders into a fresh folder under $TMPDIR (removed by Stop), runs
// nginx in the foreground as a child process and waits until it accepts
// connections. Static files are served with ranges and HEAD; redirects and
// faults are the job of HttpFaultServer (http_fault_server.h).
// Link the static library zv_test_support.
#pragma once

#include <sys/types.h>

#include <string>

#include "temp_dir.h"

namespace zv_test {

class NginxServer {
 public:
  NginxServer() = default;
  ~NginxServer() { Stop(); }
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Serves root (an existing folder). False (see error()) when nginx could
  // not be started.
  bool Start(const std::string& root);
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path (path starts with "/").
  std::string Url(const std::string& path) const;
  const std::string& error() const { return error_; }
  // The folder holding nginx.conf, the logs and the pid file.
  const std::string& prefix() const { return prefix_; }

 private:
  bool StartOnce(const std::string& root);

  pid_t pid_ = -1;
  int port_ = 0;
  std::string prefix_;
  std::string error_;
};

// A port on 127.0.0.1 that was free a moment ago (bind to port 0).
int PickFreeLoopbackPort();
// True when a TCP connection to 127.0.0.1:port succeeds.
bool CanConnectLoopback(int port);

}  // namespace zv_test
