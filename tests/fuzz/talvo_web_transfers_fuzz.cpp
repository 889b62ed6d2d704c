// talvo's operations that read what a transfer brings back: a web file or a
// resource downloaded into a file (the web file also into a file of the
// user's temp folder, the resource also on the caller's thread); the class pictures, activities and a
// school inform's audio uploaded to the file server and then submitted to
// the web server; a file of the user's resource library and the user's
// photos uploaded. Each starts through its export on a listed session
// (never started); the file server and the web server are peers of this
// thread on 127.0.0.1, built from the 0xEE frame layout and HTTP/1.1. The
// file server gives the input's resource id or refuses the file; the web
// server answers every page with the input's body (status 200, or 404).
//
// Input: an op byte (bits 0-2 and 5: the operation; bit 3: the file server
// refuses, or a download names no file: the web file goes to the temp
// folder, the resource is fetched on the caller's thread; bit 4: the web
// server answers 404), the resource id up to 0x1E,
// then the body. The operation posts its closing event once; a downloaded
// file holds the body exactly when the event reports it, and a submit is
// valid JSON that carries the resource id the file server gave. The user's
// uploads end where the client closes the file server's connection: a
// refused file is reported failed once, an uploaded library file begun
// with the server's id; uploaded photos post nothing (no session serves the
// user).
#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/files/file_task_manager.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "support/tcp_peers.h"

namespace {

constexpr auto kBound = std::chrono::seconds(60);

enum Op {
  kWebFile, kResource, kClassPics, kActivityVideo, kActivityPics, kInformAudio, kInform,
  kUserRes, kMyPhotos, kOps
};
bool Uploads(int op) { return op != kWebFile && op != kResource && op != kInform; }
// The closing of a resource fetched on the caller's thread: the call's end.
constexpr int32_t kCallEnded = -1;
// Whether the client's closing of the file server's connection ends the
// operation, not an event.
bool EndsWithConnection(int op) { return op == kUserRes || op == kMyPhotos; }
// The events kept: the one that closes each operation, and those the
// user's uploads post.
bool Kept(int op, int32_t event) {
  switch (op) {
    case kWebFile: return event == 4004;
    case kResource: return event == 4001 || event == 4002 || event == 4005 || event == kCallEnded;
    case kClassPics: return event == 310;
    case kActivityVideo: return event == 311;
    case kActivityPics: return event == 312;
    case kUserRes: return event == 4100 || event == 4102;
    case kMyPhotos: return event == 1315;
    default: return event == 2003;
  }
}

struct Event {
  int32_t event = 0, result = 0;
  std::string data;
};

// What the host hears, from any thread; done_fd is told when the running
// operation's closing event comes.
struct Heard {
  std::mutex lock;
  int op = 0;
  int done_fd = -1;
  std::vector<Event> closing;
};
Heard g_heard;

int32_t OnEvent(int32_t, int64_t, int32_t event, int32_t result, int64_t, const char* msg,
                const void* data, int32_t count, int32_t data_length) {
  FUZZ_CHECK(count >= 0 && data_length >= 0 && (data_length == 0 || data != nullptr));
  if (msg != nullptr) FUZZ_CHECK(std::strlen(msg) < (1u << 20));
  // Every byte of the records is readable (a copy, under the sanitizer).
  const std::string bytes(static_cast<const char*>(data), data == nullptr ? 0 : size_t(data_length));
  std::lock_guard<std::mutex> hold(g_heard.lock);
  if (!Kept(g_heard.op, event)) return 0;
  g_heard.closing.push_back({event, result, bytes});
  if (EndsWithConnection(g_heard.op)) return 0;
  const uint64_t one = 1;
  FUZZ_CHECK(::write(g_heard.done_fd, &one, sizeof one) == sizeof one);
  return 0;
}

std::string Port(int fd) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  FUZZ_CHECK(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0);
  return std::to_string(ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port));
}

struct World {
  int file_fd = -1, web_fd = -1;
  std::unique_ptr<talvo::CUdpSvrConnManager> manager;
  std::shared_ptr<talvo::CUdpSvrConn> conn;
  NConnHandle handle = nullptr;
  std::string web, picture, video, audio;
};

World& TheWorld() {
  static World* world = [] {
    auto* w = new World();  // lives for the process
    uint16_t port = 0;
    w->file_fd = zv_test::ListenOn127(16, &port);
    w->web_fd = zv_test::ListenOn127(16, &port);
    w->web = "http://127.0.0.1:" + Port(w->web_fd);
    const std::string& web = w->web;
    const std::string urls =
        "[update]\r\npc_client_version=3.1.0\r\n[app_servers]\r\nfile_server=127.0.0.1:" +
        Port(w->file_fd) + "\r\n[download]\r\ngetresource=" + web + "/res?id=[resourceid]\r\n[apis]\r\n"
        "set_school_class_pics=" + web + "/pics\r\nset_school_class_active_video=" + web +
        "/video\r\nset_school_class_active_pics=" + web + "/apics\r\n[search]\r\nsend_school_inform=" +
        web + "/inform\r\n";
    talvo::SetEventProc(&OnEvent);
    talvo::SetHostContext(5, true);
    w->manager = std::make_unique<talvo::CUdpSvrConnManager>(std::vector<std::string>{}, "");
    talvo::InstallManager(w->manager.get());
    FUZZ_CHECK(w->manager->ParseWebUrls(urls.c_str()));
    w->conn = std::make_shared<talvo::CUdpSvrConn>(w->manager.get());
    w->manager->ListUdpConnForTesting(w->conn);
    w->handle = w->conn->Handle();
    // The uploads run for a logged-in user, whom no listed session serves.
    talvo::GetFileTaskManager()->SetLoginInfo(4242, "sessKEY");
    w->picture = fuzz::TempDir() + "p.jpg";
    w->video = fuzz::TempDir() + "v.mp4";
    w->audio = fuzz::TempDir() + "s.amr";
    fuzz::WriteFile(w->picture, std::string(300, 'p'));
    fuzz::WriteFile(w->video, std::string(70000, 'v'));  // more than one data frame
    fuzz::WriteFile(w->audio, "amr");
    return w;
  }();
  return *world;
}

// One peer connection and what it has sent so far.
struct Peer {
  int fd = -1;
  bool file_server = false;
  std::string in;
  size_t received = 0;  // bytes of the file being uploaded
};

struct Script {
  bool refuse = false;  // for a download: no file named
  int status = 200;
  std::string resid, body;
  std::vector<std::string> posts;  // the bodies the web server received
  bool uploaded = false;           // an end frame was answered
};

void SendAll(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += size_t(n);
  }
}

std::string ResFrame(uint8_t cmd, const std::string& text) {
  const std::string payload = text + '\0';
  return std::string{char(0xEE), char(cmd), char(payload.size() >> 8), char(payload.size() & 0xFF)} + payload;
}

// The file server's side: answers each whole frame. False once it closes.
bool ServeFrames(Peer& peer, Script& script) {
  while (peer.in.size() >= 4) {
    FUZZ_CHECK(uint8_t(peer.in[0]) == 0xEE);
    const size_t length = size_t(uint8_t(peer.in[2])) << 8 | uint8_t(peer.in[3]);
    if (peer.in.size() < 4 + length) return true;
    const uint8_t cmd = uint8_t(peer.in[1]);
    peer.in.erase(0, 4 + length);
    if (cmd == 1) {
      peer.received = 0;
      SendAll(peer.fd, ResFrame(1, script.refuse ? "0,,0" : "1," + script.resid + ",0"));
    } else if (cmd == 2) {
      peer.received += length;
    } else if (cmd == 3 || cmd == 5 || cmd == 6) {
      script.uploaded = true;
      SendAll(peer.fd, ResFrame(cmd, script.resid + "," + std::to_string(peer.received)));
    }
  }
  return true;
}

// The web server's side: one request a connection. False once answered.
bool ServePage(Peer& peer, Script& script) {
  const size_t head_end = peer.in.find("\r\n\r\n");
  if (head_end == std::string::npos) return true;
  const std::string head = peer.in.substr(0, head_end);
  size_t body_length = 0;
  for (const std::string_view line : fuzz::Split(head, '\n')) {
    if (line.size() > 15 && strncasecmp(line.data(), "Content-Length:", 15) == 0)
      body_length = std::stoul(std::string(line.substr(15)));
  }
  if (peer.in.size() < head_end + 4 + body_length) return true;
  const bool is_head = head.rfind("HEAD ", 0) == 0;
  if (head.rfind("POST ", 0) == 0) script.posts.push_back(peer.in.substr(head_end + 4, body_length));
  const std::string body = script.status == 200 ? script.body : "<html>404 Not Found</html>";
  std::string reply = "HTTP/1.1 " + std::string(script.status == 200 ? "200 OK" : "404 Not Found") +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  if (!is_head) reply += body;
  SendAll(peer.fd, reply);
  return false;
}

// Serves both peers until the operation's closing event, or until the
// client closes a connection to the file server.
void Serve(int op, Script& script) {
  World& world = TheWorld();
  std::vector<Peer> peers;
  bool done = false;
  const auto until = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    std::vector<pollfd> fds = {{g_heard.done_fd, POLLIN, 0}, {world.file_fd, POLLIN, 0}, {world.web_fd, POLLIN, 0}};
    for (const Peer& p : peers) fds.push_back({p.fd, POLLIN, 0});
    FUZZ_CHECK(std::chrono::steady_clock::now() < until);
    if (::poll(fds.data(), nfds_t(fds.size()), 100) <= 0) continue;
    if (fds[0].revents != 0) break;
    for (int i = 1; i <= 2; ++i) {
      if (fds[size_t(i)].revents == 0) continue;
      const int fd = ::accept4(fds[size_t(i)].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      peers.push_back({fd, i == 1, "", 0});
    }
    for (size_t k = 3; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      Peer& peer = peers[k - 3];
      char buffer[65536];
      const ssize_t got = ::recv(peer.fd, buffer, sizeof buffer, 0);
      // Acknowledged at once: the client keeps Nagle's rule, and a delayed
      // acknowledgement would hold its next frame back for 40 ms.
      const int one = 1;
      ::setsockopt(peer.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
      bool open = got > 0;
      if (open) {
        peer.in.append(buffer, size_t(got));
        open = peer.file_server ? ServeFrames(peer, script) : ServePage(peer, script);
      }
      if (!open) {
        ::close(peer.fd);
        peer.fd = -1;
        if (peer.file_server && got == 0 && EndsWithConnection(op)) done = true;
      }
    }
    std::erase_if(peers, [](const Peer& p) { return p.fd < 0; });
    if (done) break;
  }
  for (const Peer& p : peers) ::close(p.fd);
}

// A resource fetched on the caller's thread, on a thread of its own while
// this one serves; its end is posted as kCallEnded (result 1 or 2).
std::thread FetchOnCaller(NConnHandle h, const std::string& resid, const std::string& saved) {
  return std::thread([h, resid, saved] {
    const bool fetched = NDownloadResourceFileInCurrentThread(h, resid.c_str(), saved.c_str());
    OnEvent(0, 0, kCallEnded, fetched ? 1 : 2, 0, nullptr, nullptr, 0, 0);
  });
}

// Closes the connections a stopped task left waiting, so that none reaches
// the next input's peers.
void DropWaitingConnections() {
  for (const int listen_fd : {TheWorld().file_fd, TheWorld().web_fd}) {
    pollfd p{listen_fd, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      ::close(fd);
    }
  }
}

bool Start(int op, const Script& script, std::string* saved, std::thread* caller) {
  World& world = TheWorld();
  const NConnHandle h = world.handle;
  switch (op) {
    case kWebFile:
      *saved = script.refuse ? "" : fuzz::TempDir() + "web.file";
      return NDownloadWebFile(h, (world.web + "/x.png").c_str(), saved->c_str(), "ud", 0) > 0;
    case kResource:
      *saved = fuzz::TempDir() + "res.file";
      if (!script.refuse) return NDownloadResourceFile(h, script.resid.c_str(), saved->c_str(), "ud") > 0;
      // The URL holds the id percent-encoded: a plain id fits.
      if (script.resid.empty() || script.resid.size() > 200) return false;
      *caller = FetchOnCaller(h, script.resid, *saved);
      return true;
    case kClassPics:
      return NConnUploadSchoolClassPics(h, 41, 2, world.picture.c_str()) > 0;
    case kActivityVideo:
      return NConnUploadSchoolClassActivityVideo(h, 41, world.video.c_str(), world.picture.c_str(), 30,
                                                 "a day") > 0;
    case kActivityPics: {
      const std::string pair = world.picture + "*" + world.picture;
      const char* pictures[] = {pair.c_str(), world.picture.c_str()};
      return NConnUploadSchoolClassActivityPics(h, 41, pictures, 2, "two") > 0;
    }
    case kInformAudio:
      return NConnSendSchoolInform2(h, 9, "t1", "c1", "title", "text", "", "", "", world.audio.c_str(), 4) > 0;
    case kInform:
      return NConnSendSchoolInform2(h, 9, "t1", "c1", "title", "text", "", "", "", nullptr, 0) > 0;
    case kUserRes: {
      int32_t file_id = 0;
      return NConnUserResUpload(h, 3, "g1", world.picture.c_str(), "", &file_id);
    }
    default: {
      const std::string pair = world.picture + "*" + world.picture;
      const char* pictures[] = {pair.c_str()};
      return NConnUploadMyPhotos(h, 42, pictures, 1, "my day") > 0;
    }
  }
}

// The resource id as the client takes it from a reply: up to the reply's
// zero, then its field up to ",", cut to 79 characters.
std::string ResidTaken(const std::string& resid) {
  const std::string text = resid.substr(0, resid.find('\0'));
  return text.substr(0, text.find(',')).substr(0, 79);
}

bool PlainAscii(const std::string& text) {
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

Json::Value ParsedJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  FUZZ_CHECK(reader->parse(text.data(), text.data() + text.size(), &root, &errors));
  FUZZ_CHECK(root.isObject());
  return root;
}

// The user's uploads: a refused file is reported failed once (its record as
// data); an uploaded library file is begun once with the server's id.
void CheckUserUploads(int op, const Script& script, const std::vector<Event>& events) {
  if (script.refuse) {
    FUZZ_CHECK(events.size() == 1 && events[0].result == (op == kUserRes ? 2 : 99));
    if (op == kUserRes) FUZZ_CHECK(events[0].event == 4102 && events[0].data.size() == 640);
    return;
  }
  const std::string resid = ResidTaken(script.resid);
  // A plain id: the file goes up at the first attempt.
  if (resid != script.resid || !PlainAscii(resid) || resid.empty()) return;
  if (op == kMyPhotos) {
    // The task is stopped once its connection closed: a stop before its
    // end counts the photos as not uploaded.
    FUZZ_CHECK(events.empty() || (events.size() == 1 && events[0].result == 99));
    return;
  }
  FUZZ_CHECK(events.size() == 1 && events[0].event == 4100 && events[0].result == 1);
  FUZZ_CHECK(events[0].data.size() == sizeof(NConnUserResInfo));
  NConnUserResInfo info;
  std::memcpy(&info, events[0].data.data(), sizeof info);
  FUZZ_CHECK(strnlen(info.resid, sizeof info.resid) < sizeof info.resid && info.resid == resid);
}

void CheckOutcome(int op, const Script& script, const Event& closing, const std::string& saved) {
  if (op == kWebFile || op == kResource) {
    const bool ok = closing.result == 1;
    FUZZ_CHECK(ok == (script.status == 200));
    std::string path = saved;
    if (op == kWebFile && ok) {
      FUZZ_CHECK(closing.data.size() == sizeof(NConnWebFileInfo));
      NConnWebFileInfo record;
      std::memcpy(&record, closing.data.data(), sizeof record);
      FUZZ_CHECK(strnlen(record.save_path, sizeof record.save_path) < sizeof record.save_path);
      if (saved.empty()) {
        path = record.save_path;
        FUZZ_CHECK(path.find("/temp/") != std::string::npos && path.ends_with(".downloadfile"));
      }
      FUZZ_CHECK(path == record.save_path);
    }
    if (ok) FUZZ_CHECK(fuzz::ReadFile(path) == script.body);
    if (!path.empty()) ::unlink(path.c_str());
    return;
  }
  // The inform's audio uploaded or not, no session of its user is left
  // to send the inform with.
  if ((script.refuse && Uploads(op)) || op == kInformAudio) {
    FUZZ_CHECK(closing.result == (op == kInformAudio ? 99 : 2));
    FUZZ_CHECK(script.posts.empty());
    return;
  }
  FUZZ_CHECK(closing.result == 1 || closing.result == 2);
  FUZZ_CHECK(script.posts.size() <= 1);
  if (script.posts.empty()) return;
  const Json::Value body = ParsedJson(script.posts[0]);
  const std::string resid = ResidTaken(script.resid);
  if (!PlainAscii(resid)) return;
  if (op == kClassPics) FUZZ_CHECK(body["pics"][0]["imgid"].asString() == resid);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateHome();
  g_heard.done_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  FUZZ_CHECK(g_heard.done_fd >= 0);
  TheWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op_byte = in.Byte();
  const int op = ((op_byte & 7) | (op_byte >> 2 & 8)) % kOps;
  Script script;
  script.refuse = (op_byte & 8) != 0;
  script.status = (op_byte & 16) != 0 ? 404 : 200;
  script.resid = std::string(in.Field("\x1e")).substr(0, 2000);
  script.body = std::string(in.Rest());
  {
    std::lock_guard<std::mutex> hold(g_heard.lock);
    g_heard.op = op;
    g_heard.closing.clear();
  }
  std::string saved;
  std::thread caller;
  if (!Start(op, script, &saved, &caller)) {
    // Only a resource id the download URL cannot hold starts nothing.
    FUZZ_CHECK(op == kResource);
    return 0;
  }
  Serve(op, script);
  if (caller.joinable()) caller.join();
  talvo::GetFileTaskManager()->DestroyTaskAndWait(0);
  DropWaitingConnections();
  std::lock_guard<std::mutex> hold(g_heard.lock);
  if (EndsWithConnection(op)) {
    CheckUserUploads(op, script, g_heard.closing);
    return 0;
  }
  uint64_t count = 0;
  FUZZ_CHECK(::read(g_heard.done_fd, &count, sizeof count) == sizeof count);
  FUZZ_CHECK(count == 1 && g_heard.closing.size() == 1);
  CheckOutcome(op, script, g_heard.closing[0], saved);
  return 0;
}
