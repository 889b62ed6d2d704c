// Talking: status and channel lists, entering and leaving channels, speak
// in a channel and to a user (attachments and sound files are uploaded
// first; the command follows from the upload's finish handler).
#include <cinttypes>
#include <string>
#include <vector>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/resource_ids.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/requests/speak_content.h"
#include "net_layer/talvo/requests/upload_then_send.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

using namespace talvo;

namespace {

constexpr CommandRow kGetMyStatInfo{"NConnGetMyStatInfo", 0, 38, 0};
constexpr CommandRow kGetMyChannels{"NConnGetMyChannels", 0, 16, 0};
constexpr CommandRow kTryEnterChannel{"NConnTryEnterChannel", 0, 30, 1000};
constexpr CommandRow kEnterChannel{"NConnEnterChannel", 0, 31, 1001};
constexpr CommandRow kLeaveChannel{"NConnLeaveChannel", 0, 32, 1002};
constexpr CommandRow kSpeakInChannel{"NConnSpeakInChannel", 0, 33, 1003};
constexpr CommandRow kSendChatSpeak{"NConnSendChatSpeak", 0, 66, 1102};
constexpr CommandRow kSendChatAudio{"NConnSendChatAudio", 0, 66, 1104};
constexpr CommandRow kSendChannelAudio{"NConnSendChannelAudio", 0, 33, 1009};

// Tells the host whether the files of a speak went up (target: the upload
// task, message: the user data).
constexpr int32_t kEventSpeakFilesUploaded = 4007;
constexpr int kMaxSpeakFiles = 20;

// A text speak: its row, the peer header's query type (also the additional
// byte) and the resource tags of its images and files.
struct SpeakKind {
  const CommandRow& row;
  uint16_t querytype;
  uint8_t additional;
  const char* image_tag;
  const char* file_tag;
  const char* receiver_name;
};
const SpeakKind kChannelSpeak{kSpeakInChannel, 3, 0, "I", "F", "channelid"};
const SpeakKind kChatSpeak{kSendChatSpeak, 10, 10, "CI", "CF", "sendtouser"};

// An audio speak: its row, query type and additional byte, and the kind
// text kept with the uploaded record.
struct AudioKind {
  const CommandRow& row;
  uint16_t querytype;
  const char* kind_text;
  const char* receiver_name;
};
const AudioKind kChatAudio{kSendChatAudio, 12, "chat", "friendid"};
const AudioKind kChannelAudio{kSendChannelAudio, 22, "channel", "channelid"};

// The speak waiting for its attachments: the receiver and the sent content.
struct SpeakHolder {
  const SpeakKind* kind;
  int64_t receiver;
  std::string content;
  std::string userdata;
};

bool QueueSpeak(CUdpSvrConn& conn, const SpeakKind& kind, int64_t receiver,
                const std::string& content, const std::string& userdata) {
  const RowHeader header{kind.querytype, receiver};
  return QueueCommandRowOn(conn, kind.row, receiver, kind.additional, {content, userdata},
                           userdata, &header);
}

// Attachments up: the speak goes with the resource tags; else its answer
// fails with NCONN_CMDRESULT_UPLOAD_FAIL. Either way 4007 tells the outcome.
void FinishSpeakAttachments(const UploadOutcome& done, const SpeakHolder& speak) {
  if (!done.ok) {
    done.Post(speak.kind->row.target_event, NCONN_CMDRESULT_UPLOAD_FAIL, speak.receiver, nullptr);
    done.Post(kEventSpeakFilesUploaded, NCONN_CMDRESULT_UPLOAD_FAIL, done.task_id,
              speak.userdata.c_str());
    return;
  }
  if (done.conn) QueueSpeak(*done.conn, *speak.kind, speak.receiver, speak.content, speak.userdata);
  done.Post(kEventSpeakFilesUploaded, 1, done.task_id, speak.userdata.c_str());
}
void FileTask_OnFinishUploadChannelSpeakAttachment(const UploadOutcome& done,
                                                   const SpeakHolder& speak) {
  FinishSpeakAttachments(done, speak);
}
void FileTask_OnFinishUploadChatSpeakAttachment(const UploadOutcome& done,
                                                const SpeakHolder& speak) {
  FinishSpeakAttachments(done, speak);
}

void SendSpeak(NConnHandle handle, const SpeakKind& kind, int64_t receiver, const char* content,
               const char* userdata) {
  LogMessage("%s: %s= %" PRId64, kind.row.export_name, kind.receiver_name, receiver);
  if (content == nullptr || *content == '\0') return;
  std::shared_ptr<CUdpSvrConn> conn = FindSession(handle);
  if (!conn) {
    LogMessage("%s: return because conn==NULL", kind.row.export_name);
    return;
  }
  // Attachment tags become resource tags; tags naming no readable file are
  // left out, so no local path reaches the receiver.
  std::vector<NConnUploadFileInfo> files(kMaxSpeakFiles);
  char sent[1024];
  const int count = DecodeSpeakContent(conn->GetUserId(), receiver, content, sent, sizeof sent,
                                       files.data(), kMaxSpeakFiles, kind.image_tag,
                                       kind.file_tag);
  const std::string data = RowText(userdata).text;
  if (count <= 0) {
    QueueSpeak(*conn, kind, receiver, sent, data);
    return;
  }
  files.resize(size_t(count));
  LogMessage("%s: %s= %" PRId64 " filenum=%d", kind.row.export_name, kind.receiver_name, receiver,
             count);
  auto speak = std::make_shared<SpeakHolder>(SpeakHolder{&kind, receiver, sent, data});
  const bool channel = &kind == &kChannelSpeak;
  UploadThenSend(handle, files, data.c_str(), [speak, channel](const UploadOutcome& done) {
    if (channel) FileTask_OnFinishUploadChannelSpeakAttachment(done, *speak);
    else FileTask_OnFinishUploadChatSpeakAttachment(done, *speak);
  });
}

// The sound file is up: "<duration>;<resource id>" goes to the record's
// receiver; else the answer fails with NCONN_CMDRESULT_UPLOAD_FAIL. 4007 tells the outcome.
void FileTask_OnFinishUploadChatAudio(const UploadOutcome& done) {
  if (done.files.empty()) return;
  const NConnUploadFileInfo& file = done.files[0];
  const AudioKind& kind = std::string(file.extra) == kChannelAudio.kind_text ? kChannelAudio
                                                                              : kChatAudio;
  if (!done.ok) {
    done.Post(kind.row.target_event, NCONN_CMDRESULT_UPLOAD_FAIL, file.target, nullptr);
    done.Post(kEventSpeakFilesUploaded, NCONN_CMDRESULT_UPLOAD_FAIL, done.task_id, done.name.c_str());
    return;
  }
  if (done.conn) {
    const RowHeader header{kind.querytype, file.target};
    QueueCommandRowOn(*done.conn, kind.row, file.target, uint8_t(kind.querytype),
                      {Dec(file.duration) + ";" + file.resid, done.name}, done.name, &header);
  }
  done.Post(kEventSpeakFilesUploaded, 1, done.task_id, done.name.c_str());
}

void SendAudio(NConnHandle handle, const AudioKind& kind, int64_t receiver, const char* sndfile,
               int32_t duration_second, const char* userdata) {
  if (!ReadableRegularFile(sndfile)) {
    LogMessage("%s: %s= %" PRId64 " sndfile=%s  file not exists", kind.row.export_name,
               kind.receiver_name, receiver, RowText(sndfile).text.c_str());
    return;
  }
  NConnUploadFileInfo record;
  AddUploadFileInfo(&record, "CS", "", receiver, sndfile, duration_second, kind.kind_text);
  UploadThenSend(handle, {record}, RowText(userdata).text.c_str(),
                 &FileTask_OnFinishUploadChatAudio);
}

}  // namespace

extern "C" {

TALVO_API void NConnGetMyStatInfo(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetMyStatInfo", [&] {
    QueueCommandRow(conn, kGetMyStatInfo, 0, 0, {});
  });
}
TALVO_API void NConnGetMyChannels(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetMyChannels", [&] {
    QueueCommandRow(conn, kGetMyChannels, 0, 0, {});
  });
}
TALVO_API void NConnTryEnterChannel(NConnHandle conn, int64_t channelid) {
  platform::GuardExport(&LogText, "NConnTryEnterChannel", [&] {
    QueueCommandRow(conn, kTryEnterChannel, channelid, 0, {});
  });
}
TALVO_API void NConnEnterChannel(NConnHandle conn, int64_t channelid, const char* text) {
  platform::GuardExport(&LogText, "NConnEnterChannel", [&] {
    QueueCommandRow(conn, kEnterChannel, channelid, 0, {text});
  });
}
TALVO_API void NConnLeaveChannel(NConnHandle conn, int64_t channelid) {
  platform::GuardExport(&LogText, "NConnLeaveChannel", [&] {
    QueueCommandRow(conn, kLeaveChannel, channelid, 0, {});
  });
}
TALVO_API void NConnSpeakInChannel(NConnHandle conn, int64_t channelid, const char* content,
                                   const char* userdata) {
  platform::GuardExport(&LogText, "NConnSpeakInChannel", [&] {
    SendSpeak(conn, kChannelSpeak, channelid, content, userdata);
  });
}
TALVO_API void NConnSendChatSpeak(NConnHandle conn, int64_t sendtouser, const char* content,
                                  const char* userdata) {
  platform::GuardExport(&LogText, "NConnSendChatSpeak", [&] {
    SendSpeak(conn, kChatSpeak, sendtouser, content, userdata);
  });
}
TALVO_API void NConnSendChatAudio(NConnHandle conn, int64_t friendid, const char* sndfile,
                                  int32_t duration_second, const char* userdata) {
  platform::GuardExport(&LogText, "NConnSendChatAudio", [&] {
    SendAudio(conn, kChatAudio, friendid, sndfile, duration_second, userdata);
  });
}
TALVO_API void NConnSendChannelAudio(NConnHandle conn, int64_t channelid, const char* sndfile,
                                     int32_t duration_second, const char* userdata) {
  platform::GuardExport(&LogText, "NConnSendChannelAudio", [&] {
    SendAudio(conn, kChannelAudio, channelid, sndfile, duration_second, userdata);
  });
}

}  // extern "C"
