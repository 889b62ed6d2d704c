// File upload against the test file server: request checks, the bytes and
// fields the server receives, resumes, "exist", refusals, silent servers,
// cancels, server shifts and the events of every path.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "openssl_ref.h"
#include "platform/net/timings.h"
#include "platform/thread/owned_thread.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "test_file_server.h"
#include "test_login_server.h"
#include "wirra/fileupload/file_server_messages.h"
#include "wirra/fileupload/file_uploader_manager.h"

namespace {

using wirra::UploadFileInfo;
using wirra::UploadFileParam;
using wirra_test::FileServerScript;
using wirra_test::TestFileServer;

constexpr int64_t kUserId = 4242;
const char* const kToken = "upload-token-5c1e";

struct UploadEvent {
  std::string kind;  // begin, work, end, all
  std::string name;
  bool ok = false;
  std::string text;  // error text, or the all-finish list of ids
  int64_t fileid = 0;
  int64_t filesize = 0;
  int64_t uploaded = 0;
};

// Records the events of the tasks; waits for their AllFinish.
class EventLog {
 public:
  std::function<void(const UploadEvent&)> hook;  // on the task's thread

  wirra::UploadEvents Functions() {
    wirra::UploadEvents events;
    events.begin_file = [this](int32_t, int32_t state, const std::string& text, int32_t,
                               const std::string&, const UploadFileInfo& info) {
      EXPECT_EQ(state, 1);
      EXPECT_EQ(text, "");
      Add({"begin", info.name, false, "", info.fileid, info.filesize, info.uploaded});
    };
    events.work = [this](int32_t, int64_t filesize, int64_t uploaded, int32_t,
                         const std::string&, const std::string& name) {
      Add({"work", name, false, "", 0, filesize, uploaded});
    };
    events.end_file = [this](int32_t, bool ok, const std::string& error, int32_t,
                             const std::string&, const UploadFileInfo& info) {
      Add({"end", info.name, ok, error, info.fileid, info.filesize, info.uploaded});
    };
    events.all_finish = [this](int32_t, bool all_ok, const std::string& error, int32_t user_value,
                               const std::string& userdata,
                               const std::vector<UploadFileInfo>& files) {
      EXPECT_EQ(user_value, 77);
      EXPECT_EQ(userdata, "host-data");
      std::string ids;
      for (const auto& f : files) ids += (ids.empty() ? "" : ";") + std::to_string(f.fileid);
      {
        std::lock_guard<std::mutex> hold(lock_);
        ids_ = ids;
      }
      // Last: a waiter may drop this log once it saw the AllFinish.
      Add({"all", "", all_ok, error, 0, int64_t(files.size()), 0});
    };
    return events;
  }

  // The events of one task, once its AllFinish came (the shared bound at most).
  std::vector<UploadEvent> WaitAll() {
    std::unique_lock<std::mutex> hold(lock_);
    cv_.wait_for(hold, test_support::kWaitBound, [this] { return alls_ > 0; });
    return events_;
  }
  std::vector<UploadEvent> Of(const std::string& kind) {
    std::vector<UploadEvent> out;
    for (const auto& e : WaitAll()) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  std::string ids() {
    std::lock_guard<std::mutex> hold(lock_);
    return ids_;
  }
  int alls() {
    std::lock_guard<std::mutex> hold(lock_);
    return alls_;
  }

 private:
  void Add(const UploadEvent& e) {
    if (hook) hook(e);
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(e);
    if (e.kind == "all") ++alls_;
    cv_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<UploadEvent> events_;
  std::string ids_;
  int alls_ = 0;
};

std::string Crc32Text(const std::string& data) {
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
  char text[9];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", unsigned(crc & 0xFF),
                unsigned((crc >> 8) & 0xFF), unsigned((crc >> 16) & 0xFF),
                unsigned((crc >> 24) & 0xFF));
  return text;
}

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    Init(server_.Address());
  }
  void Init(const std::string& address) {
    manager_.Init(kUserId, kToken, address, log_.Functions());
  }
  std::string MakeFile(const std::string& name, const std::string& data) {
    const std::string path = dir_ / name;
    zv_test::WriteFile(path, data);
    return path;
  }
  static UploadFileParam Param(const std::string& path, int32_t restype = 3) {
    UploadFileParam p;
    p.restype = restype;
    p.filename = path;
    return p;
  }
  int32_t Upload(const std::vector<UploadFileParam>& params) {
    return wirra::FUCreateTask(manager_, params, "host-data", 77);
  }
  test_support::TempDir dir_{"wirra-up"};
  TestFileServer server_;
  EventLog log_;
  wirra::FileUploaderManager manager_;
};

TEST(UploadCheckTest, ResourceTypesAndOwners) {
  struct Row {
    int32_t restype, belongtype;
    int64_t belongto;
    bool valid;
  };
  const Row rows[] = {
      {40, 0, 0, false},        {69, 0, 0, false},       {39, 0, 0, true},
      {70, 0, 0, true},         {39, 1, kUserId, false}, {70, 1, kUserId, false},
      {50, 1, kUserId, true},   {50, 1, kUserId + (int64_t(1) << 32), false},
      {50, 1, 7, false},        {50, 2, 12345, true},    {3, 0, 99, true},
  };
  for (const Row& row : rows) {
    UploadFileParam p;
    p.restype = row.restype;
    p.belongtype = row.belongtype;
    p.belongto = row.belongto;
    p.filename = "/x";
    EXPECT_EQ(wirra::CheckParamValidity(p, kUserId), row.valid)
        << row.restype << " " << row.belongtype << " " << row.belongto;
  }
}

// Refused requests make no task; a creation that fails still uses an id.
TEST_F(UploadTest, RequestsThatMakeNoTask) {
  const std::string a = MakeFile("a.bin", "abc");
  EXPECT_EQ(Upload({}), 0);
  EXPECT_EQ(Upload({Param(a), Param(dir_ / "missing.bin")}), 0);
  EXPECT_EQ(Upload({Param(a, 45)}), 0);  // a user's file without an owner
  const int32_t first = Upload({Param(a)});
  ASSERT_GE(first, 100000000);
  log_.WaitAll();
  EXPECT_EQ(Upload({Param(dir_ / "missing.bin")}), 0);
  EXPECT_EQ(Upload({Param(a)}), first + 2);
}

// Two files: the bytes and fields the server receives, the packets' sizes,
// and the order of the events.
TEST_F(UploadTest, FilesArriveWholeWithTheirFieldsAndEventsInOrder) {
  wirra_test::LogCapture capture;
  const std::string one = zv_test::RandomBytes(65517, 11);
  const std::string two = zv_test::RandomBytes(4 * 1024 * 1024 + 1, 12);
  const std::string path_one = MakeFile("one.dat", one);
  const std::string path_two = MakeFile("two.dat", two);
  UploadFileParam p2 = Param(path_two, 50);
  p2.belongtype = 1;
  p2.belongto = kUserId;
  ASSERT_GT(Upload({Param(path_one), p2}), 0);
  const auto events = log_.WaitAll();

  const std::string md5_one = wirra_test::RefMd5Hex(one);
  const std::string md5_two = wirra_test::RefMd5Hex(two);
  EXPECT_TRUE(server_.Held(md5_one) == one);
  EXPECT_TRUE(server_.Held(md5_two) == two);

  // Login with the user's id and token, token type 1.
  const auto logins = server_.Requests(3);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].fields[0], "4242");
  EXPECT_EQ(logins[0].fields[1], kToken);
  EXPECT_EQ(logins[0].fields[2], "1");

  const auto begins = server_.Requests(wirra::kCmdBeginFile);
  ASSERT_EQ(begins.size(), 2u);
  EXPECT_EQ(begins[0].fields, (std::vector<std::string>{"3", "0", "0", "one.dat", "65517", md5_one,
                                                         Crc32Text(one)}));
  EXPECT_EQ(begins[1].fields, (std::vector<std::string>{"50", "1", "4242", "two.dat", "4194305",
                                                         md5_two, Crc32Text(two)}));
  const auto ends = server_.Requests(wirra::kCmdEndFile);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].fields, (std::vector<std::string>{"9000000001", "65517", md5_one, "true"}));
  EXPECT_EQ(ends[1].fields, (std::vector<std::string>{"9000000002", "4194305", md5_two, "false"}));

  // Packets of at most 65516 bytes; a 4 MiB block ends in a short packet.
  std::vector<uint32_t> sizes;
  for (const auto& r : server_.Requests(wirra::kCmdFileData)) sizes.push_back(r.body_length);
  std::vector<uint32_t> expected = {65516, 1};
  for (int i = 0; i < 64; ++i) expected.push_back(65516);
  expected.push_back(4194304 - 64 * 65516);
  expected.push_back(1);
  EXPECT_EQ(sizes, expected);

  // begin, a work per packet and one more, end; per file; then all.
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e.kind);
  std::vector<std::string> want = {"begin", "work", "work", "work", "end", "begin"};
  for (int i = 0; i < 67; ++i) want.push_back("work");
  want.insert(want.end(), {"end", "all"});
  EXPECT_EQ(kinds, want);
  EXPECT_EQ(events[0].name, path_one);
  EXPECT_EQ(events[0].uploaded, 0);
  EXPECT_EQ(events[1].uploaded, 65516);
  EXPECT_EQ(events[4].fileid, 9000000001);
  EXPECT_TRUE(events[4].ok);
  EXPECT_EQ(events[4].uploaded, 65517);
  EXPECT_TRUE(events.back().ok);
  EXPECT_EQ(events.back().text, "");
  EXPECT_EQ(log_.ids(), "9000000001;9000000002");

  // The token never reaches the log.
  EXPECT_EQ(capture.Text().find(kToken), std::string::npos);
}

// A connection dropped midway fails the task; the next upload of the file
// resumes at the bytes the server holds, and the server ends up with the
// file's exact bytes.
TEST_F(UploadTest, DropMidwayThenResumeToIdenticalBytes) {
  const std::string data = zv_test::RandomBytes(1000000, 13);
  const std::string path = MakeFile("r.bin", data);
  FileServerScript drop;
  drop.drop_after_bytes = 300000;
  server_.SetScript(drop);
  ASSERT_GT(Upload({Param(path)}), 0);
  auto ends = log_.Of("end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_FALSE(ends[0].ok);
  EXPECT_EQ(ends[0].text, "net error");
  EXPECT_EQ(log_.Of("all").back().text, "net error");
  const std::string md5 = wirra_test::RefMd5Hex(data);
  const size_t held = server_.Held(md5).size();
  ASSERT_GE(held, 300000u);
  ASSERT_LT(held, data.size());

  EventLog second;
  manager_.Init(kUserId, kToken, server_.Address(), second.Functions());
  server_.SetScript(FileServerScript());
  ASSERT_GT(Upload({Param(path)}), 0);
  const auto works = second.Of("work");
  ASSERT_FALSE(works.empty());
  EXPECT_EQ(works.front().uploaded, int64_t(held + std::min<size_t>(65516, data.size() - held)));
  EXPECT_TRUE(second.Of("all").back().ok);
  EXPECT_TRUE(server_.Held(md5) == data);
}

TEST_F(UploadTest, FileTheServerHoldsIsNotSentAgain) {
  const std::string data = zv_test::RandomBytes(70000, 14);
  const std::string path = MakeFile("e.bin", data);
  server_.Hold(wirra_test::RefMd5Hex(data), data, true);
  ASSERT_GT(Upload({Param(path)}), 0);
  const auto events = log_.WaitAll();
  EXPECT_TRUE(server_.Requests(wirra::kCmdFileData).empty());
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].kind, "work");
  EXPECT_EQ(events[1].uploaded, 70000);
  EXPECT_TRUE(events[2].ok);
  EXPECT_EQ(events[2].uploaded, 70000);
  EXPECT_TRUE(events[3].ok);
}

// Every failure: one EndFile per file (not ok, with the first error's text),
// one AllFinish with the flag cleared.
TEST_F(UploadTest, FailuresAreReportedOncePerFile) {
  struct Row {
    const char* name;
    FileServerScript script;
    std::string error;
    size_t begins;  // BeginFile requests the server saw
    bool data_sent;
  };
  auto script = [](auto change) {
    FileServerScript s;
    change(s);
    return s;
  };
  const std::vector<Row> rows = {
      {"space full", script([](auto& s) { s.begin_result = "space_full"; }),
       "space is not enough", 1, false},
      {"unknown answer", script([](auto& s) { s.begin_result = "busy"; }), "net error", 1, false},
      {"end refused", script([](auto& s) { s.end_result = "md5_err"; }), "net error", 1, true},
      {"offset past the file", script([](auto& s) { s.resume_offset = "5001"; }), "net error", 1,
       false},
      {"negative offset", script([](auto& s) { s.resume_offset = "-5"; }), "net error", 1, false},
      {"login refused", script([](auto& s) { s.token = "another"; }), "net error", 0, false},
  };
  const std::string data = zv_test::RandomBytes(5000, 15);
  const std::string a = MakeFile("a.bin", data);
  const std::string b = MakeFile("b.bin", data + "b");
  const std::string c = MakeFile("c.bin", data + "c");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestFileServer server;
    server.SetScript(row.script);
    EventLog log;
    manager_.Init(kUserId, kToken, server.Address(), log.Functions());
    ASSERT_GT(Upload({Param(a), Param(b), Param(c)}), 0);
    const auto ends = log.Of("end");
    ASSERT_EQ(log.alls(), 1);
    EXPECT_EQ(server.Requests(wirra::kCmdBeginFile).size(), row.begins);
    EXPECT_EQ(!server.Requests(wirra::kCmdFileData).empty(), row.data_sent);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends[0].name, a);
    EXPECT_EQ(ends[1].name, b);
    EXPECT_EQ(ends[2].name, c);
    for (const auto& e : ends) {
      EXPECT_FALSE(e.ok);
      EXPECT_EQ(e.text, row.error);
    }
    EXPECT_FALSE(log.Of("all").back().ok);
    EXPECT_EQ(log.Of("all").back().text, row.error);
  }
}

// A file that cannot be digested (empty), or that changed after the request,
// is a file error; nothing of it is sent.
TEST_F(UploadTest, EmptyOrChangedFilesAreFileErrors) {
  const std::string empty = MakeFile("empty.bin", "");
  ASSERT_GT(Upload({Param(empty)}), 0);
  EXPECT_EQ(log_.Of("end").at(0).text, "file error");
  EXPECT_TRUE(server_.Requests(wirra::kCmdBeginFile).empty());

  const std::string grows = MakeFile("grows.bin", "12345");
  EventLog log;
  manager_.Init(kUserId, kToken, server_.Address(), log.Functions());
  std::atomic<bool> grown{false};
  // The file grows after the task was made, before its thread opens it.
  log.hook = [&](const UploadEvent& e) {
    if (e.kind == "begin" && !grown.exchange(true)) zv_test::WriteFile(grows, "1234567890");
  };
  ASSERT_GT(Upload({Param(grows)}), 0);
  EXPECT_EQ(log.Of("end").at(0).text, "file error");
  EXPECT_TRUE(server_.Requests(wirra::kCmdFileData).empty());
}

// A server that stops answering, or stops reading, fails the attempt after
// the socket time-out (shortened here).
TEST_F(UploadTest, SilentServerFailsWithinTheTimeOut) {
  platform::net::Timings fast;
  fast.second_ms = 5;  // the 60 s time-out lasts 300 ms
  platform::net::ScopedTimings timings(fast);
  const std::string path = MakeFile("s.bin", zv_test::RandomBytes(2 * 1024 * 1024, 16));
  struct Row {
    const char* name;
    FileServerScript script;
  };
  FileServerScript at_begin;
  at_begin.silent_at_command = wirra::kCmdBeginFile;
  FileServerScript in_data;
  in_data.stall_after_bytes = 65516;
  FileServerScript at_end;
  at_end.silent_at_command = wirra::kCmdEndFile;
  for (const Row& row : {Row{"begin", at_begin}, Row{"data", in_data}, Row{"end", at_end}}) {
    SCOPED_TRACE(row.name);
    TestFileServer server(16 * 1024);
    server.SetScript(row.script);
    EventLog log;
    manager_.Init(kUserId, kToken, server.Address(), log.Functions());
    ASSERT_GT(Upload({Param(path)}), 0);
    EXPECT_EQ(log.Of("end").at(0).text, "net error");
    EXPECT_EQ(log.alls(), 1);
  }
}

// A cancel while a file is on its way: that file goes on to its end and is
// stored, a waiting file marked with it is never sent, an unmarked one is;
// every file is reported once, and a cancel names no error.
TEST_F(UploadTest, CancelWhileAFileIsOnItsWay) {
  const std::string big_data = zv_test::RandomBytes(2 * 1024 * 1024, 17);
  const std::string big = MakeFile("big.bin", big_data);
  const std::string next = MakeFile("next.bin", "next");
  struct Row {
    const char* name;
    std::string cancel;  // the name given to the cancel
    bool next_sent;
  };
  for (const Row& row : {Row{"every file", "", false}, Row{"the file on its way", big, true}}) {
    SCOPED_TRACE(row.name);
    TestFileServer server;
    EventLog log;
    manager_.Init(kUserId, kToken, server.Address(), log.Functions());
    std::atomic<int32_t> taskid{0};
    std::atomic<bool> asked{false};
    log.hook = [&](const UploadEvent& e) {
      if (e.kind == "work" && !asked.exchange(true)) {
        EXPECT_TRUE(test_support::WaitUntil([&] { return taskid.load() != 0; }));
        EXPECT_TRUE(manager_.StopTask(taskid.load(), row.cancel));
      }
    };
    taskid = Upload({Param(big), Param(next)});
    ASSERT_GT(taskid.load(), 0);
    const auto ends = log.Of("end");
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].name, big);
    EXPECT_TRUE(ends[0].ok);
    EXPECT_EQ(ends[0].uploaded, int64_t(big_data.size()));
    EXPECT_TRUE(server.Held(wirra_test::RefMd5Hex(big_data)) == big_data);
    EXPECT_EQ(ends[1].name, next);
    EXPECT_EQ(ends[1].ok, row.next_sent);
    EXPECT_EQ(ends[1].text, "");
    EXPECT_EQ(server.Requests(wirra::kCmdBeginFile).size(), row.next_sent ? 2u : 1u);
    const auto end_requests = server.Requests(wirra::kCmdEndFile);
    ASSERT_EQ(end_requests.size(), row.next_sent ? 2u : 1u);
    EXPECT_EQ(end_requests[0].fields[3], row.next_sent ? "true" : "false");
    const UploadEvent all = log.Of("all").back();
    EXPECT_EQ(all.ok, row.next_sent);
    EXPECT_EQ(all.text, "");
    EXPECT_FALSE(manager_.StopTask(taskid.load(), ""));  // finished and purged
  }
}

TEST_F(UploadTest, CancelOfAWaitingFileByName) {
  const std::string first = MakeFile("first.bin", "first file");
  const std::string second = MakeFile("second.bin", "second file");
  std::atomic<int32_t> taskid{0};
  log_.hook = [&](const UploadEvent& e) {
    if (e.kind == "begin" && e.name == first) {
      EXPECT_TRUE(test_support::WaitUntil([&] { return taskid.load() != 0; }));
      EXPECT_FALSE(manager_.StopTask(taskid.load(), dir_ / "other.bin"));
      EXPECT_TRUE(manager_.StopTask(taskid.load(), second));
    }
  };
  taskid = Upload({Param(first), Param(second)});
  ASSERT_GT(taskid.load(), 0);
  const auto ends = log_.Of("end");
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_TRUE(ends[0].ok);
  EXPECT_FALSE(ends[1].ok);
  EXPECT_FALSE(log_.Of("all").back().ok);
  const auto end_requests = server_.Requests(wirra::kCmdEndFile);
  ASSERT_EQ(end_requests.size(), 1u);
  EXPECT_EQ(end_requests[0].fields[3], "false");
  EXPECT_EQ(server_.Requests(wirra::kCmdBeginFile).size(), 1u);
}

// Removing the tasks stops a running one at once wherever it waits on its
// server, and its events still come first. Only a stop while the file's
// data goes out is a cancel; a login or a command the stop cut off failed.
TEST_F(UploadTest, RemovingARunningTaskStopsItAtOnce) {
  struct Row {
    const char* name;
    FileServerScript script;
    uint16_t waits_at;  // the command the server has received when the task is removed
    const char* error;
  };
  auto script = [](auto change) {
    FileServerScript s;
    change(s);
    return s;
  };
  const std::vector<Row> rows = {
      {"sending data", script([](auto& s) { s.stall_after_bytes = 65516; }), wirra::kCmdFileData,
       "canceled"},
      {"logging in", script([](auto& s) { s.silent_at_command = 3; }), 3, "net error"},
      {"in BeginFile", script([](auto& s) { s.silent_at_command = wirra::kCmdBeginFile; }),
       wirra::kCmdBeginFile, "net error"},
      {"in EndFile", script([](auto& s) { s.silent_at_command = wirra::kCmdEndFile; }),
       wirra::kCmdEndFile, "net error"},
  };
  // For a server that stops reading, a small receive buffer and a file of
  // more than the socket buffers take: the file's data is still going out
  // when the task is removed.
  const std::string big = MakeFile("big.bin", zv_test::RandomBytes(16 * 1024 * 1024, 18));
  const std::string small = MakeFile("small.bin", zv_test::RandomBytes(100000, 18));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool stalls = row.script.stall_after_bytes >= 0;
    TestFileServer server(stalls ? 16 * 1024 : 0);
    server.SetScript(row.script);
    EventLog log;
    manager_.Init(kUserId, kToken, server.Address(), log.Functions());
    ASSERT_GT(Upload({Param(stalls ? big : small)}), 0);
    ASSERT_TRUE(test_support::WaitUntil([&] { return !server.Requests(row.waits_at).empty(); }));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(manager_.RemoveTasks(false), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    EXPECT_EQ(log.alls(), 1);
    const auto ends = log.Of("end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].ok);
    EXPECT_EQ(ends[0].text, row.error);
    EXPECT_FALSE(log.Of("all").back().ok);
    EXPECT_EQ(log.Of("all").back().text, row.error);
  }
}

// A task removed, or its manager destroyed, from inside the task's own event
// (a host that ends the library there): the task's thread goes on alone,
// its remaining events still come, and it ends without touching the freed
// task; the manager counts it as running until then. A stop at a file's
// start cuts its BeginFile; one between files leaves the next file
// unreported without an error.
TEST_F(UploadTest, TaskEndedFromInsideItsOwnEvent) {
  const std::string first = MakeFile("first.bin", "first file");
  const std::string second = MakeFile("second.bin", "second file");
  struct Row {
    const char* name;
    bool destroy_manager;
    const char* at;  // the first file's event that ends the task
    bool first_ok;
    const char* error;
  };
  for (const Row& row : {Row{"task removed at the start", false, "begin", false, "net error"},
                         Row{"manager destroyed at the start", true, "begin", false, "net error"},
                         Row{"task removed between files", false, "end", true, ""}}) {
    SCOPED_TRACE(row.name);
    EventLog log;
    auto manager = std::make_unique<wirra::FileUploaderManager>();
    wirra::FileUploaderManager* const kept = manager.get();
    manager->Init(kUserId, kToken, server_.Address(), log.Functions());
    log.hook = [&](const UploadEvent& e) {
      if (e.kind != row.at || e.name != first) return;
      if (row.destroy_manager) {
        manager.reset();
      } else {
        EXPECT_EQ(manager->RemoveTasks(false), 1);
        EXPECT_FALSE(manager->AllEnded());  // this thread still makes events
      }
    };
    const int32_t taskid =
        wirra::FUCreateTask(*kept, {Param(first), Param(second)}, "host-data", 77);
    ASSERT_GT(taskid, 0);
    const auto ends = log.Of("end");
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].ok, row.first_ok);
    EXPECT_EQ(ends[0].text, row.error);
    EXPECT_FALSE(ends[1].ok);
    EXPECT_EQ(ends[1].text, row.error);
    EXPECT_FALSE(log.Of("all").back().ok);
    EXPECT_EQ(log.Of("all").back().text, row.error);
    EXPECT_EQ(server_.Requests(wirra::kCmdBeginFile).size(), row.first_ok ? 1u : 0u);
    server_.Clear();
    platform::JoinAdoptedThreads();  // the task's thread has ended
    if (row.destroy_manager) {
      EXPECT_EQ(manager, nullptr);
    } else {
      EXPECT_TRUE(manager->AllEnded());
      EXPECT_FALSE(manager->StopTask(taskid, ""));
    }
  }
}

// A server that names another one: the file goes there (BeginFile again);
// when that server refuses the login, the whole file goes to the first.
TEST_F(UploadTest, ServerShift) {
  const std::string data = zv_test::RandomBytes(100000, 19);
  const std::string path = MakeFile("sh.bin", data);
  const std::string md5 = wirra_test::RefMd5Hex(data);
  for (bool other_accepts : {true, false}) {
    SCOPED_TRACE(other_accepts ? "followed" : "login refused");
    TestFileServer first, other;
    FileServerScript shift;
    shift.resume_offset = "1";
    shift.server_addr = other.Address();
    first.SetScript(shift);
    FileServerScript refuse;
    refuse.token = "another";
    if (!other_accepts) other.SetScript(refuse);
    EventLog log;
    manager_.Init(kUserId, kToken, first.Address(), log.Functions());
    ASSERT_GT(Upload({Param(path)}), 0);
    EXPECT_TRUE(log.Of("all").back().ok);
    TestFileServer& stored = other_accepts ? other : first;
    EXPECT_TRUE(stored.Held(md5) == data);
    EXPECT_EQ(log.Of("begin").size(), other_accepts ? 2u : 1u);
    EXPECT_EQ(first.Requests(wirra::kCmdFileData).empty(), other_accepts);
  }
}

// The readers of the server's replies take fields within their bounds only.
TEST(FileServerMessagesTest, ReplyFieldsAndBounds) {
  const std::string ok = wirra_test::BuildStringList({"ok", "9000000001", "4294967396", "h:1"});
  const auto reply = wirra::ReadBeginFileReply(ok);
  EXPECT_EQ(reply.result, "ok");
  EXPECT_EQ(reply.fileid, 9000000001);
  EXPECT_EQ(reply.resume_offset, 4294967396);
  EXPECT_EQ(reply.server_addr, "h:1");
  const auto long_result = wirra::ReadBeginFileReply(
      wirra_test::BuildStringList({std::string(40, 'o'), "1", "2", "h"}));
  EXPECT_EQ(long_result.result, "");
  const auto cut = wirra::ReadBeginFileReply(ok.substr(0, 5));
  EXPECT_EQ(cut.result, "ok");
  EXPECT_EQ(cut.fileid, 0);
  EXPECT_EQ(wirra::ReadEndFileResult(""), "");
  EXPECT_EQ(wirra::ReadEndFileResult(wirra_test::BuildStringList({"ok", "a", "b"})), "ok");
}

}  // namespace
