// talvo's web operations and the pages they read (those of web/, and the
// activity and seat-work pages of ops/): each export builds its URL
// for a listed session (never started) and its text request is answered at
// once with the input as the page (or as a failed transfer), as the file
// tasks would hand a downloaded page to the operation's reader. Input: an op
// byte (bits 0-4: the export; bit 7: the transfer fails), then the page.
// Every operation that starts posts its event to the host once, with a
// result of 1 or 2, a readable message and records that lie within their
// length; a seat-work page posts what a reading of its "&" items gives.
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/files/file_task_manager.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"

namespace {

// The web configuration of the operations: every page on one host.
const char kUrls[] =
    "[update]\r\npc_client_version=3.1.0\r\n"
    "[download]\r\ngethistoryspeaks=http://web.example/hs?t=[targettype]&i=[targetid]\r\n"
    "[edu]\r\nsearch_user_list=http://web.example/su?w=[search_word]&f=[offset]\r\n"
    "get_resource_groups=http://web.example/rg\r\nget_resource_list=http://web.example/rl\r\n"
    "search_school_inform_list=http://web.example/si?s=[schoolid]&f=[offset]\r\n"
    "search_course_list=http://web.example/sc?g=[grade]&f=[offset]\r\n"
    "search_school_seatwork_list=http://web.example/sw?s=[schoolid]&f=[offset]&c=[be_coaching_class]\r\n"
    "[search]\r\nsearch_record_course=http://web.example/rc?g=[grade]&f=[offset]\r\n"
    "search_school_record_course=http://web.example/src\r\n"
    "search_workseat=http://web.example/ws?s=[schoolid]&c=[classid]&j=[subjectid]&f=[offset]\r\n"
    "get_class_record_course_count=http://web.example/cc?v=[view]\r\n"
    "get_school_names=http://web.example/sn\r\nget_school_subjects=http://web.example/ss\r\n"
    "get_schools_in_city=http://web.example/sic\r\n"
    "getActiveList=http://web.example/al\r\nget_pingke_infrom_count=http://web.example/pc\r\n"
    "[apis]\r\ncheck_mobile_phone_available=http://web.example/marlo/index.php/api/Phone/check\r\n"
    "send_checkcode_to_mobilephone=http://web.example/marlo/index.php/api/Phone/send\r\n"
    "vertify_checkcode=http://web.example/marlo/index.php/api/Phone/verify\r\n"
    "regist_new_user=http://web.example/marlo/index.php/api/Phone/regist\r\n"
    "bind_mobile_phone=http://web.example/marlo/index.php/api/Phone/bind\r\n"
    "modify_password=http://web.example/marlo/index.php/api/Phone/password\r\n"
    "[check]\r\ndata_check=http://web.example/dc?a=area\r\n"
    "app_data_ver=http://web.example/av\r\n";

struct Page {
  std::string text;
  bool fails = false;
};
Page g_page;
int g_events = 0;
// The last event, as posted.
struct Event {
  int32_t event = 0, result = 0, count = 0, data_length = 0;
  int64_t target = 0;
  std::string msg;
};
Event g_last;

int32_t OnEvent(int32_t, int64_t, int32_t event, int32_t result, int64_t target, const char* msg,
                const void* data, int32_t count, int32_t data_length) {
  ++g_events;
  g_last = {event, result, count, data_length, target, msg != nullptr ? msg : ""};
  FUZZ_CHECK(result == 1 || result == 2);
  FUZZ_CHECK(count >= 0 && data_length >= 0);
  FUZZ_CHECK(data_length == 0 || data != nullptr);
  if (count > 0) FUZZ_CHECK(data_length % count == 0);
  // Every byte of the records is readable (a copy, under the sanitizer).
  std::vector<char> copy(static_cast<const char*>(data),
                         static_cast<const char*>(data) + (data == nullptr ? 0 : data_length));
  if (msg != nullptr) FUZZ_CHECK(std::strlen(msg) < (1u << 20));
  return 0;
}

struct World {
  talvo::CUdpSvrConnManager* manager = nullptr;
  std::shared_ptr<talvo::CUdpSvrConn> conn;
  NConnHandle handle = nullptr;
};

World& TheWorld() {
  static World* world = [] {
    auto* w = new World();  // lives for the process
    talvo::SetEventProc(&OnEvent);
    talvo::SetHostContext(5, true);
    w->manager = new talvo::CUdpSvrConnManager(std::vector<std::string>{}, "");
    talvo::InstallManager(w->manager);
    FUZZ_CHECK(w->manager->ParseWebUrls(kUrls));
    w->conn = std::make_shared<talvo::CUdpSvrConn>(w->manager);
    w->manager->ListUdpConnForTesting(w->conn);
    w->handle = w->conn->Handle();
    talvo::GetFileTaskManager()->SetTextAnswerForTesting(
        [](const std::string&, const std::string&) -> std::optional<std::string> {
          if (g_page.fails) return std::nullopt;
          return g_page.text;
        });
    return w;
  }();
  return *world;
}

// Starts the operation op; whether it started a request.
bool Start(int op, NConnHandle h) {
  switch (op) {
    case 0: return NConnGetChannelSpeaks(h, 7, 0, 20);
    case 1: return NConnGetChatSpeaks(h, 8, 3, 500);
    case 2: return NConnGetSchoolInforms(h, "s1", false, 0);
    case 3: return NConnGetSchoolsInCity(h, 11) != 0;
    case 4: return NConnCheckMobilePhoneAvailable(h, "13800000000") != 0;
    case 5: return NConnCheckMobilePhoneExists(h, "13800000000") != 0;
    case 6: return NConnSendCheckCodeToMobilePhone(h, "13800000000", 1) != 0;
    case 7: return NConnVerifyCheckCode(h, "13800000000", 1, "4321", "tok") != 0;
    case 8: return NConnRegistNewUser(h, "13800000000", "ann", "pw", 1, "4321", "tok") != 0;
    case 9: return NConnBindMobilePhone(h, "13800000000", "4321", "tok") != 0;
    case 10: return NConnModifyPassword(h, "13800000000", "pw2", "4321", "tok") != 0;
    case 11: return NConnSearchSchoolRecordCourse(h, 9, 0);
    case 12: return NConnGetMySchoolRecordCourseCount(h, true);
    case 13: return NConnGetSchoolSubjects(h, "s1");
    case 14: return NConnGetSchoolName(h, "s1,s2");
    case 15: return NConnSearchUser(h, "ann", "city", 1, 20, true, 0);
    case 16: return NConnSearchEduCourse(h, 3, "math", "title", 0);
    case 17: return NConnSearchEduRecordCourse(h, 1, "city", "s1", 3, 4, "math", 0);
    case 18: return NConnUserResGetGroups(h);
    case 19: return NConnUserResGetResourceList(h, 1, "g1");
    case 20: return NConnGetClientDataFileVersion(h, "area1");
    case 21: return NConnGetApplicationResourceVersions(h);
    case 22: return NConnGetEduActiveList(h);
    case 23: return NConnGetUnreadPingkeInformCount(h);
    case 24: return NConnGetSeatWorks(h, "s1", true, 20), true;
    default: return NConnSearchSeatWorks(h, 1, 2, 3, 0), true;
  }
}
constexpr int kOps = 26;
constexpr int kSeatWorkOps = 24;

// A seat-work page read by hand: the text up to its first zero byte in "&"
// items (a last "&" opens none); the first item is "total,more", each later
// item up to the first empty one a seat work, at most 100. "hasmore" when
// the second number has a digit other than 0.
void CheckSeatWorks(const Page& page) {
  FUZZ_CHECK(g_last.event == 2010);
  if (page.fails) {
    FUZZ_CHECK(g_last.result == 2 && g_last.target == 0 && g_last.count == 0);
    return;
  }
  const std::string text = page.text.substr(0, page.text.find('\0'));
  const std::vector<std::string_view> items = fuzz::Split(text, '&');
  const std::string_view head = items.empty() ? std::string_view() : items[0].substr(0, 1023);
  const std::string_view more = head.find(',') == std::string_view::npos ? std::string_view()
                                                                         : head.substr(head.find(',') + 1);
  size_t at = 0;
  while (at < more.size() && std::isspace(static_cast<unsigned char>(more[at]))) ++at;
  if (at < more.size() && (more[at] == '+' || more[at] == '-')) ++at;
  bool nonzero = false;
  for (; at < more.size() && more[at] >= '0' && more[at] <= '9'; ++at)
    nonzero = nonzero || more[at] != '0';
  size_t works = 0;
  while (works < 100 && works + 1 < items.size() && !items[works + 1].empty()) ++works;
  FUZZ_CHECK(g_last.result == 1);
  FUZZ_CHECK(g_last.msg == (nonzero ? "hasmore" : "finish"));
  FUZZ_CHECK(size_t(g_last.count) == works);
  FUZZ_CHECK(size_t(g_last.data_length) == works * sizeof(NConnSeatWorkInfo));
  // A plain total of a few digits is the target.
  const std::string_view total = head.substr(0, head.find(','));
  if (!total.empty() && total.size() <= 9 &&
      total.find_first_not_of("0123456789") == std::string_view::npos)
    FUZZ_CHECK(g_last.target == std::stoll(std::string(total)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateHome();
  TheWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  g_page.fails = (op & 0x80) != 0;
  g_page.text = std::string(in.Rest());
  g_events = 0;
  const int which = (op & 0x1F) % kOps;
  const bool started = Start(which, TheWorld().handle);
  // Answered at once: the operation's events (the groups page posts its
  // groups and its courses) when it started, none else.
  const int events = which == 18 ? 2 : 1;
  FUZZ_CHECK(g_events == (started ? events : 0));
  if (which >= kSeatWorkOps) CheckSeatWorks(g_page);
  return 0;
}
