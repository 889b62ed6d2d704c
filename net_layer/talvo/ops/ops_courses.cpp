// Questions and live courses (education command group): a question's
// picture and audio and a course's cover picture are uploaded first, and the
// command follows from the upload's finish handler.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/list_text.h"
#include "net_layer/talvo/core/record_fields.h"
#include "net_layer/talvo/core/resource_ids.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/requests/upload_then_send.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

using namespace talvo;

namespace {

constexpr CommandRow kEduCreateQuestion{"NConnEduCreateQuestion", 1, 21, 2600};
constexpr CommandRow kEduGetQueationInfo{"NConnEduGetQueationInfo", 1, 26, 2601};
constexpr CommandRow kEduSetCourse{"NConnEduSetCourse", 1, 23, 2301};
constexpr CommandRow kEduAppendCourseSummary{"NConnEduAppendCourseSummary", 1, 24, 0};
constexpr CommandRow kEduGetCourseInfo{"NConnEduGetCourseInfo", 1, 32, 2305};
constexpr CommandRow kEduDeleteCourse{"NConnEduDeleteCourse", 1, 33, 2306};
constexpr CommandRow kEduSignInCourse{"NConnEduSignInCourse", 1, 25, 2303};
constexpr CommandRow kGetMyCommingCourse{"NConnGetMyCommingCourse", 1, 31, 2304};
constexpr CommandRow kEduAppraiseAndPayForCourse{"NConnEduAppraiseAndPayForCourse", 1, 35, 0};

// Builds one upload record through AddUploadFileInfo from a type tag ("AI", "AS" or "CP" in this
// file) and a path, with every other argument empty or 0.
NConnUploadFileInfo UploadRecord(const char* type, const std::string& path) {
  NConnUploadFileInfo record;
  AddUploadFileInfo(&record, type, "", 0, path.c_str(), 0, "");
  return record;
}

bool QueueQuestion(CUdpSvrConn& conn, const NConnQuestionInfo& q, const std::string& audio,
                   const std::string& picture, const std::string& stub) {
  // Field order is q.zero, s3, s4, then the audio resource id and the picture resource id; either
  // id is "" when that file was not uploaded.
  return QueueCommandRowOn(conn, kEduCreateQuestion, 0, 0,
                           {FieldText(q.zero), FieldText(q.s3), FieldText(q.s4), audio, picture}, stub);
}

// The question's files are up: the command names their resource ids, and its
// stub the task, which the answer 2600 carries as its target.
void FileTask_OnFinishUploadEduQuestion(const UploadOutcome& done, const NConnQuestionInfo& q) {
  // A failed upload queues no command; the question's answer event 2600 is posted with
  // NCONN_CMDRESULT_UPLOAD_FAIL and the task id instead.
  if (!done.ok) {
    done.Post(kEduCreateQuestion.target_event, NCONN_CMDRESULT_UPLOAD_FAIL, done.task_id, nullptr);
    return;
  }
  std::string picture, audio;
  // The files were uploaded picture first, then audio, as NConnEduCreateQuestion pushes them, so
  // the same readability checks map uploaded entries back to roles: with no readable picture,
  // files[0] is the audio.
  size_t next = 0;
  if (ReadableRegularFile(FieldText(q.s5).c_str()) && next < done.files.size())
    picture = done.files[next++].resid;
  if (ReadableRegularFile(FieldText(q.s6).c_str()) && next < done.files.size())
    audio = done.files[next].resid;
  // The stub is the task id in decimal, e.g. task 17 gives "17"; nothing is queued if the outcome
  // holds no connection.
  if (done.conn) QueueQuestion(*done.conn, q, audio, picture, Dec(done.task_id));
}

bool QueueCourse(CUdpSvrConn& conn, const NConnCourseInfo& course, const std::string& cover) {
  // The cover resource id is the sixth field and is "" when no cover was uploaded.
  return QueueCommandRowOn(conn, kEduSetCourse, 0, 0,
                           {MakeCourseText(course), FieldText(course.subject), FieldText(course.title),
                            FieldText(course.summary), FieldText(course.speaker_resume), cover,
                            FieldText(course.res_groupid)});
}

void FileTask_OnFinishUploadCourseImg(const UploadOutcome& done, const NConnCourseInfo& course) {
  if (!done.ok) {
    done.Post(kEduSetCourse.target_event, NCONN_CMDRESULT_UPLOAD_FAIL, done.task_id, nullptr);
    return;
  }
  // Only the first uploaded file's resource id is used as the cover; with no connection or an
  // empty file list nothing is queued.
  if (done.conn && !done.files.empty()) QueueCourse(*done.conn, course, done.files[0].resid);
}

}  // namespace

extern "C" {

TALVO_API int32_t NConnEduCreateQuestion(NConnHandle conn, const NConnQuestionInfo* question) {
  return platform::GuardExport(&LogText, "NConnEduCreateQuestion", int32_t(0), [&]() -> int32_t {
    // A null question returns 0 before any session lookup or upload.
    if (question == nullptr) return 0;
    const std::string picture = FieldText(question->s5);
    const std::string audio = FieldText(question->s6);
    std::vector<NConnUploadFileInfo> files;
    // The picture is pushed before the audio; FileTask_OnFinishUploadEduQuestion depends on this
    // order to tell the resource ids apart.
    if (ReadableRegularFile(picture.c_str())) files.push_back(UploadRecord("AI", picture));
    if (ReadableRegularFile(audio.c_str())) files.push_back(UploadRecord("AS", audio));
    if (files.empty()) {
      std::shared_ptr<CUdpSvrConn> session = FindSession(conn);
      // With nothing to upload the command goes out at once with empty resource ids and an empty
      // stub; the result is 1 only if a session exists and queueing succeeded.
      return session && QueueQuestion(*session, *question, "", "", "");
    }
    // The question is copied into shared ownership so the finish handler can still read it after
    // this call returns and the caller's struct is gone.
    auto copy = std::make_shared<NConnQuestionInfo>(*question);
    return UploadThenSend(conn, files, "", [copy](const UploadOutcome& done) {
      FileTask_OnFinishUploadEduQuestion(done, *copy);
    });
  });
}
TALVO_API int32_t NConnEduGetQueationInfo(NConnHandle conn, int32_t questionid) {
  return platform::GuardExport(&LogText, "NConnEduGetQueationInfo", int32_t(0), [&]() -> int32_t {
    return QueueCommandRow(conn, kEduGetQueationInfo, questionid, 0, {});
  });
}
TALVO_API int32_t NConnEduSetCourse(NConnHandle conn, NConnCourseInfo* course) {
  return platform::GuardExport(&LogText, "NConnEduSetCourse", int32_t(0), [&]() -> int32_t {
    std::shared_ptr<CUdpSvrConn> session = FindSession(conn);
    if (!session || course == nullptr) return 0;
    // The caller's course is modified: p2 is set to the session's user id before anything is sent,
    // so the direct and the deferred command both carry it.
    course->p2 = session->GetUserId();
    const std::string cover = FieldText(course->cover_img);
    // An unreadable or absent cover path sends the course at once with an empty cover id.
    if (!ReadableRegularFile(cover.c_str())) return QueueCourse(*session, *course, "");
    // The copy is taken after p2 is set, so the deferred command carries the user id too.
    auto copy = std::make_shared<NConnCourseInfo>(*course);
    return UploadThenSend(conn, {UploadRecord("CP", cover)}, "NConnEduSetCourse cover_img",
                          [copy](const UploadOutcome& done) {
                            FileTask_OnFinishUploadCourseImg(done, *copy);
                          });
  });
}
TALVO_API int32_t NConnEduAppendCourseSummary(NConnHandle conn, int64_t courseid,
                                              const char* content) {
  return platform::GuardExport(
      &LogText, "NConnEduAppendCourseSummary", int32_t(0), [&]() -> int32_t {
        // The course id is the row id and the content is the one field.
        return QueueCommandRow(conn, kEduAppendCourseSummary, courseid, 0, {content});
      });
}
TALVO_API int32_t NConnEduGetCourseInfo(NConnHandle conn, int64_t courseid) {
  return platform::GuardExport(&LogText, "NConnEduGetCourseInfo", int32_t(0), [&]() -> int32_t {
    return QueueCommandRow(conn, kEduGetCourseInfo, courseid, 0, {});
  });
}
TALVO_API int32_t NConnEduDeleteCourse(NConnHandle conn, int64_t courseid) {
  return platform::GuardExport(&LogText, "NConnEduDeleteCourse", int32_t(0), [&]() -> int32_t {
    return QueueCommandRow(conn, kEduDeleteCourse, courseid, 0, {});
  });
}
TALVO_API int32_t NConnEduSignInCourse(NConnHandle conn, int64_t courseid, bool flag) {
  return platform::GuardExport(&LogText, "NConnEduSignInCourse", int32_t(0), [&]() -> int32_t {
    // The flag becomes the additional byte, 1 for true and 0 for false.
    return QueueCommandRow(conn, kEduSignInCourse, courseid, flag ? 1 : 0, {});
  });
}
TALVO_API int32_t NConnGetMyCommingCourse(NConnHandle conn) {
  return platform::GuardExport(&LogText, "NConnGetMyCommingCourse", int32_t(0), [&]() -> int32_t {
    return QueueCommandRow(conn, kGetMyCommingCourse, 0, 0, {});
  });
}
TALVO_API int32_t NConnEduAppraiseAndPayForCourse(NConnHandle conn, int64_t courseid,
                                                  int32_t appraise, const char* content) {
  return platform::GuardExport(&LogText, "NConnEduAppraiseAndPayForCourse", int32_t(0),
                               [&]() -> int32_t {
                                 // The row id is 0; course and appraisal go as decimal text
                                 // fields, e.g. course 42 with appraisal 5 gives fields "42", "5"
                                 // and the content.
                                 return QueueCommandRow(conn, kEduAppraiseAndPayForCourse, 0, 0,
                                                        {Dec(courseid), Dec(appraise), content});
                               });
}

}  // extern "C"
