// The HTTP layer's reading of a reply's head, through libcurl: a server on
// 127.0.0.1 sends the input's head lines (any status line, lengths, codings)
// and body and closes. What the layer says of the body's framing holds: a
// body it calls ended by the close is the bytes sent, and one it calls framed
// either came in chunks libcurl took apart (fewer bytes than sent; the
// length it tells is the one sent beside them) or had the length it tells.
// A reply stating two lengths, or a status line in another case than HTTP's
// (libcurl reads those as 200), never completes. libcurl reads the codings
// of each line alone (a folded line's rest names none), each the text
// between commas, blanks skipped before it and white space cut after it; it
// takes nothing after a head line that begins with a NUL byte, neither head
// lines nor body.
//
// Input: the head's lines ("\n" between them; "\r" dropped, empty lines
// skipped), 0x1E, the body.
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/http/http.h"
#include "support/tcp_peers.h"

namespace {

// Answers every request with the reply set last, then closes.
class Server {
 public:
  Server() {
    uint16_t port = 0;
    listen_ = zv_test::ListenOn127(16, &port);
    url_ = "http://127.0.0.1:" + std::to_string(port) + "/reply";
    thread_ = std::thread([this] { Run(); });
  }
  const std::string& url() const { return url_; }
  void Serve(std::string reply) {
    std::lock_guard<std::mutex> hold(lock_);
    reply_ = std::move(reply);
  }

 private:
  void Run() {
    for (;;) {
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, size_t(n));
      }
      std::string reply;
      {
        std::lock_guard<std::mutex> hold(lock_);
        reply = reply_;
      }
      for (size_t sent = 0; sent < reply.size();) {
        const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
      }
      ::close(client);
    }
  }

  int listen_ = -1;
  std::string url_;
  std::mutex lock_;
  std::string reply_;
  std::thread thread_;
};

Server& TheServer() {
  static auto* server = new Server();  // lives for the process
  return *server;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
  return text;
}

// A coding as libcurl cuts it out of the list: blanks before it, and any
// white space after it (LF, VT, FF and CR too).
std::string_view TrimCoding(std::string_view text) {
  while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (Blank(text.back()) || (text.back() >= '\n' && text.back() <= '\r'))) {
    text.remove_suffix(1);
  }
  return text;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The value of a "name: value" line, when the line has that name.
bool ValueOf(std::string_view line, std::string_view name, std::string_view& value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !SameNoCase(line.substr(0, colon), name)) return false;
  value = Trim(line.substr(colon + 1));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheServer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  std::string_view lines = in.Field("\x1e");
  const std::string body(in.Rest());
  std::vector<std::string> head;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    std::string line(lines.substr(0, end));
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    std::erase(line, '\r');
    if (!line.empty()) head.push_back(std::move(line));
  }
  if (head.empty()) return 0;
  std::string reply;
  for (const std::string& line : head) reply += line + "\r\n";
  reply += "\r\n" + body;
  TheServer().Serve(reply);

  std::string received;
  platform::http::Options options;
  options.low_speed_seconds = 0;
  const platform::http::Outcome outcome =
      platform::http::Fetch(TheServer().url(), "", 0, options,
                            [&](const platform::http::ReplyHead&, std::string_view chunk) {
                              received.append(chunk);
                              return true;
                            });

  // What the lines say, read here on their own, up to a line that begins
  // with a NUL byte.
  std::set<uint64_t> lengths;  // plain decimal ones
  bool chunked = false, other_coding = false, cut_at_nul = false;
  for (size_t i = 1; i < head.size() && !cut_at_nul; ++i) {
    std::string_view value;
    if (head[i].front() == '\0') {
      cut_at_nul = true;
    } else if (ValueOf(head[i], "Content-Length", value)) {
      uint64_t count = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
      if (error == std::errc() && end == value.data() + value.size()) lengths.insert(count);
    } else if (ValueOf(head[i], "Transfer-Encoding", value)) {
      while (!value.empty()) {
        const size_t comma = value.find(',');
        const std::string_view coding = TrimCoding(value.substr(0, comma));
        value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
        if (SameNoCase(coding, "chunked")) {
          chunked = true;
        } else if (!coding.empty() && !SameNoCase(coding, "identity")) {
          other_coding = true;
        }
      }
    }
  }
  const std::string_view status_line = head[0];
  const bool odd_case = status_line.size() >= 5 && strncasecmp(status_line.data(), "HTTP/", 5) == 0 &&
                        status_line.substr(0, 5) != "HTTP/";
  if (lengths.size() > 1 || odd_case) FUZZ_CHECK(!outcome.completed());
  const long status = outcome.status;
  if (!outcome.completed() || status < 200 || status == 204 || status == 304 || other_coding) return 0;
  if (outcome.until_close) {
    FUZZ_CHECK(received == (cut_at_nul ? std::string() : body));
  } else if (status != 206) {
    FUZZ_CHECK(received.size() < body.size() || outcome.length == int64_t(received.size()));
    if (chunked && lengths.size() == 1) FUZZ_CHECK(outcome.length == int64_t(*lengths.begin()));
  }
  return 0;
}
