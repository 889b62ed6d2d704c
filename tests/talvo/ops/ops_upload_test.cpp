// Operations that upload files first, through libtalvo.so: the files go to
// the test resource server, the command follows from the finish handler
// with the resource ids the server gave; a failed upload posts the
// operation's event with result 99 and sends no command.
#include <gtest/gtest.h>
#include <json/json.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>

#include "common/secret_mask.h"
#include "support/child_process.h"
#include "talvo/json_text.h"
#include "talvo/res_server.h"
#include "talvo/session_fixture.h"

namespace talvo_test {
namespace {

class UploadOpsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    server_.AddUser(User("alice", kAlice));
    folder_ = TestFolder("upload-ops-");
  }
  void StartWithFiles() {
    file_server_ = files_.Address();
    Start();
    conn_ = LogIn(User("alice", kAlice));
  }
  // A record course whose cover (s7) is a local picture and whose video id is s8.
  static NConnRecordCourseInfo CourseWithCover(int64_t id, const std::string& cover,
                                               const char* video) {
    NConnRecordCourseInfo course{};
    course.s1 = id;
    std::snprintf(course.s7, sizeof course.s7, "%s", cover.c_str());
    std::snprintf(course.s8, sizeof course.s8, "%s", video);
    return course;
  }
  std::string MakeFile(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ + name, std::ios::binary) << bytes;
    return folder_ + name;
  }
  Request LastOf(uint8_t cmd) {
    Request got;
    for (const Request& r : server_.Requests())
      if (r.packet.cmd == cmd) got = r;
    return got;
  }
  // The resource ids the file server gave, in upload order.
  std::vector<std::string> ServerIds() {
    std::lock_guard<std::mutex> hold(files_.lock);
    std::vector<std::string> ids;
    for (const auto& begin : files_.begins) ids.push_back("SRV-" + begin.at(4));
    return ids;
  }
  // A later command that the gate sees proves an earlier one never left.
  void Fence() {
    TALVO_FN(NConnGetSysBroadcast)(conn_);
    ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 22; }));
  }

  ResServer files_;
  std::string folder_;
  NConnHandle conn_ = nullptr;
};

TEST_F(UploadOpsTest, RealNameSendsTheIdsOfTheImagesThatExist) {
  StartWithFiles();
  const std::string certificate = MakeFile("cert.png", std::string(3000, 'c'));
  auto set = TALVO_FN(NConnSetMyRealName);
  ASSERT_GT(set(conn_, "Real Name", "ID-1", "T-2", (folder_ + "missing.jpg").c_str(),
                certificate.c_str()),
            0);
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 80; }));
  Request got = LastOf(80);
  EXPECT_EQ(got.packet.target, 2);
  const std::vector<std::string> ids = ServerIds();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(got.strings, (std::vector<std::string>{"Real Name", "ID-1", "T-2", "", ids[0]}));
  {
    std::lock_guard<std::mutex> hold(files_.lock);
    ASSERT_EQ(files_.stored.size(), 1u);
    EXPECT_EQ(files_.stored.begin()->second, std::string(3000, 'c'));
  }
  // Both images: the card's id first.
  const std::string card = MakeFile("card.jpg", "card-bytes");
  const auto second = std::chrono::steady_clock::now();
  ASSERT_GT(set(conn_, "R", "I", "T", card.c_str(), certificate.c_str()), 0);
  ASSERT_TRUE(server_.WaitForRequest(
      [&](const Request& r) { return r.packet.cmd == 80 && r.when >= second; }));
  got = LastOf(80);
  const std::vector<std::string> all = ServerIds();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(got.strings, (std::vector<std::string>{"R", "I", "T", all[1], all[2]}));
}

TEST_F(UploadOpsTest, CustomFaceSendsTheUploadedIdAndItsPath) {
  StartWithFiles();
  const std::string face = MakeFile("face.png", "png-bytes");
  ASSERT_GT(TALVO_FN(NConnSetMyCustomFace)(conn_, face.c_str()), 0);
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 81; }));
  Request got = LastOf(81);
  EXPECT_EQ(got.packet.target, 1);
  EXPECT_EQ(got.strings, (std::vector<std::string>{ServerIds().at(0)}));
  // A missing picture starts nothing.
  EXPECT_EQ(TALVO_FN(NConnSetMyCustomFace)(conn_, (folder_ + "none.png").c_str()), 0);
}

TEST_F(UploadOpsTest, FailedUploadPostsResult99AndSendsNothing) {
  files_.mode = ResServer::Mode::kRefuse;
  StartWithFiles();
  const std::string card = MakeFile("card.jpg", "card-bytes");
  const int32_t task = TALVO_FN(NConnSetMyRealName)(conn_, "R", "I", "T", card.c_str(), nullptr);
  ASSERT_GT(task, 0);
  Event e = EventLog::Get().WaitForId(1301);
  EXPECT_EQ(e.result, 99);
  EXPECT_EQ(e.target, task);
  const int32_t face_task = TALVO_FN(NConnSetMyCustomFace)(conn_, card.c_str());
  ASSERT_GT(face_task, 0);
  e = EventLog::Get().WaitForId(1305);
  EXPECT_EQ(e.result, 99);
  EXPECT_EQ(e.target, face_task);
  Fence();
  EXPECT_EQ(server_.CountRequests(
                [](const Request& r) { return r.packet.cmd == 80 || r.packet.cmd == 81; }),
            0u);
}

// The answer 99 of a failed upload reaches the host also when the user's
// session ended while the files went up (with the session's host context
// and user). The file server holds its answer until the session is gone.
TEST_F(UploadOpsTest, FailedUploadAnswersAlsoAfterTheSessionEnded) {
  files_.mode = ResServer::Mode::kRefuse;
  StartWithFiles();
  const std::string card = MakeFile("card.jpg", "card-bytes");
  const int64_t members[] = {5};
  std::unique_lock<std::mutex> hold_server(files_.lock);
  const int32_t name_task = TALVO_FN(NConnSetMyRealName)(conn_, "R", "I", "T", card.c_str(), nullptr);
  const int32_t face_task = TALVO_FN(NConnSetMyCustomFace)(conn_, card.c_str());
  TALVO_FN(NConnSendSchoolInform)(conn_, 1, 0, "sch", 3, 4, "c", card.c_str(), nullptr, 0, members,
                                  1, false, nullptr);
  ASSERT_GT(name_task, 0);
  ASSERT_GT(face_task, 0);
  Talvo().Destory(conn_);
  hold_server.unlock();
  for (auto [event, task] :
       {std::pair<int32_t, int32_t>{1301, name_task}, {1305, face_task}, {2003, 0}}) {
    SCOPED_TRACE(event);
    Event e = EventLog::Get().WaitForId(event);
    EXPECT_EQ(e.result, 99);
    EXPECT_EQ(e.userid, kAlice);
    EXPECT_EQ(e.context, kContext);
    if (task != 0) EXPECT_EQ(e.target, task);
    else EXPECT_GT(e.target, 0);
  }
}

// Every operation that uploads before it sends tells the host how its files
// go up, with event 4000 (target the upload task) as a plain resource upload
// does.
TEST_F(UploadOpsTest, EveryUploadFirstOperationReportsProgress) {
  StartWithFiles();
  const int64_t members[] = {5};
  struct Case {
    const char* file;
    std::function<void(const std::string& path)> start;
  };
  const Case cases[] = {
      {"chat.jpg",
       [&](const std::string& p) {
         TALVO_FN(NConnSendChatSpeak)(conn_, 2002, ("[attachment:" + p + "/]").c_str(), "u");
       }},
      {"channel.jpg",
       [&](const std::string& p) {
         TALVO_FN(NConnSpeakInChannel)(conn_, 500, ("[attachment:" + p + "/]").c_str(), "u");
       }},
      {"chat.amr", [&](const std::string& p) { TALVO_FN(NConnSendChatAudio)(conn_, 2002, p.c_str(), 3, "u"); }},
      {"channel.amr",
       [&](const std::string& p) { TALVO_FN(NConnSendChannelAudio)(conn_, 500, p.c_str(), 3, "u"); }},
      {"card.jpg",
       [&](const std::string& p) {
         TALVO_FN(NConnSetMyRealName)(conn_, "R", "I", "T", p.c_str(), nullptr);
       }},
      {"face.png", [&](const std::string& p) { TALVO_FN(NConnSetMyCustomFace)(conn_, p.c_str()); }},
      {"inform.pdf",
       [&](const std::string& p) {
         TALVO_FN(NConnSendSchoolInform)(conn_, 1, 0, "sch", 3, 4, "c", p.c_str(), nullptr, 0,
                                         members, 1, false, nullptr);
       }},
      {"question.jpg",
       [&](const std::string& p) {
         NConnQuestionInfo q{};
         std::snprintf(q.s5, sizeof q.s5, "%s", p.c_str());
         TALVO_FN(NConnEduCreateQuestion)(conn_, &q);
       }},
      {"course.png",
       [&](const std::string& p) {
         NConnCourseInfo course{};
         std::snprintf(course.cover_img, sizeof course.cover_img, "%s", p.c_str());
         TALVO_FN(NConnEduSetCourse)(conn_, &course);
       }},
      {"record.png",
       [&](const std::string& p) {
         NConnRecordCourseInfo course = CourseWithCover(66, p, "CV-v");
         TALVO_FN(NConnEduSetRecordCourse)(conn_, &course);
       }},
      {"logo.png",
       [&](const std::string& p) {
         NConnGoodCourseSimplifyInfo good{};
         std::snprintf(good.logo_img, sizeof good.logo_img, "%s", p.c_str());
         TALVO_FN(NConnEduSetGoodCourseSimplify)(conn_, &good, nullptr, 0, nullptr, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    c.start(MakeFile(c.file, std::string(300, 'x')));
    const std::string id = std::string("SRV-") + c.file;
    Event e = EventLog::Get().WaitFor([&](const Event& ev) {
      return ev.id == 4000 && ev.Record<NConnTransferProgress>().resid_or_url == id;
    });
    if (e.id != 4000) {
      ADD_FAILURE() << "no progress event";
      continue;
    }
    EXPECT_EQ(e.result, 1);
    const NConnTransferProgress progress = e.Record<NConnTransferProgress>();
    EXPECT_EQ(e.target, progress.taskid);
    EXPECT_GT(progress.taskid, 0);
    EXPECT_EQ(progress.upload, 1);
    EXPECT_EQ(progress.file_size, 300);
  }
}

// Informs: the members' ids, the send type and the inform's 16 fields; the
// attachment, its thumbnail and the audio file go up first, in that order,
// under the ids the inform then names.
TEST_F(UploadOpsTest, SchoolInformSendsItsFieldsAfterItsUploads) {
  StartWithFiles();
  auto send = TALVO_FN(NConnSendSchoolInform);
  const int64_t members[] = {5, 6};
  send(conn_, 2, 0, "sch", 3, 4, "hi, all & you", nullptr, nullptr, 0, members, 2, true,
       "2026-01-02");
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 118; }));
  Request got = LastOf(118);
  EXPECT_EQ(got.packet.target, 1);
  EXPECT_EQ(got.packet.additional, 2);
  ASSERT_EQ(got.strings.size(), 3u);
  EXPECT_EQ(got.strings[0], "5,6");
  EXPECT_EQ(got.strings[1], "2");
  EXPECT_EQ(got.strings[2],
            "2,0,0,2026-01-02,sch,3,4,1001,alice-name,face-alice,7,hi\x08 all \x07 you,,,,");
  EXPECT_EQ(EventLog::Get().WaitForId(2003).msg, "sch,3,4");

  // The sender's name and face are the user's own at send time: a new base
  // information since the login names the next inform's sender.
  PushSpec baseinfo;
  baseinfo.cmd = 173;
  baseinfo.strings = {"cmd=baseinfo\r\nvalue=1001,2,alice%20new,face-new"};
  server_.Push(kAlice, baseinfo);
  ASSERT_EQ(EventLog::Get().WaitForId(9001).id, 9001);
  const auto renamed = std::chrono::steady_clock::now();
  send(conn_, 2, 0, "sch", 3, 4, "x", nullptr, nullptr, 0, members, 1, false, nullptr);
  ASSERT_TRUE(server_.WaitForRequest(
      [&](const Request& r) { return r.packet.cmd == 118 && r.when >= renamed; }));
  got = LastOf(118);
  ASSERT_EQ(got.strings.size(), 3u);
  EXPECT_EQ(got.strings[2], "2,0,0,,sch,3,4,1001,alice new,face-new,7,x,,,,");

  // With files: attachment (with thumbnail), then audio; to classes.
  const std::string doc = MakeFile("notes.pdf", std::string(500, 'd'));
  const std::string thumb = MakeFile("notes_t.jpg", "thumb");
  const std::string audio = MakeFile("voice.amr", std::string(200, 'a'));
  auto to_classes = TALVO_FN(NConnSendSchoolInformToClasses);
  const auto second = std::chrono::steady_clock::now();
  to_classes(conn_, 1, "sch", 3, "41,,42", "text", (doc + "*" + thumb).c_str(), audio.c_str(), 12,
             nullptr);
  ASSERT_TRUE(server_.WaitForRequest(
      [&](const Request& r) { return r.packet.cmd == 118 && r.when >= second; }));
  std::vector<std::vector<std::string>> begins;
  {
    std::lock_guard<std::mutex> hold(files_.lock);
    begins = files_.begins;
  }
  ASSERT_EQ(begins.size(), 3u);
  EXPECT_EQ(begins[0][2], "SA");
  EXPECT_EQ(begins[0][4], "notes.pdf");
  EXPECT_EQ(begins[1][4], "notes_t.jpg");
  EXPECT_EQ(begins[2][2], "SO");
  EXPECT_EQ(begins[2][4], "voice.amr");
  const std::string& doc_id = begins[0][6];
  const std::string& audio_id = begins[2][6];
  EXPECT_EQ(doc_id.rfind("SA-1001-", 0), 0u) << doc_id;
  EXPECT_NE(begins[1][6].find("-thumbnail"), std::string::npos) << begins[1][6];
  got = LastOf(118);
  EXPECT_EQ(got.packet.additional, 3);
  ASSERT_EQ(got.strings.size(), 3u);
  EXPECT_EQ(got.strings[0], "41,42");
  EXPECT_EQ(got.strings[1], "3");
  EXPECT_EQ(got.strings[2], "1,1,0,,sch,3,41\x08" "42,1001,alice new,face-new,7,text," + doc_id +
                                ",," + audio_id + ",12");
}

TEST_F(UploadOpsTest, SchoolInformRefusals) {
  files_.mode = ResServer::Mode::kRefuse;
  StartWithFiles();
  auto send = TALVO_FN(NConnSendSchoolInform);
  auto to_classes = TALVO_FN(NConnSendSchoolInformToClasses);
  // Too big together with the member list: refused with a log line.
  std::vector<int64_t> members(100, 123456789);
  send(conn_, 1, 0, "sch", 3, 4, std::string(50, 'c').c_str(), nullptr, nullptr, 0,
       members.data(), int32_t(members.size()), false, nullptr);
  EXPECT_NE(DebugLog().find("NConnSendSchoolInform_ByTagInfo: Fail, content too big"),
            std::string::npos);
  // No class ids: nothing.
  to_classes(conn_, 1, "sch", 3, ",,", "text", nullptr, nullptr, 0, nullptr);
  // A failed upload answers 2003 with result 99.
  const std::string doc = MakeFile("a.pdf", "x");
  send(conn_, 1, 0, "sch", 3, 4, "c", doc.c_str(), nullptr, 0, members.data(), 1, false, nullptr);
  Event e = EventLog::Get().WaitForId(2003);
  EXPECT_EQ(e.result, 99);
  EXPECT_GT(e.target, 0);
  Fence();
  EXPECT_EQ(server_.CountRequests([](const Request& r) { return r.packet.cmd == 118; }), 0u);
}

// Speak: the attachments go up under the ids the content then names, the
// command follows with its peer header, and 4007 tells the host.
TEST_F(UploadOpsTest, SpeakSendsItsContentAfterItsAttachments) {
  StartWithFiles();
  const std::string one = MakeFile("one.jpg", std::string(700, '1'));
  const std::string two = MakeFile("two.png", std::string(300, '2'));
  const std::string content =
      "look [attachment:" + one + "/] and [attachment:" + two + "/] [attachment:" + folder_ +
      "gone.jpg/]!";
  TALVO_FN(NConnSpeakInChannel)(conn_, 500, content.c_str(), "ud-7");
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 33; }));
  Event done = EventLog::Get().WaitForId(4007);
  EXPECT_EQ(done.result, 1);
  EXPECT_GT(done.target, 0);
  EXPECT_EQ(done.msg, "ud-7");
  std::vector<std::vector<std::string>> begins;
  {
    std::lock_guard<std::mutex> hold(files_.lock);
    begins = files_.begins;
    EXPECT_EQ(files_.stored["one.jpg"], std::string(700, '1'));
    EXPECT_EQ(files_.stored["two.png"], std::string(300, '2'));
  }
  ASSERT_EQ(begins.size(), 2u);
  EXPECT_EQ(begins[0][6].rfind("I-1001-", 0), 0u) << begins[0][6];
  EXPECT_EQ(begins[1][6].rfind("I-1001-", 0), 0u) << begins[1][6];
  Request got = LastOf(33);
  EXPECT_EQ(got.packet.target, 500);
  EXPECT_EQ(got.packet.additional, 0);
  ASSERT_GE(got.packet.payload.size(), 88u);
  PeerHeader header;
  ASSERT_TRUE(DecodePeerHeader(got.packet.payload.substr(0, 88), &header));
  EXPECT_EQ(header.querytype, 3);
  EXPECT_EQ(header.target, 500);
  EXPECT_EQ(header.sender, kAlice);
  std::vector<std::string> strings;
  ASSERT_TRUE(ParseStringList(got.packet.payload.substr(88), &strings));
  EXPECT_EQ(strings, (std::vector<std::string>{
                         "look [img:" + begins[0][6] + "] and [img:" + begins[1][6] + "] !",
                         "ud-7"}));
  EXPECT_EQ(EventLog::Get().WaitForId(1003).result, 1);
}

// Audio: "<seconds>;<resource id>" to a friend (66, 12) or a channel (33, 22).
TEST_F(UploadOpsTest, AudioSpeakSendsItsDurationAndResourceId) {
  StartWithFiles();
  const std::string sound = MakeFile("voice.amr", std::string(900, 'v'));
  TALVO_FN(NConnSendChatAudio)(conn_, 2002, sound.c_str(), 12, "ud-a");
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 66; }));
  Request got = LastOf(66);
  EXPECT_EQ(got.packet.target, 2002);
  EXPECT_EQ(got.packet.additional, 12);
  PeerHeader header;
  ASSERT_TRUE(DecodePeerHeader(got.packet.payload.substr(0, 88), &header));
  EXPECT_EQ(header.querytype, 12);
  EXPECT_EQ(header.target, 2002);
  std::vector<std::string> strings;
  ASSERT_TRUE(ParseStringList(got.packet.payload.substr(88), &strings));
  EXPECT_EQ(strings, (std::vector<std::string>{"12;" + ServerIds().at(0), "ud-a"}));
  {
    std::lock_guard<std::mutex> hold(files_.lock);
    EXPECT_EQ(files_.begins.at(0)[2], "CS");
  }
  EXPECT_EQ(EventLog::Get().WaitForId(4007).msg, "ud-a");
  EXPECT_EQ(EventLog::Get().WaitForId(1104).result, 1);

  TALVO_FN(NConnSendChannelAudio)(conn_, 500, sound.c_str(), 5, "ud-b");
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 33; }));
  got = LastOf(33);
  EXPECT_EQ(got.packet.target, 500);
  EXPECT_EQ(got.packet.additional, 22);
  ASSERT_TRUE(DecodePeerHeader(got.packet.payload.substr(0, 88), &header));
  EXPECT_EQ(header.querytype, 22);
  ASSERT_TRUE(ParseStringList(got.packet.payload.substr(88), &strings));
  EXPECT_EQ(strings, (std::vector<std::string>{"5;" + ServerIds().at(1), "ud-b"}));
  EXPECT_EQ(EventLog::Get().WaitForId(1009).result, 1);
}

// A failed upload: the answer and 4007 with 99, and no command; a missing
// sound file or a directory named as an attachment starts nothing.
TEST_F(UploadOpsTest, SpeakWhoseUploadFailsSendsNothing) {
  files_.mode = ResServer::Mode::kRefuse;
  StartWithFiles();
  const std::string image = MakeFile("pic.jpg", "jpg");
  TALVO_FN(NConnSendChatSpeak)(conn_, 2002, ("x[attachment:" + image + "/]").c_str(), "ud-c");
  Event e = EventLog::Get().WaitForId(1102);
  EXPECT_EQ(e.result, 99);
  EXPECT_EQ(e.target, 2002);
  e = EventLog::Get().WaitForId(4007);
  EXPECT_EQ(e.result, 99);
  EXPECT_EQ(e.msg, "ud-c");
  TALVO_FN(NConnSendChannelAudio)(conn_, 500, image.c_str(), 3, "ud-d");
  e = EventLog::Get().WaitForId(1009);
  EXPECT_EQ(e.result, 99);
  EXPECT_EQ(e.target, 500);
  EXPECT_EQ(EventLog::Get().WaitForId(4007, 2).result, 99);
  TALVO_FN(NConnSendChatAudio)(conn_, 2002, (folder_ + "none.amr").c_str(), 3, "ud-e");
  TALVO_FN(NConnSendChatSpeak)(conn_, 2002, ("x[attachment:" + folder_ + "/]").c_str(), "ud-f");
  Fence();
  EXPECT_EQ(server_.CountRequests([](const Request& r) { return r.packet.cmd == 33; }), 0u);
  ASSERT_EQ(
      server_.CountRequests([](const Request& r) { return r.packet.cmd == 66 && FirstSend(r); }),
      1u);
  std::vector<std::string> strings;
  ASSERT_TRUE(ParseStringList(LastOf(66).packet.payload.substr(88), &strings));
  EXPECT_EQ(strings, (std::vector<std::string>{"x", "ud-f"}));
  std::lock_guard<std::mutex> hold(files_.lock);
  EXPECT_EQ(files_.begins.size(), 2u);
}

// Strings of a group-1 command (no peer header).
std::vector<std::string> StringsOf(const Request& r) {
  std::vector<std::string> strings;
  EXPECT_TRUE(ParseStringList(r.packet.payload, &strings));
  return strings;
}

// A question with a missing picture and an audio file: only the audio goes
// up, its id is string 4; the answer carries the task id.
TEST_F(UploadOpsTest, QuestionSendsTheIdsOfItsFiles) {
  StartWithFiles();
  const std::string audio = MakeFile("ask.amr", std::string(400, 'q'));
  NConnQuestionInfo q{};
  std::snprintf(q.zero, sizeof q.zero, "%s", "t1");
  std::snprintf(q.s3, sizeof q.s3, "%s", "t2");
  std::snprintf(q.s4, sizeof q.s4, "%s", "t3");
  std::snprintf(q.s5, sizeof q.s5, "%s", (folder_ + "none.jpg").c_str());
  std::snprintf(q.s6, sizeof q.s6, "%s", audio.c_str());
  const int32_t task = TALVO_FN(NConnEduCreateQuestion)(conn_, &q);
  ASSERT_GT(task, 0);
  ASSERT_TRUE(server_.WaitForRequest(
      [](const Request& r) { return r.packet.group == 1 && r.packet.cmd == 21; }));
  {
    std::lock_guard<std::mutex> hold(files_.lock);
    ASSERT_EQ(files_.begins.size(), 1u);
    EXPECT_EQ(files_.begins[0][2], "AS");
  }
  EXPECT_EQ(StringsOf(LastOf(21)),
            (std::vector<std::string>{"t1", "t2", "t3", ServerIds().at(0), ""}));
  EXPECT_EQ(EventLog::Get().WaitForId(2600).target, task);

  // A course's cover goes up first; the caller's record gets the user's id.
  const std::string cover = MakeFile("cover.png", "cover-bytes");
  NConnCourseInfo course{};
  course.courseid = 55;
  std::snprintf(course.title, sizeof course.title, "%s", "Sums");
  std::snprintf(course.cover_img, sizeof course.cover_img, "%s", cover.c_str());
  ASSERT_GT(TALVO_FN(NConnEduSetCourse)(conn_, &course), 0);
  EXPECT_EQ(course.p2, kAlice);
  ASSERT_TRUE(server_.WaitForRequest(
      [](const Request& r) { return r.packet.group == 1 && r.packet.cmd == 23; }));
  const std::vector<std::string> strings = StringsOf(LastOf(23));
  ASSERT_EQ(strings.size(), 7u);
  EXPECT_EQ(strings[0], "55,1001,0,0,,0,0,0,0,0,0,0");
  EXPECT_EQ(strings[2], "Sums");
  EXPECT_EQ(strings[5], ServerIds().at(1));
  std::lock_guard<std::mutex> hold(files_.lock);
  EXPECT_EQ(files_.begins.at(1)[2], "CP");
}

// Set in the child of UploadOpsGbk: the process runs under zh_CN.GBK.
constexpr char kGbkChild[] = "TALVO_TEST_GBK_CHILD";

// The fixed title prefix in the host's code page.
std::string TitlePrefix() {
  return std::getenv(kGbkChild) != nullptr ? "\xB5\xE3\xB2\xA5\xBF\xCE\xCA\xD3\xC6\xB5"
                                           : "点播课视频";
}

// Saving a record course: the video goes up, then the course is set with
// its id, a title made of the fixed prefix and the time, and the answer
// 2106 names the upload and the video.
TEST_F(UploadOpsTest, SavedRecordCourseFollowsItsVideo) {
  StartWithFiles();
  const std::string video = MakeFile("lesson.mp4", std::string(5000, 'm'));
  const int32_t task =
      TALVO_FN(NConnEduSaveRecordCourseFile)(conn_, video.c_str(), "", "", 95, "ud-v");
  ASSERT_GT(task, 0);
  Event e = EventLog::Get().WaitForId(2106);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, task);
  EXPECT_EQ(e.msg, video);
  const Request got = LastOf(40);
  EXPECT_EQ(got.packet.group, 1);
  EXPECT_EQ(got.packet.target, 0);
  EXPECT_EQ(got.packet.additional, 3);
  const std::vector<std::string> strings = StringsOf(got);
  ASSERT_EQ(strings.size(), 20u);
  EXPECT_EQ(strings[0], "0");
  EXPECT_EQ(strings[1], "1001");
  EXPECT_EQ(strings[2].rfind(TitlePrefix() + "20", 0), 0u) << strings[2];
  EXPECT_EQ(strings[2].size(), TitlePrefix().size() + 19);
  EXPECT_EQ(strings[7], ServerIds().at(0));
  EXPECT_EQ(strings[9], "95");
  {
    std::lock_guard<std::mutex> hold(files_.lock);
    EXPECT_EQ(files_.begins.at(0)[2], "CV");
    EXPECT_EQ(files_.stored["lesson.mp4"], std::string(5000, 'm'));
  }
  EXPECT_GE(EventLog::Get().Events(4000).size(), 1u);

  // Setting a record course whose cover is a local picture: the cover goes
  // up first, the command names its id, the answer is 2101.
  const std::string cover = MakeFile("cover.jpg", "cover");
  NConnRecordCourseInfo course = CourseWithCover(66, cover, "CV-v");
  ASSERT_NE(TALVO_FN(NConnEduSetRecordCourse)(conn_, &course), 0);
  e = EventLog::Get().WaitForId(2101);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.msg, "CV-v");
  const std::vector<std::string> set = StringsOf(LastOf(40));
  ASSERT_EQ(set.size(), 20u);
  EXPECT_EQ(set[0], "66");
  EXPECT_EQ(set[6], ServerIds().at(1));
  std::lock_guard<std::mutex> hold(files_.lock);
  EXPECT_EQ(files_.begins.at(1)[2], "CP");
}

// Under a GBK locale the fixed title goes out in GBK, as the host's texts
// do: the save test runs again in a child process under zh_CN.GBK (the
// locale compiled into a private folder).
TEST(UploadOpsGbk, TheDefaultTitleIsInTheHostsCodePage) {
  if (std::getenv(kGbkChild) != nullptr) GTEST_SKIP() << "this is the child";
  if (::access("/usr/share/i18n/locales/zh_CN", R_OK) != 0 ||
      ::access("/usr/share/i18n/charmaps/GBK.gz", R_OK) != 0)
    GTEST_SKIP() << "locale sources for zh_CN.GBK are not installed";
  const std::string dir = TestFolder("gbk-");
  const std::string locales = dir + "locales";
  ASSERT_EQ(::mkdir(locales.c_str(), 0700), 0);
  {
    // localedef exits with 1 for mere warnings; the compiled folder decides.
    test_support::ChildProcess localedef(
        "/usr/bin/localedef", {"-i", "zh_CN", "-f", "GBK", locales + "/zh_CN.GBK"},
        test_support::EnvironmentWith({}), dir + "localedef.out");
    const std::optional<int> rc = localedef.Wait(std::chrono::seconds(120));
    ASSERT_TRUE(rc && (*rc == 0 || *rc == 1) &&
                ::access((locales + "/zh_CN.GBK").c_str(), F_OK) == 0)
        << localedef.output();
  }
  // glibc keeps the LOCPATH list it parsed for good; not a leak of ours.
  std::ofstream(dir + "lsan.supp") << "leak:argz_add_sep\n";
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const std::string lsan_options = std::string(lsan != nullptr ? lsan : "") +
                                   (lsan != nullptr && *lsan ? ":" : "") + "suppressions=" + dir +
                                   "lsan.supp";
  char self[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  test_support::ChildProcess child(
      self, {"--gtest_filter=UploadOpsTest.SavedRecordCourseFollowsItsVideo"},
      test_support::EnvironmentWith({{"LOCPATH", locales},
                                     {"LC_ALL", "zh_CN.GBK"},
                                     {kGbkChild, "1"},
                                     {"LSAN_OPTIONS", lsan_options}}),
      dir + "child.out");
  const std::optional<int> rc = child.Wait(std::chrono::seconds(120));
  const std::string out = child.output();
  EXPECT_EQ(rc, std::optional<int>(0)) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// A good course's file goes up and is reported with command 51.
TEST_F(UploadOpsTest, GoodCourseFileIsReportedAfterItsUpload) {
  StartWithFiles();
  const std::string file = MakeFile("plan.doc", std::string(600, 'p'));
  const int32_t task =
      TALVO_FN(NConnEduGoodCourse_UploadFile)(conn_, 77, 0x105, file.c_str(), "ud-g", "");
  ASSERT_GT(task, 0);
  Event e = EventLog::Get().WaitForId(2202);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, 77);
  const std::string id = ServerIds().at(0);
  EXPECT_EQ(e.Record<NConnResFileInfo>().path, file);
  EXPECT_STREQ(e.Record<NConnResFileInfo>().resid, id.c_str());
  const Request got = LastOf(51);
  EXPECT_EQ(got.packet.group, 1);
  EXPECT_EQ(got.packet.target, 77);
  EXPECT_EQ(got.packet.additional, 5);
  EXPECT_EQ(StringsOf(got), (std::vector<std::string>{id}));
}

// Failed uploads answer and send nothing: the question 99 (target the task),
// the saved record course 2 (target the task, message the video), the good
// course's file 2 with its record.
TEST_F(UploadOpsTest, CourseUploadsThatFailSendNothing) {
  files_.mode = ResServer::Mode::kRefuse;
  StartWithFiles();
  const std::string file = MakeFile("f.jpg", "jpg");
  NConnQuestionInfo q{};
  std::snprintf(q.s5, sizeof q.s5, "%s", file.c_str());
  const int32_t question = TALVO_FN(NConnEduCreateQuestion)(conn_, &q);
  ASSERT_GT(question, 0);
  Event e = EventLog::Get().WaitForId(2600);
  EXPECT_EQ(e.result, 99);
  EXPECT_EQ(e.target, question);
  const int32_t save = TALVO_FN(NConnEduSaveRecordCourseFile)(conn_, file.c_str(), "", "t", 1, "");
  ASSERT_GT(save, 0);
  e = EventLog::Get().WaitForId(2106);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.target, save);
  EXPECT_EQ(e.msg, file);
  ASSERT_GT(TALVO_FN(NConnEduGoodCourse_UploadFile)(conn_, 77, 0x105, file.c_str(), "ud-g", ""), 0);
  e = EventLog::Get().WaitForId(2202);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.target, 77);
  EXPECT_EQ(e.Record<NConnResFileInfo>().target, 0x105);
  EXPECT_STREQ(e.Record<NConnResFileInfo>().path, file.c_str());
  EXPECT_STREQ(e.Record<NConnResFileInfo>().userdata, "ud-g");
  // A record course's cover: 2101 with 99, the course id and the video's id;
  // a simplified good course's logo: 2204 with 2, the course id and its id.
  NConnRecordCourseInfo course = CourseWithCover(66, file, "CV-v");
  ASSERT_NE(TALVO_FN(NConnEduSetRecordCourse)(conn_, &course), 0);
  e = EventLog::Get().WaitForId(2101);
  EXPECT_EQ(e.result, 99);
  EXPECT_EQ(e.target, 66);
  EXPECT_EQ(e.msg, "CV-v");
  NConnGoodCourseSimplifyInfo good{};
  good.courseid = 12;
  std::snprintf(good.resid, sizeof good.resid, "%s", "GC-r");
  std::snprintf(good.logo_img, sizeof good.logo_img, "%s", file.c_str());
  ASSERT_NE(TALVO_FN(NConnEduSetGoodCourseSimplify)(conn_, &good, nullptr, 0, nullptr, 0), 0);
  e = EventLog::Get().WaitForId(2204);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.target, 12);
  EXPECT_EQ(e.msg, "GC-r");
  // Files that are not there start nothing.
  EXPECT_EQ(
      TALVO_FN(NConnEduSaveRecordCourseFile)(conn_, (folder_ + "none.mp4").c_str(), "", "t", 1, ""),
      0);
  Fence();
  EXPECT_EQ(server_.CountRequests([](const Request& r) {
              return r.packet.group == 1 && (r.packet.cmd == 21 || r.packet.cmd == 40 ||
                                             r.packet.cmd == 51);
            }),
            0u);
}

// The simplified good course is posted as JSON, every member a text, its
// files as a JSON array text, to a URL whose placeholders take the session
// (a parameter without a placeholder is not added); the reply's number
// answers a course id of 0. The session key stays masked in the log however
// many sessions log in and phone numbers are checked after the login.
TEST_F(UploadOpsTest, SimplifiedGoodCourseIsPostedAsJson) {
  zv_test::HttpFaultServer web;
  const char path[] = "/record?k=sk%2Dalice%2Dsession";
  web.AddRoute(zv_test::HttpRoute::Body(path, R"({"result": true, "data": "4242"})"));
  ASSERT_TRUE(web.Start());
  file_server_ = files_.Address();
  Start(kTestTimings, true,
        WebConfig("[search]\r\nsend_classroom_record=" +
                  web.Url("/record?k=[sessionkey]") + "\r\n"));
  conn_ = LogIn(User("alice", kAlice));
  NConnGoodCourseSimplifyInfo course{};
  course.teacherid = 1001;
  course.grade = 3;
  std::snprintf(course.title, sizeof course.title, "%s", "Fractions");
  std::snprintf(course.logo_img, sizeof course.logo_img, "%s", "LG-ready");
  course.join_appraise = 7;
  course.power = 0x1FF;
  NConnGoodCourseFileInfo attachments[2] = {};
  std::snprintf(attachments[0].path, 320, "%s", "/docs/a/notes.pdf");
  std::snprintf(attachments[0].resid, 80, "%s", "GC-1001-170000-2048-0-abc.pdf");
  std::snprintf(attachments[1].path, 320, "%s", "b.txt");
  std::snprintf(attachments[1].resid, 80, "%s", "GC-1");
  ASSERT_NE(TALVO_FN(NConnEduSetGoodCourseSimplify)(conn_, &course, attachments, 2, nullptr, 0), 0);
  Event e = EventLog::Get().WaitForId(2204);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, 4242);
  EXPECT_EQ(e.msg, "4242");
  const std::vector<zv_test::HttpRequest> posts = web.Requests(path);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  Json::Value body;
  ASSERT_TRUE(ParseJson(posts[0].body, &body)) << posts[0].body;
  EXPECT_EQ(body["courseid"].asString(), "0");
  EXPECT_EQ(body["teacherid"].asString(), "1001");
  EXPECT_EQ(body["grade"].asString(), "3");
  EXPECT_EQ(body["title"].asString(), "Fractions");
  EXPECT_EQ(body["logo_img"].asString(), "LG-ready");
  EXPECT_EQ(body["join_appraise"].asString(), "1");
  EXPECT_EQ(body["power"].asString(), "255");
  EXPECT_EQ(body["courseware"].asString(), "");
  Json::Value files;
  ASSERT_TRUE(ParseJson(body["attachments"].asString(), &files));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["resid"].asString(), "GC-1001-170000-2048-0-abc.pdf");
  EXPECT_EQ(files[0]["filename"].asString(), "notes.pdf");
  EXPECT_EQ(files[0]["filesize"].asInt64(), 2048);
  EXPECT_EQ(files[1]["filename"].asString(), "b.txt");
  EXPECT_EQ(files[1]["filesize"].asInt64(), 0);

  // A local logo goes up first; a course id past 32 bits answers with its
  // low 32 bits, whatever the data.
  const std::string logo = MakeFile("logo.png", "logo");
  std::snprintf(course.logo_img, sizeof course.logo_img, "%s", logo.c_str());
  course.courseid = (int64_t(1) << 32) + 5;
  ASSERT_NE(TALVO_FN(NConnEduSetGoodCourseSimplify)(conn_, &course, nullptr, 0, nullptr, 0), 0);
  e = EventLog::Get().WaitForId(2204, 2);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, 5);
  const std::vector<zv_test::HttpRequest> again = web.Requests(path);
  ASSERT_EQ(again.size(), 2u);
  ASSERT_TRUE(ParseJson(again[1].body, &body));
  EXPECT_EQ(body["logo_img"].asString(), ServerIds().at(0));
  EXPECT_EQ(body["courseid"].asString(), "4294967301");
  EXPECT_EQ(body["attachments"].asString(), "");

  // Eleven more sessions with their own live secrets, many phone numbers,
  // then the course once more.
  for (int64_t i = 1; i < 12; ++i) {
    const UserScript user = User("user" + std::to_string(i), kAlice + 100 * i);
    server_.AddUser(user);
    LogIn(user);
  }
  for (size_t i = 0; i <= common::kMaxSecretValues; ++i) {
    const std::string phone = std::to_string(13900000000 + i);
    TALVO_FN(NConnCheckMobilePhoneAvailable)(conn_, phone.c_str());
  }
  std::snprintf(course.logo_img, sizeof course.logo_img, "%s", "LG-ready");
  ASSERT_NE(TALVO_FN(NConnEduSetGoodCourseSimplify)(conn_, &course, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(EventLog::Get().WaitForId(2204, 3).result, 1);
  EXPECT_EQ(web.Requests(path).size(), 3u);
  web.Stop();
  // The session key stands in the URL under the template's own name ("k"):
  // the log masks it by its value, plain and percent-encoded.
  const std::string log = DebugLog();
  EXPECT_NE(log.find("/record?k=****("), std::string::npos) << log;
  EXPECT_EQ(log.find("sk-alice-session"), std::string::npos) << log;
  EXPECT_EQ(log.find("sk%2Dalice%2Dsession"), std::string::npos) << log;
}

}  // namespace
}  // namespace talvo_test
