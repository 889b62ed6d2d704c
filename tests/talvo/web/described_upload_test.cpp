// Pictures, videos and audio sent with a description, through libtalvo.so:
// the files go to the test resource server first, then the photos go to the
// gate as a command and the others to the web server as a JSON body.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>

#include "talvo/json_text.h"
#include "talvo/res_server.h"
#include "talvo/session_fixture.h"

namespace talvo_test {
namespace {

// Fixture for described uploads: the gate user "ann" is added in SetUp, and each test then calls
// StartWithFiles once before it uses conn_.
class DescribedUploadTest : public WebSessionTest {
 protected:
  void SetUp() override {
    WebSessionTest::SetUp();
    server_.AddUser(User("ann", kAnn));
    folder_ = TestFolder("described-");
  }
  // with_urls false leaves the submit URLs out of the configuration.
  void StartWithFiles(bool with_urls = true) {
    // The extra text is an ini fragment of two sections joined by CRLF. Leaving it empty keeps the
    // four submit URLs out of the configuration, which SubmitFailures relies on to get the "error"
    // answer.
    std::string extra;
    if (with_urls) {
      extra = "[apis]\r\nset_school_class_pics=" + web_.Url("/pics") +
              "\r\nset_school_class_active_video=" + web_.Url("/video") +
              "\r\nset_school_class_active_pics=" + web_.Url("/apics") +
              "\r\n[search]\r\nsend_school_inform=" + web_.Url("/inform") + "\r\n";
    }
    // Assigned before WebConfig and Start run, so the session starts with the resource server's
    // address in place.
    file_server_ = files_.Address();
    Start(kTestTimings, true, WebConfig(extra));
    // conn_ is the logged-in handle that every upload call in these tests uses.
    conn_ = LogIn(User("ann", kAnn));
  }
  std::string MakeFile(const std::string& name, size_t size = 100) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is handed to the library.
    std::ofstream(folder_ + name, std::ios::binary) << std::string(size, 'z');
    return folder_ + name;
  }
  // The JSON body the web server received at path (the last one).
  Json::Value Body(const std::string& path) {
    std::vector<zv_test::HttpRequest> got = web_.Requests(path);
    Json::Value root;
    // With no request at that path, a null Json::Value comes back. The later field checks then
    // fail on their values instead of crashing.
    if (got.empty()) return root;
    EXPECT_TRUE(ParseJson(got.back().body, &root)) << got.back().body;
    EXPECT_EQ(got.back().method, "POST");
    return root;
  }
  // The resource ids the client asked the file server for, in upload order.
  std::vector<std::string> AskedIds() {
    // begins is read under files_.lock, the same lock the tests hold when they read files_.stored.
    std::lock_guard<std::mutex> hold(files_.lock);
    std::vector<std::string> ids;
    // Field 6 of each begin record holds the resource id, for example "P-1001-..." for a photo.
    // at() throws if a record is shorter.
    for (const auto& b : files_.begins) ids.push_back(b.at(6));
    return ids;
  }

  ResServer files_;
  std::string folder_;
  NConnHandle conn_ = nullptr;
};

TEST_F(DescribedUploadTest, MyPhotosAreSentAsACommandWithTheirIds) {
  StartWithFiles();
  auto photos = TALVO_FN(NConnUploadMyPhotos);
  const std::string a = MakeFile("a.jpg");
  const std::string at = MakeFile("a_t.jpg");
  const std::string b = MakeFile("b.png");
  // "file*thumb" pairs a picture with its thumbnail, so the two entries below stand for three
  // files: a, a_t and b.
  const std::string pa = a + "*" + at;
  const char* pics[] = {pa.c_str(), b.c_str()};
  ASSERT_GT(photos(conn_, 42, pics, 2, "my day"), 0);
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 133; }));
  const std::vector<std::string> ids = AskedIds();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0].rfind("P-1001-", 0), 0u) << ids[0];
  Request got;
  for (const Request& r : server_.Requests())
    if (r.packet.cmd == 133) got = r;
  EXPECT_EQ(got.packet.group, 0);
  EXPECT_EQ(got.packet.target, 42);
  EXPECT_EQ(got.packet.additional, 102);
  // Each picture is sent as "id;thumbid", with an empty thumbnail part for b, and the description
  // is the last text.
  EXPECT_EQ(got.strings,
            (std::vector<std::string>{ids[0] + ";" + ids[1], ids[2] + ";", "my day"}));
  EXPECT_EQ(Answer(1315).result, 1);

  // Ten pictures with thumbnails are twenty files: refused; nine are taken.
  std::vector<std::string> texts;
  // Ten pairs are twenty files; the call is refused with 0 and "too more" in the debug log. Nine
  // pairs (eighteen files) are accepted.
  for (int i = 0; i < 10; ++i) texts.push_back(a + "*" + at);
  std::vector<const char*> many;
  for (const std::string& t : texts) many.push_back(t.c_str());
  EXPECT_EQ(photos(conn_, 1, many.data(), 10, ""), 0);
  EXPECT_NE(DebugLog().find("too more"), std::string::npos);
  EXPECT_GT(photos(conn_, 1, many.data(), 9, ""), 0);
  // A count of 0 and a file that does not exist both give 0 at once, with no task started.
  EXPECT_EQ(photos(conn_, 1, pics, 0, ""), 0);
  const std::string missing = folder_ + "none.jpg";
  const char* gone[] = {missing.c_str()};
  EXPECT_EQ(photos(conn_, 1, gone, 1, ""), 0);
  // The log was not cleared, so the second 1315 event is the answer to the nine-picture upload.
  EXPECT_EQ(EventLog::Get().WaitForId(1315, 2).result, 1);
}

TEST_F(DescribedUploadTest, ClassPicturesAndActivitiesPostTheirJson) {
  StartWithFiles();
  // A "ret" of 200 becomes result 1 and 500 becomes result 2. The "msg" text is passed on as the
  // event's msg.
  Serve("/pics", R"({"ret":200,"msg":"saved"})");
  Serve("/video", R"({"ret":200,"msg":"ok"})");
  Serve("/apics", R"({"ret":500,"msg":"full"})");
  const std::string pic = MakeFile("class.jpg");
  auto class_pics = TALVO_FN(NConnUploadSchoolClassPics);
  const int32_t t1 = class_pics(conn_, 7, 3, pic.c_str());
  ASSERT_GT(t1, 0);
  Event e = Answer(310);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, t1);
  EXPECT_EQ(e.msg, "saved");
  Json::Value body = Body("/pics");
  EXPECT_EQ(body["userid"].asInt(), 1001);
  EXPECT_EQ(body["classid"].asInt(), 7);
  // pictype is a string here but an integer (5) in the video body.
  EXPECT_EQ(body["pictype"].asString(), "3");
  ASSERT_EQ(body["pics"].size(), 1u);
  // The id is the resource server's answer for the file, "SRV-" plus the file name. The thumbnail
  // is empty because there is no "*".
  EXPECT_EQ(body["pics"][0]["imgid"].asString(), "SRV-class.jpg");
  EXPECT_EQ(body["pics"][0]["thumbnail"].asString(), "");
  EXPECT_EQ(body["pics"][0]["imgname"].asString(), "class.jpg");

  // A video without a cover.
  const std::string video = MakeFile("v.mp4", 3000);
  auto activity_video = TALVO_FN(NConnUploadSchoolClassActivityVideo);
  // With no cover the thumbnail stays "". The quotes in the briefing come back intact only if the
  // body is correctly escaped JSON.
  const int32_t t2 = activity_video(conn_, 8, video.c_str(), nullptr, 65, "sports \"day\"");
  ASSERT_GT(t2, 0);
  e = Answer(311);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, t2);
  body = Body("/video");
  EXPECT_EQ(body["classid"].asInt(), 8);
  EXPECT_EQ(body["duration"].asInt(), 65);
  EXPECT_EQ(body["pictype"].asInt(), 5);
  EXPECT_EQ(body["briefing"].asString(), "sports \"day\"");
  EXPECT_EQ(body["videoid"].asString(), AskedIds().back());
  EXPECT_EQ(body["videoname"].asString(), "v.mp4");
  EXPECT_EQ(body["thumbnail"].asString(), "");

  // Pictures of an activity; the server says no.
  const std::string thumb = MakeFile("p1_t.jpg");
  // Upload order is p1, p1_t, p2, so the last three asked ids map to the first image, its
  // thumbnail and the second image.
  const std::string p1 = MakeFile("p1.jpg") + "*" + thumb;
  const std::string p2 = MakeFile("p2.jpg");
  const char* pics[] = {p1.c_str(), p2.c_str()};
  auto activity_pics = TALVO_FN(NConnUploadSchoolClassActivityPics);
  const int32_t t3 = activity_pics(conn_, 9, pics, 2, "trip");
  ASSERT_GT(t3, 0);
  e = Answer(312);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.target, t3);
  EXPECT_EQ(e.msg, "full");
  body = Body("/apics");
  const std::vector<std::string> ids = AskedIds();
  ASSERT_EQ(body["pics"].size(), 2u);
  EXPECT_EQ(body["pics"][0]["imgid"].asString(), ids[ids.size() - 3]);
  EXPECT_EQ(body["pics"][0]["thumbnail"].asString(), ids[ids.size() - 2]);
  EXPECT_EQ(body["pics"][1]["imgid"].asString(), ids.back());
  EXPECT_EQ(body["pics"][1]["thumbnail"].asString(), "");
  EXPECT_EQ(body["pics"][1]["imgname"].asString(), "p2.jpg");
  EXPECT_EQ(body["briefing"].asString(), "trip");
}

// Failed upload: "upload error"; no submit URL: "error". The replies of a
// submit that was sent are in SubmitRepliesThatFail.
TEST_F(DescribedUploadTest, SubmitFailures) {
  // Without URLs the task still starts (a result above 0) and is answered with msg "error".
  StartWithFiles(false);
  const std::string pic = MakeFile("c.jpg");
  auto class_pics = TALVO_FN(NConnUploadSchoolClassPics);
  ASSERT_GT(class_pics(conn_, 1, 1, pic.c_str()), 0);
  EXPECT_EQ(Answer(310).msg, "error");
  EXPECT_EQ(class_pics(conn_, 1, 1, (folder_ + "none.jpg").c_str()), 0);
  // A handle the library never issued is refused with 0.
  EXPECT_EQ(class_pics(reinterpret_cast<NConnHandle>(0x5), 1, 1, pic.c_str()), 0);
  files_.mode = ResServer::Mode::kRefuse;
  // Clearing the log keeps Answer(310) from returning the earlier "error" event.
  EventLog::Get().Clear();
  ASSERT_GT(class_pics(conn_, 1, 1, pic.c_str()), 0);
  Event e = Answer(310);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.msg, "upload error");
}

TEST_F(DescribedUploadTest, SubmitRepliesThatFail) {
  StartWithFiles();
  // An error status still carries the server's answer: it is read, and the
  // submit is not sent again.
  zv_test::HttpRoute refused;
  refused.path = "/pics";
  refused.status = 404;
  refused.body = R"({"ret":404,"msg":"no such class"})";
  web_.AddRoute(refused);
  // A body that is not JSON is answered with "data error".
  Serve("/video", "<html>busy</html>");
  auto cut = zv_test::HttpRoute::Body("/apics", R"({"ret":200})");
  // The transfer is cut after 4 bytes, which gives "neterror".
  cut.cut_after = 4;  // the transfer itself fails
  web_.AddRoute(cut);
  const std::string pic = MakeFile("c.jpg");
  ASSERT_GT(TALVO_FN(NConnUploadSchoolClassPics)(conn_, 1, 1, pic.c_str()), 0);
  Event e = Answer(310);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.msg, "no such class");
  EXPECT_EQ(web_.Requests("/pics").size(), 1u);
  ASSERT_GT(
      TALVO_FN(NConnUploadSchoolClassActivityVideo)(conn_, 1, pic.c_str(), pic.c_str(), 1, ""), 0);
  e = Answer(311);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.msg, "data error");
  Json::Value body = Body("/video");
  // The cover is uploaded after the video, so its id is the last one asked.
  EXPECT_EQ(body["thumbnail"].asString(), AskedIds().back());
  const char* pics[] = {pic.c_str()};
  ASSERT_GT(TALVO_FN(NConnUploadSchoolClassActivityPics)(conn_, 1, pics, 1, ""), 0);
  e = Answer(312);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.msg, "neterror");
}

TEST_F(DescribedUploadTest, SchoolInformWithAndWithoutAudio) {
  StartWithFiles();
  // The route matches only this exact query, with each '-' of the session key sent as %2D.
  Serve("/inform?userid=1001&sessionkey=sk%2Dann%2Dsession", R"({"result":true,"data":"55"})");
  auto send = TALVO_FN(NConnSendSchoolInform2);
  // Without audio the call returns 1. The event target is the number from "data" ("55"), and msg
  // is the same text.
  EXPECT_EQ(send(conn_, 12, "t1,t2", nullptr, "Title", "Body", "", "r1", "2026-01-02", nullptr, 9),
            1);
  Event e = Answer(2003);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, 55);
  EXPECT_EQ(e.msg, "55");
  Json::Value body = Body("/inform?userid=1001&sessionkey=sk%2Dann%2Dsession");
  EXPECT_EQ(body["schoolid"].asString(), "12");
  EXPECT_EQ(body["send_to_teachers"].asString(), "t1,t2");
  EXPECT_EQ(body["send_to_classes"].asString(), "");
  EXPECT_EQ(body["title"].asString(), "Title");
  EXPECT_EQ(body["pic_resids"].asString(), "r1");
  EXPECT_EQ(body["audio_resid"].asString(), "");
  // The key is spelled as the library sends it; with no audio, the duration is "0".
  EXPECT_EQ(body["audio_duratio"].asString(), "0");

  const std::string audio = MakeFile("voice.amr", 700);
  EventLog::Get().Clear();
  // With audio the call returns a task above 1. The audio goes to the resource server under an
  // "SO-1001-" id.
  const int32_t task = send(conn_, 12, "", "c1", "T", "B", "", "", "", audio.c_str(), 14);
  ASSERT_GT(task, 1);
  EXPECT_EQ(Answer(2003).result, 1);
  body = Body("/inform?userid=1001&sessionkey=sk%2Dann%2Dsession");
  EXPECT_EQ(body["audio_resid"].asString(), "SRV-voice.amr");
  EXPECT_EQ(body["audio_duratio"].asString(), "14");
  EXPECT_EQ(AskedIds().back().rfind("SO-1001-", 0), 0u);

  files_.mode = ResServer::Mode::kRefuse;
  EventLog::Get().Clear();
  const int32_t failed = send(conn_, 12, "", "", "", "", "", "", "", audio.c_str(), 1);
  ASSERT_GT(failed, 0);
  e = Answer(2003);
  // A refused audio upload ends with result 99 for that task. The web count stays 2, so no submit
  // is sent.
  EXPECT_EQ(e.result, 99);
  EXPECT_EQ(e.target, failed);
  EXPECT_EQ(web_.Requests("/inform?userid=1001&sessionkey=sk%2Dann%2Dsession").size(), 2u);
}

// One resource file: its type from the prefix, 4006 with the server's id and
// the task text; a big upload cancelled while the server reads nothing ends
// with result 2 and does not reach the server whole.
TEST_F(DescribedUploadTest, ResourceFileUploadAndCancel) {
  StartWithFiles();
  auto upload = TALVO_FN(NConnUploadResourceFile);
  auto cancel = TALVO_FN(NConnCancelUploadResourceFile);
  const std::string doc = MakeFile("doc.pdf", 5000);
  // The type prefix "CS" and 77 arrive as fields 2 and 3 of the begin record.
  const int32_t task = upload(conn_, "CS", 77, doc.c_str(), "my text", "");
  ASSERT_GT(task, 0);
  Event e = Answer(4006);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, task);
  auto r = e.Record<NConnResFileInfo>();
  EXPECT_STREQ(r.resid, "SRV-doc.pdf");
  EXPECT_EQ(std::string(r.path), doc);
  EXPECT_STREQ(r.userdata, "my text");
  {
    std::lock_guard<std::mutex> hold(files_.lock);
    ASSERT_EQ(files_.begins.size(), 1u);
    EXPECT_EQ(files_.begins[0][2], "CS");
    EXPECT_EQ(files_.begins[0][3], "77");
    EXPECT_EQ(files_.stored["doc.pdf"].size(), 5000u);
  }
  // An unknown prefix and an empty prefix are both refused with 0; cancelling an unknown task
  // returns false.
  EXPECT_EQ(upload(conn_, "XX", 1, doc.c_str(), "", ""), 0);
  EXPECT_EQ(upload(conn_, "", 1, doc.c_str(), "", ""), 0);
  EXPECT_FALSE(cancel(conn_, 987654));

  files_.mode = ResServer::Mode::kStopReading;
  // 32 << 20 is 33554432 bytes. Waiting for the first progress event makes the cancel happen
  // during the transfer, while kStopReading keeps the server from taking the whole file.
  const std::string big = MakeFile("big.bin", 32 << 20);
  EventLog::Get().Clear();
  const int32_t big_task = upload(conn_, "CS", 1, big.c_str(), "", "");
  ASSERT_GT(big_task, 0);
  ASSERT_EQ(EventLog::Get().WaitForId(NConnEvent_OnTransferProgress).id,
            NConnEvent_OnTransferProgress);
  EXPECT_TRUE(cancel(conn_, big_task));
  e = Answer(4006);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.target, big_task);
  // The lock is held to the end of the test; fewer stored bytes than the file size show that the
  // upload was cut off.
  std::lock_guard<std::mutex> hold(files_.lock);
  EXPECT_LT(files_.stored["big.bin"].size(), size_t(32 << 20));
}

}  // namespace
}  // namespace talvo_test
