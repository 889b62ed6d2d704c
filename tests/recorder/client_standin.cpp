// Stand-in for the desktop client: listens on 127.0.0.1:39318, takes one
// connection, and writes every byte it received to the file named by
// $ZV_STANDIN_OUT (through a temporary name, so a reader sees it whole).
// $ZV_STANDIN_LISTEN_DELAY_MS delays the listening socket, like a client
// that is still starting. Gives up after 60 s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  const char* out = std::getenv("ZV_STANDIN_OUT");
  if (out == nullptr) return 2;
  if (const char* delay = std::getenv("ZV_STANDIN_LISTEN_DELAY_MS")) {
    ::usleep(static_cast<useconds_t>(std::atoi(delay)) * 1000);
  }
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(39318);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(server, 4) != 0) {
    std::perror("stand-in: listen");
    return 3;
  }
  // Tell the test that the port is open.
  const std::string ready = std::string(out) + ".listening";
  if (FILE* f = std::fopen(ready.c_str(), "w")) std::fclose(f);

  pollfd waiting{server, POLLIN, 0};
  if (::poll(&waiting, 1, 60000) != 1) return 4;
  const int peer = ::accept(server, nullptr, nullptr);
  std::string received;
  char buffer[4096];
  for (;;) {
    pollfd readable{peer, POLLIN, 0};
    if (::poll(&readable, 1, 30000) != 1) break;
    const ssize_t n = ::read(peer, buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  ::close(peer);
  ::close(server);
  const std::string temp = std::string(out) + ".part";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return 5;
  std::fwrite(received.data(), 1, received.size(), f);
  std::fclose(f);
  return std::rename(temp.c_str(), out) == 0 ? 0 : 6;
}
