// HttpFaultServer: a small scripted HTTP/1.1 server on 127.0.0.1 (port picked
// by the system) for the faults a real server rarely shows on demand: error
// statuses, a Range header ignored, a body cut after N bytes (with or without
// a stated length), a body in chunks, a stalled body, redirects, a HEAD reply
// stating any length (beyond 4 GiB, say), a 206 for another range than the
// asked one, a 206 that ends early or states no whole length, odd status
// lines, two lengths, other codings (also on folded lines), a length beside
// chunks, and a HEAD that is reset, never answered or redirected to itself.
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

// The speed limit under which a transfer of a route whose HEAD is left
// unanswered (HeadFault::kSilent) ends: two seconds without a byte. Only for
// such a route: a busy machine may hold any other transfer back as long.
inline constexpr long kUnansweredLowSpeedBytes = 1;
inline constexpr long kUnansweredLowSpeedSeconds = 2;

struct HttpRoute {
  // How every HEAD of the route is answered.
  enum class HeadFault {
    kNone,
    kReset,         // the connection is reset
    kSilent,        // no answer; the connection stays open
    kRedirectLoop,  // a 302 to the route itself
  };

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
  std::string codings = "chunked";  // the Transfer-Encoding of a body in chunks
  bool length_beside_chunks = false;  // a body in chunks states its Content-Length too
  bool last_chunk_after_cut = false;  // a body in chunks cut short still ends with
                                      // its last chunk (as a proxy re-chunks a cut
                                      // body)
  HeadFault head_fault = HeadFault::kNone;
  std::string extra_head;       // more head lines of a reply to all but a HEAD,
                                // each ending "\r\n"
  std::string version = "HTTP/1.1";  // how the status line begins
  long long also_length = -1;   // >= 0: a second Content-Length line stating
                                // this, after the true one (not for a HEAD)
  bool range_unstated = false;  // a 206 states its file's length as "*"
  size_t range_part = std::string::npos;  // a 206 carries at most this many bytes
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
  // EndsEarly under a status line "HTTP/2 ..." on the HTTP/1 connection.
  static HttpRoute Http2LineEndsEarly(std::string path, std::string body, size_t sent) {
    HttpRoute route = EndsEarly(std::move(path), std::move(body), sent);
    route.version = "HTTP/2";
    return route;
  }
  // path answered 404 with page under a lower-case status line.
  static HttpRoute LowerCaseError(std::string path, std::string page) {
    HttpRoute route = Body(std::move(path), std::move(page));
    route.status = 404;
    route.version = "http/1.1";
    return route;
  }
  // body ended after sent bytes, its reply stating two lengths: the body's,
  // then sent.
  static HttpRoute TwoLengths(std::string path, std::string body, size_t sent) {
    HttpRoute route = Body(std::move(path), std::move(body));
    route.cut_after = sent;
    route.also_length = (long long)sent;
    return route;
  }
  // InChunks under "Transfer-Encoding: " + codings ("chunked," with an
  // empty list element, "chunked\f," with white space libcurl cuts, ...).
  static HttpRoute InChunksNamed(std::string path, std::string body, long long head_length, std::string codings) {
    HttpRoute route = InChunks(std::move(path), std::move(body), head_length);
    route.codings = std::move(codings);
    return route;
  }
  // path answered with body in chunks beside its Content-Length; a HEAD
  // states the same.
  static HttpRoute InChunksBesideTheLength(std::string path, std::string body) {
    const long long length = (long long)body.size();
    HttpRoute route = InChunks(std::move(path), std::move(body), length);
    route.length_beside_chunks = true;
    return route;
  }
  // InChunksBesideTheLength, each reply cut after sent bytes and ended with
  // the last chunk all the same: whole chunks, short of the Content-Length.
  static HttpRoute RechunkedCut(std::string path, std::string body, size_t sent) {
    HttpRoute route = InChunksBesideTheLength(std::move(path), std::move(body));
    route.cut_after = sent;
    route.last_chunk_after_cut = true;
    return route;
  }
  // EndsEarly under a line "Transfer-Encoding: identity," whose folded
  // rest names chunked (libcurl takes no chunks there).
  static HttpRoute EndsEarlyUnderAFoldedCoding(std::string path, std::string body, size_t sent) {
    HttpRoute route = EndsEarly(std::move(path), std::move(body), sent);
    route.extra_head = "Transfer-Encoding: identity,\r\n chunked\r\n";
    return route;
  }
  // EndsEarly, each HEAD answered with fault instead of the length.
  static HttpRoute EndsEarlyHeadFails(std::string path, std::string body, size_t sent, HeadFault fault) {
    HttpRoute route = EndsEarly(std::move(path), std::move(body), sent);
    route.head_fault = fault;
    return route;
  }
  // path answered with body in chunks, broken off after sent bytes the first
  // time; each 206 then carries at most part bytes and states "*" as the
  // file's length. A HEAD states the body's length.
  static HttpRoute UnstatedParts(std::string path, std::string body, size_t sent, size_t part) {
    const long long length = (long long)body.size();
    HttpRoute route = InChunks(std::move(path), std::move(body), length);
    route.cut_after = sent;
    route.cut_requests = 1;
    route.range_unstated = true;
    route.range_part = part;
    return route;
  }
  // path answered 204 No Content.
  static HttpRoute NoContent(std::string path) {
    HttpRoute route = Body(std::move(path), "");
    route.status = 204;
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
