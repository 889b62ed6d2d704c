// HttpFaultServer: a small scripted HTTP/1.1 server on 127.0.0.1 (port picked
// by the system) for the faults a real server rarely shows on demand: error
// statuses, a Range header ignored, a body cut after N bytes (with or without
// a stated length), a body in chunks, a stalled body, redirects, a HEAD reply
// stating any length (beyond 4 GiB, say), a 206 for another range than the
// asked one.
// Each connection serves one request and is closed.
//
// Use:
//   zv_test::HttpFaultServer server;
//   auto r = zv_test::HttpRoute::Body("/f", data);  r.cut_after = 1000;
//   r.cut_requests = 1;    // only the first request is cut
//   server.AddRoute(r);
//   ASSERT_TRUE(server.Start());
//   download(server.Url("/f"));
//   server.Requests("/f")   // the request heads seen, e.g. to check "Range:"
//
// A path without a route answers 404. GET, HEAD and POST are accepted; a
// POST body is kept with its request. A route's replies carry a strong ETag
// made from its body, and a Range with an If-Range of another ETag is
// answered whole, as a web server does for a changed file. Link the static
// library zv_test_support.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zv_test {

struct HttpRoute {
  std::string path;             // exact match of the request path (query included)
  int status = 200;             // status of the reply
  std::string body;             // the resource (or the error page)
  bool honour_range = true;     // answer "Range: bytes=N-" with 206
  size_t cut_after = std::string::npos;    // close after this many body bytes
  size_t stall_after = std::string::npos;  // stop sending after this many bytes, keep open
  int cut_requests = -1;        // cut/stall only the first n requests (-1 = all)
  std::string location;         // non-empty: answer 302 with this Location
  long long head_length = -1;   // >= 0: a HEAD reply states this Content-Length
  bool misplace_range = false;  // a 206 whose range starts a byte after the asked one
  bool send_etag = true;        // false: no ETag, and If-Range is not looked at
  bool send_length = true;      // false: no Content-Length (but head_length's), the
                                // body ends where the connection closes
  bool chunked = false;         // the body in chunks, no Content-Length (but
                                // head_length's); a cut or stall comes before
                                // the last chunk
  std::function<void()> before_body;  // run on the server's thread after a
                                      // GET's head is sent, before its body

  // path answered with body.
  static HttpRoute Body(std::string path, std::string body) {
    HttpRoute route;
    route.path = std::move(path);
    route.body = std::move(body);
    return route;
  }
  // path answered with a body that tells no length and ends after sent
  // bytes, while a HEAD states the whole body's length.
  static HttpRoute EndsEarly(std::string path, std::string body, size_t sent) {
    HttpRoute route = Body(std::move(path), std::move(body));
    route.send_length = false;
    route.cut_after = sent;
    route.head_length = (long long)route.body.size();
    return route;
  }
  // path answered with body in chunks, while a HEAD states head_length.
  static HttpRoute InChunks(std::string path, std::string body, long long head_length) {
    HttpRoute route = Body(std::move(path), std::move(body));
    route.chunked = true;
    route.head_length = head_length;
    return route;
  }
  // path answered with a 302 to location.
  static HttpRoute Redirect(std::string path, std::string location) {
    HttpRoute route;
    route.path = std::move(path);
    route.location = std::move(location);
    return route;
  }
};

struct HttpRequest {
  std::string method;
  std::string path;
  std::string head;  // request line and headers
  std::string body;
};

class HttpFaultServer {
 public:
  HttpFaultServer() = default;
  ~HttpFaultServer() { Stop(); }
  HttpFaultServer(const HttpFaultServer&) = delete;
  HttpFaultServer& operator=(const HttpFaultServer&) = delete;

  void AddRoute(const HttpRoute& route);
  bool Start();
  // Closes every connection (stalled ones too) and joins the threads.
  void Stop();

  int port() const { return port_; }
  std::string Url(const std::string& path) const;
  std::vector<HttpRequest> Requests(const std::string& path);

 private:
  void AcceptLoop();
  void Serve(int client);
  bool WaitWhileOpen(int client);

  std::mutex lock_;
  std::vector<HttpRoute> routes_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
  std::atomic<bool> stop_{false};
  int listen_fd_ = -1;
  int port_ = 0;
};

}  // namespace zv_test
