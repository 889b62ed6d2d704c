// The web list operations through libtalvo.so: each export's URL against a
// scripted web server, and the list pages it answers read into host records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>

#include "talvo/session_fixture.h"

namespace talvo_test {
namespace {

struct WebApi {
  TALVO_EXPORT(NConnSearchUser);
  TALVO_EXPORT(NConnSearchEduCourse);
  TALVO_EXPORT(NConnSearchEduRecordCourse);
  TALVO_EXPORT(NConnGetChannelSpeaks);
  TALVO_EXPORT(NConnGetChatSpeaks);
  TALVO_EXPORT(NConnUserResGetGroups);
  TALVO_EXPORT(NConnUserResGetResourceList);
  TALVO_EXPORT(NConnGetClientDataFileVersion);
  TALVO_EXPORT(NConnDownloadClientDataFile);
  TALVO_EXPORT(NConnGetApplicationResourceVersions);
  TALVO_EXPORT(NConnDownloadApplicationResource);
  TALVO_EXPORT(NDownloadWebFile);
  TALVO_EXPORT(NDownloadResourceFileInCurrentThread);
  TALVO_EXPORT(NConnSetCourseVideoResourceId);
  TALVO_EXPORT(NConnUserResDownload);
  TALVO_EXPORT(NConnSearchSchoolRecordCourse);
  TALVO_EXPORT(NConnGetMySchoolRecordCourseCount);
  TALVO_EXPORT(NConnGetSchoolSubjects);
  TALVO_EXPORT(NConnGetSchoolName);
};

// The session parameters of the test user, as the URL carries them.
const char kUser[] = "&userid=1001&sessionkey=sk%2Dann%2Dsession";

class WebOpsTest : public WebSessionTest {
 protected:
  void SetUp() override {
    WebSessionTest::SetUp();
    const std::string extra =
        "[edu]\r\nsearch_user_list=" +
        web_.Url("/su?a=[age]&w=[search_word]&c=[search_city]&s=[sex]&o=[search_online]"
                 "&f=[offset]") +
        "\r\nget_resource_groups=" + web_.Url("/rg") +
        "\r\nget_resource_list=" + web_.Url("/rl") +
        "\r\nsearch_school_inform_list=" +
        web_.Url("/si?s=[schoolid]&f=[offset]&c=[be_coaching_class]") +
        "\r\nsearch_course_list=" +
        web_.Url("/sc?g=[grade]&s=[subject]&t=[title]&f=[offset]") +
        "\r\n[search]\r\nsearch_record_course=" +
        web_.Url("/rc?g=[grade]&s=[subject]&id=[schoolid]&c=[city]&f=[offset]&t=[coursetype]"
                 "&k=[classid]") +
        "\r\nsearch_school_record_course=" + web_.Url("/src") +
        "\r\nget_class_record_course_count=" +
        web_.Url("/cc?v=[view]&u=[userid]&sessionkey=[sessionkey]") +
        "\r\nget_school_subjects=" + web_.Url("/ss?id=[schoolid]") +
        "\r\nget_school_names=" + web_.Url("/sn?ids=[schoolids]") +
        "\r\n[check]\r\ndata_check=" + web_.Url("/dc?area=[area]") +
        "\r\napp_data_ver=" + web_.Url("/av") +
        "\r\napp_data_download=" + web_.Url("/ad") +
        "\r\n[download]\r\ngetresource=" + web_.Url("/res?id=[resourceid]") +
        "\r\ngethistoryspeaks=" +
        web_.Url("/hs?id=[targetid]&from=[localspeakid]") + "\r\n";
    ASSERT_NO_FATAL_FAILURE(Start(kTestTimings, true, WebConfig(extra)));
    server_.AddUser(User("ann", kAnn));
    conn_ = LogIn(User("ann", kAnn));
    ASSERT_NE(conn_, nullptr);
    ASSERT_NE(api_.NConnGetChatSpeaks, nullptr);
  }
  // Serves body at path without a length: in chunks, or ended by the
  // connection's close.
  void ServeWithoutLength(const std::string& path, const std::string& body, bool chunked) {
    zv_test::HttpRoute route = zv_test::HttpRoute::Body(path, body);
    route.chunked = chunked;
    route.send_length = false;
    web_.AddRoute(route);
  }

  WebApi api_;
  NConnHandle conn_ = nullptr;
};

// Each export's URL: placeholders replaced (values percent-encoded, long
// texts cut to their room), nothing added for a value whose placeholder the
// URL lacks, then the session where the operation appends it; a page at
// exactly that URL answers with result 1, any other URL would get a 404 and
// result 2.
TEST_F(WebOpsTest, EachExportBuildsItsUrl) {
  struct Case {
    const char* name;
    std::function<bool()> call;
    std::string path;
    int32_t event;
  };
  const std::string long_word(300, 'w');
  const Case cases[] = {
      {"user", [&] { return api_.NConnSearchUser(conn_, "New York", "Bei Jing", 1, 12, true, 20); },
       std::string("/su?a=12&w=New%20York&c=Bei%20Jing&s=1&o=1&f=20") + kUser,
       NConnEvent_OnSearchUser},
      {"user offline, long word",
       [&] { return api_.NConnSearchUser(conn_, long_word.c_str(), "", 0, 0, false, 0); },
       "/su?a=0&w=" + std::string(199, 'w') + "&c=&s=0&o=&f=0" + kUser, NConnEvent_OnSearchUser},
      {"course", [&] { return api_.NConnSearchEduCourse(conn_, 3, "math", "a&b", 40); },
       std::string("/sc?g=3&s=math&t=a%26b&f=40") + kUser, NConnEvent_OnSearchCourse},
      {"record course",
       [&] { return api_.NConnSearchEduRecordCourse(conn_, 2, "Xi An", "s/1", 5, 7, "art", 60); },
       std::string("/rc?g=5&s=art&id=s%2F1&c=Xi%20An&f=60&t=2&k=7") + kUser,
       NConnEvent_OnSearchRecordCourse},
      {"school record course", [&] { return api_.NConnSearchSchoolRecordCourse(conn_, 31, 40); },
       std::string("/src") + "?userid=1001&sessionkey=sk%2Dann%2Dsession&schoolid=31&offset=40",
       NConnEvent_OnSearchSchoolRecordCourse},
      {"class counts, mine", [&] { return api_.NConnGetMySchoolRecordCourseCount(conn_, true); },
       "/cc?v=me&u=1001&sessionkey=sk%2Dann%2Dsession", NConnEvent_OnClassRecordCourseCount},
      {"class counts, others", [&] { return api_.NConnGetMySchoolRecordCourseCount(conn_, false); },
       "/cc?v=other&u=1001&sessionkey=sk%2Dann%2Dsession", NConnEvent_OnClassRecordCourseCount},
      {"school names", [&] { return api_.NConnGetSchoolName(conn_, "1,2"); },
       "/sn?ids=1%2C2", NConnEvent_OnSchoolNames},
      {"channel history", [&] { return api_.NConnGetChannelSpeaks(conn_, 9001, 55, 20); },
       std::string("/hs?id=9001&from=55") + kUser + "&pagesize=20",
       NConnEvent_OnWebChannelSpeaks},
      {"chat history, page capped", [&] { return api_.NConnGetChatSpeaks(conn_, 2002, 0, 500); },
       std::string("/hs?id=2002&from=0") + kUser + "&pagesize=100", NConnEvent_OnWebChatSpeaks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventLog::Get().Clear();
    Serve(c.path, c.event == NConnEvent_OnClassRecordCourseCount ? R"({"result":true})" : "0,0");
    ASSERT_TRUE(c.call());
    Event e = Answer(c.event);
    EXPECT_EQ(e.result, 1);
    EXPECT_EQ(e.userid, 1001);
    EXPECT_EQ(web_.Requests(c.path).size(), 1u);
  }
  // The session key never reaches the log.
  EXPECT_EQ(DebugLog().find("sk-ann"), std::string::npos);
  EXPECT_EQ(DebugLog().find("sk%2Dann"), std::string::npos);
}

TEST_F(WebOpsTest, UnknownSessionOrUnconfiguredUrlStartsNothing) {
  NConnHandle stranger = reinterpret_cast<NConnHandle>(0x5);
  EXPECT_FALSE(api_.NConnSearchUser(stranger, "a", "", 0, 0, false, 0));
  EXPECT_FALSE(api_.NConnGetChannelSpeaks(stranger, 1, 0, 10));
  EXPECT_FALSE(api_.NConnSearchEduRecordCourse(nullptr, 0, "", "", 0, 0, "", 0));
}

TEST_F(WebOpsTest, RecordCoursePages) {
  const std::string path = std::string("/rc?g=0&s=&id=&c=&f=0&t=0&k=0") + kUser;
  auto search = [&] { return api_.NConnSearchEduRecordCourse(conn_, 0, "", "", 0, 0, "", 0); };
  // Fields 1 to 22; field 20 holds six questions of which five are kept.
  std::string q = "1*2*3*4*5*6*A%20b*B*C*D*77";
  std::string item = "501,502,t%C3%A9,f4,f5,f6,f7,8,9,f10,f11,f12,13,true,15,f16,f17,18,19," +
                     q + "#" + q + "##" + q + "#" + q + "#" + q + ",21,22";
  Serve(path, "12,1&" + item + "&short12chars&abcdefghijk");
  ASSERT_TRUE(search());
  Event e = Answer(NConnEvent_OnSearchRecordCourse);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, 12);
  EXPECT_EQ(e.msg, "hasmore");
  ASSERT_EQ(e.count, 2);  // the 11-character item is skipped
  EXPECT_EQ(e.length, 2 * 3208);
  auto r = e.Record<NConnSearchRecordCourseInfo>(0);
  EXPECT_EQ(r.courseid, 501);
  EXPECT_EQ(r.f2, 502);
  EXPECT_STREQ(r.f3, "t\xC3\xA9");
  EXPECT_STREQ(r.f7, "f7");
  EXPECT_EQ(r.f8, 8);
  EXPECT_STREQ(r.f12, "f12");
  EXPECT_EQ(r.f14, 1);
  EXPECT_STREQ(r.f17, "f17");
  EXPECT_EQ(r.f19, 19);
  EXPECT_EQ(r.has_questions, 1);
  EXPECT_EQ(r.questions[0].f1_6[5], 6);
  EXPECT_STREQ(r.questions[1].f7, "A b");
  EXPECT_EQ(r.questions[2].f11, 0);  // the empty question
  EXPECT_EQ(r.questions[4].f11, 77);
  EXPECT_EQ(r.f21, 21);
  EXPECT_EQ(r.f22, 22);
  EXPECT_EQ(e.Record<NConnSearchRecordCourseInfo>(1).courseid, 0);


  // The next page: no more pages, no records.
  EventLog::Get().Clear();
  Serve(std::string("/rc?g=0&s=&id=&c=&f=20&t=0&k=0") + kUser, "12,0");
  ASSERT_TRUE(api_.NConnSearchEduRecordCourse(conn_, 0, "", "", 0, 0, "", 20));
  e = Answer(NConnEvent_OnSearchRecordCourse);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, 12);
  EXPECT_EQ(e.msg, "finish");
  EXPECT_EQ(e.count, 0);
  EXPECT_TRUE(e.data.empty());
}

std::string UserPath(int offset) {
  return "/su?a=0&w=&c=&s=0&o=&f=" + std::to_string(offset) + kUser;
}

// Pages that fail, hold nothing, or hold more records than a page may.
TEST_F(WebOpsTest, ListPagesGoodEmptyFailedAndOversized) {
  auto search = [&](int offset) {
    return api_.NConnSearchUser(conn_, "", "", 0, 0, false, offset);
  };
  // Good, with an empty item between two users. The search page has its own
  // item order: userid, name, the numbers at 136 and 140, the text at 144,
  // face, the numbers at 128 and 132, the text at 160.
  Serve(UserPath(1), "2&1001,Ann%20Lee,36,40,t%2016,f%2Ejpg,28,32,About%20Ann&&1002,Bo");
  ASSERT_TRUE(search(1));
  Event e = Answer(NConnEvent_OnSearchUser);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, 2);
  ASSERT_EQ(e.count, 2);
  EXPECT_EQ(e.length, 2 * 248);
  const NConnUserBaseInfo ann = e.Record<NConnUserBaseInfo>(0);
  EXPECT_EQ(ann.userid, 1001);
  EXPECT_EQ(ann.f2, 1);
  EXPECT_EQ(ann.status, 0);
  EXPECT_STREQ(ann.name, "Ann Lee");
  EXPECT_STREQ(ann.face, "f%2Ejpg");  // taken as it stands
  EXPECT_EQ(ann.f5_8[0], 28);
  EXPECT_EQ(ann.f5_8[1], 32);
  EXPECT_EQ(ann.f5_8[2], 36);
  EXPECT_EQ(ann.f5_8[3], 40);
  EXPECT_STREQ(ann.f9, "t%2016");
  EXPECT_STREQ(ann.f10, "About Ann");
  EXPECT_EQ(ann.f11, 0);
  EXPECT_EQ(e.Record<NConnUserBaseInfo>(1).userid, 1002);
  EXPECT_STREQ(e.Record<NConnUserBaseInfo>(1).name, "Bo");
  EXPECT_EQ(e.Record<NConnUserBaseInfo>(1).f2, 1);
  // Empty: result 1, total 0, no records.
  EventLog::Get().Clear();
  Serve(UserPath(2), "");
  ASSERT_TRUE(search(2));
  e = Answer(NConnEvent_OnSearchUser);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, 0);
  EXPECT_EQ(e.count, 0);
  // A page whose transfer fails: result 2, no records.
  EventLog::Get().Clear();
  ServeCut(UserPath(3));
  ASSERT_TRUE(search(3));
  e = Answer(NConnEvent_OnSearchUser);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.count, 0);
  // More records than a page may hold: result 2, never a part of them.
  EventLog::Get().Clear();
  std::string many = "20001";
  for (int i = 0; i < 20001; ++i) many += "&" + std::to_string(i + 1);
  Serve(UserPath(4), many);
  ASSERT_TRUE(search(4));
  e = Answer(NConnEvent_OnSearchUser);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.count, 0);
  EXPECT_TRUE(e.data.empty());
}

TEST_F(WebOpsTest, CoursePage) {
  const std::string path = std::string("/sc?g=0&s=&t=&f=0") + kUser;
  Serve(path,
        "7&901,902,3,Dr%20X,5,Math,Title,Sum,cover.png,p5,11,12,13,14,15,16,17,grp1&tooshort");
  ASSERT_TRUE(api_.NConnSearchEduCourse(conn_, 0, "", "", 0));
  Event e = Answer(NConnEvent_OnSearchCourse);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, 7);
  ASSERT_EQ(e.count, 1);
  auto c = e.Record<NConnCourseInfo>();
  EXPECT_EQ(c.courseid, 901);
  EXPECT_EQ(c.p2, 902);
  EXPECT_EQ(c.p3, 3);
  EXPECT_STREQ(c.speaker_resume, "Dr X");
  EXPECT_EQ(c.p4, 5);
  EXPECT_STREQ(c.cover_img, "cover.png");
  EXPECT_STREQ(c.p5, "p5");
  EXPECT_EQ(c.p6_9[0], 11);
  EXPECT_EQ(c.zero1, 15);
  EXPECT_EQ(c.p10_12[1], 17);
  EXPECT_STREQ(c.res_groupid, "grp1");
}

// JSON replies of the school data: good, failed, not JSON, too many records.
TEST_F(WebOpsTest, SchoolJsonReplies) {
  const std::string mine = "/cc?v=me&u=1001&sessionkey=sk%2Dann%2Dsession";
  Serve(mine, R"({"result":true,"data":[{"schoolid":"31","grade":"2","class_no":"5","count":"9"},)"
              R"({"schoolid":32,"grade":3,"class_no":6,"count":10}]})");
  ASSERT_TRUE(api_.NConnGetMySchoolRecordCourseCount(conn_, true));
  Event e = Answer(NConnEvent_OnClassRecordCourseCount);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.msg, "my");
  ASSERT_EQ(e.count, 2);
  EXPECT_EQ(e.length, 32);
  auto a = e.Record<NConnClassRecordCourseCount>(0);
  EXPECT_EQ(a.schoolid, 31);
  EXPECT_EQ(a.grade, 2);
  EXPECT_EQ(a.class_no, 5);
  EXPECT_EQ(a.count, 9);
  EXPECT_EQ(e.Record<NConnClassRecordCourseCount>(1).count, 10);

  struct Case {
    const char* name;
    std::string body;
  };
  std::string many = R"({"result":true,"data":[)";
  for (int i = 0; i < 20001; ++i) many += (i ? ",{}" : "{}");
  many += "]}";
  const Case failures[] = {
      {"result false", R"({"result":false,"data":[{"count":"1"}]})"},
      {"not json", "<html>busy</html>"},
      {"cut short", R"({"result":true,"data":[{"count":"1"})"},
      {"too many", many},
  };
  // Each failure is result 2 with no records, and keeps nothing.
  int school = 100;
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    EventLog::Get().Clear();
    const std::string id = std::to_string(++school);
    Serve("/ss?id=" + id, c.body);
    ASSERT_TRUE(api_.NConnGetSchoolSubjects(conn_, id.c_str()));
    e = Answer(NConnEvent_OnSchoolSubjects);
    EXPECT_EQ(e.result, 2);
    EXPECT_EQ(e.count, 0);
    EXPECT_EQ(web_.Requests("/ss?id=" + id).size(), 1u);
  }
  // A failed download.
  EventLog::Get().Clear();
  ASSERT_TRUE(api_.NConnGetMySchoolRecordCourseCount(conn_, false));
  e = Answer(NConnEvent_OnClassRecordCourseCount);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.msg, "other");
}

TEST_F(WebOpsTest, SubjectsAreKeptAfterTheFirstAnswer) {
  // A false result leaves nothing kept: the next call downloads again.
  Serve("/ss?id=7", R"({"result":false})");
  ASSERT_TRUE(api_.NConnGetSchoolSubjects(conn_, "7"));
  Event e = Answer(NConnEvent_OnSchoolSubjects);
  EXPECT_EQ(e.result, 2);
  EventLog::Get().Clear();
  Serve("/ss?id=8",
        R"({"result":true,"data":[{"type":"1","id":"4","name":"Math","grade":"G1"},)"
        R"({"type":2,"id":5,"name":"Art","grade":"G2"}]})");
  ASSERT_TRUE(api_.NConnGetSchoolSubjects(conn_, "8"));
  e = Answer(NConnEvent_OnSchoolSubjects);
  EXPECT_EQ(e.result, 1);
  ASSERT_EQ(e.count, 2);
  EXPECT_EQ(e.length, 2 * 168);
  auto s = e.Record<NConnSchoolSubjectInfo>(0);
  EXPECT_EQ(s.type, 1);
  EXPECT_EQ(s.id, 4);
  EXPECT_STREQ(s.name, "Math");
  EXPECT_STREQ(s.grade, "G1");
  EXPECT_STREQ(e.Record<NConnSchoolSubjectInfo>(1).name, "Art");
  // Answered at once from what is kept, on the calling thread, for any school.
  EventLog::Get().Clear();
  ASSERT_TRUE(api_.NConnGetSchoolSubjects(conn_, "99"));
  e = Answer(NConnEvent_OnSchoolSubjects);
  EXPECT_EQ(e.count, 2);
  EXPECT_EQ(e.thread, std::this_thread::get_id());
  EXPECT_TRUE(web_.Requests("/ss?id=99").empty());
}

TEST_F(WebOpsTest, SchoolNamesAreHandedOnAsReceived) {
  const std::string body = "31,First School&32,%E4%B8%AD";
  Serve("/sn?ids=31", body);
  ASSERT_TRUE(api_.NConnGetSchoolName(conn_, "31"));
  Event e = Answer(NConnEvent_OnSchoolNames);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.msg, body);
  EventLog::Get().Clear();
  ServeCut("/sn?ids=404");
  ASSERT_TRUE(api_.NConnGetSchoolName(conn_, "404"));
  e = Answer(NConnEvent_OnSchoolNames);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.msg, "");
}

// The resource library: groups then courses from one page, and the
// resources of one group with its type and id echoed.
TEST_F(WebOpsTest, ResourceLibraryPages) {
  const std::string user = "?userid=1001&sessionkey=sk%2Dann%2Dsession";
  Serve("/rg" + user,
        "head[group] 7,A & 42,My%20Group&x,[/group][course]abcd&r9,t%2C1,Course%20One,-5[/course]");
  ASSERT_TRUE(api_.NConnUserResGetGroups(conn_));
  Event groups = Answer(NConnEvent_OnUserResGroups);
  Event courses = Answer(NConnEvent_OnUserResCourses);
  EXPECT_EQ(groups.result, 1);
  ASSERT_EQ(groups.count, 2);  // "x," is shorter than 3 characters
  EXPECT_EQ(groups.length, 2 * 456);
  auto g = groups.Record<NConnUserResItemInfo>(0);
  EXPECT_EQ(g.kind, 2);
  EXPECT_EQ(g.number64, 7);
  EXPECT_STREQ(g.id, "7");
  EXPECT_STREQ(g.name, "A");
  EXPECT_STREQ(groups.Record<NConnUserResItemInfo>(1).name, "My Group");
  EXPECT_EQ(courses.result, 1);
  ASSERT_EQ(courses.count, 1);  // "abcd" is shorter than 5 characters
  auto c = courses.Record<NConnUserResItemInfo>(0);
  EXPECT_EQ(c.kind, 3);
  EXPECT_STREQ(c.id, "r9");
  EXPECT_STREQ(c.text, "t,1");
  EXPECT_STREQ(c.name, "Course One");
  EXPECT_EQ(c.number64, -5);

  Serve("/rl" + user + "&grouptype=2&groupid=g%201", " r1,One,txt,12 &ab&r2,Two");
  ASSERT_TRUE(api_.NConnUserResGetResourceList(conn_, 2, "g 1"));
  Event list = Answer(NConnEvent_OnUserResList);
  EXPECT_EQ(list.result, 1);
  EXPECT_EQ(list.target, 2);
  EXPECT_EQ(list.msg, "g 1");
  ASSERT_EQ(list.count, 2);
  auto r = list.Record<NConnUserResItemInfo>(0);
  EXPECT_EQ(r.kind, 1);
  EXPECT_STREQ(r.id, "r1");
  EXPECT_STREQ(r.name, "One");
  EXPECT_STREQ(r.text, "txt");
  EXPECT_EQ(r.number, 12);
  // Failures echo the group too; a page without blocks has no groups.
  ServeCut("/rl" + user + "&grouptype=3&groupid=none");
  ASSERT_TRUE(api_.NConnUserResGetResourceList(conn_, 3, "none"));
  Event failed = Answer(NConnEvent_OnUserResList, 2);
  EXPECT_EQ(failed.result, 2);
  EXPECT_EQ(failed.target, 3);
  EXPECT_EQ(failed.msg, "none");
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Client data: the versions asked per area, then a file downloaded by kind
// into the host's path; events with host context 0. The download's size 1
// is a placeholder, no length: an empty file sent without one is whole.
TEST_F(WebOpsTest, ClientDataVersionsAndFiles) {
  const std::string versions = "[schools]\r\nver=3\r\nurl=" + web_.Url("/schools.dat") +
                               "\r\n[subjects]\r\nver=4\r\n[citys]\r\nver=5\r\nurl=" +
                               web_.Url("/citys.dat") + "\r\n";
  Serve("/dc?area=Bei%20Jing", versions);
  ASSERT_TRUE(api_.NConnGetClientDataFileVersion(nullptr, "Bei Jing"));
  Event e = Answer(NConnEvent_OnClientDataVersion);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.context, 0);
  EXPECT_EQ(e.msg, R"x(schools="3",subjects="4",citys="5",tiku_catalog="(null)")x");

  const std::string data(70000, 's');
  Serve("/schools.dat", data);
  const std::string save = log_folder_ + "schools.dat";
  const int32_t task = api_.NConnDownloadClientDataFile(nullptr, "schools", save.c_str());
  ASSERT_GT(task, 0);
  e = Answer(NConnEvent_OnClientDataFile);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, task);
  EXPECT_EQ(e.msg, "schools");
  ASSERT_EQ(e.length, 960);
  auto file = e.Record<NConnWebFileInfo>();
  EXPECT_EQ(std::string(file.url), web_.Url("/schools.dat"));
  EXPECT_EQ(std::string(file.save_path), save);
  EXPECT_STREQ(file.file_type, "schools");
  EXPECT_EQ(ReadAll(save), data);
  // A kind without a URL starts nothing.
  EXPECT_EQ(api_.NConnDownloadClientDataFile(nullptr, "subjects", save.c_str()), 0);
  EventLog::Get().Clear();
  ServeWithoutLength("/citys.dat", "", true);
  const std::string citys = log_folder_ + "citys.dat";
  ASSERT_GT(api_.NConnDownloadClientDataFile(nullptr, "citys", citys.c_str()), 0);
  e = Answer(NConnEvent_OnClientDataFile);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(::access(citys.c_str(), F_OK), 0);
  EXPECT_EQ(ReadAll(citys), "");

  // A failed request, and a reply that is no version text.
  EventLog::Get().Clear();
  ServeCut("/dc?area=nowhere");
  ASSERT_TRUE(api_.NConnGetClientDataFileVersion(nullptr, "nowhere"));
  e = Answer(NConnEvent_OnClientDataVersion);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.msg, "neterror");
  EventLog::Get().Clear();
  Serve("/dc?area=busy", "<html>busy</html>");
  ASSERT_TRUE(api_.NConnGetClientDataFileVersion(nullptr, "busy"));
  e = Answer(NConnEvent_OnClientDataVersion);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.msg, "<html>busy</html>");
}

// The download's size 1 is a placeholder, no length: an empty file sent
// without one is whole.
TEST_F(WebOpsTest, ApplicationResourceVersionsAndDownload) {
  std::string reply = "[area]\nname = north # the area\n[global]\n";
  for (int i = 1; i <= 12; ++i) reply += "g" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  reply += "[local]\nb=\n";
  Serve("/av?userid=1001", reply);
  ASSERT_TRUE(api_.NConnGetApplicationResourceVersions(conn_));
  Event e = Answer(NConnEvent_OnAppResVersions);
  EXPECT_EQ(e.result, 1);
  ASSERT_EQ(e.length, 1648);
  auto v = e.Record<NConnAppResVersions>();
  EXPECT_STREQ(v.area, "north");
  EXPECT_EQ(v.global_count, 10);
  EXPECT_STREQ(v.global[9].name, "g10");
  EXPECT_STREQ(v.global[9].version, "10");
  EXPECT_EQ(v.local_count, 1);
  EXPECT_STREQ(v.local[0].name, "b");
  EXPECT_STREQ(v.local[0].version, "");

  const std::string data(5000, 'r');
  Serve("/ad?name=skin%201&area=north&scope=s&is_global=1", data);
  const std::string save = log_folder_ + "skin.zip";
  const int32_t task = api_.NConnDownloadApplicationResource(conn_, "skin 1", 1, "north", "s",
                                                             "keep", save.c_str(), "mine");
  ASSERT_GT(task, 0);
  e = Answer(NConnEvent_OnAppResDownloaded);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, task);
  EXPECT_EQ(e.msg, "mine");
  auto d = e.Record<NConnAppResDownloadInfo>();
  EXPECT_STREQ(d.name, "skin 1");
  EXPECT_STREQ(d.fourth, "keep");
  EXPECT_EQ(std::string(d.save_path), save);
  EXPECT_EQ(ReadAll(save), data);
  EventLog::Get().Clear();
  ServeWithoutLength("/ad?name=empty&area=&scope=&is_global=0", "", false);
  const std::string empty = log_folder_ + "empty.zip";
  ASSERT_GT(api_.NConnDownloadApplicationResource(conn_, "empty", 0, "", "", "", empty.c_str(), "e"), 0);
  e = Answer(NConnEvent_OnAppResDownloaded);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(::access(empty.c_str(), F_OK), 0);
  EXPECT_EQ(ReadAll(empty), "");
  // Not there: result 2 with the record all the same; nothing at the path.
  EventLog::Get().Clear();
  const std::string missing = log_folder_ + "missing.zip";
  ASSERT_GT(
      api_.NConnDownloadApplicationResource(conn_, "none", 0, "", "", "", missing.c_str(), "u"), 0);
  e = Answer(NConnEvent_OnAppResDownloaded);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.msg, "u");
  EXPECT_EQ(e.length, 480);
  EXPECT_EQ(ReadAll(missing), "");
}

// Web files: pages ending ".php" of the system's own hosts get the session,
// other URLs (pictures, or pages of any other host) go unchanged; the file
// lands at the host's path, or in the user-data folder's "temp".
TEST_F(WebOpsTest, WebFileDownloads) {
  struct Case {
    const char* name;
    std::string url;
    std::string served;
    bool temp;
  };
  const Case cases[] = {
      {"php page", web_.Url("/get.php"),
       "/get.php?userid=1001&sessionkey=sk%2Dann%2Dsession", false},
      {"PHP with a query", web_.Url("/A.PHP?x=1"),
       "/A.PHP?x=1&userid=1001&sessionkey=sk%2Dann%2Dsession", false},
      {"picture, no path given", web_.Url("/pic.png"), "/pic.png", true},
      // The same server by a name the configuration does not hold, also
      // where an own host stands later in the text (no scheme, or a scheme
      // with one slash: the transfer still goes to that other host).
      {"php page of another host", "http://localhost:" + std::to_string(web_.port()) + "/other.php",
       "/other.php", false},
      {"another host without a scheme, own host in the query",
       "localhost:" + std::to_string(web_.port()) + "/a.php?r=http://127.0.0.1/",
       "/a.php?r=http://127.0.0.1/", false},
      {"another host after one slash, own host in the query",
       "http:/localhost:" + std::to_string(web_.port()) + "/b.php?r=http://127.0.0.1/",
       "/b.php?r=http://127.0.0.1/", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventLog::Get().Clear();
    const std::string data(3000 + n, char('a' + n));
    Serve(c.served, data);
    const std::string save = c.temp ? "" : log_folder_ + "web" + std::to_string(++n);
    const int32_t task = api_.NDownloadWebFile(conn_, c.url.c_str(), save.c_str(), "ud", 0);
    ASSERT_GT(task, 0);
    Event e = Answer(NConnEvent_OnWebFileDownloaded);
    EXPECT_EQ(e.result, 1);
    EXPECT_EQ(e.target, task);
    ASSERT_EQ(e.length, 960);
    auto file = e.Record<NConnWebFileInfo>();
    EXPECT_EQ(std::string(file.url), c.url);
    EXPECT_STREQ(file.file_type, "ud");
    const std::string path = file.save_path;
    if (c.temp) {
      EXPECT_NE(path.find("/temp/"), std::string::npos) << path;
      EXPECT_EQ(path.substr(path.size() - 13), ".downloadfile");
    } else {
      EXPECT_EQ(path, save);
    }
    EXPECT_EQ(ReadAll(path), data);
  }
  // Not there: result 2, no record, no file.
  EventLog::Get().Clear();
  const std::string missing = log_folder_ + "missing.bin";
  const int32_t task =
      api_.NDownloadWebFile(nullptr, web_.Url("/none.bin").c_str(), missing.c_str(), "", 0);
  ASSERT_GT(task, 0);
  Event e = Answer(NConnEvent_OnWebFileDownloaded);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.target, task);
  EXPECT_EQ(e.count, 0);
  EXPECT_EQ(ReadAll(missing), "");
  EXPECT_EQ(api_.NDownloadWebFile(conn_, "", "x", "", 0), 0);
}

// The size a resource id tells is no length: a thumbnail's id tells its
// image's, and the thumbnail sent without a length is whole.
TEST_F(WebOpsTest, ResourceDownloadOnTheCallersThread) {
  const std::string data(4096, 'z');
  Serve("/res?id=abc%2F1", data);
  const std::string save = log_folder_ + "res.bin";
  EXPECT_TRUE(api_.NDownloadResourceFileInCurrentThread(conn_, "abc/1", save.c_str()));
  EXPECT_EQ(ReadAll(save), data);
  ServeWithoutLength("/res?id=T%2D1%2D2%2D80000%2Dthumb", "thumbnail", false);
  const std::string thumb = log_folder_ + "thumb.bin";
  EXPECT_TRUE(api_.NDownloadResourceFileInCurrentThread(conn_, "T-1-2-80000-thumb", thumb.c_str()));
  EXPECT_EQ(ReadAll(thumb), "thumbnail");
  const std::string missing = log_folder_ + "none.bin";
  EXPECT_FALSE(api_.NDownloadResourceFileInCurrentThread(conn_, "none", missing.c_str()));
  EXPECT_EQ(ReadAll(missing), "");
}

// The course's video: group 1, command 57, the course type's low byte as the
// additional byte and the whole number in the text.
TEST_F(WebOpsTest, CourseVideoResourceId) {
  server_.On(1, 57, [](const Request& r, Responder& out) {
    out.ReplyStrings(1, r.packet.target, {});
  });
  ASSERT_TRUE(api_.NConnSetCourseVideoResourceId(conn_, 258, 77, "V42"));
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 57; }));
  auto seen = server_.Requests();
  const Request* sent = nullptr;
  for (const Request& r : seen) {
    if (r.packet.cmd == 57) sent = &r;
  }
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->packet.group, 1);
  EXPECT_EQ(sent->packet.target, 77);
  EXPECT_EQ(sent->packet.additional, 2);
  ASSERT_EQ(sent->strings.size(), 1u);
  EXPECT_EQ(sent->strings[0], "258,77,V42");
  EXPECT_FALSE(api_.NConnSetCourseVideoResourceId(nullptr, 1, 1, "x"));
}

// A library resource: 4103 on the caller's thread before the call returns,
// then progress, then 4105 with the record.
TEST_F(WebOpsTest, LibraryResourceDownload) {
  const std::string data(20000, 'q');
  Serve("/res?id=R%2D7", data);
  const std::string save = log_folder_ + "lib.bin";
  int32_t task = -1;
  ASSERT_TRUE(api_.NConnUserResDownload(conn_, "R-7", "mine", save.c_str(), &task));
  ASSERT_GT(task, 0);
  Event started = EventLog::Get().WaitForId(NConnEvent_OnUserResDownloadStarted);
  EXPECT_EQ(started.thread, std::this_thread::get_id());
  Event done = Answer(NConnEvent_OnUserResDownloaded);
  EXPECT_EQ(done.result, 1);
  auto r = done.Record<NConnUserResDownloadInfo>();
  EXPECT_STREQ(r.resid, "R-7");
  EXPECT_STREQ(r.userdata, "mine");
  EXPECT_EQ(r.taskid, task);
  EXPECT_EQ(std::string(r.savepath), save);
  EXPECT_EQ(ReadAll(save), data);
  // The start event comes before any other event of the download.
  std::vector<int32_t> order;
  for (const Event& e : EventLog::Get().Events()) {
    if (e.id >= NConnEvent_OnUserResDownloadStarted && e.id <= NConnEvent_OnUserResDownloaded) {
      order.push_back(e.id);
    }
  }
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), NConnEvent_OnUserResDownloadStarted);
  EXPECT_EQ(order.back(), NConnEvent_OnUserResDownloaded);
  // Not there: 4105 with result 2; no session: nothing starts.
  EventLog::Get().Clear();
  ASSERT_TRUE(api_.NConnUserResDownload(conn_, "none", "", (log_folder_ + "n.bin").c_str(), &task));
  EXPECT_EQ(Answer(NConnEvent_OnUserResDownloaded).result, 2);
  EXPECT_FALSE(api_.NConnUserResDownload(nullptr, "R-7", "", save.c_str(), &task));
  EXPECT_EQ(task, 0);
  // The size the id tells is no length: a thumbnail in chunks is whole.
  EventLog::Get().Clear();
  ServeWithoutLength("/res?id=R%2D1%2D2%2D80000%2Dthumb", "thumbnail", true);
  const std::string thumb = log_folder_ + "thumb.bin";
  ASSERT_TRUE(api_.NConnUserResDownload(conn_, "R-1-2-80000-thumb", "", thumb.c_str(), &task));
  EXPECT_EQ(Answer(NConnEvent_OnUserResDownloaded).result, 1);
  EXPECT_EQ(ReadAll(thumb), "thumbnail");
}

// Resource downloads by id: the finish event by the id's prefix, the target
// as the export names it, the id percent-encoded in the URL, and a download
// cancelled while the server stalls ends with result 2 and no file. The
// size an id tells is no length: a thumbnail's id tells its image's, and the
// thumbnail sent without a length is whole.
TEST_F(WebOpsTest, ResourceDownloadsByKind) {
  auto face = TALVO_FN(NConnDownUserFace);
  auto image = TALVO_FN(NConnDownChannelImg);
  auto any = TALVO_FN(NDownloadResourceFile);
  auto cancel = TALVO_FN(NCancelDownloadResourceFile);
  ASSERT_NE(face, nullptr);
  Serve("/res?id=U1002%5F99%2Ejpg", "face-bytes");
  Serve("/res?id=I%2D5", "image-bytes");
  Serve("/res?id=P%2F%2E%2E%2Fx%3Fa%3D1%26b", "other-bytes");
  ServeWithoutLength("/res?id=I%2D1%2D2%2D80000%2Dthumb", "image-thumbnail", true);
  ServeWithoutLength("/res?id=P%2D1%2D2%2D80000%2Dthumb", "other-thumbnail", false);
  struct Case {
    std::function<int32_t(const char*)> call;
    const char* resid;
    int32_t event;
    int64_t target;
    const char* body;
  };
  const Case cases[] = {
      {[&](const char* s) { return face(conn_, 1002, "U1002_99.jpg", s, "u1"); }, "U1002_99.jpg",
       4001, 1002, "face-bytes"},
      {[&](const char* s) { return image(conn_, 9001, "I-5", s, "u2"); }, "I-5", 4002, 9001,
       "image-bytes"},
      {[&](const char* s) { return any(conn_, "P/../x?a=1&b", s, "u3"); }, "P/../x?a=1&b", 4005, 0,
       "other-bytes"},
      {[&](const char* s) { return image(conn_, 9001, "I-1-2-80000-thumb", s, "u4"); },
       "I-1-2-80000-thumb", 4002, 9001, "image-thumbnail"},
      {[&](const char* s) { return any(conn_, "P-1-2-80000-thumb", s, "u5"); }, "P-1-2-80000-thumb",
       4005, 0, "other-thumbnail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resid);
    EventLog::Get().Clear();
    const std::string save = log_folder_ + "kind.bin";
    const int32_t task = c.call(save.c_str());
    ASSERT_GT(task, 0);
    Event e = Answer(c.event);
    EXPECT_EQ(e.result, 1);
    EXPECT_EQ(e.target, c.target);
    auto r = e.Record<NConnResFileInfo>();
    EXPECT_STREQ(r.resid, c.resid);
    EXPECT_EQ(std::string(r.path), save);
    EXPECT_EQ(ReadAll(save), c.body);
  }
  // Refused before anything starts.
  EXPECT_EQ(any(conn_, "", (log_folder_ + "x").c_str(), ""), 0);
  EXPECT_EQ(any(conn_, "P-1", "", ""), 0);
  EXPECT_EQ(face(reinterpret_cast<NConnHandle>(0x5), 1, "U1_2.jpg", "/tmp/x", ""), 0);

  // Cancelled mid-transfer.
  zv_test::HttpRoute stalled;
  stalled.path = "/res?id=P%2Dbig";
  stalled.body = std::string(100000, 'b');
  stalled.stall_after = 1000;
  web_.AddRoute(stalled);
  EventLog::Get().Clear();
  const std::string big = log_folder_ + "big.bin";
  const int32_t task = any(conn_, "P-big", big.c_str(), "");
  ASSERT_GT(task, 0);
  ASSERT_EQ(EventLog::Get()
                .WaitFor([](const Event& e) {
                  return e.id == NConnEvent_OnTransferProgress &&
                         e.Record<NConnTransferProgress>().done > 0;
                })
                .id,
            NConnEvent_OnTransferProgress);
  EXPECT_TRUE(cancel(conn_, task));
  Event e = Answer(4005);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.target, task);
  EXPECT_EQ(ReadAll(big), "");
  EXPECT_FALSE(cancel(conn_, task));
}

// A school's informs: the URL, a page read field by field, then the page
// conventions (header only, no page, an empty item, more than 100 items).
TEST_F(WebOpsTest, SchoolInformPages) {
  auto informs = TALVO_FN(NConnGetSchoolInforms);
  ASSERT_NE(informs, nullptr);
  auto path = [](const char* school, int offset, bool coaching) {
    return std::string("/si?s=") + school + "&f=" + std::to_string(offset) +
           "&c=" + (coaching ? "true" : "false") + kUser;
  };
  const std::string inform =
      "3,1,77,2026-01-02 08:00,s%201,5,41%2C42,1002,Bo%20Li,bo.png,4,Hello%20all,note,"
      "SA-1-2-3-4-abc.pdf,12,SO-1-2-3-4-xyz.amr";
  Serve(path("s%201", 20, true), "57,1&" + inform + "&9");
  ASSERT_TRUE(informs(conn_, "s 1", true, 20));
  Event e = Answer(NConnEvent_OnWebSchoolInforms);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, 57);
  EXPECT_EQ(e.msg, "hasmore");
  ASSERT_EQ(e.count, 2);
  EXPECT_EQ(e.length, 2 * 2352);
  auto r = e.Record<NConnSchoolInformInfo>(0);
  EXPECT_EQ(r.informtype, 3);
  EXPECT_EQ(r.channeltype, 1);
  EXPECT_EQ(r.number, 77);
  EXPECT_STREQ(r.effect_time, "2026-01-02 08:00");
  EXPECT_STREQ(r.schoolid, "s 1");
  EXPECT_EQ(r.grade, 5);
  EXPECT_STREQ(r.classids, "41,42");
  EXPECT_EQ(r.sender_userid, 1002);
  EXPECT_STREQ(r.sender_name, "Bo Li");
  EXPECT_STREQ(r.sender_face, "bo.png");
  EXPECT_EQ(r.sender_defaultface, 4);
  EXPECT_STREQ(r.content, "Hello all");
  EXPECT_STREQ(r.text, "note");
  EXPECT_STREQ(r.attachment_resid, "SA-1-2-3-4-abc.pdf");
  EXPECT_STREQ(r.audio_duration, "12");
  EXPECT_STREQ(r.audio_resid, "SO-1-2-3-4-xyz.amr");
  // A short item: the missing fields read as 0 and "".
  r = e.Record<NConnSchoolInformInfo>(1);
  EXPECT_EQ(r.informtype, 9);
  EXPECT_STREQ(r.content, "");

  struct Case {
    const char* name;
    std::string body;  // "-" : a transfer that fails
    int32_t result;
    int64_t target;
    const char* msg;
    int32_t count;
  };
  std::string many = "300,1";
  for (int i = 0; i < 101; ++i) many += "&" + std::to_string(i + 1);
  const Case cases[] = {
      {"header only", "0,0", 1, 0, "finish", 0},
      {"empty", "", 1, 0, "finish", 0},
      {"no page", "-", 2, 0, "", 0},
      {"an empty item ends the page", "5,0&1&&2", 1, 5, "finish", 1},
      {"101 items", many, 1, 300, "hasmore", 100},
      {"a more-pages flag beyond int", "2,4294967296", 1, 2, "hasmore", 0},
  };
  int offset = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventLog::Get().Clear();
    ++offset;
    if (c.body != "-") Serve(path("9", offset, false), c.body);
    else ServeCut(path("9", offset, false));
    ASSERT_TRUE(informs(conn_, "9", false, offset));
    e = Answer(NConnEvent_OnWebSchoolInforms);
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.target, c.target);
    EXPECT_EQ(e.msg, c.msg);
    EXPECT_EQ(e.count, c.count);
    if (c.count == 100) {
      EXPECT_EQ(e.Record<NConnSchoolInformInfo>(99).informtype, 100);
    }
  }
  EXPECT_FALSE(informs(reinterpret_cast<NConnHandle>(0x5), "9", false, 0));
}

std::string Speak(int id, int msgtype, const std::string& content) {
  return std::to_string(id) + ",9001," + std::to_string(msgtype) +
         ",2020-01-02 03:04:05,1002,face.png,Bo%20Li," + content + ",1";
}

TEST_F(WebOpsTest, HistoryPages) {
  const std::string base = std::string("/hs?id=9001&from=");
  auto path = [&](int from, int size) {
    return base + std::to_string(from) + kUser + "&pagesize=" + std::to_string(size);
  };
  // Three items come newest first; an audio and an attachment speak decoded.
  Serve(path(1, 10), Speak(-1, 12, "7%3Bres1") + "&" + Speak(2, 11, "r1%3Ba.png") + "&" +
                         Speak(3, 1, "hello%20there"));
  ASSERT_TRUE(api_.NConnGetChannelSpeaks(conn_, 9001, 1, 10));
  Event e = Answer(NConnEvent_OnWebChannelSpeaks);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, 9001);
  ASSERT_EQ(e.count, 3);
  EXPECT_EQ(e.length, 3 * 3504);
  auto newest = e.Record<NConnSpeakInfo>(0);
  EXPECT_EQ(newest.itemid, 3);
  EXPECT_STREQ(newest.content, "hello there");
  EXPECT_STREQ(newest.username, "Bo Li");
  EXPECT_EQ(newest.fromuserid, 1002);
  EXPECT_EQ(newest.sendto, 9001);
  EXPECT_EQ(newest.number, 1);
  struct tm tm_local = {};
  tm_local.tm_year = 120;
  tm_local.tm_mon = 0;
  tm_local.tm_mday = 2;
  tm_local.tm_hour = 3;
  tm_local.tm_min = 4;
  tm_local.tm_sec = 5;
  tm_local.tm_isdst = -1;
  EXPECT_EQ(newest.sendtime, uint32_t(mktime(&tm_local)));
  auto attached = e.Record<NConnSpeakInfo>(1);
  EXPECT_STREQ(attached.content, "");
  auto audio = e.Record<NConnSpeakInfo>(2);
  EXPECT_EQ(audio.itemid, -1);
  EXPECT_EQ(audio.reserved, 7);

  // Reading stops at the first empty item, and after 100 records.
  EventLog::Get().Clear();
  Serve(path(2, 10), Speak(1, 1, "a") + "&&" + Speak(2, 1, "b"));
  ASSERT_TRUE(api_.NConnGetChannelSpeaks(conn_, 9001, 2, 10));
  EXPECT_EQ(Answer(NConnEvent_OnWebChannelSpeaks).count, 1);
  EventLog::Get().Clear();
  std::string page;
  for (int i = 1; i <= 101; ++i) page += (i > 1 ? "&" : "") + Speak(i, 1, "x");
  Serve(path(3, 100), page);
  ASSERT_TRUE(api_.NConnGetChannelSpeaks(conn_, 9001, 3, 100));
  e = Answer(NConnEvent_OnWebChannelSpeaks);
  ASSERT_EQ(e.count, 100);
  EXPECT_EQ(e.Record<NConnSpeakInfo>(0).itemid, 100);

  // A failed download answers with the target and no records.
  EventLog::Get().Clear();
  ServeCut("/hs?id=2002&from=9" + std::string(kUser) + "&pagesize=10");
  ASSERT_TRUE(api_.NConnGetChatSpeaks(conn_, 2002, 9, 10));
  e = Answer(NConnEvent_OnWebChatSpeaks);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.target, 2002);
  EXPECT_EQ(e.count, 0);
}

}  // namespace
}  // namespace talvo_test
