// The test login and gate server, built from the packet layout.
#include "udp_gate_server.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "tcp_peers.h"

namespace talvo_test {

namespace {

// Appends the low `bytes` bytes of value, most significant first; higher bits are dropped. For
// example, PutBe(out, 0x0102, 2) appends 0x01 0x02.
void PutBe(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(char(uint8_t(value >> (8 * i))));
}

// Reads `bytes` bytes from `at`, most significant first. There is no bounds check, so callers must
// ensure the length.
uint64_t GetBe(const std::string& data, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | uint8_t(data[at + size_t(i)]);
  return value;
}

int BindLoopbackUdp(int* port) {
  uint16_t bound = 0;
  const int fd = zv_test::BindOn127(SOCK_DGRAM, &bound);
  if (fd < 0) return -1;
  *port = bound;
  int size = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return fd;
}

// Compares only the port and the IPv4 address.
bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

}  // namespace

// Triple DES in ECB mode with a 24-byte key and padding off, so data must be whole 8-byte blocks.
// The output has 16 spare bytes and is cut to what the cipher wrote.
std::string Des3Ecb(const std::string& data, const std::string& key24, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(data.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr,
                    reinterpret_cast<const unsigned char*>(key24.data()), nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                   reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(n1 + n2));
  return out;
}

// Each text is written as a 2-byte big-endian length followed by its bytes. For example, {"ab"}
// becomes 00 02 'a' 'b'.
std::string StringList(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    PutBe(out, text.size(), 2);
    out += text;
  }
  return out;
}

// Reverses StringList. It returns false when a length runs past the end or a single byte is left
// over; texts parsed before the failure stay in *texts.
bool ParseStringList(const std::string& data, std::vector<std::string>* texts) {
  texts->clear();
  size_t at = 0;
  while (at + 2 <= data.size()) {
    size_t length = size_t(GetBe(data, at, 2));
    if (at + 2 + length > data.size()) return false;
    texts->push_back(data.substr(at + 2, length));
    at += 2 + length;
  }
  return at == data.size();
}

// Produces 88 bytes. Ids, numbers and times take 32 bytes, the name takes 24 (at most 23 chars
// plus a NUL) and the face takes 32 (at most 31 plus a NUL).
std::string EncodePeerHeader(const PeerHeader& header) {
  std::string out;
  PutBe(out, uint64_t(header.sender), 8);
  PutBe(out, uint64_t(header.target), 8);
  PutBe(out, header.p2p_taskid, 4);
  PutBe(out, header.querytype, 2);
  PutBe(out, header.defaultface, 2);
  PutBe(out, header.sendtime, 4);
  PutBe(out, header.peer_os, 4);
  std::string name = header.name.substr(0, 23);
  name.resize(24, '\0');
  std::string face = header.face.substr(0, 31);
  face.resize(32, '\0');
  return out + name + face;
}

// Mirrors EncodePeerHeader. Name and face are read up to the first NUL inside their fields.
bool DecodePeerHeader(const std::string& data, PeerHeader* header) {
  if (data.size() < 88) return false;
  header->sender = int64_t(GetBe(data, 0, 8));
  header->target = int64_t(GetBe(data, 8, 8));
  header->p2p_taskid = uint32_t(GetBe(data, 16, 4));
  header->querytype = uint16_t(GetBe(data, 20, 2));
  header->defaultface = uint16_t(GetBe(data, 22, 2));
  header->sendtime = uint32_t(GetBe(data, 24, 4));
  header->peer_os = uint32_t(GetBe(data, 28, 4));
  header->name = std::string(data.c_str() + 32, strnlen(data.data() + 32, 24));
  header->face = std::string(data.c_str() + 56, strnlen(data.data() + 56, 32));
  return true;
}

// Layout: a 16-byte clear header (symbol, 0, flags, attempt in the low nibble and pad in the high,
// sequence, user id), then a body, then 0x06. The body is target, session id, group, cmd, result,
// additional, then the payload, zero-padded to a multiple of 8. For a 5-byte payload, m =
// (5+16+7)/8*8 = 24 and pad = 3, giving 41 bytes in all.
std::string BuildPacket(const Packet& p, const std::string& key) {
  size_t m = (p.payload.size() + 16 + 7) / 8 * 8;
  size_t pad = m - p.payload.size() - 16;
  // A 24-byte key sets flag bit 0 and enciphers the body; any other key length leaves the body
  // clear.
  uint8_t flags = key.size() == 24 ? uint8_t(p.flags | 1) : p.flags;
  std::string out;
  out.push_back(char(p.symbol));
  out.push_back(0);
  out.push_back(char(flags));
  out.push_back(char((p.attempt & 0x0F) | (pad << 4)));
  PutBe(out, p.sequence, 4);
  PutBe(out, uint64_t(p.userid), 8);
  std::string body;
  PutBe(body, uint64_t(p.target), 8);
  PutBe(body, p.sessionid, 4);
  body.push_back(char(p.group));
  body.push_back(char(p.cmd));
  body.push_back(char(p.result));
  body.push_back(char(p.additional));
  body += p.payload;
  body.resize(m, '\0');
  if (key.size() == 24) body = Des3Ecb(body, key, true);
  return out + body + '\x06';
}

bool ParsePacket(const std::string& d, const std::string& key, Packet* p) {
  // The minimum is 16 header + 16 body + trailer = 33 bytes, and the body must be whole 8-byte
  // blocks.
  if (d.size() < 33 || (d.size() - 17) % 8 != 0) return false;
  if (uint8_t(d[0]) != 0x99 || d.back() != '\x06') return false;
  p->symbol = uint8_t(d[0]);
  p->flags = uint8_t(d[2]);
  p->attempt = uint8_t(d[3]) & 0x0F;
  size_t pad = uint8_t(d[3]) >> 4;
  p->sequence = uint32_t(GetBe(d, 4, 4));
  p->userid = int64_t(GetBe(d, 8, 8));
  std::string body = d.substr(16, d.size() - 17);
  // Sequences 0 and 1 (the probe and login step 1) are read in clear. A later enciphered packet
  // fails without a 24-byte key.
  if ((p->flags & 1) && p->sequence > 1) {
    if (key.size() != 24) return false;
    body = Des3Ecb(body, key, false);
  }
  p->target = int64_t(GetBe(body, 0, 8));
  p->sessionid = uint32_t(GetBe(body, 8, 4));
  p->group = uint8_t(body[12]);
  p->cmd = uint8_t(body[13]);
  p->result = uint8_t(body[14]);
  p->additional = uint8_t(body[15]);
  // The pad count comes from the sender's nibble and cannot exceed the payload part.
  if (pad > body.size() - 16) return false;
  p->payload = body.substr(16, body.size() - 16 - pad);
  return true;
}

// ---- Responder ----

void Responder::Reply(uint8_t result, int64_t target, uint8_t additional,
                      const std::string& payload) {
  // Echoes the request's attempt, sequence, group, cmd, user id and session id, so the client can
  // match the answer.
  Packet p;
  p.attempt = m_request.packet.attempt;
  p.sequence = m_request.packet.sequence;
  p.group = m_request.packet.group;
  p.cmd = m_request.packet.cmd;
  p.result = result;
  p.target = target;
  p.additional = additional;
  p.payload = payload;
  p.userid = m_request.packet.userid;
  p.sessionid = m_request.packet.sessionid;
  ReplyPacket(p);
}

// Key and address are read under the lock. The key is the user's client key, so an unknown user
// gets a clear packet. The address is that of the latest accepted gate request.
void Responder::ReplyPacket(const Packet& packet) {
  std::string key;
  sockaddr_in to{};
  {
    std::lock_guard<std::mutex> hold(m_server.m_lock);
    if (auto* user = m_server.FindUser(m_request.packet.userid)) key = user->client_key;
    to = m_server.m_reply_to;
  }
  m_server.SendTo(m_request.on_gate ? m_server.m_gate_fd : m_server.m_login_fd, to,
                  BuildPacket(packet, key));
}

// ---- UdpGateServer ----

UdpGateServer::UdpGateServer() {
  // Both sockets exist before the thread starts reading them.
  m_login_fd = BindLoopbackUdp(&m_login_port);
  m_gate_fd = BindLoopbackUdp(&m_gate_port);
  m_thread = std::thread([this] { Run(); });
}

// Run sees m_stop within one 20 ms poll. The join comes before closing, so the thread never polls
// a closed descriptor.
UdpGateServer::~UdpGateServer() {
  m_stop = true;
  m_thread.join();
  ::close(m_login_fd);
  ::close(m_gate_fd);
}

// Replaces only the script; a known user's key and pushes stay. The login strings are cut or
// padded to 23, so the gate answer always has 23.
void UdpGateServer::AddUser(const UserScript& user) {
  std::lock_guard<std::mutex> hold(m_lock);
  UserState& state = m_users[user.userid];
  state.script = user;
  state.script.login_strings.resize(23);
}

// A handler takes over that group/cmd from BuiltIn, and an empty one restores the built-in answer.
void UdpGateServer::On(uint8_t group, uint8_t cmd, Handler handler) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (handler) m_handlers[{group, cmd}] = std::move(handler);
  else m_handlers.erase({group, cmd});
}

// A dropped user's gate requests are ignored and gate probes go unanswered until login step 1
// clears the flag.
void UdpGateServer::DropSession(int64_t userid) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (auto* user = FindUser(userid)) user->dropped = true;
}

// An offline receiver gets no relayed peer message.
void UdpGateServer::SetOffline(int64_t userid, bool offline) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (auto* user = FindUser(userid)) user->offline = offline;
}

// Callers hold m_lock.
UdpGateServer::UserState* UdpGateServer::FindUser(int64_t userid) {
  auto it = m_users.find(userid);
  return it == m_users.end() ? nullptr : &it->second;
}

// Linear search, returning the first match in map order.
UdpGateServer::UserState* UdpGateServer::FindLogin(const std::string& loginid) {
  for (auto& [id, user] : m_users)
    if (user.script.loginid == loginid) return &user;
  return nullptr;
}

// A scripted session id of 0 derives one: user 1001 gives 1001*7+3 = 7010.
uint32_t UdpGateServer::SessionOf(const UserScript& user) const {
  return user.sessionid != 0 ? user.sessionid : uint32_t(user.userid * 7 + 3);
}

std::vector<Request> UdpGateServer::Requests() {
  std::lock_guard<std::mutex> hold(m_lock);
  return std::vector<Request>(m_requests.begin(), m_requests.end());
}

// Checks every recorded request, including those before the call. On timeout it adds a failure
// listing each request seen.
bool UdpGateServer::WaitForRequest(const std::function<bool(const Request&)>& match,
                                   std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(m_lock);
  if (m_changed.wait_for(hold, timeout, [&] {
        for (const Request& r : m_requests)
          if (match(r)) return true;
        return false;
      })) {
    return true;
  }
  std::ostringstream seen;
  for (const Request& r : m_requests) {
    seen << ' ' << (r.on_gate ? "gate" : "login") << ':' << int(r.packet.group) << '/'
         << int(r.packet.cmd) << '#' << int(r.packet.attempt) << "@" << r.packet.userid;
  }
  ADD_FAILURE() << "no matching request within " << timeout.count()
                << " ms; seen (where:group/cmd#attempt@user):" << seen.str();
  return false;
}

size_t UdpGateServer::CountRequests(const std::function<bool(const Request&)>& match) {
  std::lock_guard<std::mutex> hold(m_lock);
  size_t n = 0;
  for (const Request& r : m_requests) n += match(r) ? 1 : 0;
  return n;
}

std::string UdpGateServer::ClientKey(int64_t userid) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto* user = FindUser(userid);
  return user != nullptr ? user->client_key : "";
}

bool UdpGateServer::LoggedIn(int64_t userid) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto* user = FindUser(userid);
  return user != nullptr && user->at_gate;
}

void UdpGateServer::SendTo(int fd, const sockaddr_in& to, const std::string& bytes) {
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Sends only to a user admitted at the gate, at the address its gate command came from. The
// address is copied under the lock and the send happens outside it.
void UdpGateServer::SendToUser(int64_t userid, const std::string& bytes) {
  sockaddr_in to{};
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto* user = FindUser(userid);
    if (user == nullptr || !user->at_gate) return;
    to = user->gate_addr;
  }
  SendTo(m_gate_fd, to, bytes);
}

// A negative header_userid means the user's own id. A raw payload wins over strings.
std::string UdpGateServer::BuildPush(UserState& user, uint32_t sequence, const PushSpec& push) {
  Packet p;
  p.sequence = sequence;
  p.userid = push.header_userid >= 0 ? push.header_userid : user.script.userid;
  p.sessionid = SessionOf(user.script);
  p.group = push.group;
  p.cmd = push.cmd;
  p.target = push.target;
  p.additional = push.additional;
  p.result = push.result;
  p.payload = push.raw.empty() ? StringList(push.strings) : push.raw;
  return BuildPacket(p, user.client_key);
}

// Numbering restarts from 1 after each gate command, which clears last_push; unknown users get 0.
uint32_t UdpGateServer::NextPushSequence(int64_t userid) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto* user = FindUser(userid);
  return user != nullptr ? ++user->last_push : 0;
}

uint32_t UdpGateServer::Push(int64_t userid, const PushSpec& push) {
  uint32_t sequence = NextPushSequence(userid);
  PushAs(userid, sequence, push, true);
  return sequence;
}

// Keeps the bytes by sequence so a re-query (cmd 13) can resend them, and raises last_push for the
// heartbeat. With send false the push is recorded but lost, and any sequence lets a test skip
// numbers.
void UdpGateServer::PushAs(int64_t userid, uint32_t sequence, const PushSpec& push, bool send) {
  std::string bytes;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto* user = FindUser(userid);
    if (user == nullptr) return;
    bytes = BuildPush(*user, sequence, push);
    user->pushes[sequence] = bytes;
    if (sequence > user->last_push) user->last_push = sequence;
  }
  if (send) SendToUser(userid, bytes);
}

// Sequence 0 is neither stored nor counted in last_push.
void UdpGateServer::PushUnnumbered(int64_t userid, const PushSpec& push) {
  std::string bytes;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto* user = FindUser(userid);
    if (user == nullptr) return;
    bytes = BuildPush(*user, 0, push);
  }
  SendToUser(userid, bytes);
}

// One thread serves both sockets; fds[1] is the gate. Datagrams over 2048 bytes are truncated.
void UdpGateServer::Run() {
  std::string buffer(2048, '\0');
  while (!m_stop.load()) {
    pollfd fds[2] = {{m_login_fd, POLLIN, 0}, {m_gate_fd, POLLIN, 0}};
    if (::poll(fds, 2, 20) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      ssize_t n = ::recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n > 0) OnDatagram(fds[i].fd, i == 1, buffer.substr(0, size_t(n)), from);
    }
  }
}

void UdpGateServer::OnDatagram(int fd, bool on_gate, const std::string& datagram,
                               const sockaddr_in& from) {
  // The probe: 33 bytes, sequence 0, no cipher. The gate's answer holds the
  // server time.
  if (datagram.size() == 33 && GetBe(datagram, 4, 4) == 0 && uint8_t(datagram[0]) == 0x99 &&
      datagram[29] == 0) {
    std::string server_time;
    bool silent = false;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      server_time = m_users.empty() ? "2026-03-04 05:06:07"
                                    : m_users.begin()->second.script.server_time;
      Request request;
      request.on_gate = on_gate;
      request.when = std::chrono::steady_clock::now();
      m_requests.push_back(request);
      // Any dropped user makes every gate probe go unanswered.
      for (auto& [id, user] : m_users) silent = silent || (on_gate && user.dropped);
    }
    m_changed.notify_all();
    Packet p;
    p.payload = StringList({server_time});
    if (!silent) SendTo(fd, from, BuildPacket(p, ""));
    return;
  }
  Packet header_only;
  // The header must hold the sequence and user id before the key can be chosen.
  if (datagram.size() < 16) return;
  int64_t userid = int64_t(GetBe(datagram, 8, 8));
  uint32_t sequence = uint32_t(GetBe(datagram, 4, 4));
  std::string key;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (auto* user = FindUser(userid)) key = user->client_key;
  }
  Packet packet;
  // An unknown user gives an empty key, so its enciphered packets are dropped.
  if (!ParsePacket(datagram, sequence <= 1 ? "" : key, &packet)) return;
  Request request;
  request.on_gate = on_gate;
  request.packet = packet;
  request.when = std::chrono::steady_clock::now();
  std::string strings_part = packet.payload;
  // A peer message carries an 88-byte peer header before its string list.
  if (packet.group == 0 && packet.cmd == 158 && packet.payload.size() >= 88) {
    PeerHeader peer;
    DecodePeerHeader(packet.payload, &peer);
    request.peer = peer;
    strings_part = packet.payload.substr(88);
  }
  // The parse result is ignored, so malformed payloads leave partial strings.
  ParseStringList(strings_part, &request.strings);
  // Login requests are always recorded; gate requests are recorded in OnGate only for known,
  // undropped users.
  if (!on_gate) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_requests.push_back(request);
    }
    m_changed.notify_all();
    OnLogin(fd, packet, request.strings, from, datagram);
    return;
  }
  OnGate(std::move(request), from);
}

// Step 1 (cmd 3, sequence 1) carries the login id and client key, and step 2 (cmd 4, sequence 2)
// carries the credential. Step 1 stores the client key as the user's cipher key and resets the
// dropped and at-gate flags. Any other cmd/sequence pair gets no answer.
void UdpGateServer::OnLogin(int fd, const Packet& packet, const std::vector<std::string>& strings,
                            const sockaddr_in& from, const std::string&) {
  Packet reply;
  reply.attempt = packet.attempt;
  reply.sequence = packet.sequence;
  reply.cmd = packet.cmd;
  std::string key;
  std::string misfit;  // sent in place of the answer
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (packet.cmd == 3 && packet.sequence == 1) {
      UserState* user = strings.empty() ? nullptr : FindLogin(strings[0]);
      if (user == nullptr) {
        reply.result = 2;
      } else {
        if (user->script.silent_step1) return;
        // With misfit_first_tries, attempt 0 gets 40 bytes of 0x5a at step 1 and a session id one
        // too high at step 2; a retry gets the real answer.
        if (user->script.misfit_first_tries && packet.attempt == 0) {
          misfit = std::string(40, '\x5a');
        }
        user->client_key = strings.size() > 1 ? strings[1] : "";
        user->dropped = false;
        user->at_gate = false;
        reply.result = user->script.step1_result;
        reply.userid = user->script.userid;
        reply.sessionid = SessionOf(user->script);
        if (!user->script.step1_short)
          reply.payload = StringList({user->script.challenge, user->script.version});
        key = user->client_key;
      }
    } else if (packet.cmd == 4 && packet.sequence == 2) {
      UserState* user = FindUser(packet.userid);
      if (user == nullptr || user->script.silent_step2) return;
      reply.userid = user->script.userid;
      reply.sessionid = SessionOf(user->script);
      reply.result = user->script.step2_result;
      // A missing or wrong credential gives result 2 with no session key.
      if (strings.empty() || strings[0] != user->script.credential) reply.result = 2;
      if (reply.result == 1) reply.payload = StringList({user->script.session_key});
      if (user->script.misfit_first_tries && packet.attempt == 0) reply.sessionid += 1;
      key = user->client_key;
    } else {
      return;
    }
  }
  SendTo(fd, from, misfit.empty() ? BuildPacket(reply, key) : misfit);
}

void UdpGateServer::OnGate(Request received, const sockaddr_in& from) {
  Handler handler;
  const Request* stored = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    UserState* user = FindUser(received.packet.userid);
    // Unknown or dropped users are ignored and not recorded.
    if (user == nullptr || user->dropped) return;
    m_requests.push_back(std::move(received));
    stored = &m_requests.back();
    m_reply_to = from;
    const Packet& packet = stored->packet;
    // The gate command binds the user's address and resets push numbering. Other requests are
    // answered only after gate acceptance and from that bound address; otherwise they are recorded
    // but unanswered.
    if (packet.cmd == 11 && packet.sequence == 3 && packet.group == 0) {
      user->gate_addr = from;
      user->at_gate = false;
      user->last_push = 0;
      user->pushes.clear();
    } else if (!user->at_gate || !SameAddress(user->gate_addr, from)) {
      return;
    }
    auto it = m_handlers.find({packet.group, packet.cmd});
    if (it != m_handlers.end()) handler = it->second;
  }
  m_changed.notify_all();
  Responder out(*this, *stored);
  // Runs outside the lock so a handler can call locking server methods.
  if (handler) handler(*stored, out);
  else BuiltIn(*stored, out);
}

void UdpGateServer::BuiltIn(const Request& request, Responder& out) {
  const Packet& packet = request.packet;
  // Any non-zero group gets a bare result 1.
  if (packet.group != 0) {
    out.Reply(1);
    return;
  }
  switch (packet.cmd) {
    case 11: {  // the gate command
      UserScript script;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        UserState* user = FindUser(packet.userid);
        if (user == nullptr || user->script.silent_gate) return;
        script = user->script;
        // A wrong session key gives result 2. A misfit attempt 0 gets a cmd 12 answer instead, and
        // result 1 admits the user and returns the 23 login strings.
        if (request.strings.empty() || request.strings[0] != script.session_key)
          script.gate_result = 2;
        else if (script.misfit_first_tries && packet.attempt == 0)
          script.gate_result = 0;
        if (script.gate_result == 1) user->at_gate = true;
      }
      if (script.gate_result == 0) {  // an answer of another command
        Packet other = packet;
        other.cmd = 12;
        other.result = 1;
        other.payload.clear();
        out.ReplyPacket(other);
        return;
      }
      if (script.gate_result == 1) out.ReplyStrings(1, packet.target, script.login_strings);
      else if (script.gate_result == 3) out.ReplyStrings(3, packet.target, {script.gate_text});
      else out.Reply(script.gate_result, packet.target, 0, "");
      return;
    }
    // Reports the highest push sequence in the answer's target.
    case 10: {  // heartbeat: the last push number
      uint32_t last = 0;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        if (auto* user = FindUser(packet.userid)) last = user->last_push;
      }
      out.Reply(1, last, 0, "");
      return;
    }
    case 12:  // logout
      return;
    // The target is the push sequence asked for. Stored bytes are resent unchanged, and an unknown
    // sequence gets a cmd 199 push at that number. With m_answer_repush off there is no answer.
    case 13: {  // re-query of a push
      if (!m_answer_repush.load()) return;
      std::string bytes;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        UserState* user = FindUser(packet.userid);
        if (user == nullptr) return;
        auto it = user->pushes.find(uint32_t(packet.target));
        if (it != user->pushes.end()) {
          bytes = it->second;
        } else {
          PushSpec lost;
          lost.cmd = 199;
          bytes = BuildPush(*user, uint32_t(packet.target), lost);
        }
      }
      SendToUser(packet.userid, bytes);
      return;
    }
    case 158: {  // a peer message: relayed to the receiver as it came
      // The sender gets result 1 even when the receiver is offline. The payload is pushed as 159
      // with the peer header included.
      out.Reply(1, packet.target, packet.additional, "");
      bool offline = true;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        UserState* receiver = FindUser(packet.target);
        offline = receiver == nullptr || receiver->offline || !receiver->at_gate;
      }
      if (offline) return;
      PushSpec push;
      push.cmd = 159;
      push.target = packet.target;
      push.additional = packet.additional;
      push.raw = packet.payload;
      Push(packet.target, push);
      return;
    }
    // Pushed to the target as 157, with target set to the acknowledging user and its strings.
    case 156: {  // the receiver's acknowledgement, to the sender as 157
      out.Reply(1, packet.target, 0, "");
      PushSpec push;
      push.cmd = 157;
      push.target = packet.userid;
      push.strings = request.strings;
      Push(packet.target, push);
      return;
    }
    default:
      out.Reply(1);
      return;
  }
}

}  // namespace talvo_test
