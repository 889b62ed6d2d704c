// The scripted HTTP server of the download tests.
#include "http_fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace zv_test {

namespace {

// Loops because send() may take only part of the buffer. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE. Returns false on an error or a zero-byte send.
bool SendAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    len -= size_t(n);
  }
  return true;
}

// Only text after a "\r\n" is checked, so the request line never matches. The name is matched
// without regard to case and must be followed directly by ':'. Spaces after the colon are skipped.
// An absent header gives an empty string.
std::string HeaderValue(const std::string& head, const char* name) {
  size_t pos = 0;
  size_t name_len = std::strlen(name);
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    if (strncasecmp(head.c_str() + pos, name, name_len) == 0 && head[pos + name_len] == ':') {
      size_t start = pos + name_len + 1;
      while (start < head.size() && head[start] == ' ') ++start;
      size_t end = head.find("\r\n", start);
      return head.substr(start, end - start);
    }
  }
  return {};
}

// body in the chunked coding, written from the protocol's text: chunks of
// a few sizes, then the last chunk when whole.
std::string Chunked(std::string_view body, bool whole) {
  std::string out;
  // Chunk sizes run 1, 10, 37, 118 and so on, each clamped to what is left. A 20-byte body gives
  // chunks of 1, 10 and 9 bytes, with the sizes in hex.
  for (size_t at = 0, n = 1; at < body.size(); at += n, n = n * 3 + 7) {
    n = std::min(n, body.size() - at);
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out.append(size).append(body.substr(at, n)).append("\r\n");
  }
  // Leaving out the zero-size last chunk makes the reader see a body broken off before its end.
  if (whole) out += "0\r\n\r\n";
  return out;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    // Any status not listed gets the reason phrase "Status".
    default: return "Status";
  }
}

}  // namespace

void HttpFaultServer::AddRoute(const HttpRoute& route) {
  std::lock_guard<std::mutex> hold(lock_);
  routes_.push_back(route);
}

bool HttpFaultServer::Start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed address leaves port 0, so the system picks a port, and getsockname() reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    // Resetting the descriptor keeps Stop() from closing it a second time.
    listen_fd_ = -1;
    return false;
  }
  port_ = ntohs(addr.sin_port);
  // stop_ is cleared before the acceptor starts, so a server stopped earlier can run again.
  stop_ = false;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void HttpFaultServer::Stop() {
  stop_ = true;
  // The acceptor is joined first, so no worker is added after the swap. The workers are joined
  // outside lock_, since Serve() takes lock_ and joining under it could deadlock.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> hold(lock_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

std::string HttpFaultServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequest> HttpFaultServer::Requests(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<HttpRequest> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void HttpFaultServer::AcceptLoop() {
  while (!stop_) {
    pollfd fd{listen_fd_, POLLIN, 0};
    // The 50 ms poll lets the loop see stop_ without a pending connection. Every worker thread
    // closes its own client socket once Serve() returns.
    if (::poll(&fd, 1, 50) <= 0) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> hold(lock_);
    workers_.emplace_back([this, client] {
      Serve(client);
      ::close(client);
    });
  }
}

bool HttpFaultServer::WaitWhileOpen(int client) {
  // Keeps a stalled connection open until the peer closes or Stop.
  char sink[256];
  while (!stop_) {
    pollfd fd{client, POLLIN, 0};
    // Returns false once the peer closes or fails, and true when stop_ is set.
    if (::poll(&fd, 1, 50) > 0 && ::recv(client, sink, sizeof sink, 0) <= 0) return false;
  }
  return true;
}

void HttpFaultServer::Serve(int client) {
  std::string data;
  char buffer[4096];
  size_t head_end;
  // Reads until the blank line that ends the head. It gives up without a reply on Stop() or when
  // the peer closes.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    pollfd fd{client, POLLIN, 0};
    if (stop_) return;
    if (::poll(&fd, 1, 50) <= 0) continue;
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    data.append(buffer, size_t(n));
  }
  HttpRequest request;
  // The head keeps the "\r\n" of its last header line, so HeaderValue() finds where that line
  // ends.
  request.head = data.substr(0, head_end + 2);
  size_t sp1 = request.head.find(' ');
  size_t sp2 = request.head.find(' ', sp1 + 1);
  request.method = request.head.substr(0, sp1);
  request.path = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
  // Bytes received past the blank line are the start of the body. A missing Content-Length parses
  // as 0, so no more body is read.
  request.body = data.substr(head_end + 4);
  size_t content_length = size_t(std::strtoul(HeaderValue(request.head, "Content-Length").c_str(),
                                              nullptr, 10));
  while (request.body.size() < content_length && !stop_) {
    pollfd fd{client, POLLIN, 0};
    if (::poll(&fd, 1, 50) <= 0) continue;
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.body.append(buffer, size_t(n));
  }

  HttpRoute route;
  bool found = false;
  int seen = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Counts only earlier requests to this path, so the first one has seen 0. With cut_requests 1,
    // only that first request is faulty.
    for (const auto& r : requests_) seen += r.path == request.path ? 1 : 0;
    requests_.push_back(request);
    for (const auto& r : routes_) {
      if (r.path == request.path) {
        route = r;
        found = true;
        // The first route added for a path wins; later ones with the same path are never used.
        break;
      }
    }
  }
  if (!found) {
    route.status = 404;
    route.body = "<html>404 Not Found</html>";
  }
  bool faulty = route.cut_requests < 0 || seen < route.cut_requests;
  if (request.method == "HEAD" && route.head_fault == HttpRoute::HeadFault::kReset) {
    // With a zero linger time, the close() done after Serve() returns sends a reset rather than a
    // normal close.
    const linger reset{1, 0};  // the close sends a reset
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    return;
  }
  if (request.method == "HEAD" && route.head_fault == HttpRoute::HeadFault::kSilent) {
    WaitWhileOpen(client);
    return;
  }
  if (request.method == "HEAD" && route.head_fault == HttpRoute::HeadFault::kRedirectLoop) {
    // Giving the route its own path as location makes the HEAD reply a 302 to itself.
    route.location = route.path;
  }

  std::string head;
  std::string body = route.body;
  int status = route.status;
  std::string extra;
  // FNV-1a of the body: a changed body has another ETag.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : route.body) hash = (hash ^ c) * 1099511628211ull;
  char etag[24];
  // The quoted 16 hex digits fit the 24-byte buffer. If-Range is compared against this whole
  // quoted text.
  std::snprintf(etag, sizeof etag, "\"%016llx\"", static_cast<unsigned long long>(hash));
  if (route.send_etag && route.location.empty()) extra = "ETag: " + std::string(etag) + "\r\n";
  if (!route.location.empty()) {
    status = 302;
    extra = "Location: " + route.location + "\r\n";
    body.clear();
  } else if (status == 200 && route.honour_range) {
    std::string range = HeaderValue(request.head, "Range");
    const std::string if_range = HeaderValue(request.head, "If-Range");
    if (route.send_etag && !if_range.empty() && if_range != etag) range.clear();  // another file: whole
    if (range.rfind("bytes=", 0) == 0) {
      size_t from = size_t(std::strtoull(range.c_str() + 6, nullptr, 10));
      if (route.misplace_range) ++from;
      if (from >= route.body.size()) {
        status = 416;
        extra += "Content-Range: bytes */" + std::to_string(route.body.size()) + "\r\n";
        body.clear();
      } else {
        status = 206;
        body = route.body.substr(from, route.range_part);
        extra += "Content-Range: bytes " + std::to_string(from) + "-" +
                std::to_string(from + body.size() - 1) + "/" +
                (route.range_unstated ? "*" : std::to_string(route.body.size())) + "\r\n";
      }
    }
  }
  std::string length;
  if (route.chunked) {
    // A HEAD reply in chunks gets no Transfer-Encoding, so head_length alone states its size.
    if (request.method != "HEAD") length = "Transfer-Encoding: " + route.codings + "\r\n";
    if (route.length_beside_chunks) length += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  } else if (route.send_length) {
    length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  if (request.method == "HEAD" && route.head_length >= 0) {
    length = "Content-Length: " + std::to_string(route.head_length) + "\r\n";
  } else if (request.method != "HEAD" && route.also_length >= 0) {
    // The second length is added after any length already set.
    length += "Content-Length: " + std::to_string(route.also_length) + "\r\n";
  }
  if (request.method != "HEAD") extra += route.extra_head;
  head = route.version + " " + std::to_string(status) + " " + Reason(status) + "\r\n" + length +
         "Accept-Ranges: bytes\r\nConnection: close\r\n" + extra + "\r\n";
  if (!SendAll(client, head.data(), head.size())) return;
  if (request.method == "HEAD") return;
  // Runs after the head has gone out and before any body byte is sent.
  if (route.before_body) route.before_body();
  size_t send_len = body.size();
  bool stall = false;
  // The cut and the stall both count body bytes. When stall_after is smaller, it wins and the
  // connection stays open. Otherwise, returning lets the worker close it.
  if (faulty && route.cut_after < send_len) send_len = route.cut_after;
  if (faulty && route.stall_after < send_len) {
    send_len = route.stall_after;
    stall = true;
  }
  if (route.chunked) {
    // Only the bytes to be sent are put in chunks. send_len then becomes the encoded size, so the
    // whole encoded text is sent.
    body = Chunked(std::string_view(body).substr(0, send_len),
                   send_len == body.size() || (route.last_chunk_after_cut && !stall));
    send_len = body.size();
  }
  if (!SendAll(client, body.data(), send_len)) return;
  if (stall) WaitWhileOpen(client);
}

}  // namespace zv_test
