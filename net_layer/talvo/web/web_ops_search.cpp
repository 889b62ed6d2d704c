// Web searches of users, courses and record courses: a list page of "&"
// items, the first holding the total, read into host records.
#include <cstring>
#include <string>
#include <vector>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/records/records.h"
#include "net_layer/talvo/records/reply_reader.h"
#include "net_layer/talvo/records/work_records.h"
#include "net_layer/talvo/requests/web_lists.h"
#include "net_layer/talvo/talvo.h"
#include "net_layer/talvo/web/web_search.h"
#include "platform/status/export_guard.h"

namespace talvo {

namespace {

// Zeroes the whole record first, so a field missing from the item leaves its member zero or empty.
// Fields 11 to 14 fill p6_9[0..3], 15 fills zero1, and 16 and 17 fill p10_12[0] and [1], which
// leaves p10_12[2] zero; the text fields are URL-decoded.
void DecodeCourseItem(const std::string& item, NConnCourseInfo* out) {
  std::memset(out, 0, sizeof *out);
  ItemFields f(item.c_str(), ',');
  out->courseid = f.Int64(1);
  out->p2 = f.Int64(2);
  out->p3 = f.Int(3);
  f.CopyUrlDecoded(4, out->speaker_resume, sizeof out->speaker_resume);
  out->p4 = f.Int(5);
  f.CopyUrlDecoded(6, out->subject, sizeof out->subject);
  f.CopyUrlDecoded(7, out->title, sizeof out->title);
  f.CopyUrlDecoded(8, out->summary, sizeof out->summary);
  f.CopyUrlDecoded(9, out->cover_img, sizeof out->cover_img);
  f.CopyUrlDecoded(10, out->p5, sizeof out->p5);
  for (int i = 0; i < 4; ++i) out->p6_9[i] = f.Int(11 + i);
  out->zero1 = f.Int(15);
  out->p10_12[0] = f.Int(16);
  out->p10_12[1] = f.Int(17);
  f.CopyUrlDecoded(18, out->res_groupid, sizeof out->res_groupid);
}

// Reads the item records of a page after its first item. Items shorter than
// min_chars are skipped. False when the page holds more than the bound.
template <typename Rec, typename Decode>
bool ReadRecords(WebListItems& items, size_t max_chars, size_t min_chars, std::vector<Rec>& out,
                 Decode decode) {
  // max_chars is the bound handed to Next for each item.
  std::string item;
  while (items.Next(item, max_chars)) {
    // With min_chars 12, an item of 11 characters is dropped and does not count toward the bound.
    if (item.empty() || item.size() < min_chars) continue;
    // The check comes before adding, so kMaxWebListRecords records are accepted and only one more
    // qualifying item fails the page; records already read stay in out but are not posted.
    if (out.size() >= kMaxWebListRecords) return false;
    out.emplace_back();
    decode(item, &out.back());
  }
  return true;
}

template <typename Rec>
void PostPage(const WebRequest& request, bool read, int64_t total, const char* msg,
              const std::vector<Rec>& records) {
  // A page over the bound posts status 2 with the total still filled in and no records, rather
  // than a partial list.
  if (!read) {
    LogMessage("web list page of event %d holds too many records", request.event);
    PostWebEvent(request, 2, total, msg, nullptr, 0, 0);
    return;
  }
  // The element size is sizeof(Rec), so the host walks records.size() items of the record type.
  PostWebEvent(request, 1, total, msg, records.data(), records.size(), sizeof(Rec));
}

// A user of the web search: the page has its own item order (userid, name,
// the numbers at 136 and 140, the text of 16, face, the numbers at 128 and
// 132, the text of 80); the record reads 1 at offset 8, its status and the
// number at 240 stay zero.
void DecodeUserItem(const std::string& item, NConnUserBaseInfo* out) {
  std::memset(out, 0, sizeof *out);
  ItemFields f(item.c_str(), ',');
  out->userid = f.Int64(1);
  out->f2 = 1;
  // name and the text of 80 are URL-decoded; the text of 16 and face are copied as sent.
  f.CopyUrlDecoded(2, out->name, sizeof out->name);
  out->f5_8[2] = f.Int(3);
  out->f5_8[3] = f.Int(4);
  f.Copy(5, out->f9, sizeof out->f9);
  f.Copy(6, out->face, sizeof out->face);
  out->f5_8[0] = f.Int(7);
  out->f5_8[1] = f.Int(8);
  f.CopyUrlDecoded(9, out->f10, sizeof out->f10);
}

// A search page whose first item is the number of matches; items shorter
// than MinChars are skipped.
template <typename Rec, size_t MinChars, void (*Decode)(const std::string&, Rec*)>
void OnCountedSearch(int32_t, int64_t, int32_t task_id, uint8_t ok, const char*, const char* text,
                     void* user, const char*) {
  std::unique_ptr<WebRequest> request = TakeWebRequest(user);
  // On failure, task_id goes in the slot that carries the total on success.
  if (!ok) return PostWebEvent(*request, 2, task_id, "", nullptr, 0, 0);
  WebListItems items(text);
  std::string first;
  // The first item is consumed here so that ReadRecords begins at the first record; its text is
  // the match count.
  items.Next(first, 1023);
  const int64_t total = TextToInt64(first.c_str());
  std::vector<Rec> records;
  bool read = ReadRecords(items, 1023, MinChars, records, Decode);
  PostPage(*request, read, total, "", records);
}

// Users keep any non-empty item, with MinChars 1; courses need at least 12 characters per item.
constexpr auto& OnSearchUser = OnCountedSearch<NConnUserBaseInfo, 1, DecodeUserItem>;
constexpr auto& OnSearchCourse = OnCountedSearch<NConnCourseInfo, 12, DecodeCourseItem>;

}  // namespace

// Fields 1 to 19, 21 and 22 map one to one onto the record. Field 14 becomes 1 only when
// IsTrueText accepts its text, else 0; field 20 holds the questions.
void DecodeSearchRecordCourse(const std::string& item, NConnSearchRecordCourseInfo* out) {
  std::memset(out, 0, sizeof *out);
  ItemFields f(item.c_str(), ',');
  out->courseid = f.Int64(1);
  out->f2 = f.Int64(2);
  f.CopyUrlDecoded(3, out->f3, sizeof out->f3);
  f.CopyUrlDecoded(4, out->f4, sizeof out->f4);
  f.CopyUrlDecoded(5, out->f5, sizeof out->f5);
  f.CopyUrlDecoded(6, out->f6, sizeof out->f6);
  f.CopyUrlDecoded(7, out->f7, sizeof out->f7);
  out->f8 = f.Int(8);
  out->f9 = f.Int(9);
  f.CopyUrlDecoded(10, out->f10, sizeof out->f10);
  f.CopyUrlDecoded(11, out->f11, sizeof out->f11);
  f.CopyUrlDecoded(12, out->f12, sizeof out->f12);
  out->f13 = f.Int(13);
  out->f14 = IsTrueText(f.Text(14).c_str()) ? 1 : 0;
  out->f15 = f.Int(15);
  f.CopyUrlDecoded(16, out->f16, sizeof out->f16);
  f.CopyUrlDecoded(17, out->f17, sizeof out->f17);
  out->f18 = f.Int(18);
  out->f19 = f.Int(19);
  // A field is read within 511 characters.
  const std::string questions = f.Text(20).substr(0, 511);
  // has_questions is 1 for any non-empty text, even "#", whose pieces are all empty.
  out->has_questions = questions.empty() ? 0 : 1;
  size_t start = 0;
  // Splits on '#' into at most five questions; a sixth and any later ones are ignored. Trace
  // "a#b": q0 reads "a" and start becomes 2; q1 finds no '#', so it reads "b" up to 3; start
  // becomes 4, past the size 3, and the loop stops.
  for (int q = 0; q < 5 && start <= questions.size() && !questions.empty(); ++q) {
    size_t end = questions.find('#', start);
    if (end == std::string::npos) end = questions.size();
    const std::string one = questions.substr(start, end - start);
    // An empty piece, as between the two '#' of "a##b", leaves its question slot zeroed and still
    // uses up one of the five.
    if (!one.empty())
      DecodeSeatWorkQuestion(one.c_str(), &out->questions[q], QuestionTexts::kUrlEncoded);
    start = end + 1;
  }
  out->f21 = f.Int(21);
  out->f22 = f.Int(22);
}

void OnFinishSearchRecordCourse(int32_t, int64_t, int32_t task_id, uint8_t ok, const char*,
                                const char* text, void* user, const char*) {
  std::unique_ptr<WebRequest> request = TakeWebRequest(user);
  if (!ok) return PostWebEvent(*request, 2, task_id, "", nullptr, 0, 0);
  WebListItems items(text);
  std::string first;
  // Record-course pages allow items of up to 4095 characters, against 1023 for user and course
  // pages.
  items.Next(first, 4095);
  ItemFields head(first.c_str(), ',');
  // The head item is itself comma fields: field 1 is the total, and field 2 is turned by
  // MorePagesText into the event message.
  const int64_t total = head.Int64(1);
  const char* msg = MorePagesText(head.Text(2));
  std::vector<NConnSearchRecordCourseInfo> records;
  bool read = ReadRecords(items, 4095, 12, records, DecodeSearchRecordCourse);
  PostPage(*request, read, total, msg, records);
}

bool StartSearchRecordCourse(NConnHandle handle, const char* section, const char* key,
                             const WebParams& values, int32_t event, const char* name) {
  // Shared starter for the exported record-course searches; the URL is logged before the request
  // starts.
  auto request = std::make_unique<WebRequest>();
  request->event = event;
  std::string url = MakeWebOperationUrl(handle, section, key, values, {}, &request->userid);
  LogMessage("%s url=%s ", name, url.c_str());
  return StartWebRequest(url, std::move(request), &OnFinishSearchRecordCourse, name);
}

}  // namespace talvo

using namespace talvo;

extern "C" {

TALVO_API bool NConnSearchUser(NConnHandle handle, const char* search_word,
                               const char* search_city, int32_t sex, int32_t age,
                               bool search_online, int32_t offset) {
  return platform::GuardExport(&LogText, "NConnSearchUser", bool(false), [&]() -> bool {
    auto request = std::make_unique<WebRequest>();
    request->event = NConnEvent_OnSearchUser;
    const WebParams values = {{"age", std::to_string(age)},
                              {"search_word", FitEncoded(NullToEmpty(search_word), 200)},
                              {"search_city", FitEncoded(NullToEmpty(search_city), 80)},
                              {"sex", std::to_string(sex)},
                              {"search_online", search_online ? "1" : ""},
                              {"offset", std::to_string(offset)}};
    std::string url =
        MakeWebOperationUrl(handle, "edu", "search_user_list", values, {}, &request->userid);
    return StartWebRequest(url, std::move(request), &OnSearchUser, "NConnSearchUser");
  });
}

TALVO_API bool NConnSearchEduCourse(NConnHandle handle, int32_t grade, const char* subject,
                                    const char* title, int32_t offset) {
  return platform::GuardExport(&LogText, "NConnSearchEduCourse", bool(false), [&]() -> bool {
    auto request = std::make_unique<WebRequest>();
    request->event = NConnEvent_OnSearchCourse;
    const WebParams values = {{"grade", std::to_string(grade)},
                              {"subject", FitEncoded(NullToEmpty(subject), 200)},
                              {"title", FitEncoded(NullToEmpty(title), 200)},
                              {"offset", std::to_string(offset)},
                              {"select_menu", "hudong"}};
    std::string url =
        MakeWebOperationUrl(handle, "edu", "search_course_list", values, {}, &request->userid);
    return StartWebRequest(url, std::move(request), &OnSearchCourse, "NConnSearchEduCourse");
  });
}

TALVO_API bool NConnSearchEduRecordCourse(NConnHandle handle, int32_t course_type,
                                          const char* city, const char* schoolid, int32_t grade,
                                          int32_t classid, const char* subject,
                                          int32_t begin_index) {
  return platform::GuardExport(&LogText, "NConnSearchEduRecordCourse", bool(false), [&]() -> bool {
    // Each text filter goes through FitEncoded with a bound of 200; the request itself is built in
    // StartSearchRecordCourse.
    const WebParams values = {{"grade", std::to_string(grade)},
                              {"subject", FitEncoded(NullToEmpty(subject), 200)},
                              {"schoolid", FitEncoded(NullToEmpty(schoolid), 200)},
                              {"city", FitEncoded(NullToEmpty(city), 200)},
                              {"offset", std::to_string(begin_index)},
                              {"coursetype", std::to_string(course_type)},
                              {"classid", std::to_string(classid)}};
    return StartSearchRecordCourse(handle, "search", "search_record_course", values,
                                   NConnEvent_OnSearchRecordCourse, "NConnSearchEduRecordCourse");
  });
}

}  // extern "C"
