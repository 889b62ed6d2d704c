// School data from the web: the record courses of a school, record-course
// counts per class, the school's subjects (kept per session after the first
// answer) and school names.
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/requests/web_lists.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "net_layer/talvo/web/web_search.h"
#include "platform/status/export_guard.h"
#include "platform/sync/mutex.h"

namespace talvo {
namespace {

// A member read as text; a JSON number reads as its decimal text.
std::string Member(const Json::Value& object, const char* name) {
  // Anything that is not an object reads as the empty string. An integral member goes through
  // asString, so an id such as 12345 comes back as "12345"; every other kind is left to JsonText.
  if (!object.isObject()) return {};
  const Json::Value& value = object[name];
  if (value.isIntegral()) return value.asString();
  return JsonText(value);
}

int32_t MemberInt(const Json::Value& object, const char* name) {
  // The member's text goes through SafeAtoi, so both 7 and "7" in the reply read as 7.
  return SafeAtoi(Member(object, name).c_str());
}

// The "data" array of a reply whose "result" is true; false when the reply
// is not one, or holds more elements than a page may.
bool ReadDataArray(uint8_t ok, const char* text, const char* what, Json::Value& data) {
  WebReply reply = ReadWebReply(ok != 0, text, WebReplyConvention::kResult);
  // Only a reply that is not JSON is logged, with at most 200 characters of its text; other
  // failures return false without a log line.
  if (reply.status == WebReply::kNotJson) {
    LogMessage("%s  json parse  err  text=%.200s", what, NullToEmpty(text));
  }
  if (!reply.ok()) return false;
  data = reply.root["data"];
  // A successful reply without a data member counts as an empty page, so the caller posts success
  // with zero records rather than a failure.
  if (data.isNull()) data = Json::Value(Json::arrayValue);
  // A page of exactly kMaxWebListRecords elements is accepted; one more element makes the whole
  // reply a failure.
  return data.isArray() && data.size() <= kMaxWebListRecords;
}

// The subjects of each session, kept for the session's life.
struct SubjectCache {
  // Held weakly so the cache never keeps a closed session alive; expiry is how stale entries are
  // recognised.
  std::weak_ptr<CUdpSvrConn> conn;
  std::vector<NConnSchoolSubjectInfo> records;
};
platform::Mutex g_subject_lock;
// Keyed by the session's raw address, which a later session may reuse; SubjectsOf compares the
// weak pointer to tell the two apart.
std::map<const CUdpSvrConn*, SubjectCache> g_subjects GUARDED_BY(g_subject_lock);

// The cache of conn (a new one for a session not seen before).
std::vector<NConnSchoolSubjectInfo>& SubjectsOf(const std::shared_ptr<CUdpSvrConn>& conn)
    REQUIRES(g_subject_lock) {
  // Each lookup first drops the entries of sessions that have ended, so the map holds entries only
  // for sessions still alive at the last lookup.
  for (auto it = g_subjects.begin(); it != g_subjects.end();) {
    it = it->second.conn.expired() ? g_subjects.erase(it) : std::next(it);
  }
  SubjectCache& cache = g_subjects[conn.get()];
  // A fresh entry, or one left by an ended session at the same address, is reset to an empty list
  // owned by conn; only a matching live session keeps its records.
  if (cache.conn.lock() != conn) cache = SubjectCache{conn, {}};
  return cache.records;
}

std::shared_ptr<CUdpSvrConn> FindSession(int64_t userid) {
  ManagerRef manager = AcquireManager();
  // Null when there is no manager or no UDP session for the user id.
  return manager ? manager->FindUdpConn(userid) : nullptr;
}

void OnFinishClassCounts(int32_t, int64_t, int32_t, uint8_t ok, const char*, const char* text,
                         void* user, const char* name) {
  // Takes back ownership of the request, so it is freed on every return path.
  std::unique_ptr<WebRequest> request = TakeWebRequest(user);
  Json::Value data;
  if (!ReadDataArray(ok, text, "FileTask_OnFinishSearchMyClassRecordCourseInfo", data)) {
    // Failure posts status 2 with no records; name is passed on as the event text in both
    // outcomes.
    return PostWebEvent(*request, 2, 0, name, nullptr, 0, 0);
  }
  std::vector<NConnClassRecordCourseCount> records;
  // Each element gives one record in reply order, so the posted count equals the size of the data
  // array.
  for (const Json::Value& item : data) {
    NConnClassRecordCourseCount r{};
    r.schoolid = MemberInt(item, "schoolid");
    r.grade = MemberInt(item, "grade");
    r.class_no = MemberInt(item, "class_no");
    r.count = MemberInt(item, "count");
    records.push_back(r);
  }
  PostWebEvent(*request, 1, 0, name, records.data(), records.size(), sizeof records[0]);
}

void OnFinishSubjects(int32_t, int64_t, int32_t, uint8_t ok, const char*, const char* text,
                      void* user, const char*) {
  std::unique_ptr<WebRequest> request = TakeWebRequest(user);
  // A failed transfer posts status 2 and leaves the cache as it was.
  if (!ok) return PostWebEvent(*request, 2, 0, nullptr, nullptr, 0, 0);
  std::shared_ptr<CUdpSvrConn> conn = FindSession(request->userid);
  if (!conn) return;
  std::vector<NConnSchoolSubjectInfo> records;
  Json::Value data;
  const bool read = ReadDataArray(ok, text, "FileTask_OnFinishGetSchoolSubjects", data);
  if (read) {
    for (const Json::Value& item : data) {
      NConnSchoolSubjectInfo r{};
      r.type = MemberInt(item, "type");
      r.id = MemberInt(item, "id");
      SafeStrCopy(r.name, Member(item, "name").c_str(), sizeof r.name);
      SafeStrCopy(r.grade, Member(item, "grade").c_str(), sizeof r.grade);
      records.push_back(r);
    }
  }
  {
    platform::MutexLock hold(g_subject_lock);
    // The cache is replaced even when the reply could not be read, with an empty list in that
    // case, so the next NConnGetSchoolSubjects sends a new request instead of answering from the
    // cache.
    SubjectsOf(conn) = records;
  }
  // Events are posted after the lock is released.
  if (!read) return PostWebEvent(*request, 2, 0, nullptr, nullptr, 0, 0);
  PostWebEvent(*request, 1, 0, nullptr, records.data(), records.size(), sizeof records[0]);
}

void OnFinishSchoolNames(int32_t, int64_t, int32_t, uint8_t ok, const char*, const char* text,
                         void* user, const char*) {
  std::unique_ptr<WebRequest> request = TakeWebRequest(user);
  // Success hands the host the reply text unparsed, as the event message; failure sends an empty
  // message.
  if (!ok) return PostWebEvent(*request, 2, 0, "", nullptr, 0, 0);
  PostWebEvent(*request, 1, 0, NullToEmpty(text), nullptr, 0, 0);
}

}  // namespace
}  // namespace talvo

using namespace talvo;

extern "C" {

TALVO_API bool NConnSearchSchoolRecordCourse(NConnHandle handle, int32_t schoolid,
                                             int32_t begin_index) {
  return platform::GuardExport(
      &LogText, "NConnSearchSchoolRecordCourse", bool(false), [&]() -> bool {
        auto request = std::make_unique<WebRequest>();
        request->event = NConnEvent_OnSearchSchoolRecordCourse;
        const WebParams after = {{"schoolid", std::to_string(schoolid)},
                                 {"offset", std::to_string(begin_index)}};
        // The reply is read by OnFinishSearchRecordCourse, the same reader
        // NConnSearchEduRecordCourse uses, so both post pages of NConnSearchRecordCourseInfo.
        std::string url = MakeWebOperationUrl(handle, "search", "search_school_record_course", {},
                                              after, &request->userid);
        return StartWebRequest(url, std::move(request), &OnFinishSearchRecordCourse,
                               "NConnSearchSchoolRecordCourse");
      });
}

TALVO_API bool NConnGetMySchoolRecordCourseCount(NConnHandle handle, bool mine) {
  return platform::GuardExport(
      &LogText, "NConnGetMySchoolRecordCourseCount", bool(false), [&]() -> bool {
        auto request = std::make_unique<WebRequest>();
        request->event = NConnEvent_OnClassRecordCourseCount;
        // mine selects view=me, otherwise view=other; the same choice is passed as the request
        // name.
        const WebParams values = {{"view", mine ? "me" : "other"}};
        std::string url =
            MakeWebOperationUrl(handle, "search", "get_class_record_course_count", values, {},
                                &request->userid, WebSession::kPlaceholders);
        return StartWebRequest(url, std::move(request), &OnFinishClassCounts,
                               mine ? "my" : "other");
      });
}

TALVO_API bool NConnGetSchoolSubjects(NConnHandle handle, const char* schoolid) {
  return platform::GuardExport(&LogText, "NConnGetSchoolSubjects", bool(false), [&]() -> bool {
    auto request = std::make_unique<WebRequest>();
    request->event = NConnEvent_OnSchoolSubjects;
    const WebParams values = {{"schoolid", NullToEmpty(schoolid)}};
    std::string url = MakeWebOperationUrl(handle, "search", "get_school_subjects", values, {},
                                          &request->userid, WebSession::kPlaceholders);
    // An empty URL stops here, before the session lookup, and no event is posted.
    if (url.empty()) return false;
    std::shared_ptr<CUdpSvrConn> conn = FindSession(request->userid);
    if (!conn) return false;
    std::vector<NConnSchoolSubjectInfo> cached;
    {
      platform::MutexLock hold(g_subject_lock);
      // Copied under the lock so the event below is posted without holding it.
      cached = SubjectsOf(conn);
    }
    // Only a non-empty cache answers locally, so a school whose subject list is empty is fetched
    // again on every call. The cache is keyed by session alone, so it answers whatever schoolid is
    // passed.
    if (!cached.empty()) {
      request->context = HostContext();
      PostWebEvent(*request, 1, 0, nullptr, cached.data(), cached.size(), sizeof cached[0]);
      // The request never reached StartWebRequest, so it is freed when the lambda returns.
      return true;
    }
    LogMessage("NConnGetSchoolSubjects url=%s ", url.c_str());
    return StartWebRequest(url, std::move(request), &OnFinishSubjects, "NConnGetSchoolSubjects");
  });
}

TALVO_API bool NConnGetSchoolName(NConnHandle handle, const char* schoolids) {
  return platform::GuardExport(&LogText, "NConnGetSchoolName", bool(false), [&]() -> bool {
    auto request = std::make_unique<WebRequest>();
    request->event = NConnEvent_OnSchoolNames;
    const WebParams values = {{"schoolids", NullToEmpty(schoolids)}};
    std::string url = MakeWebOperationUrl(handle, "search", "get_school_names", values, {},
                                          &request->userid, WebSession::kPlaceholders);
    return StartWebRequest(url, std::move(request), &OnFinishSchoolNames, "NConnGetSchoolName");
  });
}

}  // extern "C"
