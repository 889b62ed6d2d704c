// Operations that upload files first, through libtalvo.so: the files go to
// the test resource server, the command follows from the finish handler
// with the resource ids the server gave; a failed upload posts the
// operation's event with result 99 and sends no command.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>

#include "talvo/res_server.h"
#include "talvo/session_fixture.h"

namespace talvo_test {
namespace {

// Alice's id reappears in the expected resource id prefixes "SA-1001-" and "I-1001-", in the peer
// header's sender and as the eighth inform field "1001".
constexpr int64_t kAlice = 1001;

void* Sym(const char* name) {
  // The static is initialised once, on the first lookup, and then shared by every test. RTLD_NOW
  // resolves all of the library's symbols at load. If the load fails, every later lookup returns
  // nullptr.
  static void* lib = ::dlopen(ZV_PROGRAM_DIR "/libtalvo.so", RTLD_NOW | RTLD_LOCAL);
  return lib != nullptr ? ::dlsym(lib, name) : nullptr;
}
template <typename F>
F Export(const char* name) {
  // Callers pass decltype(&Function) as F, so the cast pointer has exactly the signature that the
  // included headers declare for that export.
  return reinterpret_cast<F>(Sym(name));
}

class UploadOpsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    server_.AddUser(User("alice", kAlice));
    // Each test gets its own folder named after the test, so files such as card.jpg or voice.amr
    // made by one test are never seen by another.
    folder_ = TestHome() + "/upload-ops-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    // An ASSERT failure in SetUp stops the test before the body runs.
    ASSERT_EQ(std::system(("mkdir -p '" + folder_ + "'").c_str()), 0);
  }
  void StartWithFiles() {
    std::string config = WebConfig();
    config.replace(config.find("file_server=127.0.0.1:1"), 23, "file_server=" + files_.Address());
    Start(kTestTimings, true, config);
    // The handle from this login is the first argument of every exported call in the tests.
    conn_ = LogIn(User("alice", kAlice));
  }
  std::string MakeFile(const std::string& name, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned. Binary mode keeps the bytes exact.
    std::ofstream(folder_ + name, std::ios::binary) << bytes;
    return folder_ + name;
  }
  Request LastOf(uint8_t cmd) {
    // Every matching request overwrites got, so the result is the latest one. With no match it
    // stays a default Request.
    Request got;
    for (const Request& r : server_.Requests())
      if (r.packet.cmd == cmd) got = r;
    return got;
  }
  // The resource ids the file server gave, in upload order.
  std::vector<std::string> ServerIds() {
    std::lock_guard<std::mutex> hold(files_.lock);
    std::vector<std::string> ids;
    // Each id is rebuilt as "SRV-" plus field 4 of a begin record. The inform test reads that same
    // field as the file name. at(4) throws if a record has fewer than five fields.
    for (const auto& begin : files_.begins) ids.push_back("SRV-" + begin.at(4));
    return ids;
  }
  // A later command that the gate sees proves an earlier one never left.
  void Fence() {
    // The return value is ignored; only the resulting command 22 matters.
    Export<decltype(&NConnGetSysBroadcast)>("NConnGetSysBroadcast")(conn_);
    ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 22; }, 5s));
  }

  // Tests that set mode must do so before StartWithFiles.
  ResServer files_;
  std::string folder_;
  NConnHandle conn_ = nullptr;
};

TEST_F(UploadOpsTest, RealNameSendsTheIdsOfTheImagesThatExist) {
  StartWithFiles();
  const std::string certificate = MakeFile("cert.png", std::string(3000, 'c'));
  auto set = Export<decltype(&NConnSetMyRealName)>("NConnSetMyRealName");
  // missing.jpg is never created, so only the certificate is uploaded and a positive task id comes
  // back.
  ASSERT_GT(set(conn_, "Real Name", "ID-1", "T-2", (folder_ + "missing.jpg").c_str(),
                certificate.c_str()),
            0);
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 80; }, 10s));
  Request got = LastOf(80);
  EXPECT_EQ(got.packet.target, 2);
  const std::vector<std::string> ids = ServerIds();
  ASSERT_EQ(ids.size(), 1u);
  // The absent card leaves an empty fourth string, and the certificate's id fills the fifth.
  EXPECT_EQ(got.strings, (std::vector<std::string>{"Real Name", "ID-1", "T-2", "", ids[0]}));
  {
    std::lock_guard<std::mutex> hold(files_.lock);
    ASSERT_EQ(files_.stored.size(), 1u);
    // stored holds the uploaded bytes, so the 3000 'c' bytes prove the whole file reached the
    // server.
    EXPECT_EQ(files_.stored.begin()->second, std::string(3000, 'c'));
  }
  // Both images: the card's id first.
  const std::string card = MakeFile("card.jpg", "card-bytes");
  // Requests stamped before this instant are the first command 80, so the wait below only accepts
  // the new one.
  const auto second = std::chrono::steady_clock::now();
  ASSERT_GT(set(conn_, "R", "I", "T", card.c_str(), certificate.c_str()), 0);
  ASSERT_TRUE(server_.WaitForRequest(
      [&](const Request& r) { return r.packet.cmd == 80 && r.when >= second; }, 10s));
  got = LastOf(80);
  const std::vector<std::string> all = ServerIds();
  // Three begins: one from the first call plus the card and the certificate from this one, so
  // all[1] is the card and all[2] the certificate.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(got.strings, (std::vector<std::string>{"R", "I", "T", all[1], all[2]}));
}

TEST_F(UploadOpsTest, CustomFaceSendsTheUploadedIdAndItsPath) {
  StartWithFiles();
  const std::string face = MakeFile("face.png", "png-bytes");
  ASSERT_GT(Export<decltype(&NConnSetMyCustomFace)>("NConnSetMyCustomFace")(conn_, face.c_str()),
            0);
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 81; }, 10s));
  Request got = LastOf(81);
  EXPECT_EQ(got.packet.target, 1);
  EXPECT_EQ(got.strings, (std::vector<std::string>{ServerIds().at(0)}));
  // A missing picture starts nothing.
  EXPECT_EQ(Export<decltype(&NConnSetMyCustomFace)>("NConnSetMyCustomFace")(
                conn_, (folder_ + "none.png").c_str()),
            0);
}

TEST_F(UploadOpsTest, FailedUploadPostsResult99AndSendsNothing) {
  // With uploads refused, each operation's finish handler reports failure instead of sending its
  // command.
  files_.mode = ResServer::Mode::kRefuse;
  StartWithFiles();
  const std::string card = MakeFile("card.jpg", "card-bytes");
  const int32_t task = Export<decltype(&NConnSetMyRealName)>("NConnSetMyRealName")(
      conn_, "R", "I", "T", card.c_str(), nullptr);
  ASSERT_GT(task, 0);
  Event e = EventLog::Get().WaitForId(1301);
  EXPECT_EQ(e.result, 99);
  // The event's target carries the task id that the call returned, which is how a caller matches
  // the failure to its request.
  EXPECT_EQ(e.target, task);
  const int32_t face_task = Export<decltype(&NConnSetMyCustomFace)>("NConnSetMyCustomFace")(
      conn_, card.c_str());
  ASSERT_GT(face_task, 0);
  e = EventLog::Get().WaitForId(1305);
  EXPECT_EQ(e.result, 99);
  EXPECT_EQ(e.target, face_task);
  Fence();
  // The fence above guarantees any command 80 or 81 from these calls would already have been
  // recorded.
  EXPECT_EQ(server_.CountRequests(
                [](const Request& r) { return r.packet.cmd == 80 || r.packet.cmd == 81; }),
            0u);
}

// Informs: the members' ids, the send type and the inform's 16 fields; the
// attachment, its thumbnail and the audio file go up first, in that order,
// under the ids the inform then names.
TEST_F(UploadOpsTest, SchoolInformSendsItsFieldsAfterItsUploads) {
  StartWithFiles();
  auto send = Export<decltype(&NConnSendSchoolInform)>("NConnSendSchoolInform");
  const int64_t members[] = {5, 6};
  // The text's comma and ampersand appear below as \x08 and \x07, so they cannot split the
  // comma-joined field list.
  send(conn_, 2, 0, "sch", 3, 4, "hi, all & you", nullptr, nullptr, 0, members, 2, true,
       "2026-01-02");
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 118; }, 10s));
  Request got = LastOf(118);
  EXPECT_EQ(got.packet.target, 1);
  EXPECT_EQ(got.packet.additional, 2);
  ASSERT_EQ(got.strings.size(), 3u);
  EXPECT_EQ(got.strings[0], "5,6");
  EXPECT_EQ(got.strings[1], "2");
  EXPECT_EQ(got.strings[2],
            "2,0,0,2026-01-02,sch,3,4,1001,alice-name,face-alice,7,hi\x08 all \x07 you,,,,");
  // Event 2003 carries the school and the two numbers as one comma-joined message.
  EXPECT_EQ(EventLog::Get().WaitForId(2003).msg, "sch,3,4");

  // With files: attachment (with thumbnail), then audio; to classes.
  const std::string doc = MakeFile("notes.pdf", std::string(500, 'd'));
  const std::string thumb = MakeFile("notes_t.jpg", "thumb");
  const std::string audio = MakeFile("voice.amr", std::string(200, 'a'));
  auto to_classes =
      Export<decltype(&NConnSendSchoolInformToClasses)>("NConnSendSchoolInformToClasses");
  const auto second = std::chrono::steady_clock::now();
  // The attachment and its thumbnail travel as one path argument joined by '*'. The list "41,,42"
  // has an empty entry, and 12 is the audio's duration.
  to_classes(conn_, 1, "sch", 3, "41,,42", "text", (doc + "*" + thumb).c_str(), audio.c_str(), 12,
             nullptr);
  ASSERT_TRUE(server_.WaitForRequest(
      [&](const Request& r) { return r.packet.cmd == 118 && r.when >= second; }, 10s));
  std::vector<std::vector<std::string>> begins;
  {
    std::lock_guard<std::mutex> hold(files_.lock);
    begins = files_.begins;
  }
  ASSERT_EQ(begins.size(), 3u);
  // Field 2 of a begin record is the kind, "SA" for the attachment and "SO" for audio. Field 4 is
  // the file name, and field 6 is the id the inform later names.
  EXPECT_EQ(begins[0][2], "SA");
  EXPECT_EQ(begins[0][4], "notes.pdf");
  EXPECT_EQ(begins[1][4], "notes_t.jpg");
  EXPECT_EQ(begins[2][2], "SO");
  EXPECT_EQ(begins[2][4], "voice.amr");
  const std::string& doc_id = begins[0][6];
  const std::string& audio_id = begins[2][6];
  // rfind with position 0 succeeds only at index 0, so this is a prefix test: kind, then the user
  // id.
  EXPECT_EQ(doc_id.rfind("SA-1001-", 0), 0u) << doc_id;
  EXPECT_NE(begins[1][6].find("-thumbnail"), std::string::npos) << begins[1][6];
  got = LastOf(118);
  EXPECT_EQ(got.packet.additional, 3);
  ASSERT_EQ(got.strings.size(), 3u);
  // The empty class id is dropped, giving two ids.
  EXPECT_EQ(got.strings[0], "41,42");
  EXPECT_EQ(got.strings[1], "3");
  // The literal is split because a hex escape takes every following hex digit, so "\x0842" would
  // be read as a single escape. The thumbnail slot stays empty even though the thumbnail was
  // uploaded.
  EXPECT_EQ(got.strings[2], "1,1,0,,sch,3,41\x08" "42,1001,alice-name,face-alice,7,text," + doc_id +
                                ",," + audio_id + ",12");
}

TEST_F(UploadOpsTest, SchoolInformRefusals) {
  files_.mode = ResServer::Mode::kRefuse;
  StartWithFiles();
  auto send = Export<decltype(&NConnSendSchoolInform)>("NConnSendSchoolInform");
  auto to_classes =
      Export<decltype(&NConnSendSchoolInformToClasses)>("NConnSendSchoolInformToClasses");
  // Too big together with the member list: refused with a log line.
  std::vector<int64_t> members(100, 123456789);
  // The same 100-member list is used, with 100 ids of 123456789 plus 50 characters of content. The
  // log check follows immediately, so this refusal happens inside the call.
  send(conn_, 1, 0, "sch", 3, 4, std::string(50, 'c').c_str(), nullptr, nullptr, 0,
       members.data(), int32_t(members.size()), false, nullptr);
  EXPECT_NE(DebugLog().find("NConnSendSchoolInform_ByTagInfo: Fail, content too big"),
            std::string::npos);
  // No class ids: nothing.
  to_classes(conn_, 1, "sch", 3, ",,", "text", nullptr, nullptr, 0, nullptr);
  // A failed upload answers 2003 with result 99.
  const std::string doc = MakeFile("a.pdf", "x");
  // Only the first member is passed; the pdf upload is refused and event 2003 reports it.
  send(conn_, 1, 0, "sch", 3, 4, "c", doc.c_str(), nullptr, 0, members.data(), 1, false, nullptr);
  Event e = EventLog::Get().WaitForId(2003);
  EXPECT_EQ(e.result, 99);
  EXPECT_GT(e.target, 0);
  Fence();
  // The zero count covers all three calls: the oversized one, the one without class ids and the
  // failed upload.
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
  Export<decltype(&NConnSpeakInChannel)>("NConnSpeakInChannel")(conn_, 500, content.c_str(),
                                                                "ud-7");
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 33; }, 10s));
  Event done = EventLog::Get().WaitForId(4007);
  EXPECT_EQ(done.result, 1);
  EXPECT_GT(done.target, 0);
  // 4007's message echoes the caller's data string "ud-7".
  EXPECT_EQ(done.msg, "ud-7");
  std::vector<std::vector<std::string>> begins;
  {
    std::lock_guard<std::mutex> hold(files_.lock);
    begins = files_.begins;
    // stored is keyed by file name.
    EXPECT_EQ(files_.stored["one.jpg"], std::string(700, '1'));
    EXPECT_EQ(files_.stored["two.png"], std::string(300, '2'));
  }
  ASSERT_EQ(begins.size(), 2u);
  EXPECT_EQ(begins[0][6].rfind("I-1001-", 0), 0u) << begins[0][6];
  EXPECT_EQ(begins[1][6].rfind("I-1001-", 0), 0u) << begins[1][6];
  Request got = LastOf(33);
  EXPECT_EQ(got.packet.target, 500);
  EXPECT_EQ(got.packet.additional, 0);
  // The first 88 bytes of the payload are the peer header; the rest is the string list.
  ASSERT_GE(got.packet.payload.size(), 88u);
  PeerHeader header;
  ASSERT_TRUE(DecodePeerHeader(got.packet.payload.substr(0, 88), &header));
  EXPECT_EQ(header.querytype, 3);
  EXPECT_EQ(header.target, 500);
  EXPECT_EQ(header.sender, kAlice);
  std::vector<std::string> strings;
  ASSERT_TRUE(ParseStringList(got.packet.payload.substr(88), &strings));
  // Each [attachment:path/] tag becomes [img:id] with the id from that file's begin record, in
  // content order.
  EXPECT_EQ(strings, (std::vector<std::string>{
                         "look [img:" + begins[0][6] + "] and [img:" + begins[1][6] + "] !",
                         "ud-7"}));
  EXPECT_EQ(EventLog::Get().WaitForId(1003).result, 1);
}

// Audio: "<seconds>;<resource id>" to a friend (66, 12) or a channel (33, 22).
TEST_F(UploadOpsTest, AudioSpeakSendsItsDurationAndResourceId) {
  StartWithFiles();
  const std::string sound = MakeFile("voice.amr", std::string(900, 'v'));
  Export<decltype(&NConnSendChatAudio)>("NConnSendChatAudio")(conn_, 2002, sound.c_str(), 12,
                                                              "ud-a");
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 66; }, 10s));
  Request got = LastOf(66);
  EXPECT_EQ(got.packet.target, 2002);
  EXPECT_EQ(got.packet.additional, 12);
  PeerHeader header;
  ASSERT_TRUE(DecodePeerHeader(got.packet.payload.substr(0, 88), &header));
  // For a friend the query type equals the packet's additional value, 12; for a channel both are
  // 22.
  EXPECT_EQ(header.querytype, 12);
  EXPECT_EQ(header.target, 2002);
  std::vector<std::string> strings;
  ASSERT_TRUE(ParseStringList(got.packet.payload.substr(88), &strings));
  EXPECT_EQ(strings, (std::vector<std::string>{"12;" + ServerIds().at(0), "ud-a"}));
  {
    std::lock_guard<std::mutex> hold(files_.lock);
    // "CS" is the kind recorded for the chat audio upload.
    EXPECT_EQ(files_.begins.at(0)[2], "CS");
  }
  EXPECT_EQ(EventLog::Get().WaitForId(4007).msg, "ud-a");
  EXPECT_EQ(EventLog::Get().WaitForId(1104).result, 1);

  Export<decltype(&NConnSendChannelAudio)>("NConnSendChannelAudio")(conn_, 500, sound.c_str(), 5,
                                                                    "ud-b");
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 33; }, 10s));
  got = LastOf(33);
  EXPECT_EQ(got.packet.target, 500);
  EXPECT_EQ(got.packet.additional, 22);
  ASSERT_TRUE(DecodePeerHeader(got.packet.payload.substr(0, 88), &header));
  EXPECT_EQ(header.querytype, 22);
  ASSERT_TRUE(ParseStringList(got.packet.payload.substr(88), &strings));
  // The second upload belongs to this call, so its id is ServerIds().at(1). The duration 5 leads
  // the string.
  EXPECT_EQ(strings, (std::vector<std::string>{"5;" + ServerIds().at(1), "ud-b"}));
  EXPECT_EQ(EventLog::Get().WaitForId(1009).result, 1);
}

// A failed upload: the answer and 4007 with 99, and no command; a missing
// sound file or a directory named as an attachment starts nothing.
TEST_F(UploadOpsTest, SpeakWhoseUploadFailsSendsNothing) {
  files_.mode = ResServer::Mode::kRefuse;
  StartWithFiles();
  const std::string image = MakeFile("pic.jpg", "jpg");
  Export<decltype(&NConnSendChatSpeak)>("NConnSendChatSpeak")(
      conn_, 2002, ("x[attachment:" + image + "/]").c_str(), "ud-c");
  Event e = EventLog::Get().WaitForId(1102);
  EXPECT_EQ(e.result, 99);
  EXPECT_EQ(e.target, 2002);
  e = EventLog::Get().WaitForId(4007);
  EXPECT_EQ(e.result, 99);
  EXPECT_EQ(e.msg, "ud-c");
  Export<decltype(&NConnSendChannelAudio)>("NConnSendChannelAudio")(conn_, 500, image.c_str(), 3,
                                                                    "ud-d");
  e = EventLog::Get().WaitForId(1009);
  EXPECT_EQ(e.result, 99);
  EXPECT_EQ(e.target, 500);
  // The second argument asks for the second 4007, the first having come from the chat speak above.
  EXPECT_EQ(EventLog::Get().WaitForId(4007, 2).result, 99);
  Export<decltype(&NConnSendChatAudio)>("NConnSendChatAudio")(
      conn_, 2002, (folder_ + "none.amr").c_str(), 3, "ud-e");
  Export<decltype(&NConnSendChatSpeak)>("NConnSendChatSpeak")(
      conn_, 2002, ("x[attachment:" + folder_ + "/]").c_str(), "ud-f");
  Fence();
  EXPECT_EQ(server_.CountRequests([](const Request& r) { return r.packet.cmd == 33; }), 0u);
  ASSERT_EQ(server_.CountRequests([](const Request& r) { return r.packet.cmd == 66; }), 1u);
  std::vector<std::string> strings;
  ASSERT_TRUE(ParseStringList(LastOf(66).packet.payload.substr(88), &strings));
  // That speak is still sent, with the directory tag stripped to leave "x". It is the only command
  // 66.
  EXPECT_EQ(strings, (std::vector<std::string>{"x", "ud-f"}));
  std::lock_guard<std::mutex> hold(files_.lock);
  // Two begins: the refused image upload and the refused channel audio. Neither the missing sound
  // nor the directory started one. The lock is held until the test ends.
  EXPECT_EQ(files_.begins.size(), 2u);
}

}  // namespace
}  // namespace talvo_test
