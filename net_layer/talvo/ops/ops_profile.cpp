// The user's own profile and preferences: base and school information,
// teaching classes, real-name data, e-mail, face, password, preferences and
// the application status.
#include <string>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/list_text.h"
#include "net_layer/talvo/core/resource_ids.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/requests/upload_then_send.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

using namespace talvo;

namespace {

// Sends the user's own profile and preference changes as command rows; the exports on 80, 81 and
// 84 are told apart by the number they pass. Most exports queue one row at once and return
// QueueCommandRow's result. The real-name and custom-face exports first upload local images
// through UploadThenSend, and their FileTask callbacks queue the row with the returned resource
// ids. A RealNameRequest is held by shared pointer inside the real-name upload callback so its
// texts outlive the export call. A failed upload is reported by posting
// NCONN_CMDRESULT_UPLOAD_FAIL on the row's target event.
constexpr CommandRow kSetMyBaseInfo{"NConnSetMyBaseInfo", 0, 80, 1300};
constexpr CommandRow kSetMyBaseInfo2{"NConnSetMyBaseInfo2", 0, 80, 1300};
constexpr CommandRow kSetMySchoolInfo{"NConnSetMySchoolInfo", 0, 80, 1312};
constexpr CommandRow kSetMyTeachSchoolClassInfo{"NConnSetMyTeachSchoolClassInfo", 0, 80, 1317};
constexpr CommandRow kSetMyRealName{"NConnSetMyRealName", 0, 80, 1301};
constexpr CommandRow kSetMyCustomFace{"NConnSetMyCustomFace", 0, 81, 1305};
constexpr CommandRow kSetMyEmail{"NConnSetMyEmail", 0, 80, 1302};
constexpr CommandRow kSetMyFace{"NConnSetMyFace", 0, 81, 1305};
constexpr CommandRow kSetMyPassword{"NConnSetMyPassword", 0, 82, 1306};
constexpr CommandRow kSetPreferFriendCheck{"NConnSetPrefer_FriendCheck", 0, 84, 1310};
constexpr CommandRow kSetPreferSkin{"NConnSetPrefer_Skin", 0, 84, 1309};
constexpr CommandRow kSetPreferDefaultChannel{"NConnSetPrefer_DefaultChannel", 0, 84, 1311};
constexpr CommandRow kSetMyAppStatus{"NConnSetMyAppStatus", 0, 88, 0};

// More classes than this are refused outright, and so is a list that overflows the 1024-byte text.
constexpr int kMaxTeachClasses = 40;

// The real-name data that waits for its images.
struct RealNameRequest {
  std::string realname;
  std::string identity_card;
  std::string techer_certificate;
  bool certificate_uploaded = false;
  bool card_uploaded = false;
};

// A null path, an empty path or a path that is not a regular file counts as missing; the size read
// is discarded.
bool FileExists(const char* path) {
  int64_t size = 0;
  return path != nullptr && path[0] != '\0' && RegularFileSize(path, &size);
}

// Only the type code and the local path are filled; the other fields are empty or zero.
NConnUploadFileInfo UploadRecord(const char* type, const char* path) {
  NConnUploadFileInfo record;
  AddUploadFileInfo(&record, type, "", 0, path, 0, "");
  return record;
}

// The images are up: the command goes with their resource ids.
void FileTask_OnFinishUploadMyCard(const UploadOutcome& done, const RealNameRequest& request) {
  // A failed upload is posted on the real-name answer with the upload task id, and nothing is
  // queued.
  if (!done.ok) {
    done.Post(kSetMyRealName.target_event, NCONN_CMDRESULT_UPLOAD_FAIL, done.task_id, nullptr);
    return;
  }
  if (!done.conn) return;
  std::string card, certificate;
  size_t next = 0;
  // Files are consumed in the order they were pushed, card before certificate. If only the
  // certificate went up, next stays 0 and files[0] is taken as the certificate.
  if (request.card_uploaded && next < done.files.size()) card = done.files[next++].resid;
  if (request.certificate_uploaded && next < done.files.size())
    certificate = done.files[next].resid;
  // Number 2 matches the no-image path in NConnSetMyRealName, so both paths send the same
  // five-string row.
  QueueCommandRowOn(*done.conn, kSetMyRealName, 2, 0,
                    {request.realname, request.identity_card, request.techer_certificate, card,
                     certificate});
}

void FileTask_OnFinishUploadMyFace(const UploadOutcome& done) {
  if (!done.ok) {
    done.Post(kSetMyCustomFace.target_event, NCONN_CMDRESULT_UPLOAD_FAIL, done.task_id, nullptr);
    return;
  }
  if (!done.conn || done.files.empty()) return;
  // The first file's resource id is the only string, and its local path becomes the key text.
  QueueCommandRowOn(*done.conn, kSetMyCustomFace, 1, 0, {done.files[0].resid},
                    done.files[0].path);
}

}  // namespace

extern "C" {

TALVO_API int32_t NConnSetMyBaseInfo(NConnHandle conn, const char* username,
                                     const char* birthday, int32_t sex, const char* city,
                                     const char* mood, int32_t identity, const char* school,
                                     int32_t grade, const char* text1, const char* text2,
                                     const char* honours) {
  return platform::GuardExport(&LogText, "NConnSetMyBaseInfo", int32_t(0), [&]() -> int32_t {
    // The strings do not follow the parameter order: an empty field sits between grade and
    // honours, and text1 and text2 come after honours.
    return QueueCommandRow(conn, kSetMyBaseInfo, 1, 0,
                           {username, birthday, Dec(sex), city, mood, Dec(identity), school,
                            Dec(grade), "", honours, text1, text2});
  });
}
TALVO_API int32_t NConnSetMyBaseInfo2(NConnHandle conn, const char* username,
                                      const char* birthday, int32_t sex, const char* city,
                                      const char* mood, const char* subject,
                                      const char* schoolid) {
  return platform::GuardExport(&LogText, "NConnSetMyBaseInfo2", int32_t(0), [&]() -> int32_t {
    return QueueCommandRow(conn, kSetMyBaseInfo2, 6, 0,
                           {username, birthday, Dec(sex), city, mood, subject, schoolid});
  });
}
TALVO_API int32_t NConnSetMySchoolInfo(NConnHandle conn, int32_t identity, const char* school,
                                       int32_t grade, const char* text, const char* subject) {
  return platform::GuardExport(&LogText, "NConnSetMySchoolInfo", int32_t(0), [&]() -> int32_t {
    return QueueCommandRow(conn, kSetMySchoolInfo, 7, 0,
                           {Dec(identity), school, Dec(grade), text, subject});
  });
}
TALVO_API int32_t NConnSetMyTeachSchoolClassInfo(NConnHandle conn,
                                                 const NConnTeachClassInfo* classes,
                                                 int32_t class_count) {
  return platform::GuardExport(
      &LogText, "NConnSetMyTeachSchoolClassInfo", int32_t(0), [&]() -> int32_t {
        // A negative count, or a positive count with no array, fails before logging.
        if (class_count < 0 || (class_count > 0 && classes == nullptr)) return 0;
        for (int32_t i = 0; i < class_count; ++i)
          LogMessage(
              "NConnSetMyTeachSchoolClassInfo %d: schoolid=%d grade=%d class_no=%d classid=%d "
              "subjectid=%d",
              i, classes[i].schoolid, classes[i].grade, classes[i].class_no, classes[i].classid,
              classes[i].subjectid);
        // Every class is logged before the limit is checked, so even a refused call of 41 classes
        // leaves 41 log lines.
        if (class_count > kMaxTeachClasses) return 0;
        char list[1024];
        int pos = 0;
        for (int32_t i = 0; i < class_count; ++i) {
          char entry[200];
          // A negative result from either text helper abandons the whole request with 0, and
          // nothing is queued.
          if (MakeTeachClassInfoText(classes[i], entry, sizeof entry) < 0) return 0;
          pos = AppendListFieldText(list, sizeof list, pos, entry, '#', false);
          if (pos < 0) return 0;
        }
        // With zero classes pos stays 0 and an empty list is sent.
        list[pos] = '\0';
        return QueueCommandRow(conn, kSetMyTeachSchoolClassInfo, 8, 0, {list});
      });
}
TALVO_API int32_t NConnSetMyRealName(NConnHandle conn, const char* realname,
                                     const char* identity_card, const char* techer_certificate,
                                     const char* card_image, const char* certificate_image) {
  return platform::GuardExport(&LogText, "NConnSetMyRealName", int32_t(0), [&]() -> int32_t {
    auto request = std::make_shared<RealNameRequest>();
    // Each text is cut to 79 characters before being stored.
    request->realname = RowText(realname).text.substr(0, 79);
    request->identity_card = RowText(identity_card).text.substr(0, 79);
    request->techer_certificate = RowText(techer_certificate).text.substr(0, 79);
    std::vector<NConnUploadFileInfo> files;
    if (FileExists(card_image)) {
      files.push_back(UploadRecord("Z", card_image));
      request->card_uploaded = true;
    }
    if (FileExists(certificate_image)) {
      files.push_back(UploadRecord("Z", certificate_image));
      request->certificate_uploaded = true;
    }
    // With no existing image file, the row goes out at once with two empty resource ids and
    // nothing is uploaded.
    if (files.empty())
      return QueueCommandRow(
          conn, kSetMyRealName, 2, 0,
          {request->realname, request->identity_card, request->techer_certificate, "", ""});
    return UploadThenSend(conn, files, "set realname", [request](const UploadOutcome& done) {
      FileTask_OnFinishUploadMyCard(done, *request);
    });
  });
}
TALVO_API int32_t NConnSetMyCustomFace(NConnHandle conn, const char* picture) {
  return platform::GuardExport(&LogText, "NConnSetMyCustomFace", int32_t(0), [&]() -> int32_t {
    // A missing picture returns 0 without sending anything.
    if (!FileExists(picture)) return 0;
    return UploadThenSend(conn, {UploadRecord("U", picture)}, "set customface",
                          &FileTask_OnFinishUploadMyFace);
  });
}
TALVO_API int32_t NConnSetMyEmail(NConnHandle conn, const char* email) {
  return platform::GuardExport(&LogText, "NConnSetMyEmail", int32_t(0), [&]() -> int32_t {
    // The e-mail text itself is used as the key.
    return QueueCommandRow(conn, kSetMyEmail, 3, 0, {email}, RowText(email).text);
  });
}
TALVO_API int32_t NConnSetMyFace(NConnHandle conn, int32_t face) {
  return platform::GuardExport(&LogText, "NConnSetMyFace", int32_t(0), [&]() -> int32_t {
    return QueueCommandRow(conn, kSetMyFace, 0, 0, {Dec(face)}, Dec(face));
  });
}
TALVO_API int32_t NConnSetMyPassword(NConnHandle conn, const char* old_password,
                                     const char* new_password) {
  return platform::GuardExport(&LogText, "NConnSetMyPassword", int32_t(0), [&]() -> int32_t {
    // Both passwords are sent as strings, and the new one is also the key text.
    return QueueCommandRow(conn, kSetMyPassword, 0, 0, {old_password, new_password},
                           RowText(new_password).text);
  });
}
TALVO_API int32_t NConnSetPrefer_FriendCheck(NConnHandle conn, int32_t friendcheck) {
  return platform::GuardExport(&LogText, "NConnSetPrefer_FriendCheck", int32_t(0),
                               [&]() -> int32_t {
                                 return QueueCommandRow(conn, kSetPreferFriendCheck, 1, 0,
                                                        {Dec(friendcheck)}, Dec(friendcheck));
                               });
}
TALVO_API int32_t NConnSetPrefer_Skin(NConnHandle conn, const char* skin) {
  return platform::GuardExport(&LogText, "NConnSetPrefer_Skin", int32_t(0), [&]() -> int32_t {
    return QueueCommandRow(conn, kSetPreferSkin, 2, 0, {skin}, RowText(skin).text);
  });
}
TALVO_API int32_t NConnSetPrefer_DefaultChannel(NConnHandle conn, int64_t channelid) {
  return platform::GuardExport(&LogText, "NConnSetPrefer_DefaultChannel", int32_t(0),
                               [&]() -> int32_t {
                                 return QueueCommandRow(conn, kSetPreferDefaultChannel, 3, 0,
                                                        {Dec(channelid)}, Dec(channelid));
                               });
}
TALVO_API int32_t NConnSetMyAppStatus(NConnHandle conn, uint32_t app_status) {
  return platform::GuardExport(&LogText, "NConnSetMyAppStatus", int32_t(0), [&]() -> int32_t {
    // The unsigned status is widened to 64 bits, so values above the int32 range stay positive in
    // the number slot.
    return QueueCommandRow(conn, kSetMyAppStatus, int64_t(app_status), 0, {});
  });
}

}  // extern "C"
