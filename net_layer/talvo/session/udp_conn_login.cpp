// The login of a session: probe of the login server, two login steps, probe
// of the gate and the gate command.
#include <cinttypes>
#include <cstring>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/core/string_list.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/core/user_folders.h"
#include "net_layer/talvo/files/file_task.h"
#include "net_layer/talvo/records/records.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/login_answers.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "platform/clock/clock.h"

namespace talvo {

// The probe is sent through the socket's connect, which waits at most probe_limit_ms and also ends
// when the stop flag is set. reply receives the answer and *length its length. A null hosts list
// is passed as an empty string, and any earlier binding is closed first, so each call starts
// afresh.
bool CUdpSvrConn::Probe(ClientUdpSocket& sock, const char* hosts, uint8_t* reply, int* length) {
  if (sock.connected()) sock.close();
  sock.sethost(hosts != nullptr ? hosts : "");
  uint8_t probe[kUdpProbeLength + 7];
  int probe_length = EncodeUdpProbePacket(probe, sizeof probe);
  *length = sock.connect(probe, probe_length, reply, kUdpPacketBufferSize, &m_stop_flag,
                         int(m_timings.probe_limit_ms));
  return sock.connected();
}

// Reaches only the login server listed in the web configuration under app_servers/login_server. A
// socket that is still connected is only logged here, because Probe closes it before probing
// again.
bool CUdpSvrConn::TryConnectToLoginSvr() {
  LogMessage("CUdpSvrConn::TryConnectToLoginSvr  loginid=%s  userid=%" PRId64, m_loginid.c_str(),
             GetUserId());
  if (m_sock_for_login.connected()) {
    LogMessage("CUdpSvrConn::TryConnectToLoginSvr when m_sock_for_login.connected()  loginid=%s  "
               "userid=%" PRId64,
               m_loginid.c_str(), GetUserId());
  }
  std::string hosts = m_owner->FindUrlString("app_servers", "login_server");
  uint8_t reply[kUdpPacketBufferSize];
  int length = 0;
  bool bound = Probe(m_sock_for_login, hosts.c_str(), reply, &length);
  LogMessage("CUdpSvrConn::TryConnectToLoginSvr rcvlen=%d loginid=%s  userid=%" PRId64, length,
             m_loginid.c_str(), GetUserId());
  return bound;
}

// Each try encodes the packet again with the try index as its attempt byte, so resends differ on
// the wire. A try waits up to step_wait_ms, polling in 100 ms receives so that a stop is seen
// quickly. The result is the length of the first answer that fits accepts, or 0 after all tries,
// after a stop or after a receive error.
template <typename Fits>
int CUdpSvrConn::LoginExchange(ClientUdpSocket& sock, uint32_t sequence, uint8_t cmd, int tries,
                               int64_t target, const std::vector<std::string>& strings,
                               uint8_t* reply, Fits fits) {
  std::vector<const char*> texts;
  for (const std::string& s : strings) texts.push_back(s.c_str());
  UdpPacketParam param{};
  param.target = target;
  param.sessionid = m_sessionid;
  param.commandgroup = 0;
  param.cmd = cmd;
  // A stop ends the tries at once, and the result is then 0 like a timeout.
  for (int attempt = 0; attempt < tries && !m_stop_flag.load(); ++attempt) {
    uint8_t packet[kUdpPacketBufferSize];
    int length = EncodeUdpPacketStrings(packet, sizeof packet, GetUserId(), sequence,
                                        uint8_t(attempt), param, texts.data(), int(texts.size()),
                                        m_client_key.c_str());
    // When encoding fails, nothing is sent, but the try still waits for a datagram.
    if (length > 0) sock.send(packet, length);
    // The first datagram of the server ends the wait for this try; one that
    // does not fit sends the next try at once.
    int received = 0;
    const uint64_t start = platform::TickCount64();
    while (received == 0 && !m_stop_flag.load() &&
           platform::TickCount64() - start < m_timings.step_wait_ms) {
      received = sock.receive(reply, kUdpPacketBufferSize, 100);
    }
    // A negative receive counts as a socket failure and gives up all remaining tries, not just
    // this one.
    if (received < 0) return 0;
    if (received == 0) continue;
    // fits reads the header and param from reply itself, so decoding works on that buffer. An
    // undecodable datagram is still shown to fits, as null with its received length, so the caller
    // can log it.
    if (!DecodeUdpPacket(reply, received, m_client_key.c_str())) {
      fits(nullptr, received);
      continue;
    }
    if (fits(reply, received)) return received;
  }
  return 0;
}

// Sends sequence 1 with the loginid, the client key and the current session key. The answer is
// matched on its command alone, since no session id or userid is known yet. Returns LOGIN_TIMEOUT
// when nothing fits.
int CUdpSvrConn::LoginStep1(std::string& challenge) {
  LogMessage("CUdpSvrConn::LoginStep1  loginid=%s  userid=%" PRId64, m_loginid.c_str(),
             GetUserId());
  uint8_t reply[kUdpPacketBufferSize];
  int length = LoginExchange(m_sock_for_login, 1, CMD_CS_LOGIN_STEP1, 3, 0,
                             {m_loginid, m_client_key, GetSessionKey()}, reply,
                             [](const uint8_t* p, int) {
                               return p != nullptr && DecodedParam(p).cmd == CMD_CS_LOGIN_STEP1;
                             });
  if (length == 0) return NCONN_CMDRESULT_LOGIN_TIMEOUT;
  const LoginStep1Answer answer = ReadLoginStep1Answer(reply, length);
  if (answer.result == NCONN_CMDRESULT_FAIL) {
    LogMessage("CUdpSvrConn::LoginStep1  error param->result = %d  loginid=%s  userid=%" PRId64,
               answer.server_result, m_loginid.c_str(), GetUserId());
    return NCONN_CMDRESULT_FAIL;
  }
  // These must be stored before step 2, whose packets are encoded with GetUserId() and
  // m_sessionid, and whose answer is checked against them.
  m_sessionid = answer.sessionid;
  m_userid = answer.userid;
  challenge = answer.challenge;
  // The server's error text is kept for the host whatever the result is, unless the result was
  // FAIL above.
  if (answer.error != nullptr) {
    platform::MutexLock hold(m_info_lock);
    m_error_text = answer.error;
  }
  return answer.result;
}

// Sends the credential, the challenge answer (empty when no challenge came) and the machine
// serial. The answer must repeat this command, the session id and the userid from step 1; those
// are captured before the exchange so the lambda compares fixed values.
int CUdpSvrConn::LoginStep2(const std::string& answer) {
  LogMessage("CUdpSvrConn::LoginStep2  loginid=%s  userid=%" PRId64, m_loginid.c_str(),
             GetUserId());
  uint8_t reply[kUdpPacketBufferSize];
  const int64_t userid = GetUserId();
  const uint32_t sessionid = m_sessionid;
  int length = LoginExchange(m_sock_for_login, 2, CMD_CS_LOGIN_STEP2, 3, 0,
                             {m_credential, answer, GetMachineSN()}, reply,
                             [&](const uint8_t* p, int) {
                               return p != nullptr && DecodedParam(p).cmd == CMD_CS_LOGIN_STEP2 &&
                                      DecodedParam(p).sessionid == sessionid &&
                                      DecodedHeader(p).userid == userid;
                             });
  if (length == 0) return NCONN_CMDRESULT_LOGIN_TIMEOUT;
  const LoginStep2Answer got = ReadLoginStep2Answer(reply, length);
  // A DATA_ERROR that carries no text is only logged. Any answer with error text stores that text
  // for the host and returns the answer's result as it is.
  if (got.result == NCONN_CMDRESULT_DATA_ERROR && got.error == nullptr) {
    LogMessage("CUdpSvrConn::LoginStep2 error: param->result=%d  loginid=%s  userid=%" PRId64,
               got.server_result, m_loginid.c_str(), userid);
    return got.result;
  }
  if (got.error != nullptr) {
    platform::MutexLock hold(m_info_lock);
    m_error_text = got.error;
    return got.result;
  }
  if (got.result != NCONN_CMDRESULT_SUCCESS) return got.result;
  // The session key reaches URLs under names the server chooses: it is
  // masked in every log line by its value.
  m_masked_session_key.Set(got.session_key);
  // The session key and the login record are written in one hold of the lock. snprintf cuts each
  // value to the size of its field and always ends it with a terminator.
  platform::MutexLock hold(m_info_lock);
  m_session_key = got.session_key;
  std::snprintf(m_login_info.sessionkey, sizeof m_login_info.sessionkey, "%s",
                got.session_key.c_str());
  m_login_info.userid = userid;
  std::snprintf(m_login_info.loginid, sizeof m_login_info.loginid, "%s", m_loginid.c_str());
  std::snprintf(m_login_info.credential, sizeof m_login_info.credential, "%s",
                m_credential.c_str());
  return NCONN_CMDRESULT_SUCCESS;
}

// Probes the gate server, takes the server clock from the probe answer, then sends CONNECT_GATE as
// sequence 3, up to 5 tries. The login mode goes as the target, and the session key and machine
// serial as the texts. A reply must match the command, the session id and the userid, or it is
// logged and skipped.
int CUdpSvrConn::ConnectGate() {
  const int64_t userid = GetUserId();
  LogMessage("CUdpSvrConn::ConnectGate userid=%" PRId64, userid);
  if (m_sock_for_gate.connected()) {
    LogMessage("CUdpSvrConn::ConnectGate when m_sock_for_gate.connected()  loginid=%s  userid=%" PRId64,
               m_loginid.c_str(), userid);
  }
  std::string hosts = m_owner->FindUrlString("app_servers", "gate_server");
  uint8_t reply[kUdpPacketBufferSize];
  int length = 0;
  if (!Probe(m_sock_for_gate, hosts.c_str(), reply, &length)) {
    LogMessage("CUdpSvrConn::ConnectGate TIMEOUT  userid=%" PRId64, userid);
    return NCONN_CMDRESULT_LOGIN_TIMEOUT;
  }
  // The probe answer is not decoded: its first text is the server's clock.
  if (const std::optional<int64_t> server_time = ReadGateProbeTime(reply, length)) {
    platform::MutexLock hold(m_info_lock);
    m_begin_time_svr = *server_time;
    m_begin_time_local = platform::UnixTimeNow();
  }
  const uint32_t sessionid = m_sessionid;
  length = LoginExchange(
      m_sock_for_gate, 3, CMD_CS_CONNECT_GATE, 5, int64_t(m_login_mode),
      {GetSessionKey(), GetMachineSN()}, reply, [&](const uint8_t* p, int received) {
        if (p == nullptr) {
          LogMessage("CUdpSvrConn::ConnectGate Error3  DecodeUdpPacket error userid=%" PRId64
                     " rcvlen=%d",
                     userid, received);
          return false;
        }
        const UdpPacketParam& param = DecodedParam(p);
        if (param.cmd != CMD_CS_CONNECT_GATE || param.sessionid != sessionid ||
            DecodedHeader(p).userid != userid) {
          LogMessage("CUdpSvrConn::ConnectGate Error2   m_userid=%" PRId64
                     "  remote_userid=%" PRId64
                     " remote_cmd=%d  m_sessionid=%u remote_sessionid=%u  param->result=%d",
                     userid, DecodedHeader(p).userid, param.cmd, sessionid, param.sessionid,
                     param.result);
          return false;
        }
        return true;
      });
  if (length == 0) return NCONN_CMDRESULT_LOGIN_TIMEOUT;
  GateAnswer answer;
  std::string session_key;
  {
    platform::MutexLock hold(m_info_lock);
    // ReadGateAnswer writes into m_login_info directly, so it is called with the lock held.
    answer = ReadGateAnswer(reply, length, &m_login_info);
    if (answer.result == NCONN_CMDRESULT_SUCCESS) {
      m_login_info.userid = userid;
      m_own_face = m_login_info.face;
      // The own name is cut to at most 31 characters.
      m_own_name = std::string(m_login_info.name).substr(0, 31);
      m_own_default_face = m_login_info.defaultface;
      // The session key is copied under the lock so that the file task manager is called with
      // m_info_lock released.
      session_key = m_session_key;
    } else if (answer.result == NCONN_LOGIN_GATE_REFUSED_TEXT) {
      m_error_text = answer.refused_text;
    }
  }
  if (answer.result == NCONN_CMDRESULT_SUCCESS) {
    GetFileTaskManager()->SetLoginInfo(userid, session_key.c_str());
  } else if (answer.result == NCONN_CMDRESULT_LOGIN_TIMEOUT) {
    LogMessage("CUdpSvrConn::ConnectGate Error1   userid=%" PRId64 "  param->result=%d", userid,
               answer.server_result);
  }
  return answer.result;
}

// Clears the userid, the session id, the login record and the error text, then sets the status to
// Login. It runs step 1, the optional challenge, step 2, a pause and the gate connect; each stage
// runs only if the previous one succeeded. The status becomes Connected only when every stage
// succeeds; otherwise the result code explains the failure.
int CUdpSvrConn::DoLogin() {
  LogQueueSizes("DoLogin", "",
                m_sock_for_gate.connected() ? " hasconnect=true" : " hasconnect=false");
  m_userid = 0;
  SetStatus(ConnStatusLogin);
  m_sessionid = 0;
  {
    platform::MutexLock hold(m_info_lock);
    m_login_info = NConnLoginInfo{};
    m_error_text.clear();
  }
  std::string challenge;
  int result = LoginStep1(challenge);
  LogMessage("LoginStep1: result:%d", result);
  std::string answer;
  // An empty challenge means the server asks for no pass protection, so step 2 is sent with an
  // empty answer.
  if (result == NCONN_CMDRESULT_SUCCESS && !challenge.empty()) {
    // A challenge without a host callback to answer it refuses the login.
    if (m_pass_protect == nullptr) {
      result = NCONN_LOGIN_REFUSED_PROTECT;
    } else {
      // The six numbers are read from the challenge and handed to the host callback, which fills
      // three answers. A zero return means the user cancelled.
      const std::array<int32_t, 6> numbers = ReadChallengeNumbers(challenge);
      int32_t answers[3] = {};
      int32_t answered = 0;
      {
        HostCallScope scope;
        answered = m_pass_protect(GetUserId(), numbers[0], numbers[1], numbers[2], numbers[3],
                                  numbers[4], numbers[5], &answers[0], &answers[1], &answers[2]);
      }
      if (answered != 0) {
        char text[40];
        // For example, answers 7, 12 and 3 become "07,12,03".
        std::snprintf(text, sizeof text, "%02d,%02d,%02d", answers[0], answers[1], answers[2]);
        answer = text;
      } else {
        result = NCONN_CMDRESULT_LOGIN_CANCEL;
      }
    }
  }
  if (result == NCONN_CMDRESULT_SUCCESS) {
    result = LoginStep2(answer);
    LogMessage("LoginStep2: result:%d", result);
  }
  if (result == NCONN_CMDRESULT_SUCCESS) {
    // The pause is cut short by a stop; ConnectGate then returns early through the stop checks in
    // Probe and LoginExchange.
    SleepUnlessStopped(m_timings.gate_pause_ms);
    result = ConnectGate();
    LogMessage("ConnectGate: result:%d", result);
  }
  if (result == NCONN_CMDRESULT_SUCCESS) SetStatus(ConnStatusConnected);
  // A stop makes the exchanges return 0, which reads as a timeout. That case is reported as a
  // cancel instead, so a requested stop is not taken for a network failure.
  if (result == NCONN_CMDRESULT_LOGIN_TIMEOUT && m_stop_flag.load())
    result = NCONN_CMDRESULT_LOGIN_CANCEL;
  return result;
}

}  // namespace talvo
