// A resource upload over a real socket: a file server on 127.0.0.1 reads
// the upload's 0xEE frames and answers each begin and end frame with the
// next reply frame of the input's stream; it closes the connection when the
// stream holds no further whole frame.
//
// Input: an op byte, then the reply stream in pieces, each two bytes of
// length (big-endian) and the bytes. Op bit 0: two files (else one); bits
// 1-7: the first file's size (the second has 3 bytes). A connection's
// stream takes pieces until it holds a whole frame (marker, command,
// big-endian length, payload) for the reply awaited; the reply goes out
// when it is awaited, in the pieces it was cut into.
//
// The upload is the one the frames call for, step by step: each file's begin
// carries the seven texts of its record; an accepted begin whose offset
// lies within the file is followed by the file's bytes from there and the
// end frame (3 for the last file, else 5); an offset outside the file, a
// connection closed instead of an answer or an end answer that does not
// count the file's bytes fails the attempt (of two; the second on a new
// connection once the first was closed); a begin answer that does not
// accept, or a second failure, ends the task. The task ends once, uploaded
// only when every file was, and its records hold the resource ids the
// answers gave.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net_layer/talvo/files/file_task_manager.h"
#include "net_layer/talvo/files/upload_res_task.h"
#include "support/tcp_peers.h"

namespace {

constexpr auto kBound = std::chrono::seconds(60);
constexpr int64_t kUserId = 4242;
constexpr char kSessionKey[] = "sessKEY";
constexpr int64_t kTarget = 99;
// The reply buffers of the begin and the end frame.
constexpr size_t kBeginReply = 1024, kEndReply = 512;

// Waits until one of the fds is readable (libFuzzer's timer signal
// interrupts waits); the poll result.
int WaitReadable(pollfd* fds, int count, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const int ready = ::poll(fds, nfds_t(count), int(std::max<int64_t>(left.count(), 0)));
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

bool ReadExactly(int sock, std::string* out, size_t n) {
  out->resize(n);
  size_t have = 0;
  while (have < n) {
    pollfd p{sock, POLLIN, 0};
    FUZZ_CHECK(WaitReadable(&p, 1, int(std::chrono::milliseconds(kBound).count())) == 1);
    const ssize_t got = ::recv(sock, out->data() + have, n - have, 0);
    // Acknowledged at once: the upload's socket keeps Nagle's rule, and a
    // delayed acknowledgement would hold its end frame back for 40 ms.
    const int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += size_t(got);
  }
  return true;
}

void SendAll(int sock, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(sock, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += size_t(n);
  }
}

struct Frame {
  uint8_t cmd = 0;
  std::string payload;
  bool operator==(const Frame&) const = default;
};

// The frame at the start of bytes, and the length it takes; none until
// the bytes hold all of it.
std::optional<Frame> FrameAt(std::string_view bytes, size_t* taken) {
  if (bytes.size() < 4) return std::nullopt;
  const size_t length = size_t(uint8_t(bytes[2])) << 8 | uint8_t(bytes[3]);
  if (bytes.size() - 4 < length) return std::nullopt;
  *taken = 4 + length;
  return Frame{uint8_t(bytes[1]), std::string(bytes.substr(4, length))};
}

// The reply pieces of one input, shared by the server and the model.
class Replies {
 public:
  explicit Replies(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  // One connection's replies: the pieces added to it, and where each began.
  struct Stream {
    std::string bytes;
    std::vector<size_t> cuts;
    size_t used = 0;  // bytes of the replies awaited so far
  };
  // The next reply frame of the stream, pieces added as needed; none when
  // the pieces have run out (the server then closes).
  std::optional<Frame> Next(Stream* s) {
    for (;;) {
      size_t taken = 0;
      if (std::optional<Frame> frame = FrameAt(std::string_view(s->bytes).substr(s->used), &taken)) {
        s->used += taken;
        return frame;
      }
      if (next_ == pieces_.size()) return std::nullopt;
      s->cuts.push_back(s->bytes.size());
      s->bytes += pieces_[next_++];
    }
  }

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
};

// What the server saw on one connection: the upload's frames.
using Connection = std::vector<Frame>;

// Serves connections until the upload says it is done (done_fd) and no
// connection waits. Each begin and end frame gets its reply, sent in the
// pieces it was cut into; nothing beyond it is sent before it is awaited.
std::vector<Connection> Serve(int listen_fd, int done_fd, Replies replies) {
  std::vector<Connection> connections;
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {done_fd, POLLIN, 0}};
    FUZZ_CHECK(WaitReadable(fds, 2, int(std::chrono::milliseconds(kBound).count())) > 0);
    if (fds[0].revents == 0) break;  // done, and every connection it made was served
    const int sock = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    FUZZ_CHECK(sock >= 0);
    const int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Connection& seen = connections.emplace_back();
    Replies::Stream stream;
    for (;;) {
      std::string head, payload;
      if (!ReadExactly(sock, &head, 4)) break;
      FUZZ_CHECK(uint8_t(head[0]) == 0xEE);
      const size_t length = size_t(uint8_t(head[2])) << 8 | uint8_t(head[3]);
      FUZZ_CHECK(ReadExactly(sock, &payload, length));
      seen.push_back({uint8_t(head[1]), payload});
      const uint8_t cmd = uint8_t(head[1]);
      if (cmd == 2 || cmd == 99) continue;
      const size_t from = stream.used;
      if (!replies.Next(&stream)) break;  // closed instead of answering
      size_t at = from;
      for (size_t cut : stream.cuts) {
        if (cut <= at || cut >= stream.used) continue;
        SendAll(sock, stream.bytes.substr(at, cut - at));
        at = cut;
      }
      SendAll(sock, stream.bytes.substr(at, stream.used - at));
    }
    ::close(sock);
  }
  return connections;
}

struct File {
  std::string path;
  std::string name;
  std::string bytes;
};

std::string StringList(const std::vector<std::string>& texts) {
  std::string list;
  for (const std::string& t : texts) {
    list += char(t.size() >> 8);
    list += char(t.size() & 0xFF);
    list += t;
  }
  return list;
}

// A reply's text: its payload up to the buffer's room and the first zero.
std::string ReplyText(const Frame& reply, size_t buffer) {
  const std::string text = reply.payload.substr(0, buffer - 5);
  return text.substr(0, text.find('\0'));
}

std::string Field(const std::string& text, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    start = text.find(',', start);
    if (start == std::string::npos) return {};
    ++start;
  }
  return text.substr(start, text.find(',', start) - start);
}

// A decimal field (optional sign, digits up to the first other byte); none
// when its reading is not plain (leading blanks, or long enough to
// overflow).
std::optional<int64_t> Decimal(const std::string& field) {
  if (field.size() > 18 || (!field.empty() && std::isspace(uint8_t(field[0])))) return std::nullopt;
  size_t at = 0;
  const bool negative = !field.empty() && field[0] == '-';
  if (!field.empty() && (field[0] == '-' || field[0] == '+')) at = 1;
  int64_t value = 0;
  for (; at < field.size() && field[at] >= '0' && field[at] <= '9'; ++at) value = value * 10 + (field[at] - '0');
  return negative ? -value : value;
}

// The upload as the frames call for it, against the same replies: the frames
// each connection should see, whether the task uploaded everything and the
// records' resource ids. Empty when a reply cannot be read plainly.
struct Model {
  std::vector<Connection> connections;
  bool ok = true;
  std::vector<std::string> resids;
};

std::optional<Model> Upload(const std::vector<File>& files, Replies replies) {
  Model m;
  m.resids.assign(files.size(), "");
  bool open = false;
  Replies::Stream stream;
  auto reply = [&](Connection& c, Frame frame) -> std::optional<Frame> {
    c.push_back(std::move(frame));
    std::optional<Frame> r = replies.Next(&stream);
    if (!r) open = false;
    return r;
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const File& file = files[i];
    const bool last = i + 1 == files.size();
    bool uploaded = false, refused = false;
    for (int attempt = 0; attempt < 2 && !uploaded && !refused; ++attempt) {
      if (!open) {
        m.connections.emplace_back();
        open = true;
        stream = Replies::Stream();
      }
      Connection& c = m.connections.back();
      const std::string size = std::to_string(file.bytes.size());
      const std::optional<Frame> begun = reply(
          c, {1, StringList({std::to_string(kUserId), kSessionKey, "CS", std::to_string(kTarget), file.name, size,
                             m.resids[i]})});
      if (!begun) continue;
      const std::string text = ReplyText(*begun, kBeginReply);
      const std::string accept = Field(text, 0);
      if (accept != "1" && accept != "true" && accept != "TRUE") {
        refused = true;
        break;
      }
      const std::optional<int64_t> offset = Decimal(Field(text, 2));
      if (!offset) return std::nullopt;
      if (*offset < 0 || *offset > int64_t(file.bytes.size())) continue;
      m.resids[i] = Field(text, 1).substr(0, 79);
      if (size_t(*offset) < file.bytes.size()) c.push_back({2, file.bytes.substr(size_t(*offset))});
      const std::optional<Frame> ended = reply(c, {uint8_t(last ? 3 : 5), ""});
      if (last) open = false;
      if (!ended) continue;
      const std::string end_text = ReplyText(*ended, kEndReply);
      m.resids[i] = Field(end_text, 0).substr(0, 79);
      const std::optional<int64_t> received = Decimal(Field(end_text, 1));
      if (!received) return std::nullopt;
      uploaded = *received == int64_t(file.bytes.size());
    }
    if (!uploaded) {
      m.ok = false;
      break;
    }
  }
  return m;
}

// The task's end, told by the upload's thread.
struct Done {
  int fd = -1;
  int calls = 0;
  uint8_t ok = 0;
  std::vector<talvo::NConnUploadFileInfo> records;
};

void OnDone(int32_t, int64_t, int32_t, uint8_t ok, talvo::NConnUploadFileInfo* first, void* user, const char*) {
  auto* done = static_cast<Done*>(user);
  ++done->calls;
  done->ok = ok;
  for (talvo::NConnUploadFileInfo* p = first; p != nullptr; p = p->has_next ? p + 1 : nullptr) done->records.push_back(*p);
  const uint64_t one = 1;
  FUZZ_CHECK(::write(done->fd, &one, sizeof one) == sizeof one);
}

bool TwoAttempts(int attempt) { return attempt < 2; }

struct World {
  int listen_fd = -1;
  uint16_t port = 0;
  talvo::CFileTaskManager manager{&TwoAttempts};
};

World& TheWorld() {
  static auto* world = new World();  // lives for the process
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  World& world = TheWorld();
  world.listen_fd = zv_test::ListenOn127(16, &world.port);
  world.manager.SetLoginInfo(kUserId, kSessionKey);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  std::vector<std::string> pieces;
  while (!in.empty()) {
    const size_t length = size_t(in.Byte()) << 8 | in.Byte();
    pieces.emplace_back(in.Take(length));
  }
  World& world = TheWorld();
  std::vector<File> files(op & 1 ? 2 : 1);
  std::vector<talvo::NConnUploadFileInfo> records(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    File& file = files[i];
    file.name = "f" + std::to_string(i) + ".bin";
    file.path = fuzz::TempDir() + file.name;
    const size_t bytes = i == 0 ? op >> 1 : 3;
    for (size_t b = 0; b < bytes; ++b) file.bytes += char(b * 7 + i);
    fuzz::WriteFile(file.path, file.bytes);
    talvo::AddUploadFileInfo(&records[i], "CS", "", kTarget, file.path.c_str(), 0, "chat");
  }

  Done done;
  done.fd = ::eventfd(0, EFD_CLOEXEC);
  FUZZ_CHECK(done.fd >= 0);
  const std::string server = "127.0.0.1:" + std::to_string(world.port);
  const int32_t id = world.manager.AddUploadResTask(3, server.c_str(), records.data(), int(records.size()), "up",
                                                    &done, OnDone, nullptr, nullptr, nullptr);
  FUZZ_CHECK(id > 0);
  const std::vector<Connection> seen = Serve(world.listen_fd, done.fd, Replies(pieces));
  world.manager.DestroyTaskAndWait(id);
  ::close(done.fd);

  FUZZ_CHECK(done.calls == 1);
  FUZZ_CHECK(done.records.size() == files.size());
  for (const talvo::NConnUploadFileInfo& record : done.records) {
    FUZZ_CHECK(strnlen(record.resid, sizeof record.resid) < sizeof record.resid);
  }
  const std::optional<Model> model = Upload(files, Replies(pieces));
  if (!model) return 0;
  FUZZ_CHECK(seen == model->connections);
  FUZZ_CHECK(done.ok == (model->ok ? 1 : 0));
  for (size_t i = 0; i < files.size(); ++i) FUZZ_CHECK(done.records[i].resid == model->resids[i]);
  return 0;
}
