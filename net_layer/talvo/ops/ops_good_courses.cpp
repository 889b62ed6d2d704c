// Good courses (education command group): the full form with its files
// uploaded and reported, and the simplified form posted to the web API as
// JSON after its logo picture; the school's information.
#include <json/json.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/path_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/record_fields.h"
#include "net_layer/talvo/core/resource_ids.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/requests/post_cmd.h"
#include "net_layer/talvo/requests/speak_content.h"
#include "net_layer/talvo/requests/upload_then_send.h"
#include "net_layer/talvo/requests/web_api.h"
#include "net_layer/talvo/requests/web_lists.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

using namespace talvo;

namespace {

constexpr CommandRow kEduGoodCourseFile{"NConnEduGoodCourse_UploadFile", 1, 51, 2202};
constexpr CommandRow kEduGetSchoolInfo{"NConnEduGetSchoolInfo", 1, 53, 2000};
constexpr CommandRow kEduSetGoodCourse{"NConnEduSetGoodCourse", 1, 50, 2200};
constexpr CommandRow kEduGetGoodCourseInfo{"NConnEduGetGoodCourseInfo", 1, 52, 2201};
constexpr CommandRow kEduGetGoodCourseInfoSimplify{"NConnEduGetGoodCourseInfoSimplify", 1, 56,
                                                   2205};
constexpr CommandRow kEduSubmitGoodCourse{"NConnEduSubmitGoodCourse", 1, 54, 2203};
// The simplified good course answers with this event from the JSON post, not from a command row.
constexpr int32_t kEventSetGoodCourseSimplify = 2204;
// Length cap for the "path*resid" stub of command 51.
constexpr size_t kMaxFileStubChars = 499;


// A good course's file is up: command 51 reports it; a failed upload answers
// 2202 with 2 and the file's record.
void FileTask_OnGoodCourseFileFinishUpload(const UploadOutcome& done, int64_t target,
                                           int32_t value, const std::string& path) {
  // A failed upload, or one that returned no file, queues no command.
  if (!done.ok || done.files.empty()) {
    NConnResFileInfo file;
    // The record is zeroed first so every text field not set below stays empty.
    std::memset(&file, 0, sizeof file);
    file.target = value;
    if (!done.files.empty()) SetFieldText(file.resid, done.files[0].resid);
    SetFieldText(file.path, path);
    SetFieldText(file.userdata, done.name);
    // The record carries value as its target, the resource id if one exists, the local path and
    // the upload's name, and goes out as one record of sizeof file bytes.
    done.Post(kEduGoodCourseFile.target_event, 2, target, nullptr, &file, 1, int32_t(sizeof file));
    return;
  }
  if (!done.conn) return;
  const std::string resid = done.files[0].resid;
  // The stub joins path and resource id with "*" and is cut to 499 characters, e.g. "/d/a.pdf" and
  // "R1" give "/d/a.pdf*R1".
  const std::string stub = (path + "*" + resid).substr(0, kMaxFileStubChars);
  // Only value's low 8 bits become the additional byte, e.g. 0x1234 gives 0x34; the resource id is
  // the one field.
  QueueCommandRowOn(*done.conn, kEduGoodCourseFile, target, uint8_t(value & 0xFF), {resid}, stub);
}

// The files of a simplified good course as a JSON array text ("" for none).
struct FileEntries {
  // Borrowed pointer to the caller's array; the text is built while the call is running.
  const NConnGoodCourseFileInfo* entries;
  int32_t count;
};
std::string FilesText(const FileEntries& files) {
  // A null array or a count of zero or less yields "" rather than "[]".
  if (files.entries == nullptr || files.count <= 0) return "";
  Json::Value list(Json::arrayValue);
  for (int32_t i = 0; i < files.count; ++i) {
    const NConnGoodCourseFileInfo& entry = files.entries[i];
    const std::string resid = FieldText(entry.resid);
    const std::string path = FieldText(entry.path);
    char name[300];
    // The file name is taken from the path into a 300-character buffer.
    common::GetFileNameFromPath(path.c_str(), name, sizeof name);
    // The size is the resource id's fourth "-" field.
    int64_t size = 0;
    size_t from = 0;
    // Steps past three "-" characters, e.g. "A-B-C-2048-x" leaves from at "2048-x" and strtoll
    // reads 2048; with fewer than three dashes from ends as npos and the size stays 0.
    for (int k = 0; k < 3 && from != std::string::npos; ++k) {
      from = resid.find('-', from);
      if (from != std::string::npos) ++from;
    }
    if (from != std::string::npos) size = std::strtoll(resid.c_str() + from, nullptr, 10);
    Json::Value item;
    item["resid"] = resid;
    item["filename"] = std::string(name);
    item["filesize"] = Json::Int64(size);
    list.append(item);
  }
  return StyledJson(list);
}

}  // namespace

namespace {

// The simplified good course waiting for its logo, with its files' texts.
struct SimplifyRequest {
  // A full copy of the caller's course, so the post can run after the export returns; the logo
  // field is overwritten once the logo is uploaded.
  NConnGoodCourseSimplifyInfo course;
  // JSON array text built by FilesText before any upload starts.
  std::string attachments;
  std::string courseware;
};

// Posts the simplified good course as JSON; answer 2204.
bool PostGoodCourseSimplify(CUdpSvrConn& conn, const SimplifyRequest& request) {
  const NConnGoodCourseSimplifyInfo& c = request.course;
  int64_t userid = 0;
  // An empty URL returns false without posting.
  const std::string url = MakeWebOperationUrl(conn.Handle(), "search", "send_classroom_record", {},
                                              {}, &userid, WebSession::kPlaceholders);
  if (url.empty()) return false;
  Json::Value body;
  // Numbers go into the body as decimal strings, not JSON numbers.
  body["courseid"] = Dec(c.courseid);
  body["teacherid"] = Dec(c.teacherid);
  body["grade"] = Dec(c.grade);
  body["subject"] = FieldText(c.subject);
  body["title"] = FieldText(c.title);
  body["summary"] = FieldText(c.summary);
  body["resid"] = FieldText(c.resid);
  body["logo_img"] = FieldText(c.logo_img);
  body["course_type"] = Dec(c.course_type);
  // Any nonzero join_appraise becomes "1".
  body["join_appraise"] = c.join_appraise != 0 ? "1" : "0";
  body["activeid"] = Dec(c.activeid);
  // Only power's low 8 bits are sent, e.g. 260 gives "4".
  body["power"] = Dec(uint8_t(c.power & 0xFF));
  body["chapterid"] = Dec(c.chapterid);
  body["attachments"] = request.attachments;
  body["courseware"] = request.courseware;
  return StartJsonPost(conn.GetHostContext(), url, body, kEventSetGoodCourseSimplify,
                       int32_t(uint32_t(uint64_t(c.courseid))), "NConnEduSetGoodCourseSimplify");
}

// The logo is up: the course is posted with its resource id; a failed upload
// answers 2204 with 2.
void FileTask_OnSimplyGoodCourseCoverImgFinishUpload(const UploadOutcome& done,
                                                     SimplifyRequest& request) {
  if (!done.ok || done.files.empty()) {
    // On failure event 2204 is posted with result 2, the course id and the course's resid text;
    // nothing is posted to the web API.
    done.Post(kEventSetGoodCourseSimplify, 2, request.course.courseid,
              FieldText(request.course.resid).c_str());
    return;
  }
  // The shared request is changed in place: the uploaded logo's resource id replaces the local
  // path before the post.
  SetFieldText(request.course.logo_img, done.files[0].resid);
  if (done.conn) PostGoodCourseSimplify(*done.conn, request);
}

}  // namespace

extern "C" {

TALVO_API int32_t NConnEduGoodCourse_UploadFile(NConnHandle conn, int64_t target, int32_t value,
                                                const char* filename, const char* userdata,
                                                const char* resid) {
  return platform::GuardExport(
      &LogText, "NConnEduGoodCourse_UploadFile", int32_t(0), [&]() -> int32_t {
        // An unreadable file returns 0 and starts no upload.
        if (!ReadableRegularFile(filename)) return 0;
        NConnUploadFileInfo record;
        // The "GC" record carries the caller's resource id and the target.
        AddUploadFileInfo(&record, "GC", RowText(resid).text.c_str(), target, filename, 0, "");
        const std::string path = filename;
        return UploadThenSend(conn, {record}, RowText(userdata).text.c_str(),
                              [target, value, path](const UploadOutcome& done) {
                                FileTask_OnGoodCourseFileFinishUpload(done, target, value, path);
                              });
      });
}
TALVO_API bool NConnEduGoodCourse_CancelUpload(NConnHandle, int32_t task_id) {
  return platform::GuardExport(&LogText, "NConnEduGoodCourse_CancelUpload", bool(false),
                               [&]() -> bool {
                                 // Only the task id is used; the connection handle is ignored.
                                 return DestroryFileTask(task_id);
                               });
}
TALVO_API bool NConnEduGetSchoolInfo(NConnHandle conn, const char* schoolid) {
  return platform::GuardExport(&LogText, "NConnEduGetSchoolInfo", bool(false), [&]() -> bool {
    // The school id is the one field; the row id is 0.
    return QueueCommandRow(conn, kEduGetSchoolInfo, 0, 0, {schoolid});
  });
}
TALVO_API bool NConnEduSetGoodCourse(NConnHandle conn, const NConnGoodCourseInfo* course) {
  return platform::GuardExport(&LogText, "NConnEduSetGoodCourse", bool(false), [&]() -> bool {
    if (course == nullptr) return false;
    const NConnGoodCourseInfo& c = *course;
    // The course holds four score entries, and each gives a text and a number below.
    const NConnGoodCourseScore* s = c.s13_20;
    // Thirty-one fields go out in fixed order: id, s2, six s3_8 texts, s9 to s11, book name, four
    // score pairs, s21 and ten s22_31 texts; the third s3_8 text is the stub.
    return QueueCommandRow(conn, kEduSetGoodCourse, c.courseid, 0,
                           {Dec(c.courseid),        Dec(c.s2),
                            FieldText(c.s3_8[0]),   FieldText(c.s3_8[1]),
                            FieldText(c.s3_8[2]),   FieldText(c.s3_8[3]),
                            FieldText(c.s3_8[4]),   FieldText(c.s3_8[5]),
                            FieldText(c.s9),        FieldText(c.s10),
                            FieldText(c.s11),       FieldText(c.bookname),
                            FieldText(s[0].text),   Dec(s[0].number),
                            FieldText(s[1].text),   Dec(s[1].number),
                            FieldText(s[2].text),   Dec(s[2].number),
                            FieldText(s[3].text),   Dec(s[3].number),
                            FieldText(c.s21),       FieldText(c.s22_31[0]),
                            FieldText(c.s22_31[1]), FieldText(c.s22_31[2]),
                            FieldText(c.s22_31[3]), FieldText(c.s22_31[4]),
                            FieldText(c.s22_31[5]), FieldText(c.s22_31[6]),
                            FieldText(c.s22_31[7]), FieldText(c.s22_31[8]),
                            FieldText(c.s22_31[9])},
                           FieldText(c.s3_8[2]));
  });
}
TALVO_API bool NConnEduGetGoodCourseInfo(NConnHandle conn, int64_t courseid) {
  return platform::GuardExport(&LogText, "NConnEduGetGoodCourseInfo", bool(false), [&]() -> bool {
    return QueueCommandRow(conn, kEduGetGoodCourseInfo, courseid, 0, {});
  });
}
TALVO_API int32_t NConnEduGoodCourseSimplify_UploadFile(NConnHandle conn, const char* filename,
                                                        const char* userdata, const char* resid) {
  return platform::GuardExport(
      &LogText, "NConnEduGoodCourseSimplify_UploadFile", int32_t(0), [&]() -> int32_t {
        if (!ReadableRegularFile(filename)) return 0;
        // This upload has no finish handler here; its result is returned as is.
        return UploadResourceFile(conn, "GC", RowText(resid).text.c_str(), 0, filename,
                                  RowText(userdata).text.c_str());
      });
}
TALVO_API bool NConnEduGoodCourseSimplify_CancelUpload(NConnHandle, int32_t task_id) {
  return platform::GuardExport(&LogText, "NConnEduGoodCourseSimplify_CancelUpload", bool(false),
                               [&]() -> bool {
                                 return DestroryFileTask(task_id);
                               });
}
TALVO_API int32_t NConnEduSetGoodCourseSimplify(NConnHandle conn,
                                                const NConnGoodCourseSimplifyInfo* course,
                                                const NConnGoodCourseFileInfo* attachments,
                                                int32_t attachment_count,
                                                const NConnGoodCourseFileInfo* courseware,
                                                int32_t courseware_count) {
  return platform::GuardExport(
      &LogText, "NConnEduSetGoodCourseSimplify", int32_t(0), [&]() -> int32_t {
        std::shared_ptr<CUdpSvrConn> session = FindSession(conn);
        // A missing session or a null course returns 0 before the file lists are read.
        if (!session || course == nullptr) return 0;
        auto request = std::make_shared<SimplifyRequest>();
        request->course = *course;
        // The caller's file arrays are turned into JSON text now, so they need not outlive this
        // call.
        request->attachments = FilesText({attachments, attachment_count});
        request->courseware = FilesText({courseware, courseware_count});
        const std::string logo = FieldText(course->logo_img);
        // A logo with no "/" or "\\" in it, or one that can't be read as a file, is posted as it
        // stands without an upload.
        if (logo.find_first_of("/\\") == std::string::npos || !ReadableRegularFile(logo.c_str()))
          return PostGoodCourseSimplify(*session, *request);
        LogMessage("NConnEduSetGoodCourseSimplify Upload logo  courseid=%" PRId64
                   "  title=%s img=%s",
                   course->courseid, FieldText(course->title).c_str(), logo.c_str());
        NConnUploadFileInfo record;
        AddUploadFileInfo(&record, "CP", "", 0, logo.c_str(), 0, "");
        // The request is shared with the finish handler, which fills in the logo id; any nonzero
        // upload result gives 1.
        return UploadThenSend(conn, {record}, "", [request](const UploadOutcome& done) {
                 FileTask_OnSimplyGoodCourseCoverImgFinishUpload(done, *request);
               }) != 0;
      });
}
TALVO_API bool NConnEduGetGoodCourseInfoSimplify(NConnHandle conn, int64_t courseid) {
  return platform::GuardExport(
      &LogText, "NConnEduGetGoodCourseInfoSimplify", bool(false), [&]() -> bool {
        // The course id is the row id, with no fields.
        return QueueCommandRow(conn, kEduGetGoodCourseInfoSimplify, courseid, 0, {});
      });
}
TALVO_API bool NConnEduSubmitGoodCourse(NConnHandle conn, int64_t courseid) {
  return platform::GuardExport(&LogText, "NConnEduSubmitGoodCourse", bool(false), [&]() -> bool {
    // The course id is the row id, with no fields.
    return QueueCommandRow(conn, kEduSubmitGoodCourse, courseid, 0, {});
  });
}

}  // extern "C"
