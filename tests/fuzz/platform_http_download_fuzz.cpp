// A file download of the HTTP layer that finds what an earlier download left
// beside its target: the working file "<target>.downloading" and the
// validator file "<target>.downloading.validator", each absent, a file of the
// input's bytes, a FIFO, a folder or a link to a file elsewhere (the working
// file also a second name of a file elsewhere). Then attempts against an
// honest scripted server on 127.0.0.1 (ranges, If-Range against its strong
// ETag or Last-Modified, a body cut short, an error status), the file
// changing between attempts.
//
// Input: an op byte, the validator's text, 0x1E, the working file's bytes,
// 0x1E, the file on the server, 0x1E, then two bytes per attempt. Op bits
// 0-2: the validator file's kind (none, file, FIFO, folder, link; 5-7: none,
// file, FIFO beside a working file that is a link, with bit 3 a hard link),
// 3-4: the working file's kind (none, file, FIFO, folder), 5: each attempt
// opens the download anew (else one download for all), 6: no ETag, 7: no
// Last-Modified. Attempt byte bits 0-1: the file's version, 2: the server
// ignores ranges, 3: an error status, 4-7: the body is cut after 64 * n bytes
// (0: whole). The second byte's bits 0-3 (mod 10) shape the reply: plain, no
// length (ended by the close), in chunks as "chunked,", a 206 of half the
// rest stating "*" as the file's length, a status line "HTTP/2", one in
// lower case, two lengths (the file's, then the bytes sent), a 204, in
// chunks as "chunked\f,", in chunks beside the Content-Length (a cut body's
// chunks ended all the same). The shapes without a length come only while
// the file has a validator: without one, bytes of no known file are resumed
// plainly. A HEAD states the file's length unless bits 4-5 name a fault of
// the attempt's HEADs (a reset, a redirect to itself, a lower-case status
// line); bit 6 asks a HEAD before the attempt and gives the download its
// answer (else it asks its own when a body needs it).
// Opening keeps the working file's bytes exactly when its validator is
// usable, and a working file that is a link of either kind is not opened; a
// file elsewhere never changes; a download that ends well holds the server's
// file, put in place as a file, and an honest uncut attempt ends well.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "platform/http/http.h"
#include "support/tcp_peers.h"

namespace {

namespace fs = std::filesystem;

// The server's file and how it answers the next request.
struct Serving {
  std::string body;
  std::string etag;           // "" for none
  std::string last_modified;  // "" for none
  bool ranges = true;
  int status = 200;
  size_t cut = std::string::npos;  // body bytes sent before the connection closes
  int shape = 0;                    // the reply's shape (above)
  int head_fault = 0;               // how a HEAD is answered (above)
};

enum Shape {
  kPlain,
  kNoLength,
  kChunks,
  kUnstatedRange,
  kHttp2Line,
  kLowerCase,
  kTwoLengths,
  kNoContent,
  kChunksFormFeed,
  kChunksBesideLength,
  kShapes
};
enum HeadFault { kHeadAnswered, kHeadReset, kHeadRedirectLoop, kHeadLowerCase };

// body in the chunked coding, from the protocol's text; the last chunk only
// when whole.
std::string Chunked(std::string_view body, bool whole) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += 100) {
    const std::string_view chunk = body.substr(at, 100);
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    out.append(size).append(chunk).append("\r\n");
  }
  if (whole) out += "0\r\n\r\n";
  return out;
}

std::string HeaderOf(const std::string& head, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const size_t at = head.find(key);
  if (at == std::string::npos) return {};
  const size_t start = at + key.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

// An HTTP/1.1 server that serves one request per connection, written from
// the protocol's text, not with the layer under test.
class Server {
 public:
  Server() {
    uint16_t port = 0;
    listen_ = zv_test::ListenOn127(16, &port);
    url_ = "http://127.0.0.1:" + std::to_string(port) + "/file";
    thread_ = std::thread([this] { Run(); });
  }
  const std::string& url() const { return url_; }

  void Serve(const Serving& serving) {
    std::lock_guard<std::mutex> hold(lock_);
    serving_ = serving;
  }

 private:
  void Run() {
    for (;;) {
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Answer(client);
      ::close(client);
    }
  }

  void Answer(int client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, size_t(n));
    }
    Serving s;
    {
      std::lock_guard<std::mutex> hold(lock_);
      s = serving_;
    }
    std::string status = "200 OK";
    std::string body = s.body;
    std::string fields;
    const bool head_only = head.rfind("HEAD ", 0) == 0;
    if (head_only && s.head_fault == kHeadReset) {
      const linger reset{1, 0};  // the close sends a reset
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      return;
    }
    const int shape = head_only ? (s.head_fault == kHeadLowerCase ? kLowerCase : kPlain) : s.shape;
    const std::string range = HeaderOf(head, "Range");
    const std::string if_range = HeaderOf(head, "If-Range");
    const bool same = if_range.empty() || (!s.etag.empty() && if_range == s.etag) ||
                      (!s.last_modified.empty() && if_range == s.last_modified);
    if (head_only && s.head_fault == kHeadRedirectLoop) {
      status = "302 Found";
      fields = "Location: " + url_.substr(url_.rfind('/')) + "\r\n";
    } else if (s.status != 200 && !head_only) {
      status = std::to_string(s.status) + " Error";
      body = "<html>error page</html>";
    } else if (shape == kNoContent) {
      status = "204 No Content";
      body.clear();
    } else if (s.ranges && same && range.rfind("bytes=", 0) == 0 && range.back() == '-') {
      const unsigned long long from = std::strtoull(range.c_str() + 6, nullptr, 10);
      if (from >= s.body.size()) {
        status = "416 Range Not Satisfiable";
        fields = "Content-Range: bytes */" + std::to_string(s.body.size()) + "\r\n";
        body.clear();
      } else {
        const size_t rest = s.body.size() - from;
        const bool unstated = shape == kUnstatedRange;
        status = "206 Partial Content";
        body = s.body.substr(from, unstated ? std::max<size_t>(1, rest / 2) : rest);
        fields = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(from + body.size() - 1) +
                 "/" + (unstated ? std::string("*") : std::to_string(s.body.size())) + "\r\n";
      }
    }
    if (!s.etag.empty()) fields += "ETag: " + s.etag + "\r\n";
    if (!s.last_modified.empty()) fields += "Last-Modified: " + s.last_modified + "\r\n";
    const std::string sent = body.substr(0, s.cut);
    std::string framing = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    std::string wire = sent;
    if (shape == kNoLength || shape == kHttp2Line) {
      framing.clear();
    } else if (shape == kChunks || shape == kChunksFormFeed) {
      framing = shape == kChunks ? "Transfer-Encoding: chunked,\r\n" : "Transfer-Encoding: chunked\f,\r\n";
      wire = Chunked(sent, sent.size() == body.size());
    } else if (shape == kChunksBesideLength) {
      // As a proxy re-chunks a body cut upstream and keeps its length.
      framing += "Transfer-Encoding: chunked\r\n";
      wire = Chunked(sent, true);
    } else if (shape == kTwoLengths) {
      framing += "Content-Length: " + std::to_string(sent.size()) + "\r\n";
    }
    const char* version = shape == kHttp2Line ? "HTTP/2 " : shape == kLowerCase ? "http/1.1 " : "HTTP/1.1 ";
    const std::string reply =
        version + status + "\r\n" + framing + "Connection: close\r\n" + fields + "\r\n" + wire;
    for (size_t sent = 0; sent < reply.size();) {
      const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += size_t(n);
    }
  }

  int listen_ = -1;
  std::string url_;
  std::mutex lock_;
  Serving serving_;
  std::thread thread_;
};

Server& TheServer() {
  static auto* server = new Server();  // lives for the process
  return *server;
}

enum Kind { kNone, kFile, kFifo, kFolder, kLink, kHardLink };

void Plant(const std::string& path, int kind, std::string_view bytes, const std::string& elsewhere) {
  if (kind == kFile) {
    fuzz::WriteFile(path, bytes);
  } else if (kind == kFifo) {
    FUZZ_CHECK(mkfifo(path.c_str(), 0600) == 0);
  } else if (kind == kFolder) {
    fs::create_directory(path);
  } else if (kind == kLink) {
    fuzz::WriteFile(elsewhere, bytes);
    fs::create_symlink(elsewhere, path);
  } else if (kind == kHardLink) {
    fuzz::WriteFile(elsewhere, bytes);
    fs::create_hard_link(elsewhere, path);
  }
}

// The server's file in one of four versions, each with validators of its own.
Serving Version(const std::string& base, int version, bool etag, bool last_modified) {
  Serving s;
  s.body = base + std::string(size_t(version), char('0' + version));
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : s.body) hash = (hash ^ c) * 1099511628211ull;
  char text[24];
  std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
  if (etag) s.etag = text;
  if (last_modified) s.last_modified = "Mon, 01 Jan 2024 00:00:0" + std::to_string(version) + " GMT";
  return s;
}

// True when the server would take a resume asked for with this validator.
bool Honoured(const platform::http::Validator& v, const Serving& s) {
  const std::string& asked = !v.etag.empty() ? v.etag : v.last_modified;
  return v.length == int64_t(s.body.size()) &&
         ((!s.etag.empty() && asked == s.etag) || (!s.last_modified.empty() && asked == s.last_modified));
}

// Runs open, which finds a FIFO as the working file. Opened for writing, a
// FIFO waits for a reader for ever: past the bound the FIFO gets one, so that
// open returns, and that is a finding.
bool OpensWithoutWaiting(const std::string& fifo, const std::function<bool()>& open) {
  std::mutex lock;
  std::condition_variable wake;
  bool done = false, released = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (wake.wait_for(hold, std::chrono::seconds(3), [&] { return done; })) return;
    released = true;
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    wake.wait(hold, [&] { return done; });
    if (reader >= 0) ::close(reader);
  });
  const bool opened = open();
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  wake.notify_all();
  watchdog.join();
  FUZZ_CHECK(!released);
  return opened;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheServer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  const std::string_view validator_text = in.Field("\x1e");
  std::string_view working_bytes = in.Field("\x1e");
  const std::string base(in.Field("\x1e").substr(0, 4096));
  const std::string_view attempts = in.Rest().substr(0, 12);
  const bool etag = (op & 0x40) == 0, last_modified = (op & 0x80) == 0;

  const std::string folder = fuzz::TempDir() + "dl/";
  const std::string elsewhere = fuzz::TempDir() + "elsewhere";
  const std::string working_elsewhere = fuzz::TempDir() + "working-elsewhere";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::remove(elsewhere, ignored);
  fs::remove(working_elsewhere, ignored);
  fs::create_directories(folder);
  const std::string target = folder + "file.bin";
  const Server& server = TheServer();

  // Bytes a usable validator vouches for are the server's: the download
  // cannot know them for others.
  const auto planted = platform::http::DecodeValidator(validator_text);
  const Serving first = Version(base, attempts.empty() ? 0 : uint8_t(attempts[0]) & 3, etag, last_modified);
  std::string working_text(working_bytes);
  if (planted && Honoured(*planted, first)) working_text = first.body.substr(0, working_text.size());
  const int validator_kind = (op & 7) % 5;
  const int working_kind = (op & 7) < 5 ? (op >> 3) & 3 : (op & 8) != 0 ? kHardLink : kLink;
  Plant(target + ".downloading.validator", validator_kind, validator_text, elsewhere);
  Plant(target + ".downloading", working_kind, working_text, working_elsewhere);
  const std::string elsewhere_before = fuzz::ReadFile(elsewhere);
  const std::string working_elsewhere_before = fuzz::ReadFile(working_elsewhere);
  auto untouched_elsewhere = [&] {
    return fuzz::ReadFile(elsewhere) == elsewhere_before &&
           fuzz::ReadFile(working_elsewhere) == working_elsewhere_before;
  };

  std::unique_ptr<platform::http::FileDownload> download;
  auto open = [&](bool resume) {
    download = std::make_unique<platform::http::FileDownload>(server.url(), target);
    return download->Open(resume);
  };
  const bool opened = working_kind == kFifo ? OpensWithoutWaiting(target + ".downloading", [&] { return open(true); })
                                            : open(true);
  FUZZ_CHECK(untouched_elsewhere());
  if (!opened) {
    FUZZ_CHECK(working_kind == kFolder || working_kind == kFifo || working_kind == kLink ||
               working_kind == kHardLink);
    return 0;
  }
  FUZZ_CHECK(working_kind != kLink && working_kind != kHardLink);
  const bool usable = (validator_kind == kFile || validator_kind == kLink) && planted && planted->usable();
  FUZZ_CHECK(download->file_bytes() == (usable && working_kind == kFile ? int64_t(working_text.size()) : 0));

  Serving serving = first;
  bool whole = false;
  auto attempt = [&](const Serving& s, bool head_first) {
    serving = s;
    TheServer().Serve(s);
    // A length asked before is of this file only: none is kept for the next.
    download->SetHeadLength(head_first ? platform::http::RequestHeadLength(server.url(), {}) : -1);
    const platform::http::Outcome outcome = download->Attempt(platform::http::Options(), nullptr);
    if (outcome.ok()) {
      FUZZ_CHECK(download->Close());
      FUZZ_CHECK(fuzz::ReadFile(download->working_path()) == s.body);
      whole = true;
    }
  };
  for (size_t i = 0; 2 * i + 1 < attempts.size() && !whole; ++i) {
    const uint8_t a = uint8_t(attempts[2 * i]);
    if (i > 0 && (op & 0x20) != 0 && !open(true)) return 0;
    Serving s = Version(base, a & 3, etag, last_modified);
    s.ranges = (a & 4) == 0;
    if (a & 8) s.status = 500;
    if (a >> 4) s.cut = size_t(a >> 4) * 64;
    const uint8_t b = uint8_t(attempts[2 * i + 1]);
    s.shape = (b & 15) % kShapes;
    s.head_fault = (b >> 4) & 3;
    const bool lengthless =
        s.shape == kNoLength || s.shape == kChunks || s.shape == kHttp2Line || s.shape == kChunksFormFeed;
    if (lengthless && !etag && !last_modified) s.shape = kPlain;
    attempt(s, (b & 0x40) != 0);
  }
  // Honest and whole, at most twice (a range past the end starts over).
  for (int i = 0; i < 2 && !whole; ++i) {
    Serving s = serving;
    s.status = 200;
    s.cut = std::string::npos;
    s.shape = kPlain;
    s.head_fault = kHeadAnswered;
    if (!open(true)) return 0;
    attempt(s, false);
  }
  FUZZ_CHECK(whole);
  FUZZ_CHECK(download->PutInPlace() == 0);
  FUZZ_CHECK(fuzz::ReadFile(target) == serving.body);
  FUZZ_CHECK(!fs::is_symlink(target));
  FUZZ_CHECK(untouched_elsewhere());
  return 0;
}
