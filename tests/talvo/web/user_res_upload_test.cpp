// Uploads into the user's resource library through libtalvo.so: the files go
// to the test resource server over one shared task, each uploaded file is
// registered with the gate (command 60), and files added, cancelled or
// refused while the task runs each get exactly one answer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <fstream>
#include <map>

#include "talvo/res_server.h"
#include "talvo/session_fixture.h"

namespace talvo_test {
namespace {

// The 640-byte upload file record of a failure answer, read by offset.
struct FailedFile {
  std::string resid;
  std::string path;
  uint32_t file_id = 0;
};
FailedFile ReadFailed(const Event& e) {
  FailedFile f;
  if (e.data.size() != 640) return f;
  const char* base = reinterpret_cast<const char*>(e.data.data());
  f.resid.assign(base + 8, strnlen(base + 8, 80));
  f.path.assign(base + 88, strnlen(base + 88, 320));
  std::memcpy(&f.file_id, base + 416, 4);
  return f;
}

// What an event hook touches: held by the hook itself, since a hook may
// still run on a task thread after the test body has returned.
struct HookState {
  NConnHandle conn = nullptr;
  std::string file;
  int32_t id_a = 0;
  int32_t id_b = 0;
  std::atomic<bool> cancelled{false};
};

class UserResUploadTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    server_.AddUser(User("ann", kAnn));
    folder_ = TestFolder("userres-up-");
    ASSERT_NE(upload_, nullptr);
  }
  void StartWithFiles() {
    file_server_ = files_.Address();
    Start();
    conn_ = LogIn(User("ann", kAnn));
  }
  std::string MakeFile(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char('a' + (i * 7 + name.size()) % 26);
    std::ofstream(folder_ + name, std::ios::binary) << bytes;
    contents_[name] = bytes;
    return folder_ + name;
  }
  // The 4102 answer of a file id (result 1 carries the registration's record).
  Event Answer(int32_t file_id) {
    return EventLog::Get().WaitFor([file_id](const Event& e) {
      if (e.id != NConnEvent_OnUserResUploaded) return false;
      if (e.result == 1) return e.Record<NConnUserResInfo>().fileid == file_id;
      return ReadFailed(e).file_id == uint32_t(file_id);
    });
  }
  size_t AnswersOf(int32_t file_id) {
    size_t n = 0;
    for (const Event& e : EventLog::Get().Events(NConnEvent_OnUserResUploaded)) {
      if ((e.result == 1 && e.Record<NConnUserResInfo>().fileid == file_id) ||
          (e.result != 1 && ReadFailed(e).file_id == uint32_t(file_id)))
        ++n;
    }
    return n;
  }
  std::vector<Request> Registrations() {
    std::vector<Request> out;
    for (const Request& r : server_.Requests())
      if (r.packet.group == 1 && r.packet.cmd == 60 && FirstSend(r)) out.push_back(r);
    return out;
  }
  size_t BeginsOf(const std::string& name) {
    std::lock_guard<std::mutex> hold(files_.lock);
    size_t n = 0;
    for (const auto& b : files_.begins) n += b.size() > 4 && b[4] == name;
    return n;
  }

  // The state of a hook that uploads file from inside an event.
  std::shared_ptr<HookState> NewHookState(const std::string& file) const {
    auto state = std::make_shared<HookState>();
    state->conn = conn_;
    state->file = file;
    return state;
  }
  // At the first event of that id, uploads state->file into the group; its
  // id lands in state->id_b.
  void UploadOnEvent(std::shared_ptr<HookState> state, int32_t event, int32_t type,
                     std::string group) {
    EventLog::Get().OnEvent([state, upload = upload_, event, type, group](const Event& e) {
      if (e.id != event || state->id_b != 0) return;
      EXPECT_TRUE(upload(state->conn, type, group.c_str(), state->file.c_str(), "", &state->id_b));
    });
  }

  decltype(&NConnUserResUpload) upload_ = TALVO_FN(NConnUserResUpload);
  decltype(&NConnUserResCancelUpload) cancel_ = TALVO_FN(NConnUserResCancelUpload);
  ResServer files_;
  std::string folder_;
  std::map<std::string, std::string> contents_;
  NConnHandle conn_ = nullptr;
};

// A file added while the task runs joins it; both are stored whole, sent
// once and registered with the gate under the server's ids.
TEST_F(UserResUploadTest, FilesShareOneTaskAndAreRegistered) {
  StartWithFiles();
  const std::string a = MakeFile("a.doc", 150000);
  const std::string b = MakeFile("b.pdf", 1000);
  auto state = NewHookState(b);
  UploadOnEvent(state, NConnEvent_OnUserResUploadBegun, 2, "grp-9");
  ASSERT_TRUE(upload_(conn_, 1, "grp 1", a.c_str(), nullptr, &state->id_a));
  const int32_t id_a = state->id_a;
  Event done_a = Answer(id_a);
  const int32_t id_b = state->id_b;
  Event done_b = Answer(id_b);
  ASSERT_GT(id_a, 0);
  EXPECT_NE(id_a, id_b);
  ASSERT_EQ(done_a.result, 1);
  ASSERT_EQ(done_b.result, 1);
  EXPECT_EQ(done_a.context, kContext);
  const NConnUserResInfo ra = done_a.Record<NConnUserResInfo>();
  EXPECT_STREQ(ra.resid, "SRV-a.doc");
  EXPECT_EQ(std::string(ra.name), a);
  EXPECT_EQ(ra.filesize, 150000);
  EXPECT_EQ(ra.sent, 150000);
  EXPECT_EQ(ra.grouptype, 1);
  EXPECT_STREQ(ra.group, "grp 1");
  EXPECT_STREQ(done_b.Record<NConnUserResInfo>().group, "grp-9");

  // One task: every begin event names the same task.
  std::vector<Event> begun = EventLog::Get().Events(NConnEvent_OnUserResUploadBegun);
  ASSERT_EQ(begun.size(), 2u);
  EXPECT_EQ(begun[0].target, begun[1].target);
  EXPECT_FALSE(EventLog::Get().Events(NConnEvent_OnUserResUploadProgress).empty());
  {
    std::lock_guard<std::mutex> hold(files_.lock);
    EXPECT_EQ(files_.connections, 1);
    EXPECT_EQ(files_.stored["a.doc"], contents_["a.doc"]);
    EXPECT_EQ(files_.stored["b.pdf"], contents_["b.pdf"]);
    ASSERT_EQ(files_.begins.size(), 2u);
    EXPECT_EQ(files_.begins[0][2], "RS");
  }
  std::vector<Request> reg = Registrations();
  ASSERT_EQ(reg.size(), 2u);
  EXPECT_EQ(reg[0].packet.target, 0);
  EXPECT_EQ(reg[0].strings,
            (std::vector<std::string>{"SRV-a.doc", "a.doc", "150000", "1", "grp 1"}));
  EXPECT_EQ(reg[1].strings, (std::vector<std::string>{"SRV-b.pdf", "b.pdf", "1000", "2", "grp-9"}));
}

TEST_F(UserResUploadTest, RefusedCalls) {
  StartWithFiles();
  const std::string a = MakeFile("a.txt", 10);
  int32_t id = -7;
  EXPECT_FALSE(upload_(conn_, 1, "g", a.c_str(), std::string(61, 'r').c_str(), &id));
  EXPECT_EQ(id, -7);
  // No task runs: an unknown handle or a missing file starts nothing.
  EXPECT_FALSE(upload_(reinterpret_cast<NConnHandle>(0x5), 1, "g", a.c_str(), "", &id));
  EXPECT_FALSE(upload_(conn_, 1, "g", (folder_ + "none.txt").c_str(), "", &id));
  EXPECT_FALSE(cancel_(conn_, 123456));
  // Sixty characters are accepted.
  ASSERT_TRUE(upload_(conn_, 1, "g", a.c_str(), ("RS-" + std::string(57, 'x')).c_str(), &id));
  EXPECT_EQ(Answer(id).result, 1);
  EXPECT_EQ(BeginsOf("a.txt"), 1u);
}

// The file cancelled at its first progress stops after one data frame and
// is answered as failed, without a registration; a file added as that task
// ends starts a new task and is registered.
TEST_F(UserResUploadTest, CancelMidTransferThenANewTask) {
  StartWithFiles();
  const std::string a = MakeFile("big.bin", 150000);
  const std::string b = MakeFile("next.bin", 500);
  auto state = NewHookState(b);
  auto upload = upload_;
  auto cancel = cancel_;
  EventLog::Get().OnEvent([state, upload, cancel](const Event& e) {
    if (e.id == NConnEvent_OnUserResUploadProgress && !state->cancelled.exchange(true)) {
      EXPECT_TRUE(cancel(state->conn, state->id_a));
    }
    if (e.id == NConnEvent_OnUserResUploaded && e.result == 2 && state->id_b == 0) {
      EXPECT_TRUE(upload(state->conn, 3, "g", state->file.c_str(), "", &state->id_b));
    }
  });
  ASSERT_TRUE(upload_(conn_, 3, "g", a.c_str(), "", &state->id_a));
  const int32_t id_a = state->id_a;
  Event failed = Answer(id_a);
  EXPECT_EQ(failed.result, 2);
  EXPECT_EQ(ReadFailed(failed).path, a);
  // id_b is written before b's task starts: read it once b has answered.
  ASSERT_EQ(EventLog::Get().WaitForId(NConnEvent_OnUserResUploaded, 2).id,
            NConnEvent_OnUserResUploaded);
  const int32_t id_b = state->id_b;
  ASSERT_EQ(Answer(id_b).result, 1);
  {
    std::lock_guard<std::mutex> hold(files_.lock);
    EXPECT_EQ(files_.stored["big.bin"].size(), 63484u);
    bool cancel_frame = false;
    for (const auto& f : files_.frames) cancel_frame |= f.cmd == 99;
    EXPECT_TRUE(cancel_frame);
    EXPECT_EQ(files_.stored["next.bin"], contents_["next.bin"]);
  }
  std::vector<Event> begun = EventLog::Get().Events(NConnEvent_OnUserResUploadBegun);
  ASSERT_EQ(begun.size(), 2u);
  EXPECT_NE(begun[0].target, begun[1].target);
  std::vector<Request> reg = Registrations();
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].strings.at(0), "SRV-next.bin");
  EXPECT_EQ(AnswersOf(id_a), 1u);
}

// A file the server refuses is answered with its record; a file added as
// the task gives up is not lost: it gets its own answer (the task uploads
// nothing after a failed file) and is never sent twice.
TEST_F(UserResUploadTest, RefusedFilesAreEachAnsweredOnce) {
  files_.mode = ResServer::Mode::kRefuse;
  StartWithFiles();
  const std::string a = MakeFile("a.bin", 100);
  const std::string b = MakeFile("b.bin", 100);
  auto state = NewHookState(b);
  UploadOnEvent(state, NConnEvent_OnUserResUploaded, 1, "g");
  ASSERT_TRUE(upload_(conn_, 1, "g", a.c_str(), "", &state->id_a));
  const int32_t id_a = state->id_a;
  Event fa = Answer(id_a);
  EXPECT_EQ(fa.result, 2);
  EXPECT_EQ(fa.length, 640);
  EXPECT_EQ(ReadFailed(fa).path, a);
  ASSERT_EQ(EventLog::Get().WaitForId(NConnEvent_OnUserResUploaded, 2).id,
            NConnEvent_OnUserResUploaded);
  const int32_t id_b = state->id_b;
  Event fb = Answer(id_b);
  EXPECT_EQ(fb.result, 2);
  EXPECT_EQ(ReadFailed(fb).path, b);
  EXPECT_LE(BeginsOf("b.bin"), 1u);
  EXPECT_EQ(AnswersOf(id_a), 1u);
  EXPECT_EQ(AnswersOf(id_b), 1u);
  EXPECT_TRUE(Registrations().empty());
}

}  // namespace
}  // namespace talvo_test
