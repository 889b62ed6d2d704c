// The operation exports through libtalvo.so against the test gate: for each
// export, the command the gate receives (group, command, target, additional
// byte, peer header, each string), and the answer event where the reply
// table has it; refusals (unknown handle, strings over the packet's limit,
// bad arguments) send nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <type_traits>
#include <utility>

#include "talvo/session_fixture.h"

namespace talvo_test {
namespace {

// Calls an export by name with its own prototype; a void export counts as
// accepted.
template <typename F, typename... Args>
bool Call(const char* name, NConnHandle conn, Args... args) {
  // Export<F> looks the symbol up by name and hands it back with the export's own prototype; a
  // null result means the library lacks that name, which is recorded as a test failure and
  // reported as a refusal so the caller's assertion stops the case.
  F fn = Export<F>(name);
  EXPECT_NE(fn, nullptr) << name;
  if (fn == nullptr) return false;
  // The branch is picked at compile time from the export's return type: a void export cannot
  // report refusal, so it counts as accepted, while any other export is accepted when it returns
  // nonzero.
  if constexpr (std::is_void_v<decltype(fn(conn, args...))>) {
    fn(conn, args...);
    return true;
  } else {
    return fn(conn, args...) != 0;
  }
}
// Expands to two initializers of an OpCase: the export's name as a string and a lambda that calls
// it on the given handle with the fixed arguments. __VA_OPT__ drops the comma when there are none,
// so OP(NConnGetMyFriends) calls the export with the handle alone.
#define OP(fn, ...) \
  #fn, [](NConnHandle h) { return Call<decltype(&fn)>(#fn, h __VA_OPT__(, ) __VA_ARGS__); }

// The peer header a command is expected to carry: query type, receiver, and the peer OS field,
// which stays 0 unless a case sets it.
struct Header {
  uint16_t querytype;
  int64_t receiver;
  uint32_t peer_os = 0;
};

// One export: how to call it, the command the gate must see, and the answer
// (event 0: not checked here).
struct OpCase {
  // Export name, used in the trace so a failing row can be found.
  const char* name;
  std::function<bool(NConnHandle)> call;
  // Group and command byte the gate must see; the request matcher uses only these two and the
  // first attempt.
  uint8_t group;
  uint8_t cmd;
  int64_t target;
  // The packet's additional byte. A case that passes a wider number expects its low byte here,
  // e.g. NConnMoveFriend's 300 arrives as 44 (300 - 256).
  uint8_t additional;
  // The strings expected after the peer header, in order; an empty list also matches an empty
  // payload.
  std::vector<std::string> strings;
  // When set, the payload must start with a peer header whose sender is the logged-in user.
  std::optional<Header> header = std::nullopt;
  // Answer event id; 0 skips the event check for that row.
  int32_t event = 0;
  std::string msg = "";
  // Set to 0 where the answer carries no target although the command does, e.g. NConnReplyQuery
  // sends target 44 but its event 1107 has target 0.
  int64_t event_target = -1;  // -1: the command's target
};

// Three ids for the array exports; they are expected joined with commas as "11,22,33".
const int64_t kIds[] = {11, 22, 33};
// Two five-number records; the teach-class command expects each record's fields joined by "*" and
// each record closed by "#", giving "1*2*3*4*5#6*7*8*9*10#".
const NConnTeachClassInfo kClasses[] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};

template <size_t N>
void Put(char (&field)[N], const char* text) {
  // snprintf cuts text to N-1 characters and always terminates the array, so an over-long literal
  // cannot run past the field.
  std::snprintf(field, N, "%s", text);
}
const NConnQuestionInfo* Question() {
  // The record is filled once by the lambda and kept static, so the case table and the exports all
  // see one stable address.
  static NConnQuestionInfo q = [] {
    NConnQuestionInfo r{};
    Put(r.zero, "q-title");
    Put(r.s3, "q-body");
    Put(r.s4, "q-extra");
    // No file exists at this path; the expected strings end with two empty entries, so neither the
    // path nor anything read from it is sent.
    Put(r.s5, "/nonexistent/pic.jpg");
    return r;
  }();
  return &q;
}
// Unlike the other records this one is not const: the export writes into p2, and the end of the
// main test checks that p2 then holds kAlice.
NConnCourseInfo* Course() {
  static NConnCourseInfo c = [] {
    NConnCourseInfo r{};
    r.courseid = 55;
    // The set-course string carries 1001 in p2's place, not this 9.
    r.p2 = 9;  // the export writes the user's id here
    r.p3 = 3;
    Put(r.p5, "p5");
    Put(r.speaker_resume, "resume");
    Put(r.subject, "math");
    Put(r.title, "Sums");
    Put(r.summary, "about sums");
    Put(r.res_groupid, "g-7");
    return r;
  }();
  return &c;
}
// The set command expects these twenty values in an order that is not field order: s5 ("t1484")
// goes before s6 ("t1164"), and s11 to s13 follow s10.
const NConnRecordCourseInfo* RecordCourse() {
  static NConnRecordCourseInfo c = [] {
    NConnRecordCourseInfo r{};
    r.s1 = 66;
    r.s2 = 1001;
    Put(r.s3, "title");
    Put(r.s4, "t336");
    // Unlike the question's picture, this cover path is sent as the seventh string unchanged.
    Put(r.s7, "/nonexistent/cover.jpg");  // a path, but no file: sent as it is
    Put(r.s8, "CV-video");
    r.s9 = 9;
    r.s10 = 120;
    Put(r.s6, "t1164");
    Put(r.s5, "t1484");
    Put(r.s11, "t1804");
    Put(r.s12, "t2124");
    Put(r.s13, "t2140");
    r.s14 = 14;
    // The three values go out as "1", "0", "1": the 7 in the last slot is expected as 1, not 7.
    r.s15_17[0] = 1;
    r.s15_17[2] = 7;
    r.s18 = 3;
    r.s19 = -19;
    Put(r.s20, "41,42");
    return r;
  }();
  return &c;
}
// The thirty-one expected strings are courseid, s2, the six a-strings, s9 to s11, bookname, four
// text/number pairs, s21 and the ten z-strings (2+6+3+1+8+1+10 = 31).
const NConnGoodCourseInfo* GoodCourse() {
  static NConnGoodCourseInfo c = [] {
    NConnGoodCourseInfo r{};
    r.courseid = 88;
    r.s2 = -2;
    // The 32 and 80 given to snprintf below are the widths of these array fields.
    for (int i = 0; i < 6; ++i) std::snprintf(r.s3_8[i], 32, "a%d", i);
    Put(r.s9, "s9");
    Put(r.s10, "s10");
    Put(r.s11, "s11");
    Put(r.bookname, "book");
    for (int i = 0; i < 4; ++i) {
      std::snprintf(r.s13_20[i].text, 32, "k%d", i);
      r.s13_20[i].number = 10 + i;
    }
    Put(r.s21, "s21");
    for (int i = 0; i < 10; ++i) std::snprintf(r.s22_31[i], 80, "z%d", i);
    return r;
  }();
  return &c;
}

// Each row reads: OP (name and call), group, command, target, additional byte, strings, then the
// optional header, event, message and event target. Rows sharing an event id, such as 2016 for
// both seat-work deletes, rely on the main test waiting for the next occurrence rather than the
// first.
const std::vector<OpCase>& Cases() {
  static const std::vector<OpCase> cases = {
      // Contacts and friends.
      {OP(NConnGetMyFriends), 0, 20, 0, 0, {}},
      {OP(NConnGetAddFriendApplys), 0, 79, 0, 0, {}},
      {OP(NConnGetMyTeachers, "sch-1", 3, 4), 0, 110, 0, 0, {"sch-1", "3", "4"}},
      {OP(NConnGetMyClassmates, "sch-1", -3, 4), 0, 111, 0, 0, {"sch-1", "-3", "4"}},
      {OP(NConnGetMyStudents, nullptr, 3, 4), 0, 112, 0, 0, {"", "3", "4"}},
      {OP(NConnGetRecentContacts), 0, 15, 0, 0, {}},
      {OP(NConnGetRecentContactsWithSpeakInfo), 0, 27, 0, 0, {}},
      {OP(NConnRemoveRecentContacts, int64_t(5005)), 0, 120, 5005, 0, {}, {}, 1209, ""},
      {OP(NConnGetUserBaseInfo, int64_t(7)), 0, 21, 7, 0, {}},
      {OP(NConnGetUserCardInfo, int64_t(7)), 0, 21, 7, 1, {}},
      {OP(NConnGetUserSchoolInfo, int64_t(7)), 0, 21, 7, 2, {}},
      {OP(NConnGetUserLinkInfo, int64_t(7)), 0, 21, 7, 3, {}},
      {OP(NConnAddFriend, kBob, "bob", "hi bob", 6, nullptr), 0, 70, kBob, 0, {"hi bob", ""},
       Header{200, kBob, 6}},
      {OP(NConnReplyAddFriendQuery, kBob, 3, 2, "bobby"), 0, 71, kBob, 3, {"bobby"},
       Header{201, kBob, 2}},
      {OP(NConnSetFriendRemarkName, kBob, "bobby"), 0, 73, kBob, 0, {"bobby"}, {}, 1202, "bobby"},
      {OP(NConnDeleteFriend, kBob), 0, 74, kBob, 0, {}, {}, 1203, ""},
      {OP(NConnMoveFriend, kBob, 300), 0, 75, kBob, 44, {}, {}, 1204, "300"},
      {OP(NConnAddBlackList, int64_t(9)), 0, 76, 9, 0, {}, {}, 1205, ""},
      {OP(NConnRemoveFromBlackList, int64_t(9)), 0, 77, 9, 0, {}, {}, 1206, ""},
      {OP(NConnSetFriendGroup, -2, "family"), 0, 78, -2, 0, {"family"}, {}, 1207, "family"},
      {OP(NConnGetMyBlackList), 0, 24, 0, 0, {}},
      {OP(NConnBeIgnoredByFriend, int64_t(9)), 0, 129, 9, 0, {}},
      // Mail, notices, offline items, broadcasts.
      {OP(NConnSendMail, kIds, 3, "mail text"), 0, 60, 0, 0, {"11,22,33", "mail text", ""},
       Header{0, 0}, 1100, ""},
      {OP(NConnGetMail, 42), 0, 62, 42, 0, {}},
      {OP(NConnSetMailReaded, 42), 0, 63, 42, 1, {}},
      {OP(NConnRemoveOfflineChat, 42), 0, 63, 42, 2, {}},
      {OP(NConnSetNoticeReaded, 43), 0, 63, 43, 3, {}},
      {OP(NConnSetNoticeReadedByTarget, 7, 43), 0, 63, 43, 5, {"7", "43"}},
      {OP(NConnSetMsgReaded, kBob, 8), 0, 63, kBob, 9, {"8"}},
      {OP(NConnSetMsgReadedByIdArr, 8, kIds, 3), 0, 63, 0, 10, {"8", "11,22,33"}},
      {OP(NConnSetMsgReadedById, 8, int64_t(1234567890123)), 0, 63, 0, 10, {"8", "1234567890123"}},
      {OP(NConnDeleteMail, 42), 0, 64, 42, 0, {}},
      {OP(NConnReplyQuery, 44, uint8_t(2)), 0, 68, 44, 2, {}, {}, 1107, "", 0},
      {OP(NConnGetOfflineMail), 0, 61, 0, 0, {}},
      {OP(NConnGetOfflineQuery), 0, 17, 0, 1, {""}},
      {OP(NConnGetOfflineChat), 0, 17, 0, 2, {""}},
      {OP(NConnGetOfflineNotice), 0, 17, 0, 3, {""}},
      {OP(NConnGetOfflineChannelSpeaks), 0, 17, 0, 4, {""}},
      {OP(NConnGetSysBroadcast), 0, 22, 0, 0, {}, {}, 100, "", 0},
      {OP(NConnGetSchoolBroadcast), 0, 130, 0, 0, {}, {}, 113, "", 0},
      // School.
      {OP(NConnGetMySchoolChannels), 0, 116, 0, 0, {}},
      {OP(NConnGetSchoolChannelMembers, 2, "s-1", 3, 4), 0, 117, 0, 0, {"2", "s-1", "3", "4"}},
      {OP(NConnGetStudentEntryApplys, "s-1", 3, 4), 0, 113, 0, 0, {"s-1", "3", "4"}},
      {OP(NConnReplyStudentApply, int64_t(66), "s-1", 3, 4, 1), 0, 114, 66, 0,
       {"s-1", "3", "4", "66", "1"}, {}, 2001, "s-1,3,4,66,1"},
      {OP(NConnDeleteStudentFromClass, int64_t(66), "s-1", 3, 5), 0, 115, 66, 0,
       {"s-1", "3", "5", "66"}, {}, 2002, "s-1,3,5,66"},
      {OP(NConnDeleteSchoolInform, -8), 0, 119, -8, 0, {}, {}, 2004, ""},
      {OP(NConnSetSchoolInformReaded, "s-1", true), 0, 121, 0, 1, {"s-1", "true"}},
      {OP(NConnSetSchoolInformReaded, "s-1", false), 0, 121, 0, 1, {"s-1", "false"}},
      {OP(NConnGetUnreadSchoolInformCount), 0, 29, 0, 0, {}, {}, 308, ""},
      {OP(NConnResetStudentPassword, int64_t(66)), 0, 135, 66, 0, {}, {}, 2019, ""},
      {OP(NConnGetMyManageClassIds), 0, 136, 0, 0, {}, {}, 2020, "", 0},
      // Seat works.
      {OP(NConnDeleteSeatWork, -4), 0, 126, -4, 0, {}, {}, 2016, ""},
      {OP(NConnDeleteSeatWorks, "1,2,3"), 0, 126, 0, 1, {"1,2,3"}, {}, 2016, "1,2,3"},
      {OP(NConnGetRandSeatWorkQeustions, 5, "math", 7), 0, 123, 0, 0, {"5,math,7"}},
      {OP(NConnBeginSeatWorkTesting, 12, true), 0, 124, 12, 0, {}},
      {OP(NConnBeginSeatWorkTesting, 12, false), 0, 124, 12, 1, {}},
      {OP(NConnSubmitMySeatWorkTestingAnswers, 12, "A,B"), 0, 125, 12, 0, {"A,B"}},
      {OP(NConnSubmitRecordCourseTestingAnswers, uint8_t(2), 13, "C"), 0, 127, 13, 2, {"C"}},
      {OP(NConnGetSeatWorkCount), 0, 28, 0, 0, {}, {}, 306, ""},
      // The seat work's twenty fields ("," inside a field escaped as 0x08).
      {OP(NConnSendSeatWork, true, "41,42", "math", 7, "1,2,3,4,5", 600), 0, 122, 0, 0,
       {"0,,,0,0,0,0,600,1,,0,41\x08" "42,math,7,0,0,0,0,0,0", "1,2,3,4,5"}},
      {OP(NConnSendSeatWork, false, "41", nullptr, -1, "9,8,,7,6,5", 30), 0, 122, 0, 0,
       {"0,,,0,0,0,0,30,0,,0,41,,-1,0,0,0,0,0,0", "9,8,,7,6,5"}},
      // The class-ids request's eleven "*" fields.
      {OP(NConnSendSeatWorkToSchoolClassIds, 9, 3, "41,42", 5, 6, 7, "1,2,3,4,5", 600), 0, 122,
       0, 1, {"0*0*9*3*5*6*7*0*600*41\x08" "42*1\x08" "2\x08" "3\x08" "4\x08" "5"}},
      // Channels.
      {OP(NConnGetMyStatInfo), 0, 38, 0, 0, {}},
      {OP(NConnGetMyChannels), 0, 16, 0, 0, {}},
      {OP(NConnTryEnterChannel, int64_t(500)), 0, 30, 500, 0, {}},
      {OP(NConnEnterChannel, int64_t(500), "knock"), 0, 31, 500, 0, {"knock"}},
      {OP(NConnLeaveChannel, int64_t(500)), 0, 32, 500, 0, {}, {}, 1002, ""},
      {OP(NConnSpeakInChannel, int64_t(500), "hi all", "ud-1"), 0, 33, 500, 0, {"hi all", "ud-1"},
       Header{3, 500}, 1003, ""},
      {OP(NConnSendChatSpeak, kBob, "hi bob", nullptr), 0, 66, kBob, 10, {"hi bob", ""},
       Header{10, kBob}, 1102, ""},
      // A tag naming no readable file is left out: no local path leaves.
      {OP(NConnSendChatSpeak, kBob, "a [attachment:/nonexistent/x.jpg/] b", "ud-2"), 0, 66, kBob,
       10, {"a  b", "ud-2"}, Header{10, kBob}, 1102, ""},
      // Questions and live courses.
      {OP(NConnEduCreateQuestion, Question()), 1, 21, 0, 0,
       {"q-title", "q-body", "q-extra", "", ""}, {}, 2600, "0", 0},
      {OP(NConnEduGetQueationInfo, -7), 1, 26, -7, 0, {}},
      {OP(NConnEduSetCourse, Course()), 1, 23, 0, 0,
       {"55,1001,3,0,p5,0,0,0,0,0,0,0", "math", "Sums", "about sums", "resume", "", "g-7"}},
      {OP(NConnEduAppendCourseSummary, int64_t(55), "more"), 1, 24, 55, 0, {"more"}},
      {OP(NConnEduGetCourseInfo, int64_t(55)), 1, 32, 55, 0, {}},
      {OP(NConnEduDeleteCourse, int64_t(55)), 1, 33, 55, 0, {}, {}, 2306, ""},
      {OP(NConnEduSignInCourse, int64_t(55), true), 1, 25, 55, 1, {}},
      {OP(NConnEduSignInCourse, int64_t(55), false), 1, 25, 55, 0, {}},
      {OP(NConnGetMyCommingCourse), 1, 31, 0, 0, {}},
      {OP(NConnEduAppraiseAndPayForCourse, int64_t(55), 4, "good"), 1, 35, 0, 0,
       {"55", "4", "good"}},
      // Record courses: the set command's twenty strings.
      {OP(NConnEduSetRecordCourse, RecordCourse()), 1, 40, 0, 3,
       {"66", "1001", "title", "t336", "t1484", "t1164", "/nonexistent/cover.jpg", "CV-video", "9",
        "120", "t1804", "t2124", "t2140", "14", "1", "0", "1", "3", "-19", "41,42"},
       {}, 2101, "CV-video"},
      {OP(NConnEduGetRecordCourseInfo, int64_t(66)), 1, 41, 66, 0, {}},
      {OP(NConnEduBuyRecordCourse, int64_t(66)), 1, 43, 66, 0, {}, {}, 2104, ""},
      {OP(NConnEduAppraiseRecordCourse, int64_t(66), uint8_t(5), "fine"), 1, 45, 66, 5, {"fine"},
       {}, 2105, ""},
      {OP(NConnEduDeleteRecordCourseFromFavorite, int64_t(66)), 1, 46, 66, 0, {}, {}, 2107, ""},
      {OP(NConnEduAddRecordCourseViewLog, int64_t(66)), 1, 47, 66, 0, {}, {}, 2108, ""},
      // Good courses: the set command's thirty-one strings.
      {OP(NConnEduGetSchoolInfo, "s-1"), 1, 53, 0, 0, {"s-1"}},
      {OP(NConnEduSetGoodCourse, GoodCourse()), 1, 50, 88, 0,
       {"88", "-2", "a0", "a1", "a2", "a3", "a4", "a5", "s9", "s10", "s11", "book", "k0", "10",
        "k1", "11", "k2", "12", "k3", "13", "s21", "z0", "z1", "z2", "z3", "z4", "z5", "z6", "z7",
        "z8", "z9"},
       {}, 2200, "a2"},
      {OP(NConnEduGetGoodCourseInfo, int64_t(88)), 1, 52, 88, 0, {}},
      {OP(NConnEduGetGoodCourseInfoSimplify, int64_t(88)), 1, 56, 88, 0, {}},
      {OP(NConnEduSubmitGoodCourse, int64_t(88)), 1, 54, 88, 0, {}, {}, 2203, ""},
      // Profile and preferences.
      {OP(NConnSetMyBaseInfo, "name", "2000-01-02", 1, "city", "mood", 2, "school", 3, "t1",
          "t2", "honours"),
       0, 80, 1, 0,
       {"name", "2000-01-02", "1", "city", "mood", "2", "school", "3", "", "honours", "t1", "t2"}},
      {OP(NConnSetMyBaseInfo2, "name", "bd", 2, "city", nullptr, "math", "s-9"), 0, 80, 6, 0,
       {"name", "bd", "2", "city", "", "math", "s-9"}},
      {OP(NConnSetMySchoolInfo, 1, "school", 5, "x", "math"), 0, 80, 7, 0,
       {"1", "school", "5", "x", "math"}},
      {OP(NConnSetMyTeachSchoolClassInfo, kClasses, 2), 0, 80, 8, 0, {"1*2*3*4*5#6*7*8*9*10#"}},
      {OP(NConnSetMyTeachSchoolClassInfo, kClasses, 0), 0, 80, 8, 0, {""}},
      {OP(NConnSetMyRealName, "r", "c", "t", "/nonexistent/a.jpg", nullptr), 0, 80, 2, 0,
       {"r", "c", "t", "", ""}},
      {OP(NConnSetMyEmail, "a@b.c"), 0, 80, 3, 0, {"a@b.c"}},
      {OP(NConnSetMyFace, 12), 0, 81, 0, 0, {"12"}},
      {OP(NConnSetMyPassword, "old-pw", "new-pw"), 0, 82, 0, 0, {"old-pw", "new-pw"}, {}, 1306,
       "new-pw"},
      {OP(NConnSetPrefer_FriendCheck, 2), 0, 84, 1, 0, {"2"}},
      {OP(NConnSetPrefer_Skin, "blue"), 0, 84, 2, 0, {"blue"}},
      {OP(NConnSetPrefer_DefaultChannel, int64_t(-77)), 0, 84, 3, 0, {"-77"}},
      {OP(NConnSetMyAppStatus, 0xFFFFFFF0u), 0, 88, 0xFFFFFFF0ll, 0, {}},
      // Administration.
      {OP(NConnAdmin_BroadcastSystemMsg, "to all"), 0, 180, 1, 0, {"to all"}, Header{1, 1}, 3900,
       "to all"},
      {OP(NConnAdmin_Recharge, int64_t(9), 10, -20), 0, 182, 9, 0, {"10", "-20"}, {}, 3901, ""},
      // User resource library.
      {OP(NConnUserResDelete, "r1"), 1, 61, 0, 0, {"r1"}, {}, 2504, "r1"},
      {OP(NConnUserResRemoveFromCourse, "r#1", "c1"), 1, 62, 0, 0, {"r#1", "c1"}, {}, 2505,
       "r#1#c1"},
      {OP(NConnUserResMove, "r1", "g1", "g2"), 1, 63, 0, 0, {"r1", "g1", "g2"}, {}, 2506,
       "r1#g1#g2"},
      {OP(NConnUserResAddToCourse, "r1", "from", "c2"), 1, 64, 0, 0, {"r1", "c2"}, {}, 2507,
       "r1#from#c2"},
      {OP(NConnUserResAddGroupToCourse, 5, "g1", "c2"), 1, 65, 0, 0, {"5", "g1", "c2"}, {}, 2508,
       "5#g1#c2"},
      {OP(NConnUserResSetReourceName, "r1", "new name"), 1, 66, 0, 0, {"r1", "new name"}, {},
       2509, "r1#new name"},
      {OP(NConnUserResCreateGroup, ""), 1, 67, 0, 0, {""}},
      {OP(NConnUserResRenameGroup, 4, "g4"), 1, 67, 4, 1, {"g4"}},
      {OP(NConnUserResDeleteGroup, -3), 1, 68, -3, 0, {}, {}, 2512, ""},
      // Likes, recalls, reports, activity counts.
      {OP(NConnDianZan, 3, int64_t(99)), 0, 102, 99, 3, {}, {}, 2110, "3"},
      {OP(NConnCheXiao, 1, int64_t(99), kBob), 0, 103, 99, 145, {}, Header{401, kBob}, 2111,
       "401,99,2002,alice-name"},
      {OP(NConnCheXiao, 402, int64_t(98), kBob), 0, 103, 98, 146, {}, Header{402, kBob}},
      {OP(NConnSetCheXiaoMsgReaded, int64_t(55)), 0, 63, 55, 11, {}},
      {OP(NConnSetMyMobileDeviceToken, 2, "tok-9z"), 0, 131, 2, 0, {"tok-9z"}, {}, 1313, "tok-9z",
       0},
      {OP(NConnUploadMyMachineInfo, "linux"), 0, 132, 0, 0, {"linux"}, {}, 1314, "linux", 0},
      {OP(NConnSetMyAppRunAtFront, 1), 0, 134, 1, 0, {}, {}, 1316, "", 0},
      {OP(NConnGetUnreadSchoolClassActivityCount), 0, 137, 0, 0, {}},
      {OP(NConnSetAllSchoolClassActivityReaded, 31), 0, 138, 31, 0, {}, {}, 2022, "31"},
  };
  // Built once on first use; the records it points at are static too, so their addresses stay
  // valid for every later call.
  return cases;
}

// Adds the gate-request bookkeeping the tests need, so that a late duplicate of one case's command
// is never taken for the next case's.
class OpsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // Every test here logs in as alice, so the gate must know her before Start.
    server_.AddUser(User("alice", kAlice));
  }
  // The first request that matches, arrived after the time and is no copy of
  // one an earlier call returned: the gate reads a datagram when its thread
  // gets to it, so a copy of the case before (a resend of its command, or of
  // its peer message under the same guid) can be read after this case began.
  bool NextRequest(const std::function<bool(const Request&)>& match,
                   std::chrono::steady_clock::time_point after, Request* out) {
    // A request is fresh when it arrived after the call, matches, and was not handed out before,
    // either by its session and sequence or, for a peer message, by the guid in its second string.
    auto fresh = [&](const Request& r) {
      return r.when >= after && match(r) &&
             !taken_sends_.count({r.packet.sessionid, r.packet.sequence}) &&
             !(r.peer && r.strings.size() >= 2 && taken_guids_.count(r.strings[1]));
    };
    // The wait only proves that some fresh request exists; the scan below then picks the earliest
    // in the server's list.
    if (!server_.WaitForRequest(fresh)) return false;
    for (const Request& r : server_.Requests()) {
      if (fresh(r)) {
        // Both keys are recorded so that neither a resend of this packet nor a second packet
        // bearing the same peer guid is handed out again.
        taken_sends_.insert({r.packet.sessionid, r.packet.sequence});
        if (r.peer && r.strings.size() >= 2) taken_guids_.insert(r.strings[1]);
        *out = r;
        return true;
      }
    }
    // Reached only if no fresh request is left in the list when the scan runs.
    return false;
  }
  // Sends returned so far: session and sequence; peer messages' guids.
  std::set<std::pair<uint32_t, uint32_t>> taken_sends_;
  std::set<std::string> taken_guids_;

  // The strings (and peer header) of a request.
  static bool Split(const Request& r, std::optional<PeerHeader>* header,
                    std::vector<std::string>* strings) {
    std::string rest = r.packet.payload;
    // The caller asks for header decoding by passing an engaged optional; an empty one means the
    // payload holds only strings.
    if (header->has_value()) {
      PeerHeader h;
      // The peer header takes the first 88 bytes; a shorter payload or one that fails to decode
      // rejects the whole request.
      if (rest.size() < 88 || !DecodePeerHeader(rest.substr(0, 88), &h)) return false;
      *header = h;
      rest = rest.substr(88);
    }
    strings->clear();
    // A payload with nothing after the header counts as zero strings, not as a parse failure.
    return rest.empty() || ParseStringList(rest, strings);
  }
};

// Runs every row of the case table on one login, in table order, so each row's command and answer
// must be told apart from those of the rows before.
TEST_F(OpsTest, EachExportSendsItsCommandAndGetsItsAnswer) {
  Start();
  NConnHandle conn = LogIn(User("alice", kAlice));
  for (const OpCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A resend of the command before (same command, answer still on its
    // way) is not this one.
    auto mine = [&c](const Request& r) {
      // The first attempt only: a resend of an earlier row with the same group and command would
      // otherwise be matched.
      return r.on_gate && r.packet.attempt == 1 && r.packet.group == c.group &&
             r.packet.cmd == c.cmd;
    };
    // Counting the event's earlier occurrences first lets the wait below pick out this call's
    // answer when an earlier row raised the same id.
    const size_t events_before = c.event ? EventLog::Get().Events(c.event).size() : 0;
    // Taken before the call, so a request sent during the call still counts as after it.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.call(conn));
    Request got;
    ASSERT_TRUE(NextRequest(mine, sent, &got));
    EXPECT_EQ(got.packet.target, c.target);
    EXPECT_EQ(got.packet.additional, c.additional);
    std::optional<PeerHeader> header;
    // An engaged optional asks Split to decode the header.
    if (c.header) header = PeerHeader{};
    std::vector<std::string> strings;
    ASSERT_TRUE(Split(got, &header, &strings));
    EXPECT_EQ(strings, c.strings);
    if (c.header) {
      EXPECT_EQ(header->querytype, c.header->querytype);
      EXPECT_EQ(header->target, c.header->receiver);
      EXPECT_EQ(header->peer_os, c.header->peer_os);
      EXPECT_EQ(header->sender, kAlice);
    }
    if (c.event != 0) {
      // Waits until events_before + 1 events with this id have arrived, so an answer raised for an
      // earlier row is not mistaken for this row's.
      Event e = EventLog::Get().WaitForId(c.event, events_before + 1);
      EXPECT_EQ(e.id, c.event);
      EXPECT_EQ(e.result, 1);
      // event_target -1 stands for the command's own target, e.g. NConnDeleteFriend's answer 1203
      // must carry kBob.
      EXPECT_EQ(e.target, c.event_target == -1 ? c.target : c.event_target);
      EXPECT_EQ(e.msg, c.msg);
    }
  }
  // The new password and the device token come back to the host but never
  // reach the log.
  // The course export wrote the user's id into the caller's record.
  EXPECT_EQ(Course()->p2, kAlice);
  const std::string log = DebugLog();
  // The export's name must appear in the log, which proves the password call was logged at all and
  // that the two checks after it are not vacuous.
  EXPECT_NE(log.find("NConnSetMyPassword"), std::string::npos);
  EXPECT_EQ(log.find("new-pw"), std::string::npos);
  EXPECT_EQ(log.find("tok-9z"), std::string::npos);
}

// Every refused call must return false without sending. The seat-work calls are not asserted on;
// their refusals are checked through the log lines and through the absence of command 122.
TEST_F(OpsTest, RefusalsSendNothing) {
  Start();
  NConnHandle conn = LogIn(User("alice", kAlice));
  // Unknown handle.
  EXPECT_FALSE(Call<decltype(&NConnUserResDelete)>("NConnUserResDelete",
                                                   reinterpret_cast<NConnHandle>(0x5), "r"));
  // Strings over the packet's limit are refused, not cut.
  const std::string big(3000, 'x');
  EXPECT_FALSE(Call<decltype(&NConnUserResDelete)>("NConnUserResDelete", conn, big.c_str()));
  EXPECT_EQ(Call<decltype(&NConnSetMyEmail)>("NConnSetMyEmail", conn, big.c_str()), false);
  // 41 teaching classes, an unknown recall type.
  std::vector<NConnTeachClassInfo> many(41, NConnTeachClassInfo{1, 2, 3, 4, 5});
  EXPECT_FALSE(Call<decltype(&NConnSetMyTeachSchoolClassInfo)>("NConnSetMyTeachSchoolClassInfo",
                                                               conn, many.data(), 41));
  // Recall type 3 is refused, unlike 1 and 402 in the case table.
  EXPECT_FALSE(Call<decltype(&NConnCheXiao)>("NConnCheXiao", conn, 3, int64_t(1), kBob));
  // A seat work needs five questions and a class.
  Call<decltype(&NConnSendSeatWork)>("NConnSendSeatWork", conn, true, "41", "m", 1, "1,2,3,4", 9);
  Call<decltype(&NConnSendSeatWork)>("NConnSendSeatWork", conn, true, "41", "m", 1,
                                     "1,2,3,4,5,6", 9);
  // A class list of "," holds no class, so the log must show class_count=0.
  Call<decltype(&NConnSendSeatWork)>("NConnSendSeatWork", conn, true, ",", "m", 1, "1,2,3,4,5", 9);
  // "1,2" gives question_count=2 for the class-ids variant.
  Call<decltype(&NConnSendSeatWorkToSchoolClassIds)>("NConnSendSeatWorkToSchoolClassIds", conn, 1,
                                                     2, "4", 5, 6, 7, "1,2", 60);
  // 40 classes go; a later command proves the refused ones never left.
  EXPECT_TRUE(Call<decltype(&NConnSetMyTeachSchoolClassInfo)>("NConnSetMyTeachSchoolClassInfo",
                                                              conn, many.data(), 40));
  // The gate gets this command after all the calls above, so once it arrives, anything they had
  // sent would already have arrived too.
  ASSERT_TRUE(Call<decltype(&NConnGetSysBroadcast)>("NConnGetSysBroadcast", conn));
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 22; }));
  EXPECT_EQ(server_.CountRequests([](const Request& r) {
              // Group 1 command 61 is the resource delete, 103 the recall, and command 80 with
              // target 3 the e-mail setter; none of these may have reached the gate.
              return (r.packet.group == 1 && r.packet.cmd == 61) || r.packet.cmd == 103 ||
                     (r.packet.cmd == 80 && r.packet.target == 3);
            }),
            0u);
  EXPECT_EQ(server_.CountRequests([](const Request& r) {
              // Only the 40-class call may send the teach-class command, and it must do so once;
              // FirstSend leaves resends out of the count.
              return r.packet.cmd == 80 && r.packet.target == 8 && FirstSend(r);
            }),
            1u);
  // None of the four seat-work calls above may send anything.
  EXPECT_EQ(server_.CountRequests([](const Request& r) { return r.packet.cmd == 122; }), 0u);
  const std::string log = DebugLog();
  EXPECT_NE(log.find("NConnSendSeatWork return false because question_count=4"),
            std::string::npos);
  EXPECT_NE(log.find("NConnSendSeatWork return false because question_count=6"),
            std::string::npos);
  EXPECT_NE(log.find("NConnSendSeatWork return false because class_count=0"), std::string::npos);
  EXPECT_NE(log.find("NConnSendSeatWorkToSchoolClassIds return false because question_count=2"),
            std::string::npos);
}

// Mail to 300 ids of 19 digits keeps the ids that fit below 1024 characters.
TEST_F(OpsTest, MailIdsStopBelowTheTextLimit) {
  Start();
  NConnHandle conn = LogIn(User("alice", kAlice));
  // Each id has 19 digits: 51 of them joined take 51*19 + 50 commas = 1019 characters, and a 52nd
  // would need 20 more (1039), past the limit.
  std::vector<int64_t> ids(300, 1234567890123456789ll);
  // ",5" brings 1019 to 1021, under 1024, so this id is kept while the long ids 51 to 59 before it
  // and all long ids after it are dropped.
  ids[60] = 5;  // short: still fits after the long ones stop fitting
  Call<decltype(&NConnSendMail)>("NConnSendMail", conn, ids.data(), 300, "hello");
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 60; }));
  Request got;
  // The last command-60 request is kept; a resend, if any, carries the same payload.
  for (const Request& r : server_.Requests())
    if (r.packet.cmd == 60) got = r;
  // NConnSendMail's payload starts with a peer header, so decoding is asked for.
  std::optional<PeerHeader> header = PeerHeader{};
  std::vector<std::string> strings;
  ASSERT_TRUE(Split(got, &header, &strings));
  // Ids, text and an empty third string, as in the case table's mail row.
  ASSERT_EQ(strings.size(), 3u);
  // 51 ids of 19 digits joined take 1019 characters; ",5" still fits.
  std::string expected;
  for (int i = 0; i < 51; ++i) expected += (i ? "," : "") + std::string("1234567890123456789");
  EXPECT_EQ(strings[0], expected + ",5");
  EXPECT_EQ(strings[1], "hello");
}

// The user's own channel speak that the server echoes before the speak's
// result reaches the host after the result; another user's speak at once.
TEST_F(OpsTest, OwnSpeakEchoFollowsItsResult) {
  Start();
  NConnHandle conn = LogIn(User("alice", kAlice));
  // Builds a server push that imitates the channel relaying a speak: a peer header from the given
  // sender to channel 500 with query type 3, 24 zero bytes, then the content as a string list.
  auto echo = [](int64_t sender, const std::string& content) {
    PeerHeader h;
    h.sender = sender;
    h.target = 500;
    h.querytype = 3;
    h.name = sender == kAlice ? "alice" : "bob";
    std::string raw = EncodePeerHeader(h) + std::string(24, '\0') + StringList({content});
    PushSpec push;
    push.cmd = 168;
    push.target = 500;
    push.raw = raw;
    return push;
  };
  // On the speak's first attempt the server pushes both echoes before replying, so they reach the
  // client while it is still waiting for the speak's result.
  server_.On(0, 33, [&](const Request& r, Responder& out) {
    if (r.packet.attempt == 1) {
      server_.Push(kAlice, echo(kAlice, "mine"));
      server_.Push(kAlice, echo(kBob, "theirs"));
    }
    out.Reply(1);
  });
  Call<decltype(&NConnSpeakInChannel)>("NConnSpeakInChannel", conn, int64_t(500), "mine", "u");
  // Waits for the second 9100 event, which by the order checked below is alice's own echo,
  // delivered after the result 1003.
  EventLog::Get().WaitForId(9100, 2);
  std::vector<Event> seen;
  for (const Event& e : EventLog::Get().Events())
    if (e.id == 9100 || e.id == 1003) seen.push_back(e);
  // Expected order: bob's echo at once, then the speak's result, then alice's own echo that had
  // been held back until after it.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].id, 9100);
  EXPECT_EQ(seen[0].target, kBob);
  EXPECT_EQ(seen[1].id, 1003);
  EXPECT_EQ(seen[2].id, 9100);
  EXPECT_EQ(seen[2].target, kAlice);
  EXPECT_STREQ(seen[2].Record<NConnChannelSpeakBrief>(0).content, "mine");
  // Out of a speak's wait the own echo comes at once.
  server_.Push(kAlice, echo(kAlice, "late"));
  // The third 9100 event overall; with no speak waiting, the echo is delivered on arrival.
  Event late = EventLog::Get().WaitForId(9100, 3);
  EXPECT_STREQ(late.Record<NConnChannelSpeakBrief>(0).content, "late");
}

// A named debug log is created on first use and appended line by line.
TEST_F(OpsTest, WriteDebugLogAppendsToTheNamedLog) {
  const std::string path = log_folder_ + "named-log.txt";
  // The debug-log export takes no connection handle; it is resolved directly rather than through
  // Call.
  auto write = TALVO_FN(NConnWriteDebugLog);
  ASSERT_NE(write, nullptr);
  EXPECT_TRUE(write(path.c_str(), "first line"));
  EXPECT_TRUE(write(path.c_str(), "second line"));
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const size_t first = text.find("first line");
  ASSERT_NE(first, std::string::npos);
  // The second line is searched for only after the first, so the check also confirms the append
  // order.
  EXPECT_NE(text.find("second line", first), std::string::npos);
  // A handle that was never issued is refused here as well, with no connection involved.
  EXPECT_FALSE(Call<decltype(&NConnGetEduActiveList)>("NConnGetEduActiveList",
                                                      reinterpret_cast<NConnHandle>(0x5)));
}

// The two web operations: a GET with the session's user parameters, the
// reply read into the answer event.
TEST_F(OpsTest, WebListsAnswerFromTheirReplies) {
  zv_test::HttpFaultServer web;
  // The session's user id and key as they must appear in the GET, with each "-" in the key
  // percent-encoded as %2D.
  const std::string user = "?userid=1001&sessionkey=sk%2Dalice%2Dsession";
  zv_test::HttpRoute list;
  list.path = "/active" + user;
  // "data" holds the items; each item's activeid and title go into one record of the answer.
  list.body = R"({"keys": true, "data": [{"activeid": 7, "title": "Spring fair"},)"
              R"( {"activeid": 9, "title": "Chess"}]})";
  web.AddRoute(list);
  zv_test::HttpRoute count;
  count.path = "/pingke" + user;
  count.body = R"({"key": true, "num": 4})";
  web.AddRoute(count);
  ASSERT_TRUE(web.Start());
  // The web addresses come from INI-style text with CRLF line ends: the active list under
  // getActiveList and the count under get_pingke_infrom_count in the [search] section.
  Start(kTestTimings, true,
        WebConfig("[search]\r\ngetActiveList=" + web.Url("/active") +
                  "\r\nget_pingke_infrom_count=" + web.Url("/pingke") + "\r\n"));
  NConnHandle conn = LogIn(User("alice", kAlice));
  ASSERT_TRUE(Call<decltype(&NConnGetEduActiveList)>("NConnGetEduActiveList", conn));
  Event e = EventLog::Get().WaitForId(2207);
  EXPECT_EQ(e.result, 1);
  ASSERT_EQ(e.count, 2);
  // Two records of 204 bytes each, so the event's length is 408.
  EXPECT_EQ(e.length, 2 * 204);
  EXPECT_EQ(e.Record<NConnEduActiveInfo>(0).activeid, 7);
  EXPECT_STREQ(e.Record<NConnEduActiveInfo>(0).title, "Spring fair");
  EXPECT_EQ(e.Record<NConnEduActiveInfo>(1).activeid, 9);
  ASSERT_TRUE(
      Call<decltype(&NConnGetUnreadPingkeInformCount)>("NConnGetUnreadPingkeInformCount", conn));
  e = EventLog::Get().WaitForId(309);
  EXPECT_EQ(e.result, 1);
  // The count's answer puts the reply's "num", 4, into the event's target.
  EXPECT_EQ(e.target, 4);
  web.Stop();
}

// The seat works of a school from the web: the values fill the URL's
// placeholders only; the first item holds the total and the more flag; at
// most 100 seat works per page, each field read by its place; a page that
// cannot be fetched answers 2.
TEST_F(OpsTest, SeatWorkPagesReachTheHost) {
  zv_test::HttpFaultServer web;
  const std::string user = "&userid=1001&sessionkey=sk%2Dalice%2Dsession";
  // One seat work as a comma-separated line; %20 and %2C decode inside a field, so "cls%2Ca" reads
  // "cls,a". The questions field holds "#"-separated questions of "*"-separated fields, which
  // gives w.questions[0].f11 = 11 and w.questions[1].f11 = 31 below.
  auto item = [](int id) {
    return std::to_string(id) +
           ",t%20two,three,4,5,6,2026-01-02 03:04:05,600,1,ten,11,cls%2Ca,math%20x,14,15,16,17,"
           "1*2*3*4*5*6*q7*q8*q%209*q10*11#21*22*23*24*25*26*a*b*c*d*31,18,19,20";
  };
  zv_test::HttpRoute school;
  // The school id "s-1" reaches the URL percent-encoded and the offset 20 replaces [offset]; the
  // user parameters come after, joined with "&".
  school.path = "/sw?s=s%2D1&o=20" + user;
  // The first item is the total and the more flag (37 and 0), followed by the seat works, each
  // after an "&".
  school.body = "37,0";
  for (int i = 0; i < 37; ++i) school.body += "&" + item(1000 + i);
  web.AddRoute(school);
  zv_test::HttpRoute search;
  search.path = "/search?s=9&j=5&o=0" + user;
  search.body = "500,1";
  // 150 seat works are offered, but one answer keeps at most 100 of them.
  for (int i = 0; i < 150; ++i) search.body += "&" + item(i);
  web.AddRoute(search);
  // A more-pages flag beyond int is a nonzero number all the same.
  web.AddRoute(zv_test::HttpRoute::Body("/search?s=9&j=5&o=200" + user, "3,4294967296&" + item(7)));
  // A page whose transfer fails: the reply ends before its body.
  zv_test::HttpRoute cut = zv_test::HttpRoute::Body("/search?s=9&j=5&o=100" + user, "cut short");
  // A cut_after of 0 ends the reply before any body byte, so fetching this page fails.
  cut.cut_after = 0;
  web.AddRoute(cut);
  ASSERT_TRUE(web.Start());
  Start(kTestTimings, true,
        WebConfig("[edu]\r\nsearch_school_seatwork_list=" +
                  web.Url("/sw?s=[schoolid]&o=[offset]") +
                  "\r\n[search]\r\nsearch_workseat=" +
                  web.Url("/search?s=[schoolid]&j=[subjectid]&o=[offset]") +
                  "\r\n"));
  NConnHandle conn = LogIn(User("alice", kAlice));
  Call<decltype(&NConnGetSeatWorks)>("NConnGetSeatWorks", conn, "s-1", true, 20);
  Event e = EventLog::Get().WaitForId(2010);
  EXPECT_EQ(e.result, 1);
  // With the more flag 0, the target is the total (37) and the message is "finish".
  EXPECT_EQ(e.target, 37);
  EXPECT_EQ(e.msg, "finish");
  ASSERT_EQ(e.count, 37);
  // Every seat-work record is 2336 bytes, so 37 of them take 86,432.
  EXPECT_EQ(e.length, 37 * 2336);
  const NConnSeatWorkInfo w = e.Record<NConnSeatWorkInfo>(36);
  EXPECT_EQ(w.id, 1036);
  EXPECT_STREQ(w.f2, "t two");
  EXPECT_STREQ(w.f3, "three");
  EXPECT_EQ(w.f4, 4);
  EXPECT_EQ(w.f5, 5);
  EXPECT_EQ(w.f6, 6u);
  // The time "2026-01-02 03:04:05" is expected to be read as local time; tm_year counts from 1900,
  // and tm_isdst -1 lets mktime work out daylight saving.
  std::tm local{};
  local.tm_year = 126;
  local.tm_mon = 0;
  local.tm_mday = 2;
  local.tm_hour = 3;
  local.tm_min = 4;
  local.tm_sec = 5;
  local.tm_isdst = -1;
  EXPECT_EQ(w.time, uint32_t(std::mktime(&local)));
  EXPECT_EQ(w.limit_seconds, 600u);
  EXPECT_EQ(w.netschool, 1);
  EXPECT_STREQ(w.f10, "ten");
  EXPECT_EQ(w.f11, 11);
  EXPECT_STREQ(w.classes, "cls,a");
  EXPECT_STREQ(w.subject, "math x");
  EXPECT_EQ(w.knowledge_point, 14);
  EXPECT_EQ(w.f15_17[2], 17);
  EXPECT_EQ(w.questions[0].f1_6[5], 6);
  EXPECT_STREQ(w.questions[0].f7, "q7");
  EXPECT_STREQ(w.questions[0].f9, "q 9");
  EXPECT_EQ(w.questions[0].f11, 11);
  EXPECT_EQ(w.questions[1].f11, 31);
  // The questions field held only two questions, so the third slot keeps 0.
  EXPECT_EQ(w.questions[2].f11, 0);
  EXPECT_EQ(w.f18_20[0], 18);
  EXPECT_EQ(w.f18_20[2], 20);
  // Arguments 9, 5 and 0 fill [schoolid], [subjectid] and [offset]; the 41 is not part of the URL.
  Call<decltype(&NConnSearchSeatWorks)>("NConnSearchSeatWorks", conn, 9, 41, 5, 0);
  e = EventLog::Get().WaitForId(2010, 2);
  EXPECT_EQ(e.result, 1);
  // The target is the reply's total, 500, and the nonzero more flag turns the message into
  // "hasmore".
  EXPECT_EQ(e.target, 500);
  EXPECT_EQ(e.msg, "hasmore");
  // Only the first 100 of the 150 items; the last one kept has id 99.
  ASSERT_EQ(e.count, 100);
  EXPECT_EQ(e.Record<NConnSeatWorkInfo>(99).id, 99);
  Call<decltype(&NConnSearchSeatWorks)>("NConnSearchSeatWorks", conn, 9, 41, 5, 200);
  e = EventLog::Get().WaitForId(2010, 3);
  // The route's total of 3 and its flag of 4294967296 (2^32) still give "hasmore": the flag does
  // not wrap to zero.
  EXPECT_EQ(e.target, 3);
  EXPECT_EQ(e.msg, "hasmore");
  EXPECT_EQ(e.count, 1);
  // The page cannot be fetched: result 2.
  Call<decltype(&NConnSearchSeatWorks)>("NConnSearchSeatWorks", conn, 9, 41, 5, 100);
  e = EventLog::Get().WaitForId(2010, 4);
  // A page that cannot be fetched answers with result 2 and no records.
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.count, 0);
  web.Stop();
}

// The e-board messages go to the receiver as peer messages of query type 303
// with the kind as sub-type; the server's answer raises the kind's event.
TEST_F(OpsTest, EboardMessagesCarryTheirFieldsAndGetTheirAnswers) {
  // bob is added before Start so that he can log in and receive the peer messages.
  server_.AddUser(User("bob", kBob));
  // A message whose acknowledgement from bob is late is sent again as a new
  // command (first attempt); the waiting copies here never come to that.
  Start(std::string(kTestTimings) + ",p2p_resend_unit=600000");
  NConnHandle conn = LogIn(User("alice", kAlice));
  // bob's own handle is not used; his login only puts him online as the receiver.
  LogIn(User("bob", kBob));
  // One e-board export: its call, the kind expected in the additional byte, the first string, the
  // peer OS value and the answer event.
  struct EboardCase {
    std::function<bool()> call;
    uint8_t kind;
    std::string text;
    uint32_t peer_os;
    int32_t event;
  };
  // The first string starts with the kind and the message's fields, then "&" and any free text. In
  // field values "," is sent as %2C and "&" as %26, so "a,b&c" becomes "a%2Cb%26c". Where an
  // export takes no OS argument, the header's peer OS is expected to be 99.
  const std::vector<EboardCase> cases = {
      {[&] { return Call<decltype(&NConnSendEboardInvitation)>("NConnSendEboardInvitation", conn,
                                                               kBob, -7, nullptr); },
       1, "1,0,-7,0,,0&", 99, 5000},
      {[&] { return Call<decltype(&NConnSendEboardInvitation)>("NConnSendEboardInvitation", conn,
                                                               kBob, 8, "come"); },
       1, "1,0,8,0,,0&come", 99, 5000},
      {[&] { return Call<decltype(&NConnSendEboardPassword)>("NConnSendEboardPassword", conn, kBob,
                                                             8, int64_t(123456789012), "a,b&c",
                                                             3); },
       3, "3,0,8,123456789012,a%2Cb%26c,0&", 3, 5001},
      {[&] { return Call<decltype(&NConnReplyEboardInvitation)>("NConnReplyEboardInvitation",
                                                                conn, kBob, 8, true, 4); },
       2, "2,1,8,0,,0&", 4, 5002},
      {[&] { return Call<decltype(&NConnSendGroupEboardInvitation)>(
                 "NConnSendGroupEboardInvitation", conn, kBob, 8, int64_t(5), "pw", "all"); },
       4, "4,0,8,5,pw,0&all", 99, 5003},
      {[&] { return Call<decltype(&NConnReplyGroupEboardInvitation)>(
                 "NConnReplyGroupEboardInvitation", conn, kBob, 8, int64_t(5), false, 4); },
       5, "5,0,8,5,,0&", 99, 5004},
      {[&] { return Call<decltype(&NConnSendEboardInvitationCancel)>(
                 "NConnSendEboardInvitationCancel", conn, kBob); },
       6, "6&", 99, 5005},
      {[&] { return Call<decltype(&NConnSendGroupEboardInvitationCancel)>(
                 "NConnSendGroupEboardInvitationCancel", conn, kBob); },
       7, "7&", 99, 5006},
  };
  for (const EboardCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A resend of the message before (its answer late under load) is not this one.
    auto mine = [](const Request& r) {
      return r.packet.cmd == 158 && r.packet.userid == kAlice && r.packet.attempt == 1;
    };
    // Counted before the call so that the wait below takes this message's answer even after an
    // earlier case raised the same id.
    const size_t events_before = EventLog::Get().Events(c.event).size();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.call());
    Request got;
    ASSERT_TRUE(NextRequest(mine, sent, &got));
    ASSERT_TRUE(got.peer.has_value());
    EXPECT_EQ(got.packet.target, kBob);
    EXPECT_EQ(got.packet.additional, c.kind);
    // Every e-board message uses query type 303; its kind travels in the additional byte, checked
    // just above.
    EXPECT_EQ(got.peer->querytype, 303);
    EXPECT_EQ(got.peer->peer_os, c.peer_os);
    ASSERT_FALSE(got.strings.empty());
    EXPECT_EQ(got.strings[0], c.text);
    Event e = EventLog::Get().WaitForId(c.event, events_before + 1);
    EXPECT_EQ(e.id, c.event);
    // Each answer event is raised for alice, the sender, not for bob.
    EXPECT_EQ(e.userid, kAlice);
    EXPECT_EQ(e.result, 1);
  }
}

}  // namespace
}  // namespace talvo_test
