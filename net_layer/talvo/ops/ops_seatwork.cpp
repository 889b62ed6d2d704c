// Seat work commands: send to classes, delete, random questions, start a
// test, submit answers (also of a record course's test), the count; and the
// two web lists of a school's seat works.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/list_text.h"
#include "net_layer/talvo/records/reply_reader.h"
#include "net_layer/talvo/records/work_records.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/requests/web_lists.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

using namespace talvo;

namespace {

// Both delete rows share their numbers. The single form sends an item id; the plural form sends an
// id list as text.
constexpr CommandRow kDeleteSeatWork{"NConnDeleteSeatWork", 0, 126, 2016};
constexpr CommandRow kDeleteSeatWorks{"NConnDeleteSeatWorks", 0, 126, 2016};
constexpr CommandRow kGetRandSeatWorkQeustions{"NConnGetRandSeatWorkQeustions", 0, 123, 2012};
constexpr CommandRow kBeginSeatWorkTesting{"NConnBeginSeatWorkTesting", 0, 124, 2014};
constexpr CommandRow kSubmitMySeatWorkTestingAnswers{"NConnSubmitMySeatWorkTestingAnswers", 0,
                                                     125, 2015};
constexpr CommandRow kSubmitRecordCourseTestingAnswers{"NConnSubmitRecordCourseTestingAnswers",
                                                       0, 127, 2017};
constexpr CommandRow kGetSeatWorkCount{"NConnGetSeatWorkCount", 0, 28, 306};
// The two send forms share their numbers. They differ in the text they format and in the byte
// argument, 0 or 1.
constexpr CommandRow kSendSeatWork{"NConnSendSeatWork", 0, 122, 2011};
constexpr CommandRow kSendSeatWorkToSchoolClassIds{"NConnSendSeatWorkToSchoolClassIds", 0, 122,
                                                   2011};

// The answer of the two web lists: target the total, message "hasmore" or
// "finish", the seat works of the page.
constexpr int32_t kEventSeatWorks = 2010;
// A page posts at most 100 seat works; any further items are ignored.
constexpr size_t kMaxSeatWorksPerPage = 100;
// The longest item read from the web answer, in characters.
constexpr size_t kMaxSeatWorkItemChars = 8191;
// SeatWorkCounts requires exactly this many question ids, neither more nor fewer.
constexpr int kSeatWorkQuestions = 5;

// The ids of a ","-separated list (empty items do not count).
int CountIds(const char* list) {
  // Fields are read 1-based up to Count() and empty ones are skipped, so "3,,9" counts 2. A null
  // list counts 0.
  ItemFields ids(list != nullptr ? list : "", ',', 1024);
  int count = 0;
  for (size_t i = 1; i <= ids.Count(); ++i)
    if (!ids.Text(int(i)).empty()) ++count;
  return count;
}

// A seat work goes with five questions to at least one class.
bool SeatWorkCounts(const char* name, const char* classes, const char* questions) {
  // Questions are checked before classes, so a request wrong in both only logs the question count.
  const int question_count = CountIds(questions);
  if (question_count != kSeatWorkQuestions) {
    LogMessage("%s return false because question_count=%d", name, question_count);
    return false;
  }
  const int class_count = CountIds(classes);
  if (class_count < 1) {
    LogMessage("%s return false because class_count=%d", name, class_count);
    return false;
  }
  return true;
}

void CopyText(char* out, size_t size, const char* text, size_t max_chars) {
  // RowText turns null into empty. The text is cut to max_chars characters and copied with its
  // terminator, at most size bytes.
  const std::string value = RowText(text).text.substr(0, max_chars);
  std::memcpy(out, value.c_str(), std::min(value.size() + 1, size));
}

// A page of either web list: "total,hasmore" first, then one seat work per
// item (at most 100; an empty item ends the list).
void FileTask_OnFinishDownloadSeatWorks(int32_t, int64_t, int32_t, uint8_t ok, const char* url,
                                        const char* text, void* user, const char*) {
  // Takes back ownership of the request handed to StartWebRequest, so it is freed on every path
  // out of this handler.
  std::unique_ptr<WebRequest> request = TakeWebRequest(user);
  if (!ok) {
    LogMessage("FileTask_OnFinishDownloadSeatWorks: download Fail url=%s", RowText(url).text.c_str());
    // A failed download posts code 2 with no total, message or records.
    PostWebEvent(*request, 2, 0, nullptr, nullptr, 0, 0);
    return;
  }
  WebListItems items(text);
  std::string first;
  // The first item is the head. For example, "37,hasmore" gives a total of 37 and the more-pages
  // text from field 2.
  items.Next(first, 1023);
  ItemFields head(first.c_str(), ',');
  const int64_t total = head.Int64(1);
  const char* more = MorePagesText(head.Text(2));
  std::vector<NConnSeatWorkInfo> works;
  std::string item;
  // Reading stops at 100 records, at the end of the items, or at the first empty item. Each record
  // is decoded into a value-initialised entry.
  while (works.size() < kMaxSeatWorksPerPage && items.Next(item, kMaxSeatWorkItemChars)) {
    if (item.empty()) break;
    works.emplace_back();
    DecodeWebSeatWorkInfo(item.c_str(), &works.back());
  }
  // Success posts code 1 with the total, the more-pages text, and the array with its count and
  // element size.
  PostWebEvent(*request, 1, total, more, works.data(), works.size(), sizeof(NConnSeatWorkInfo));
}

void StartSeatWorkList(NConnHandle conn, const char* name, const char* section, const char* key,
                       const WebParams& values) {
  int64_t userid = 0;
  // userid is filled by MakeWebOperationUrl and kept in the request for the answer.
  const std::string url = MakeWebOperationUrl(conn, section, key, values, {}, &userid);
  LogMessage("%s url=%s ", name, url.c_str());
  // An empty URL starts nothing and posts no event.
  if (url.empty()) return;
  auto request = std::make_unique<WebRequest>();
  request->userid = userid;
  request->event = kEventSeatWorks;
  // The web task owns the request until the finish handler takes it back through the user pointer.
  StartWebRequest(url, std::move(request), &FileTask_OnFinishDownloadSeatWorks, name);
}

}  // namespace

extern "C" {

TALVO_API void NConnDeleteSeatWork(NConnHandle conn, int32_t itemid) {
  platform::GuardExport(&LogText, "NConnDeleteSeatWork", [&] {
    // The int32 item id is widened to the int64 id argument.
    QueueCommandRow(conn, kDeleteSeatWork, int64_t(itemid), 0, {});
  });
}
TALVO_API void NConnDeleteSeatWorks(NConnHandle conn, const char* seatwork_ids) {
  platform::GuardExport(&LogText, "NConnDeleteSeatWorks", [&] {
    // The ids text is sent as is, as the one field and as the key, with 1 as the byte argument.
    QueueCommandRow(conn, kDeleteSeatWorks, 0, 1, {seatwork_ids}, RowText(seatwork_ids).text);
  });
}
TALVO_API void NConnGetRandSeatWorkQeustions(NConnHandle conn, int32_t first, const char* text,
                                             int32_t last) {
  platform::GuardExport(&LogText, "NConnGetRandSeatWorkQeustions", [&] {
    // The three parts are joined as one field and key. For example, 1, "math" and 5 give
    // "1,math,5"; a null text gives "1,,5".
    const std::string joined = Dec(first) + "," + RowText(text).text + "," + Dec(last);
    QueueCommandRow(conn, kGetRandSeatWorkQeustions, 0, 0, {joined}, joined);
  });
}
TALVO_API void NConnBeginSeatWorkTesting(NConnHandle conn, int32_t seatworkid,
                                         bool start_count_down) {
  platform::GuardExport(&LogText, "NConnBeginSeatWorkTesting", [&] {
    // The byte is inverted: 0 asks for the count-down, and 1 asks for none.
    QueueCommandRow(conn, kBeginSeatWorkTesting, seatworkid, start_count_down ? 0 : 1, {});
  });
}
TALVO_API void NConnSubmitMySeatWorkTestingAnswers(NConnHandle conn, int32_t seatworkid,
                                                   const char* myanswers) {
  platform::GuardExport(&LogText, "NConnSubmitMySeatWorkTestingAnswers", [&] {
    // The answers are sent unchanged, as the field and as the key.
    QueueCommandRow(conn, kSubmitMySeatWorkTestingAnswers, seatworkid, 0, {myanswers},
                    RowText(myanswers).text);
  });
}
TALVO_API void NConnSubmitRecordCourseTestingAnswers(NConnHandle conn, uint8_t kind,
                                                     int32_t course_id, const char* myanswers) {
  platform::GuardExport(&LogText, "NConnSubmitRecordCourseTestingAnswers", [&] {
    // The course id goes as the id argument and kind as the byte.
    QueueCommandRow(conn, kSubmitRecordCourseTestingAnswers, course_id, kind, {myanswers},
                    RowText(myanswers).text);
  });
}
TALVO_API void NConnGetSeatWorkCount(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetSeatWorkCount", [&] {
    // Sends no id, fields or key.
    QueueCommandRow(conn, kGetSeatWorkCount, 0, 0, {});
  });
}
TALVO_API void NConnSendSeatWork(NConnHandle conn, bool be_net_school, const char* classes,
                                 const char* subject, int32_t knowledgepoint_id,
                                 const char* questionlist, int32_t limit_second) {
  platform::GuardExport(&LogText, "NConnSendSeatWork", [&] {
    // Nothing is sent, and no event is posted, unless there are exactly five questions and at
    // least one class.
    if (!SeatWorkCounts(kSendSeatWork.export_name, classes, questionlist)) return;
    NConnSeatWorkInfo work;
    // Zeroing first leaves every field not set below at zero when the record is formatted.
    std::memset(&work, 0, sizeof work);
    work.netschool = be_net_school ? 1 : 0;
    // Classes are cut to 319 characters and the subject to 79 before formatting.
    CopyText(work.classes, sizeof work.classes, classes, 319);
    CopyText(work.subject, sizeof work.subject, subject, 79);
    work.limit_seconds = uint32_t(limit_second);
    work.knowledge_point = knowledgepoint_id;
    char text[1024];
    // A record too long for 1024 bytes is dropped without an event.
    if (MakeSeatWorkText(work, text, sizeof text) < 0) return;
    // The question list is sent uncut as its own field. The key is classes;questions, e.g.
    // "5,7;1,2,3,4,5".
    QueueCommandRow(conn, kSendSeatWork, 0, 0, {text, questionlist},
                    RowText(classes).text + ";" + RowText(questionlist).text);
  });
}
TALVO_API void NConnSendSeatWorkToSchoolClassIds(NConnHandle conn, int32_t schoolid,
                                                 int32_t grade, const char* classeids,
                                                 int32_t subjectid, int32_t tikuid,
                                                 int32_t catalogid, const char* questionids,
                                                 int32_t limit_second) {
  platform::GuardExport(&LogText, "NConnSendSeatWorkToSchoolClassIds", [&] {
    // The same five-question, one-class rule is applied, here to classeids and questionids.
    if (!SeatWorkCounts(kSendSeatWorkToSchoolClassIds.export_name, classeids, questionids)) return;
    ClassIdsRequest request;
    std::memset(&request, 0, sizeof request);
    // The numbers are stored in the zeroed request as unsigned 32-bit fields.
    request.schoolid = uint32_t(schoolid);
    request.grade = uint32_t(grade);
    request.subjectid = uint32_t(subjectid);
    request.tikuid = uint32_t(tikuid);
    request.catalogid = uint32_t(catalogid);
    request.limit_seconds = uint32_t(limit_second);
    // Both lists are cut to 319 characters in the request, but the key below uses them uncut.
    CopyText(request.classids, sizeof request.classids, classeids, 319);
    CopyText(request.questionids, sizeof request.questionids, questionids, 319);
    char text[1024];
    // A request too long for 1024 bytes returns without an event.
    if (MakeClassIdsText(request, text, sizeof text) < 0) return;
    // Unlike NConnSendSeatWork, only the formatted text is sent, with 1 as the byte argument.
    QueueCommandRow(conn, kSendSeatWorkToSchoolClassIds, 0, 1, {text},
                    RowText(classeids).text + ";" + RowText(questionids).text);
  });
}
TALVO_API void NConnGetSeatWorks(NConnHandle conn, const char* schoolid, bool be_coaching_class,
                                 int32_t offset) {
  platform::GuardExport(&LogText, "NConnGetSeatWorks", [&] {
    // School seat works are read from section "edu". be_coaching_class is sent as "true" or
    // "false", and offset in decimal.
    StartSeatWorkList(conn, "NConnGetSeatWorks", "edu", "search_school_seatwork_list",
                      {{"schoolid", RowText(schoolid).text},
                       {"offset", Dec(offset)},
                       {"be_coaching_class", be_coaching_class ? "true" : "false"}});
  });
}
TALVO_API void NConnSearchSeatWorks(NConnHandle conn, int32_t schoolid, int32_t classid,
                                    int32_t subjectid, int32_t offset) {
  platform::GuardExport(&LogText, "NConnSearchSeatWorks", [&] {
    // The search list uses section "search" with every number in decimal. Both lists arrive
    // through the same page handler and post event 2010.
    StartSeatWorkList(conn, "NConnSearchSeatWorks", "search", "search_workseat",
                      {{"schoolid", Dec(schoolid)},
                       {"classid", Dec(classid)},
                       {"subjectid", Dec(subjectid)},
                       {"offset", Dec(offset)}});
  });
}

}  // extern "C"
