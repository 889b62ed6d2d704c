// A school's operations: school channels and their members, student applies
// and their answers, removing a student, informs' read marks and counts,
// student passwords, the classes the user manages.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/path_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/list_text.h"
#include "net_layer/talvo/core/resource_ids.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/requests/upload_then_send.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

using namespace talvo;

namespace {

// Each row is queued by the export of the same name below. kSendSchoolInform is also queued from
// the upload finish handler, which posts that row's target_event when the upload fails.
constexpr CommandRow kGetMySchoolChannels{"NConnGetMySchoolChannels", 0, 116, 106};
constexpr CommandRow kGetSchoolChannelMembers{"NConnGetSchoolChannelMembers", 0, 117, 107};
constexpr CommandRow kGetStudentEntryApplys{"NConnGetStudentEntryApplys", 0, 113, 305};
constexpr CommandRow kReplyStudentApply{"NConnReplyStudentApply", 0, 114, 2001};
constexpr CommandRow kDeleteStudentFromClass{"NConnDeleteStudentFromClass", 0, 115, 2002};
constexpr CommandRow kSendSchoolInform{"NConnSendSchoolInform", 0, 118, 2003};
constexpr CommandRow kDeleteSchoolInform{"NConnDeleteSchoolInform", 0, 119, 2004};
constexpr CommandRow kSetSchoolInformReaded{"NConnSetSchoolInformReaded", 0, 121, 0};
constexpr CommandRow kGetUnreadSchoolInformCount{"NConnGetUnreadSchoolInformCount", 0, 29, 308};
constexpr CommandRow kResetStudentPassword{"NConnResetStudentPassword", 0, 135, 2019};
constexpr CommandRow kGetMyManageClassIds{"NConnGetMyManageClassIds", 0, 136, 2020};

// An inform waiting to be sent: to whom, how, and the record.
struct InformRequest {
  // Built by JoinIdsUntilFull, so it is never longer than 1023 characters. Its length counts
  // against the size limit checked in NConnSendSchoolInform_ByTagInfo.
  std::string send_to;  // ","-joined member or class ids
  // The exports set 1 or 2 from be_except, and 3 for the class-list send. Submit sends the value
  // both as the byte argument and as a decimal field.
  int32_t send_type = 1;  // 1 the listed members, 2 all but them, 3 the listed classes
  // Filled by NewInform. The attachment and audio resource fields are added only after their files
  // have been accepted for upload.
  NConnSchoolInformInfo inform{};
  const char* caller = "";
};

// A null text is copied as an empty string, so optional arguments may be null.
void CopyText(char* out, size_t size, const char* text) {
  SafeStrCopy(out, text != nullptr ? text : "", size);
}

// The ids in decimal joined by ",", stopping at the first one that would
// not fit in 1023 characters.
std::string JoinIdsUntilFull(const int64_t* ids, int32_t count) {
  std::string text;
  // A null ids pointer, or a count of zero or less, yields an empty string.
  for (int32_t i = 0; ids != nullptr && i < count; ++i) {
    std::string id = Dec(ids[i]);
    // The separator counts only after the first id. Example: with 1020 characters already joined
    // and id 345, the total is 1020 + 1 + 3 = 1024 > 1023, so the loop stops. Every later id is
    // dropped too, even a shorter one.
    if (text.size() + (text.empty() ? 0 : 1) + id.size() > 1023) break;
    if (!text.empty()) text += ',';
    text += id;
  }
  return text;
}

bool FileExists(const std::string& path) {
  int64_t size = 0;
  // An empty path is rejected before the file system is asked. The size is only needed by the call
  // and is discarded.
  return !path.empty() && RegularFileSize(path.c_str(), &size);
}

// The record is formatted again here because the attachment and audio resource ids may have been
// filled in after the size check. On failure it only logs, so the caller gets no answer event. The
// key is schoolid,grade,classids, e.g. "s1,3,5".
void NConnSendSchoolInform_Submit(CUdpSvrConn& conn, const InformRequest& request) {
  char text[2048];
  if (MakeSchoolInformText(request.inform, text, sizeof text) < 0) {
    LogMessage("NConnSendSchoolInform_Submit: Fail, inform text too big");
    return;
  }
  const NConnSchoolInformInfo& inform = request.inform;
  QueueCommandRowOn(conn, kSendSchoolInform, 1, uint8_t(request.send_type),
                    {request.send_to, Dec(request.send_type), text},
                    std::string(inform.schoolid) + "," + Dec(inform.grade) + "," +
                        inform.classids);
}

void FileTask_OnFinishUploadSchoolInformAttachment(const UploadOutcome& done,
                                                   const InformRequest& request) {
  // A failed upload answers through the send row's target event with NCONN_CMDRESULT_UPLOAD_FAIL
  // and the upload task id, and the inform is not sent.
  if (!done.ok) {
    done.Post(kSendSchoolInform.target_event, NCONN_CMDRESULT_UPLOAD_FAIL, done.task_id, nullptr);
    return;
  }
  // done.conn can be null; in that case the inform is not sent and no event is posted.
  if (done.conn) NConnSendSchoolInform_Submit(*done.conn, request);
}

// Checks the size, uploads what exists (attachment, its thumbnail, audio),
// then submits.
void NConnSendSchoolInform_ByTagInfo(NConnHandle handle, std::shared_ptr<InformRequest> request,
                                     const char* attachment, const char* audio_file,
                                     int32_t audio_duration_second) {
  // An unknown handle returns without any event.
  std::shared_ptr<CUdpSvrConn> conn = FindSession(handle);
  if (!conn) return;
  char text[2048];
  int length = MakeSchoolInformText(request->inform, text, sizeof text);
  // The limit counts the formatted text plus the recipient list, before any resource ids are
  // added. For example, 900 characters of text and 101 of ids make 1001 and are rejected.
  if (length < 0 || size_t(length) + request->send_to.size() >= 1001) {
    LogMessage("NConnSendSchoolInform_ByTagInfo: Fail, content too big ");
    return;
  }
  std::vector<NConnUploadFileInfo> files;
  const int64_t userid = conn->GetUserId();
  const int64_t now = conn->GetServerTime();
  // The attachment argument may carry a thumbnail path after "*". For example, "a.jpg*a_small.jpg"
  // uploads a.jpg and, if a_small.jpg exists and is an image, uploads it as the thumbnail.
  std::string attach = RowText(attachment).text;
  std::string thumbnail;
  if (size_t star = attach.find('*'); star != std::string::npos) {
    thumbnail = attach.substr(star + 1);
    attach.resize(star);
  }
  // A missing attachment is only logged; the inform still goes out, with the audio or alone.
  if (FileExists(attach)) {
    NConnUploadFileInfo file;
    // The record's attachment resid is taken from the filled upload entry. If SetResUploadFileInfo
    // fails, the attachment is skipped without a log.
    if (SetResUploadFileInfo(userid, now, "SA", attach.c_str(), 0, &file)) {
      CopyText(request->inform.attachment_resid, sizeof request->inform.attachment_resid,
               file.resid);
      files.push_back(file);
      // The thumbnail's id is made by MakeThumbnailName from the attachment's resid and is not
      // stored in the record. Without a "*" part this branch logs an empty name.
      if (FileExists(thumbnail) && common::IsImageFileName(thumbnail.c_str())) {
        char thumb_id[80];
        MakeThumbnailName(file.resid, thumb_id, sizeof thumb_id);
        NConnUploadFileInfo thumb;
        AddUploadFileInfo(&thumb, "SA", thumb_id, 0, thumbnail.c_str(), 0, "");
        files.push_back(thumb);
      } else {
        LogMessage("NConnSendSchoolInform_ByTagInfo: filethumbnail not exists:%s",
                   thumbnail.c_str());
      }
    }
  } else {
    LogMessage("NConnSendSchoolInform_ByTagInfo: filename not exists:%s", attach.c_str());
  }
  // Audio is handled independently of the attachment. Its duration goes on the upload entry and,
  // as decimal text, into the record.
  const std::string audio = RowText(audio_file).text;
  if (FileExists(audio)) {
    NConnUploadFileInfo file;
    if (SetResUploadFileInfo(userid, now, "SO", audio.c_str(), 0, &file)) {
      file.duration = audio_duration_second;
      CopyText(request->inform.audio_resid, sizeof request->inform.audio_resid, file.resid);
      CopyText(request->inform.audio_duration, sizeof request->inform.audio_duration,
               Dec(audio_duration_second).c_str());
      files.push_back(file);
    }
  }
  // With nothing to upload, the inform is queued at once on the session found above.
  if (files.empty()) {
    NConnSendSchoolInform_Submit(*conn, *request);
    return;
  }
  // The lambda holds the shared request, keeping it alive until the upload finishes and the
  // handler either submits it or reports the failure.
  UploadThenSend(handle, files, "schoolinform attachment", [request](const UploadOutcome& done) {
    FileTask_OnFinishUploadSchoolInformAttachment(done, *request);
  });
}

// The record's common fields and the sender's from the session.
std::shared_ptr<InformRequest> NewInform(CUdpSvrConn& conn, int32_t informtype,
                                         const char* schoolid, int32_t grade,
                                         const char* content, const char* effect_time) {
  // The request is shared so that the upload callback can run after the calling export has
  // returned.
  auto request = std::make_shared<InformRequest>();
  NConnSchoolInformInfo& inform = request->inform;
  inform.informtype = informtype;
  CopyText(inform.schoolid, sizeof inform.schoolid, schoolid);
  inform.grade = grade;
  CopyText(inform.content, sizeof inform.content, content);
  CopyText(inform.effect_time, sizeof inform.effect_time, effect_time);
  // The sender as the connection knows the user now (name, face and default
  // face change after the login).
  const CUdpSvrConn::OwnUser own = conn.GetOwnUser();
  // The sender id is taken from the session, not from any argument, so the record names the
  // logged-in user.
  inform.sender_userid = conn.GetUserId();
  CopyText(inform.sender_name, sizeof inform.sender_name, own.name.c_str());
  CopyText(inform.sender_face, sizeof inform.sender_face, own.face.c_str());
  inform.sender_defaultface = own.default_face;
  return request;
}

}  // namespace

extern "C" {

TALVO_API void NConnSendSchoolInform(NConnHandle conn, int32_t informtype, int32_t channeltype,
                                     const char* schoolid, int32_t grade, int32_t classid,
                                     const char* content, const char* attachment_filename,
                                     const char* audio_file, int32_t audio_duration_second,
                                     const int64_t* send_to_members, int32_t member_count,
                                     bool be_except, const char* effect_time) {
  platform::GuardExport(&LogText, "NConnSendSchoolInform", [&] {
    LogMessage("NConnSendSchoolInform informtype=%d channeltype=%d members=%d be_except=%d",
               informtype, channeltype, member_count, be_except ? 1 : 0);
    std::shared_ptr<CUdpSvrConn> session = FindSession(conn);
    // A handle with no session returns without an event.
    if (!session) return;
    auto request = NewInform(*session, informtype, schoolid, grade, content, effect_time);
    request->inform.channeltype = channeltype;
    // For a single-channel send, the classids field holds just this one class id in decimal.
    CopyText(request->inform.classids, sizeof request->inform.classids, Dec(classid).c_str());
    // Member ids past the 1023-character limit are dropped without notice.
    request->send_to = JoinIdsUntilFull(send_to_members, member_count);
    request->send_type = be_except ? 2 : 1;
    NConnSendSchoolInform_ByTagInfo(conn, request, attachment_filename, audio_file,
                                    audio_duration_second);
  });
}
TALVO_API void NConnSendSchoolInformToClasses(NConnHandle conn, int32_t informtype,
                                              const char* schoolid, int32_t grade,
                                              const char* classids, const char* content,
                                              const char* attachment_filename,
                                              const char* audio_file,
                                              int32_t audio_duration_second,
                                              const char* effect_time) {
  platform::GuardExport(&LogText, "NConnSendSchoolInformToClasses", [&] {
    LogMessage("NConnSendSchoolInformToClasses informtype=%d classids=%s", informtype,
               RowText(classids).text.c_str());
    std::shared_ptr<CUdpSvrConn> session = FindSession(conn);
    if (!session) return;
    std::vector<int64_t> ids;
    const std::string list = RowText(classids).text;
    // The list is split on ',' and at most 200 ids are kept. pos <= size lets an item after the
    // last comma be read. Example: "5,,7," gives the items "5", "", "7" and "", and the ids {5,
    // 7}. Text that is not a number parses as 0 through strtoll.
    for (size_t pos = 0; pos <= list.size() && ids.size() < 200;) {
      size_t end = list.find(',', pos);
      if (end == std::string::npos) end = list.size();
      const std::string item = list.substr(pos, end - pos);
      if (!item.empty()) ids.push_back(std::strtoll(item.c_str(), nullptr, 10));
      pos = end + 1;
    }
    // An empty list, or one with only empty items, sends nothing and posts no event.
    if (ids.empty()) return;
    auto request = NewInform(*session, informtype, schoolid, grade, content, effect_time);
    // Class sends always use channel type 1.
    request->inform.channeltype = 1;
    // Rejoining normalizes the ids, so "05, 7" becomes "5,7", and it applies the 1023-character
    // limit.
    request->send_to = JoinIdsUntilFull(ids.data(), int32_t(ids.size()));
    // The record keeps at most the first 319 characters, while send_to carries the whole joined
    // list; the cut can end inside an id.
    CopyText(request->inform.classids, sizeof request->inform.classids,
             request->send_to.substr(0, 319).c_str());
    request->send_type = 3;
    NConnSendSchoolInform_ByTagInfo(conn, request, attachment_filename, audio_file,
                                    audio_duration_second);
  });
}

TALVO_API void NConnGetMySchoolChannels(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetMySchoolChannels", [&] {
    // The list key has no prefix, since the query has no parameters.
    QueueCommandRow(conn, kGetMySchoolChannels, 0, 0, {}, ListKey());
  });
}
TALVO_API void NConnGetSchoolChannelMembers(NConnHandle conn, int32_t channeltype,
                                            const char* schoolid, int32_t grade,
                                            int32_t classes) {
  platform::GuardExport(&LogText, "NConnGetSchoolChannelMembers", [&] {
    // The key prefix repeats the parameters. For example, channeltype 2, school "s1", grade 3 and
    // classes 4 give "2,s1,3,4".
    const std::string prefix =
        JoinedTexts({Dec(channeltype), schoolid, Dec(grade), Dec(classes)}, ',');
    QueueCommandRow(conn, kGetSchoolChannelMembers, 0, 0,
                    {Dec(channeltype), schoolid, Dec(grade), Dec(classes)},
                    ListKey(prefix.c_str()));
  });
}
TALVO_API void NConnGetStudentEntryApplys(NConnHandle conn, const char* schoolid, int32_t grade,
                                          int32_t classes) {
  platform::GuardExport(&LogText, "NConnGetStudentEntryApplys", [&] {
    // As above, the key prefix is the joined parameters, e.g. "s1,3,4".
    const std::string prefix = JoinedTexts({schoolid, Dec(grade), Dec(classes)}, ',');
    QueueCommandRow(conn, kGetStudentEntryApplys, 0, 0, {schoolid, Dec(grade), Dec(classes)},
                    ListKey(prefix.c_str()));
  });
}
TALVO_API void NConnReplyStudentApply(NConnHandle conn, int64_t studentid, const char* schoolid,
                                      int32_t grade, int32_t classes, int32_t approve) {
  platform::GuardExport(&LogText, "NConnReplyStudentApply", [&] {
    // The student id is sent both as the id argument and as a field. The key joins all five
    // fields, e.g. "s1,3,4,77,1".
    QueueCommandRow(
        conn, kReplyStudentApply, studentid, 0,
        {schoolid, Dec(grade), Dec(classes), Dec(studentid), Dec(approve)},
        JoinedTexts({schoolid, Dec(grade), Dec(classes), Dec(studentid), Dec(approve)}, ','));
  });
}
TALVO_API void NConnDeleteStudentFromClass(NConnHandle conn, int64_t studentid,
                                           const char* schoolid, int32_t grade,
                                           int32_t classid) {
  platform::GuardExport(&LogText, "NConnDeleteStudentFromClass", [&] {
    // The key joins the same four fields that are sent, e.g. "s1,3,5,77".
    QueueCommandRow(conn, kDeleteStudentFromClass, studentid, 0,
                    {schoolid, Dec(grade), Dec(classid), Dec(studentid)},
                    JoinedTexts({schoolid, Dec(grade), Dec(classid), Dec(studentid)}, ','));
  });
}
TALVO_API void NConnDeleteSchoolInform(NConnHandle conn, int32_t itemid) {
  platform::GuardExport(&LogText, "NConnDeleteSchoolInform", [&] {
    // The int32 item id is widened to the int64 id argument.
    QueueCommandRow(conn, kDeleteSchoolInform, int64_t(itemid), 0, {});
  });
}
TALVO_API void NConnSetSchoolInformReaded(NConnHandle conn, const char* schoolid,
                                          bool be_netschool) {
  platform::GuardExport(&LogText, "NConnSetSchoolInformReaded", [&] {
    // be_netschool is sent as the text "true" or "false" beside the school id, with 1 as the byte
    // argument.
    QueueCommandRow(conn, kSetSchoolInformReaded, 0, 1,
                    {schoolid, be_netschool ? "true" : "false"});
  });
}
TALVO_API void NConnGetUnreadSchoolInformCount(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetUnreadSchoolInformCount", [&] {
    // Sends no id, fields or key.
    QueueCommandRow(conn, kGetUnreadSchoolInformCount, 0, 0, {});
  });
}
TALVO_API void NConnResetStudentPassword(NConnHandle conn, int64_t studentid) {
  platform::GuardExport(&LogText, "NConnResetStudentPassword", [&] {
    // Only the student id is sent, as the id argument; there are no fields.
    QueueCommandRow(conn, kResetStudentPassword, studentid, 0, {});
  });
}
TALVO_API void NConnGetMyManageClassIds(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetMyManageClassIds", [&] {
    // Sends no id, fields or key.
    QueueCommandRow(conn, kGetMyManageClassIds, 0, 0, {});
  });
}

}  // extern "C"
