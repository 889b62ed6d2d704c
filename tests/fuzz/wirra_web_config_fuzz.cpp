// wirra's web-configuration text: parsing, and the serialised form read back
// as the same store, before and after the define substitution (the cache
// file carries the substituted store from one run to the next); then the
// text as a download brings it to the manager, as each of the three texts
// (web_urls, web_api, then web_config). The acceptance test agrees with a
// reading of the text by hand; an accepted text replaces its store (defines
// substituted) and a web_config posts the update section to the host once,
// a refused one changes nothing and posts nothing. Every page the manager
// asks for in turn goes to the process's HTTP proxy, a port on 127.0.0.1
// that refuses it once it has served a probe: no address of the input is
// ever reached, and each such download fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/logging.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/wirra_quiet_host.h"
#include "wirra/conn/ini_store.h"
#include "wirra/conn/wirra_manager.h"
#include "wirra/utils/http_download_manager.h"

namespace {

void CheckReadsBack(const wirra::IniStore& store) {
  const std::string serial = store.Serialize();
  wirra::IniStore again;
  FUZZ_CHECK(again.Parse(serial) == !store.empty());
  FUZZ_CHECK(again == store);
}

// Acceptance by hand: lines end at CR or LF and are cut to 2047 bytes; a
// line is read up to its first "#", without spaces at its ends; "<" or ">"
// refuses the text, "[...]" is a section line, a "=" a pair line; both seen
// (the same line may be both) accepts it.
bool Acceptable(std::string_view text) {
  bool section = false, pair = false;
  std::string line;
  size_t length = 0;
  auto judge = [&]() -> int {  // 1 accepted, 0 refused, -1 read on
    std::string whole;
    whole.swap(line);
    length = 0;
    std::string_view l(whole);
    l = l.substr(0, l.find('#'));
    while (!l.empty() && l.front() == ' ') l.remove_prefix(1);
    while (!l.empty() && l.back() == ' ') l.remove_suffix(1);
    if (l.empty()) return -1;
    for (char c : l)
      if (c == '<' || c == '>') return 0;
    section = section || (l.front() == '[' && l.back() == ']');
    pair = pair || l.find('=') != std::string_view::npos;
    return section && pair ? 1 : -1;
  };
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (const int verdict = judge(); verdict >= 0) return verdict == 1;
      continue;
    }
    if (length++ < 2047) line += c;
  }
  return judge() == 1;
}

// The host: the update sections posted to it.
class Host final : public wirra_fuzz::QuietHost {
 public:
  struct Version {
    std::string version, download_url, check_url;
    int filesize = 0;
  };
  void OnGetVersionInfo(const char* version, const char* download_url, int filesize,
                        const char* check_url) override {
    std::lock_guard<std::mutex> hold(lock_);
    seen_.push_back({version, download_url, check_url, filesize});
  }
  std::vector<Version> Take() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(seen_, {});
  }

 private:
  std::mutex lock_;
  std::vector<Version> seen_;
};

Host& TheHost() {
  static auto* host = new Host();  // lives for the process
  return *host;
}

// A TCP socket on 127.0.0.1 at port (0: one the system picks), shared with
// later sockets of this process (SO_REUSEPORT).
int BoundSocket(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0);
  const int one = 1;
  FUZZ_CHECK(::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  FUZZ_CHECK(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  return fd;
}

// Makes a port on 127.0.0.1 the HTTP proxy of the process and proves that a
// page of another host reaches it; from then on the port is held by a
// socket that does not listen, so every connection to it is refused and no
// other program can take it.
void UseRefusingProxy() {
  const int listen_fd = BoundSocket(0);
  FUZZ_CHECK(::listen(listen_fd, 1) == 0);
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  FUZZ_CHECK(::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0);
  const uint16_t port = ntohs(addr.sin_port);
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    ::setenv(name, proxy.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  std::thread probe([] {
    std::string page;
    wirra::HttpDownloadManager::Instance().GetInCurrentThread("http://web.example/probe", "", page);
  });
  const int sock = ::accept(listen_fd, nullptr, nullptr);
  FUZZ_CHECK(sock >= 0);
  std::string head;
  char buffer[512];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(sock, buffer, sizeof buffer, 0);
    FUZZ_CHECK(got > 0);
    head.append(buffer, size_t(got));
  }
  FUZZ_CHECK(head.rfind("GET http://web.example/probe HTTP/1.1\r\n", 0) == 0);
  const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  FUZZ_CHECK(::send(sock, reply.data(), reply.size(), MSG_NOSIGNAL) == ssize_t(reply.size()));
  probe.join();
  ::close(sock);
  static const int holder = BoundSocket(port);  // kept for the process
  (void)holder;
  ::close(listen_fd);
}

// The store a download of text gives.
wirra::IniStore Applied(const std::string& text) {
  wirra::IniStore store;
  if (store.Parse(text)) store.ApplyDefines();
  return store;
}

// The file size as the host gets it: a plain number within int, else 0.
void CheckFileSize(const std::string& text, int got) {
  FUZZ_CHECK(got >= 0);
  if (!text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos)
    FUZZ_CHECK(got == std::stoi(text));
  if (text.empty()) FUZZ_CHECK(got == 0);
}

void CheckDownloads(const std::string& text) {
  using Kind = wirra::WirraManager::WebConfigKind;
  wirra::WirraManager& manager = wirra::WirraManager::Instance();
  wirra::WebConfigStores& stores = manager.stores();
  const bool acceptable = Acceptable(text);
  FUZZ_CHECK(wirra::IsValidWebConfigText(text) == acceptable);
  const wirra::IniStore applied = Applied(text);

  const wirra::IniStore urls_before = stores.web_urls();
  manager.OnDownloadWebConfig(text, Kind::kWebUrls);
  FUZZ_CHECK(stores.web_urls() == (acceptable ? applied : urls_before));
  const wirra::IniStore api_before = stores.web_api();
  manager.OnDownloadWebConfig(text, Kind::kWebApi);
  FUZZ_CHECK(stores.web_api() == (acceptable ? applied : api_before));
  FUZZ_CHECK(TheHost().Take().empty());

  const wirra::IniStore config_before = stores.web_config();
  manager.OnDownloadWebConfig(text, Kind::kWebConfig);
  const wirra::IniStore config = stores.web_config();
  FUZZ_CHECK(config == (acceptable ? applied : config_before));
  const std::vector<Host::Version> posted = TheHost().Take();
  FUZZ_CHECK(posted.size() == (acceptable ? 1u : 0u));
  if (acceptable) {
    const Host::Version& got = posted[0];
    FUZZ_CHECK(got.version == config.Get("pc_update", "version"));
    FUZZ_CHECK(got.download_url == config.Get("pc_update", "download_url"));
    FUZZ_CHECK(got.check_url == config.Get("pc_update", "check_url"));
    CheckFileSize(config.Get("pc_update", "filesize"), got.filesize);
  }
  // The pages it asked for in turn end, whatever they brought.
  wirra::HttpDownloadManager::Instance().RemoveTasks(false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateHome();
  common::SetLogLevel(common::kLogFatal);
  UseRefusingProxy();
  wirra::WirraManager::Instance().Init("", "", &TheHost(), "3.1.0", "machine", "teacher");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  wirra::IniStore store;
  const bool parsed = store.Parse(text);
  FUZZ_CHECK(parsed == !store.empty());
  CheckReadsBack(store);
  store.ApplyDefines();
  CheckReadsBack(store);
  CheckDownloads(text);
  return 0;
}
