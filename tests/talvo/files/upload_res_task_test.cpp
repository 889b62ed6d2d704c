// Resource upload against a test resource server speaking the 0xEE frames,
// and the resource-id helpers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net_layer/talvo/files/upload_res_task.h"
#include "nginx_server.h"
#include "platform/net/socket_io.h"
#include "support/child_process.h"
#include "talvo/res_server.h"
#include "talvo/test_home.h"

namespace talvo {
namespace {

using namespace std::chrono_literals;
using talvo_test::ResServer;

// Shared state between the test thread and the manager's callbacks. Every field is read or written
// under lock, and Wait blocks on cv until OnDone sets done. It gives up after 60 seconds, so a
// hung task fails the test instead of stalling it.
struct Report {
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
  uint8_t ok = 0;
  // Filled by OnDone in list order, so index 0 is the first file passed to Start.
  std::vector<NConnUploadFileInfo> records;  // from the all-done callback
  // One entry per file-end callback: the resid the file ended with, paired with its ok flag.
  std::vector<std::pair<std::string, int>> ended;
  int begun = 0;
  // The latest total and done byte counts seen by OnProgress; total is the sum over all files in
  // the task.
  uint32_t total = 0, last_done = 0;
  CFileTaskManager* manager = nullptr;
  // When set, the next OnProgress cancels the file it reports on and clears the flag, so only one
  // cancel is issued.
  bool cancel_on_progress = false;
  std::vector<NConnUploadFileInfo> add_on_begin;  // files added while the first one runs
  int32_t task_id = 0;

  bool Wait() {
    std::unique_lock<std::mutex> hold(lock);
    return cv.wait_for(hold, 60s, [this] { return done; });
  }
};

// All-done callback. The records reach it as a contiguous array: each entry with has_next set is
// followed by the next at p + 1, and the walk stops after the first entry without it. Calling
// notify_all under the lock, after done is set, wakes Wait.
void OnDone(int32_t, int64_t, int32_t, uint8_t ok, NConnUploadFileInfo* first, void* user,
            const char*) {
  auto* report = static_cast<Report*>(user);
  std::lock_guard<std::mutex> hold(report->lock);
  report->ok = ok;
  for (NConnUploadFileInfo* p = first; p != nullptr; p = p->has_next ? p + 1 : nullptr)
    report->records.push_back(*p);
  report->done = true;
  report->cv.notify_all();
}

// Per-file begin callback. It moves any queued extra files out under the lock and adds them to the
// running task only after the lock is released. That way the manager call does not run while this
// report's mutex is held.
void OnBegun(int32_t, int64_t, int32_t task_id, uint8_t ok, NConnUploadFileInfo*, void* user,
             const char*) {
  auto* report = static_cast<Report*>(user);
  std::vector<NConnUploadFileInfo> more;
  {
    std::lock_guard<std::mutex> hold(report->lock);
    EXPECT_EQ(ok, 1);
    ++report->begun;
    more.swap(report->add_on_begin);
  }
  if (!more.empty()) {
    EXPECT_TRUE(report->manager->AddUploadFiles(task_id, more.data(), int(more.size())));
  }
}

// Records each file's end, keyed by the resid the manager has stored in the record by then.
void OnEnded(int32_t, int64_t, int32_t, uint8_t ok, NConnUploadFileInfo* file, void* user,
             const char*) {
  auto* report = static_cast<Report*>(user);
  std::lock_guard<std::mutex> hold(report->lock);
  report->ended.emplace_back(file->resid, ok);
}

// Progress callback. The cancel decision is taken under the lock, but CancelUploadFile is called
// outside it, and only once, because the flag is cleared in the same critical section.
void OnProgress(int32_t, int64_t, int32_t task_id, uint32_t total, uint32_t done,
                NConnUploadFileInfo* file, void* user, const char*) {
  auto* report = static_cast<Report*>(user);
  bool cancel;
  {
    std::lock_guard<std::mutex> hold(report->lock);
    report->total = total;
    report->last_done = done;
    cancel = report->cancel_on_progress;
    report->cancel_on_progress = false;
  }
  if (cancel) report->manager->CancelUploadFile(task_id, file->filetaskid);
}

// Retry policy handed to the manager. The tests that break the connection expect exactly two
// connections per failing task with it.
bool TwoAttempts(int attempt) { return attempt < 2; }

class UploadTest : public ::testing::Test {
 protected:
  // Every test gets a fresh temp folder and a manager already logged in as 4242 with session
  // "sessKEY". Those values reappear in the server's begin fields.
  void SetUp() override {
    folder_ = zv_test::MakeTempFolder("talvo-up");
    manager_ = std::make_unique<CFileTaskManager>(&TwoAttempts);
    manager_->SetLoginInfo(4242, "sessKEY");
    report_.manager = manager_.get();
  }
  // The manager is destroyed before the folder is removed, so no running task still has its files
  // open.
  void TearDown() override {
    manager_.reset();
    zv_test::RemoveTree(folder_);
  }
  // Fills the file with bytes from a generator seeded by the size, so equal sizes give equal
  // content. Keeps a copy in contents_ so tests can compare it with what the server stored.
  std::string MakeFile(const std::string& name, size_t size) {
    std::mt19937 gen{unsigned(size)};
    std::string data(size, '\0');
    for (auto& c : data) c = char(gen());
    std::ofstream(folder_ + "/" + name, std::ios::binary) << data;
    contents_[name] = data;
    return folder_ + "/" + name;
  }
  // Builds a "CS" record for path with filesize 0 and tag "chat". The target defaults to 7 unless
  // a test needs a distinct value.
  NConnUploadFileInfo Record(const std::string& path, int64_t target = 7) {
    NConnUploadFileInfo record;
    AddUploadFileInfo(&record, "CS", "", target, path.c_str(), 0, "chat");
    return record;
  }
  // Starts a task with all four callbacks reporting into report_. It returns the task id, which is
  // 0 when the task is refused.
  int32_t Start(ResServer& server, const std::vector<NConnUploadFileInfo>& records) {
    return manager_->AddUploadResTask(3, server.Address().c_str(), records.data(),
                                      int(records.size()), "up", &report_, OnDone, OnBegun,
                                      OnEnded, OnProgress);
  }

  std::string folder_;
  std::map<std::string, std::string> contents_;
  std::unique_ptr<CFileTaskManager> manager_;
  Report report_;
};

// a.bin goes first with target 99, then b.bin. Both must be sent on one connection, and each file
// takes the id the server returns.
TEST_F(UploadTest, UploadsFilesInFramesAndTakesTheServersIds) {
  ResServer server;
  auto records = std::vector<NConnUploadFileInfo>{Record(MakeFile("a.bin", 150000), 99),
                                                  Record(MakeFile("b.bin", 1000))};
  ASSERT_GT(Start(server, records), 0);
  ASSERT_TRUE(report_.Wait());
  EXPECT_EQ(report_.ok, 1);
  ASSERT_EQ(report_.records.size(), 2u);
  EXPECT_STREQ(report_.records[0].resid, "SRV-a.bin");
  EXPECT_STREQ(report_.records[1].resid, "SRV-b.bin");
  EXPECT_EQ(report_.records[0].sent, 150000);
  EXPECT_EQ(report_.begun, 2);
  // 150000 + 1000 bytes across both files; the last progress report covers all of them.
  EXPECT_EQ(report_.total, 151000u);
  EXPECT_EQ(report_.last_done, 151000u);
  ASSERT_EQ(report_.ended.size(), 2u);
  EXPECT_EQ(report_.ended[1].second, 1);

  std::lock_guard<std::mutex> hold(server.lock);
  std::vector<std::pair<int, size_t>> frames;
  for (auto& f : server.frames) frames.emplace_back(f.cmd, f.length);
  // The expected sequence is: begin a, three data frames, cmd 5, begin b, one data frame, cmd 3.
  // Cmd 5 closes a file that has a successor and cmd 3 closes the last one.
  ASSERT_EQ(frames.size(), 8u);
  // 150000 bytes split as 63484 + 63484 + 23032, so every data frame but the last is full.
  EXPECT_EQ(frames[1], std::make_pair(2, size_t(63484)));
  EXPECT_EQ(frames[2], std::make_pair(2, size_t(63484)));
  EXPECT_EQ(frames[3], std::make_pair(2, size_t(23032)));
  EXPECT_EQ(frames[4], std::make_pair(5, size_t(0)));
  EXPECT_EQ(frames[6], std::make_pair(2, size_t(1000)));
  EXPECT_EQ(frames[7], std::make_pair(3, size_t(0)));
  ASSERT_EQ(server.begins.size(), 2u);
  // Begin fields as the server parsed them: user, session, type, target, file name, size, and an
  // empty last field.
  EXPECT_EQ(server.begins[0],
            (std::vector<std::string>{"4242", "sessKEY", "CS", "99", "a.bin", "150000", ""}));
  EXPECT_EQ(server.stored["a.bin"], contents_["a.bin"]);
  EXPECT_EQ(server.stored["b.bin"], contents_["b.bin"]);
  EXPECT_EQ(server.connections, 1);
}

// late.bin is queued in add_on_begin, so OnBegun adds it while early.bin is running. It must be
// sent after early.bin in the same task and get its own server id.
TEST_F(UploadTest, FilesAddedWhileRunningFollowTheFirst) {
  ResServer server;
  report_.add_on_begin.push_back(Record(MakeFile("late.bin", 3000)));
  ASSERT_GT(Start(server, {Record(MakeFile("early.bin", 2000))}), 0);
  ASSERT_TRUE(report_.Wait());
  EXPECT_EQ(report_.ok, 1);
  ASSERT_EQ(report_.records.size(), 2u);
  EXPECT_STREQ(report_.records[1].resid, "SRV-late.bin");
  std::lock_guard<std::mutex> hold(server.lock);
  std::vector<int> ends;
  for (auto& f : server.frames)
    if (f.cmd != 1 && f.cmd != 2) ends.push_back(f.cmd);
  // Only the end frames are kept. Cmd 5 after early.bin shows the added file turned it from the
  // last file into one with a successor.
  EXPECT_EQ(ends, (std::vector<int>{5, 3}));
  EXPECT_EQ(server.stored["late.bin"], contents_["late.bin"]);
}

// The server answers the begin with offset 1000, so the client sends only from byte 1000 onward.
// The first 1000 stored bytes are not the client's, so only the tail is compared.
TEST_F(UploadTest, ContinuesFromTheOffsetTheServerGives) {
  ResServer server;
  std::string path = MakeFile("r.bin", 150000);
  server.resume_offset["r.bin"] = 1000;
  ASSERT_GT(Start(server, {Record(path)}), 0);
  ASSERT_TRUE(report_.Wait());
  EXPECT_EQ(report_.ok, 1);
  std::lock_guard<std::mutex> hold(server.lock);
  EXPECT_EQ(server.stored["r.bin"].size(), 150000u);
  EXPECT_EQ(server.stored["r.bin"].substr(1000), contents_["r.bin"].substr(1000));
  // sent counts the whole file even though the first 1000 bytes were never sent.
  EXPECT_EQ(report_.records[0].sent, 150000);
}

// The server drops the link after 70000 data bytes. The second attempt must resume from what the
// server already holds and still end with identical content.
TEST_F(UploadTest, AConnectionDroppedMidwayIsRetriedFromWhatTheServerHolds) {
  ResServer server;
  server.drop_after_data = 70000;
  ASSERT_GT(Start(server, {Record(MakeFile("d.bin", 200000))}), 0);
  ASSERT_TRUE(report_.Wait());
  EXPECT_EQ(report_.ok, 1);
  std::lock_guard<std::mutex> hold(server.lock);
  EXPECT_EQ(server.connections, 2);
  EXPECT_EQ(server.stored["d.bin"], contents_["d.bin"]);
}

// Each row is a begin reply for a 10-byte file, with the expected ok flag and the number of data
// frames the server should see. resid must stay terminated inside its array in every case.
TEST_F(UploadTest, HostileBeginRepliesNeitherOverrunNorDesynchronise) {
  struct Row {
    std::string reply;
    uint8_t ok;
    int data_frames;
  } rows[] = {
      {"1,SRV-x,11", 0, 0},                              // offset past the file's end
      {"1,SRV-x,-1", 0, 0},                              // negative offset
      {"1," + std::string(3000, 'r') + ",0", 1, 1},      // reply longer than the buffer
      {"yes,SRV-x,0", 0, 0},                             // not an accept
  };
  for (const auto& row : rows) {
    ResServer server;
    server.begin_reply = row.reply;
    Report report;
    auto records = std::vector<NConnUploadFileInfo>{Record(MakeFile("h.bin", 10))};
    // Begin, end and progress callbacks are passed as nullptr; the task must still finish through
    // OnDone.
    ASSERT_GT(manager_->AddUploadResTask(3, server.Address().c_str(), records.data(), 1, "up",
                                         &report, OnDone, nullptr, nullptr, nullptr),
              0);
    ASSERT_TRUE(report.Wait());
    EXPECT_EQ(report.ok, row.ok) << row.reply.substr(0, 20);
    ASSERT_EQ(report.records.size(), 1u);
    EXPECT_LT(std::strlen(report.records[0].resid), sizeof report.records[0].resid);
    std::lock_guard<std::mutex> hold(server.lock);
    int data = 0;
    for (auto& f : server.frames) data += f.cmd == 2;
    EXPECT_EQ(data, row.data_frames) << row.reply.substr(0, 20);
    if (row.ok) {
      EXPECT_STREQ(report.records[0].resid, "SRV-h.bin");
    }
  }
}

// With the refusing server the first file ends with ok 0 and the task stops. y.bin is never begun
// and gets no end callback.
TEST_F(UploadTest, ARefusedFileEndsTheTask) {
  ResServer server;
  server.mode = ResServer::Mode::kRefuse;
  ASSERT_GT(Start(server, {Record(MakeFile("x.bin", 10)), Record(MakeFile("y.bin", 10))}), 0);
  ASSERT_TRUE(report_.Wait());
  EXPECT_EQ(report_.ok, 0);
  ASSERT_EQ(report_.ended.size(), 1u);
  EXPECT_EQ(report_.ended[0].second, 0);
  std::lock_guard<std::mutex> hold(server.lock);
  EXPECT_EQ(server.begins.size(), 1u);
}

// Two waits that must end. A server that closes after the begin fails both attempts. A silent
// server's task is ended by DestroyTask, and OnDone still reports ok 0.
TEST_F(UploadTest, WaitsEndWhenTheServerClosesOrTheTaskStops) {
  {
    ResServer closing;
    closing.mode = ResServer::Mode::kCloseAfterBegin;
    ASSERT_GT(Start(closing, {Record(MakeFile("c.bin", 10))}), 0);
    ASSERT_TRUE(report_.Wait());
    EXPECT_EQ(report_.ok, 0);
    std::lock_guard<std::mutex> hold(closing.lock);
    EXPECT_EQ(closing.connections, 2);  // two attempts, each ended by the close
  }
  ResServer silent;
  silent.mode = ResServer::Mode::kSilent;
  Report second;
  auto records = std::vector<NConnUploadFileInfo>{Record(MakeFile("s.bin", 10))};
  int32_t id = manager_->AddUploadResTask(3, silent.Address().c_str(), records.data(), 1, "up",
                                          &second, OnDone, nullptr, nullptr, nullptr);
  ASSERT_GT(id, 0);
  // The task is destroyed only once the server has seen the begin, so it is stopped while waiting
  // for the reply.
  ASSERT_TRUE(test_support::WaitUntil([&] {
    std::lock_guard<std::mutex> hold(silent.lock);
    return !silent.begins.empty();
  }));
  EXPECT_TRUE(manager_->DestroyTask(id));
  ASSERT_TRUE(second.Wait());
  EXPECT_EQ(second.ok, 0);
}

// With SetLowSpeedLimit(1, 1) neither a server that never answers the begin nor one that stops
// reading may hold an attempt open indefinitely.
TEST_F(UploadTest, ASilentOrStuckServerFailsTheAttemptsByTheLowSpeedTime) {
  manager_->SetLowSpeedLimit(1, 1);
  {
    ResServer silent;
    silent.mode = ResServer::Mode::kSilent;
    ASSERT_GT(Start(silent, {Record(MakeFile("q.bin", 10))}), 0);
    ASSERT_TRUE(report_.Wait());
    EXPECT_EQ(report_.ok, 0);
    std::lock_guard<std::mutex> hold(silent.lock);
    EXPECT_EQ(silent.begins.size(), 2u);  // each attempt waited, then gave up
  }
  // A server that stops reading fills the socket buffers: the blocked send
  // gives up too.
  ResServer stuck;
  stuck.mode = ResServer::Mode::kStopReading;
  std::string path = folder_ + "/stuck.bin";
  { std::ofstream(path, std::ios::binary).put('x'); }
  // A sparse 64 MiB file, far more than socket buffers can take, so the send must block.
  ASSERT_EQ(::truncate(path.c_str(), 64 << 20), 0);
  Report second;
  auto records = std::vector<NConnUploadFileInfo>{Record(path)};
  ASSERT_GT(manager_->AddUploadResTask(3, stuck.Address().c_str(), records.data(), 1, "up",
                                       &second, OnDone, nullptr, nullptr, nullptr),
            0);
  ASSERT_TRUE(second.Wait());
  EXPECT_EQ(second.ok, 0);
  std::lock_guard<std::mutex> hold(stuck.lock);
  EXPECT_TRUE(stuck.stopped_reading);
}

// The task is destroyed while its send is waiting for buffer room. This must still end it with ok
// 0 before the whole file is reported sent.
TEST_F(UploadTest, StoppingATaskBlockedInASendEndsIt) {
  ResServer stuck;
  stuck.mode = ResServer::Mode::kStopReading;
  std::string path = folder_ + "/stuck.bin";
  { std::ofstream(path, std::ios::binary).put('x'); }
  ASSERT_EQ(::truncate(path.c_str(), 64 << 20), 0);
  // The baseline count taken before Start, so the wait below detects a new blocked send by this
  // task.
  const uint64_t waits = platform::net::SendWaitCount();
  int32_t id = Start(stuck, {Record(path)});
  ASSERT_GT(id, 0);
  // The socket layer says when a send finds no room and waits for it.
  ASSERT_TRUE(test_support::WaitUntil([&] { return platform::net::SendWaitCount() > waits; }, 60s));
  {
    std::lock_guard<std::mutex> hold(report_.lock);
    ASSERT_FALSE(report_.done);
  }
  EXPECT_TRUE(manager_->DestroyTask(id));
  ASSERT_TRUE(report_.Wait());
  EXPECT_EQ(report_.ok, 0);
  EXPECT_LT(report_.last_done, uint32_t(64 << 20));
}

// The only file is cancelled at its first progress report. The stream must then end with cmd 99
// rather than the normal end frame, with only part of the file stored.
TEST_F(UploadTest, ACancelledLastFileEndsWithTheCancelFrame) {
  ResServer server;
  report_.cancel_on_progress = true;
  ASSERT_GT(Start(server, {Record(MakeFile("big.bin", 400000))}), 0);
  ASSERT_TRUE(report_.Wait());
  // No reply follows the cancel frame: wait until the server has read it.
  EXPECT_TRUE(test_support::WaitUntil([&] {
    std::lock_guard<std::mutex> hold(server.lock);
    // Wait can return before the server has read the cancel frame, so this polls until some frame
    // above cmd 2 arrives.
    return !server.frames.empty() && server.frames.back().cmd > 2;  // an end frame
  }));
  std::lock_guard<std::mutex> hold(server.lock);
  ASSERT_FALSE(server.frames.empty());
  EXPECT_EQ(server.frames.back().cmd, 99);
  EXPECT_LT(server.stored["big.bin"].size(), 400000u);
}

// Start refuses a missing file. A manager without login refuses any task. Adding to or cancelling
// in an unknown task id returns false.
TEST_F(UploadTest, RefusesWithoutLoginOrFiles) {
  ResServer server;
  auto records = std::vector<NConnUploadFileInfo>{Record(folder_ + "/missing.bin")};
  EXPECT_EQ(Start(server, records), 0);
  CFileTaskManager fresh(nullptr);
  auto good = std::vector<NConnUploadFileInfo>{Record(MakeFile("g.bin", 5))};
  EXPECT_EQ(fresh.AddUploadResTask(0, server.Address().c_str(), good.data(), 1, "", nullptr,
                                   OnDone, nullptr, nullptr, nullptr),
            0);
  EXPECT_FALSE(manager_->AddUploadFiles(12345, good.data(), 1));
  EXPECT_FALSE(manager_->CancelUploadFile(12345, 1));
}

// 2^31 bytes is refused, while 2^31 − 1 bytes, INT32_MAX, is accepted. The truncate calls only set
// sparse lengths.
TEST_F(UploadTest, FilesOf2GiBOrMoreAreRefused) {
  ResServer server;
  std::string path = folder_ + "/huge.bin";
  {
    std::ofstream(path, std::ios::binary).put('x');
  }
  // Sparse: no disk space is used.
  ASSERT_EQ(::truncate(path.c_str(), off_t(1) << 31), 0);
  EXPECT_EQ(Start(server, {Record(path)}), 0);
  std::string small = MakeFile("small.bin", 10);
  ASSERT_EQ(::truncate(path.c_str(), (off_t(1) << 31) - 1), 0);
  // Just under the limit the file is taken; the silent server keeps the task
  // at its first begin, so nothing large is sent.
  server.mode = ResServer::Mode::kSilent;
  auto records = std::vector<NConnUploadFileInfo>{Record(small), Record(path)};
  int32_t id = Start(server, records);
  ASSERT_GT(id, 0);
  EXPECT_TRUE(manager_->DestroyTask(id));
  ASSERT_TRUE(report_.Wait());
  EXPECT_EQ(report_.ok, 0);
  ASSERT_EQ(report_.records.size(), 2u);
  EXPECT_EQ(report_.records[1].filesize, INT32_MAX);
}

// The id must start with type, user 11, time, size 2048 and target 22, then have exactly the
// length of a three-character part plus ".jpg". The size can be read back from it. A missing file
// fails and leaves resid empty.
TEST_F(UploadTest, SetResUploadFileInfoNamesTheFile) {
  std::string path = MakeFile("pic.jpg", 2048);
  NConnUploadFileInfo record;
  ASSERT_TRUE(SetResUploadFileInfo(11, 1700000000, "CS", path.c_str(), 22, &record));
  EXPECT_STREQ(record.path, path.c_str());
  EXPECT_EQ(record.target, 22);
  std::string id = record.resid;
  EXPECT_EQ(id.rfind("CS-11-1700000000-2048-22-", 0), 0u) << id;
  EXPECT_EQ(id.size(), std::strlen("CS-11-1700000000-2048-22-abc.jpg")) << id;
  EXPECT_EQ(GetFileSizeFromResId(record.resid), 2048);
  NConnUploadFileInfo missing;
  EXPECT_FALSE(SetResUploadFileInfo(11, 1, "CS", (folder_ + "/none.jpg").c_str(), 22, &missing));
  EXPECT_STREQ(missing.resid, "");
}

TEST(ResourceIds, PrefixesIdsAndNames) {
  struct Row {
    const char* text;
    const char* prefix;
  } rows[] = {{"SC1-2", "SC"}, {"U12_3", "U"}, {"Ua", ""}, {"", ""}, {"GA-1", "GA"},
              {"Z", "Z"},      {"XY", ""}};
  for (const auto& row : rows) EXPECT_STREQ(GetResTypePrefix(row.text), row.prefix) << row.text;
  EXPECT_STREQ(GetResTypePrefix(nullptr), "");

  char id[80];
  NewResourceId("CS", 11, 22, 1700000000, ".jpg", 2048, id, sizeof id);
  EXPECT_EQ(std::string(id).rfind("CS-11-1700000000-2048-22-", 0), 0u) << id;
  EXPECT_EQ(std::strlen(id), std::strlen("CS-11-1700000000-2048-22-abc.jpg"));
  EXPECT_EQ(GetFileSizeFromResId(id), 2048);
  NewResourceId("U", 11, 22, 1700000000, ".png", 5, id, sizeof id);
  EXPECT_STREQ(id, "U11_1700000000.png");
  EXPECT_EQ(GetFileSizeFromResId(id), 1);
  NewResourceId("??", 1, 2, 3, ".x", 4, id, sizeof id);
  EXPECT_STREQ(id, "");

  char name[64];
  EXPECT_STREQ(MakeThumbnailName("a/b.jpg", name, sizeof name), "a/b-thumbnail.jpg");

  NConnUploadFileInfo first, second;
  AddUploadFileInfo(&first, "RS1", "", 0, "/p", 3, "g");
  AddUploadFileInfo(&second, "RS", "", 0, "/q", 3, "g");
  // Consecutive records get consecutive filetaskids, and type "RS1" is stored as "RS".
  EXPECT_EQ(second.filetaskid, first.filetaskid + 1);
  EXPECT_STREQ(first.type, "RS");

  uint8_t frame[8];
  // Length -1 takes the string with its terminating zero: a 4-byte length field value and a last
  // byte of 0 fill the 8-byte buffer exactly. "abcd" needs one byte more and returns 0.
  EXPECT_EQ(MakeResNetCmdFrame(1, "abc", -1, frame, sizeof frame), 8);
  EXPECT_EQ(frame[0], 0xEE);
  EXPECT_EQ(frame[3], 4);
  EXPECT_EQ(frame[7], 0);
  EXPECT_EQ(MakeResNetCmdFrame(1, "abcd", -1, frame, sizeof frame), 0);
  // Zero is returned for a null payload with a nonzero length and for a 0x10000-byte payload, even
  // though the buffer holds the latter.
  EXPECT_EQ(MakeResNetCmdFrame(2, nullptr, 4, frame, sizeof frame), 0);
  std::vector<uint8_t> large(0x10000 + 4);
  EXPECT_EQ(MakeResNetCmdFrame(2, large.data(), 0x10000, large.data(), int(large.size())), 0);
  // A frame with no payload is the bare 4-byte header, shown byte for byte.
  EXPECT_EQ(MakeResNetCmdFrame(3, nullptr, 0, frame, 4), 4);
  EXPECT_EQ(std::vector<uint8_t>(frame, frame + 4), (std::vector<uint8_t>{0xEE, 3, 0, 0}));
}

}  // namespace
}  // namespace talvo
