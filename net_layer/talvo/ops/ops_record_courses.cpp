// Record courses (education command group): the video upload, the setting
// of a record course (its cover picture uploaded first when it is a local
// file), saving a new one from a local video, and the plain commands.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "common/code_pages.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/record_fields.h"
#include "net_layer/talvo/core/resource_ids.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/requests/speak_content.h"
#include "net_layer/talvo/requests/upload_then_send.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

using namespace talvo;

namespace {

// Sends record-course commands of the education group, and for setting or saving a course first
// uploads any local files it needs. QueueRecordCourse builds the fixed twenty-string row and a
// stub that the answer reads back. SetRecordCourse uploads a cover given as a local path and
// queues the row from the upload callback; otherwise it queues the row directly. Saving a new
// course zeroes a course on the heap, uploads the video, stores the video's resource id in s8, and
// then runs the same set step. The heap copies live in the upload callbacks so the data survives
// the export's return.
constexpr CommandRow kEduSetRecordCourse{"NConnEduSetRecordCourse", 1, 40, 2101};
constexpr CommandRow kEduSaveRecordCourseFile{"NConnEduSaveRecordCourseFile", 1, 40, 2106};
constexpr CommandRow kEduGetRecordCourseInfo{"NConnEduGetRecordCourseInfo", 1, 41, 2102};
constexpr CommandRow kEduBuyRecordCourse{"NConnEduBuyRecordCourse", 1, 43, 2104};
constexpr CommandRow kEduAppraiseRecordCourse{"NConnEduAppraiseRecordCourse", 1, 45, 2105};
constexpr CommandRow kEduDeleteRecordCourseFromFavorite{"NConnEduDeleteRecordCourseFromFavorite",
                                                        1, 46, 2107};
constexpr CommandRow kEduAddRecordCourseViewLog{"NConnEduAddRecordCourseViewLog", 1, 47, 2108};

constexpr uint8_t kSetRecordCourseAdditional = 3;
constexpr size_t kMaxStubChars = 599;

// Any nonzero byte becomes "1", so 2 or 255 are sent the same as 1.
std::string Flag(uint8_t value) { return value != 0 ? "1" : "0"; }

// The video that a save uploaded: the answer 2106 names its task and path.
struct AfterVideo {
  int32_t task_id;
  std::string path;
};

// Sends the record course: twenty strings, the stub telling the answer
// whether it follows a saved video.
bool QueueRecordCourse(CUdpSvrConn& conn, const NConnRecordCourseInfo& c,
                       const AfterVideo* video) {
  LogMessage("NConnEduSetRecordCourse  courseid=%" PRId64 "  title=%s  videoresid=%s", c.s1,
             FieldText(c.s3).c_str(), FieldText(c.s8).c_str());
  char stub[kMaxStubChars + 1];
  // A saved video gives "1*task*path". Otherwise the stub is "0*courseid*videoresid", so course 77
  // with video resid R9 gives "0*77*R9". snprintf cuts either form at 599 characters.
  if (video != nullptr)
    std::snprintf(stub, sizeof stub, "1*%d*%s", video->task_id, video->path.c_str());
  else
    std::snprintf(stub, sizeof stub, "0*%" PRId64 "*%s", c.s1, FieldText(c.s8).c_str());
  // A non-null video also switches to the save row, so its answer differs from a plain set.
  const CommandRow& row = video != nullptr ? kEduSaveRecordCourseFile : kEduSetRecordCourse;
  return QueueCommandRowOn(
      conn, row, 0, kSetRecordCourseAdditional,
      {Dec(c.s1), Dec(c.s2), FieldText(c.s3), FieldText(c.s4), FieldText(c.s5), FieldText(c.s6), FieldText(c.s7),
       FieldText(c.s8), Dec(c.s9), Dec(c.s10), FieldText(c.s11), FieldText(c.s12), FieldText(c.s13), Dec(c.s14),
       Flag(c.s15_17[0]), Flag(c.s15_17[1]), Flag(c.s15_17[2]), Dec(c.s18), Dec(c.s19),
       FieldText(c.s20)},
      stub);
}

// A cover that names a local picture (a path, not a resource id).
bool LocalCover(const std::string& cover) {
  // The text needs a slash or backslash and must name a readable regular file; anything else is
  // sent unchanged as a resource id.
  return cover.find_first_of("/\\") != std::string::npos && ReadableRegularFile(cover.c_str());
}

// The cover is up: the record course goes with its resource id (the answer
// 2101); a failed upload answers 2101 with NCONN_CMDRESULT_UPLOAD_FAIL.
void FileTask_OnRecordCourseCoverImgFinishUpload(const UploadOutcome& done,
                                                 NConnRecordCourseInfo& course) {
  if (!done.ok || done.files.empty()) {
    // A failure is posted with the course id and the video resid, and the course is not sent.
    done.Post(kEduSetRecordCourse.target_event, NCONN_CMDRESULT_UPLOAD_FAIL, course.s1,
              FieldText(course.s8).c_str());
    return;
  }
  // The cover's resource id replaces the local path in s7 before the row is queued.
  SetFieldText(course.s7, done.files[0].resid);
  if (done.conn) QueueRecordCourse(*done.conn, course, nullptr);
}

// The set step: a local cover goes up first, else the command is queued.
int32_t SetRecordCourse(NConnHandle handle, CUdpSvrConn& conn, const NConnRecordCourseInfo& c,
                        const AfterVideo* video) {
  const std::string cover = FieldText(c.s7);
  // The direct path returns QueueRecordCourse's bool; the upload path returns 1 if the upload was
  // started, so both yield 0 or 1.
  if (!LocalCover(cover)) return QueueRecordCourse(conn, c, video);
  LogMessage("NConnEduSetRecordCourse Upload CoverImg  courseid=%" PRId64 "  title=%s covermig=%s",
             c.s1, FieldText(c.s3).c_str(), cover.c_str());
  NConnUploadFileInfo record;
  AddUploadFileInfo(&record, "CP", "", 0, cover.c_str(), 0, "");
  // The course is copied because the caller's struct may be gone when the upload callback runs.
  auto copy = std::make_shared<NConnRecordCourseInfo>(c);
  return UploadThenSend(handle, {record}, "", [copy](const UploadOutcome& done) {
    FileTask_OnRecordCourseCoverImgFinishUpload(done, *copy);
  }) != 0;
}

// The saved video is up: the record course goes with its resource id (the
// answer 2106); a failed upload answers 2106 with 2.
void FileTask_OnRecordCourseFileFinishSave(const UploadOutcome& done,
                                           NConnRecordCourseInfo& course) {
  // The path is read before the success check so that a failure post can still name it; it is
  // empty when no file came back.
  const std::string path = done.files.empty() ? "" : done.files[0].path;
  if (!done.ok || done.files.empty()) {
    done.Post(kEduSaveRecordCourseFile.target_event, 2, done.task_id, path.c_str());
    return;
  }
  // The video's resource id goes in s8, which the stub reports back with the task id and path.
  SetFieldText(course.s8, done.files[0].resid);
  if (!done.conn) return;
  const AfterVideo video{done.task_id, path};
  // The set step runs again here, so a local cover path given to the save is uploaded now, after
  // the video.
  SetRecordCourse(done.conn->Handle(), *done.conn, course, &video);
}

// "点播课视频" in the ANSI code page, as the host's texts are, and the local
// time of the call.
std::string DefaultTitle() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r is the POSIX reentrant form, and its 19-character "%Y-%m-%d %H:%M:%S" result fits
  // the 40-byte buffer.
  localtime_r(&now, &local);
  char when[40];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  return common::Utf8ToAnsiString("点播课视频") + when;
}

}  // namespace

extern "C" {

TALVO_API int32_t NConnEduRecordCourse_UploadFile(NConnHandle conn, const char* filename,
                                                  const char* userdata, const char* resid) {
  return platform::GuardExport(
      &LogText, "NConnEduRecordCourse_UploadFile", int32_t(0), [&]() -> int32_t {
        // An unreadable or non-regular file returns 0 before any upload is started.
        if (!ReadableRegularFile(filename)) return 0;
        return UploadResourceFile(conn, "CV", RowText(resid).text.c_str(), 0, filename,
                                  RowText(userdata).text.c_str());
      });
}
TALVO_API bool NConnEduRecordCourse_CancelUpload(NConnHandle, int32_t task_id) {
  return platform::GuardExport(&LogText, "NConnEduRecordCourse_CancelUpload", bool(false),
                               [&]() -> bool {
                                 // The connection is ignored, and the upload task is destroyed by
                                 // its id alone.
                                 return DestroryFileTask(task_id);
                               });
}
TALVO_API int32_t NConnEduSetRecordCourse(NConnHandle conn, const NConnRecordCourseInfo* course) {
  return platform::GuardExport(&LogText, "NConnEduSetRecordCourse", int32_t(0), [&]() -> int32_t {
    std::shared_ptr<CUdpSvrConn> session = FindSession(conn);
    // A missing session or a null course returns 0 and nothing is uploaded or queued.
    if (!session || course == nullptr) return 0;
    return SetRecordCourse(conn, *session, *course, nullptr);
  });
}
TALVO_API int32_t NConnEduSaveRecordCourseFile(NConnHandle conn, const char* filename,
                                               const char* cover, const char* title,
                                               int32_t duration, const char* userdata) {
  return platform::GuardExport(
      &LogText, "NConnEduSaveRecordCourseFile", int32_t(0), [&]() -> int32_t {
        std::shared_ptr<CUdpSvrConn> session = FindSession(conn);
        if (!session || !ReadableRegularFile(filename)) return 0;
        auto course = std::make_shared<NConnRecordCourseInfo>();
        // The course is zeroed so every field not set below goes out as 0 or empty text.
        std::memset(course.get(), 0, sizeof *course);
        SetFieldText(course->s7, RowText(cover).text);
        course->s2 = session->GetUserId();
        const std::string name = RowText(title).text;
        // An empty title falls back to DefaultTitle, the fixed prefix followed by the call's local
        // time.
        SetFieldText(course->s3, name.empty() ? DefaultTitle() : name);
        course->s10 = duration;
        NConnUploadFileInfo record;
        AddUploadFileInfo(&record, "CV", "", 0, filename, 0, "");
        return UploadThenSend(conn, {record}, RowText(userdata).text.c_str(),
                              [course](const UploadOutcome& done) {
                                FileTask_OnRecordCourseFileFinishSave(done, *course);
                              });
      });
}
TALVO_API bool NConnEduGetRecordCourseInfo(NConnHandle conn, int64_t courseid) {
  return platform::GuardExport(&LogText, "NConnEduGetRecordCourseInfo", bool(false), [&]() -> bool {
    return QueueCommandRow(conn, kEduGetRecordCourseInfo, courseid, 0, {});
  });
}
TALVO_API bool NConnEduBuyRecordCourse(NConnHandle conn, int64_t courseid) {
  return platform::GuardExport(&LogText, "NConnEduBuyRecordCourse", bool(false), [&]() -> bool {
    return QueueCommandRow(conn, kEduBuyRecordCourse, courseid, 0, {});
  });
}
TALVO_API bool NConnEduAppraiseRecordCourse(NConnHandle conn, int64_t courseid, uint8_t appraise,
                                            const char* content) {
  return platform::GuardExport(
      &LogText, "NConnEduAppraiseRecordCourse", bool(false), [&]() -> bool {
        // The appraisal byte rides as the additional value, and the content is the only string.
        return QueueCommandRow(conn, kEduAppraiseRecordCourse, courseid, appraise, {content});
      });
}
TALVO_API bool NConnEduDeleteRecordCourseFromFavorite(NConnHandle conn, int64_t courseid) {
  return platform::GuardExport(
      &LogText, "NConnEduDeleteRecordCourseFromFavorite", bool(false), [&]() -> bool {
        return QueueCommandRow(conn, kEduDeleteRecordCourseFromFavorite, courseid, 0, {});
      });
}
TALVO_API bool NConnEduAddRecordCourseViewLog(NConnHandle conn, int64_t courseid) {
  return platform::GuardExport(
      &LogText, "NConnEduAddRecordCourseViewLog", bool(false), [&]() -> bool {
        return QueueCommandRow(conn, kEduAddRecordCourseViewLog, courseid, 0, {});
      });
}

}  // extern "C"
