// Composed speak content with attachments, the chat file folder, and the
// resource transfers' events: downloads from a real HTTP server, the upload
// callbacks' records.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "http_fault_server.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/core/user_folders.h"
#include "net_layer/talvo/requests/speak_content.h"
#include "talvo/test_home.h"

namespace talvo {
namespace {

using namespace std::chrono_literals;
using talvo_test::TestHome;

// One event as the host callback received it, with its data bytes copied out.
struct Posted {
  int32_t id = 0;
  int32_t result = 0;
  int64_t target = 0;
  int32_t count = 0;
  std::vector<uint8_t> data;
};

// The lock guards g_events. g_changed wakes WaitFor whenever Collect appends an event.
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<Posted> g_events;

int32_t Collect(int32_t, int64_t, int32_t event, int32_t result, int64_t target, const char*,
                const void* data, int32_t count, int32_t length) {
  Posted p{event, result, target, count, {}};
  // A null pointer or a non-positive length leaves data empty.
  if (data != nullptr && length > 0)
    p.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  std::lock_guard<std::mutex> hold(g_lock);
  g_events.push_back(std::move(p));
  g_changed.notify_all();
  return 0;
}

// The first event with that id that is not progress, or id 0 after 20 s.
Posted WaitFor(int32_t id) {
  std::unique_lock<std::mutex> hold(g_lock);
  Posted found;
  // Every wake scans all events and takes the first whose id matches. If none turns up within 20
  // s, found keeps id 0.
  g_changed.wait_for(hold, 20s, [&] {
    for (const Posted& p : g_events)
      if (p.id == id) {
        found = p;
        return true;
      }
    return false;
  });
  return found;
}

template <typename Rec>
Rec RecordOf(const Posted& p) {
  Rec rec{};
  // A shorter payload gives a zeroed record, so a missing record reads as zeros.
  if (p.data.size() >= sizeof rec) std::memcpy(&rec, p.data.data(), sizeof rec);
  return rec;
}

class SpeakContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own folder under TestHome, named after the test.
    folder_ = TestHome() + "/speak-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The path is single-quoted for the shell.
    ASSERT_EQ(std::system(("mkdir -p '" + folder_ + "'").c_str()), 0);
    // Events are cleared under the lock before Collect is installed, so no event from an earlier
    // test remains.
    std::lock_guard<std::mutex> hold(g_lock);
    g_events.clear();
    SetEventProc(&Collect);
  }
  // Clears the event callback and waits before the next test installs it again.
  void TearDown() override { ClearEventProcAndWait(); }
  std::string File(const std::string& name, const std::string& bytes = "data") {
    std::string path = folder_ + "/" + name;
    // Writes the bytes and returns the full path for use in attachment tags.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string folder_;
};

TEST_F(SpeakContentTest, AttachmentTagsBecomeResourceTagsAndUploadRecords) {
  const std::string image = File("a.jpg", "jpeg bytes");
  const std::string thumb = File("a_t.jpg");
  const std::string doc = File("doc.txt", "text");
  NConnUploadFileInfo records[4];
  char out[512];

  std::string content = "hi [attachment:" + image + "*" + thumb + "/] bye";
  // The image with its thumbnail gives two upload records. The output holds "[img:id]" with the
  // image's id, which starts with the image prefix "CI" and the user id 1001. Both records carry
  // target 77.
  ASSERT_EQ(DecodeSpeakContent(1001, 77, content.c_str(), out, sizeof out, records, 4, "CI", "CF"),
            2);
  EXPECT_EQ(std::string(out), std::string("hi [img:") + records[0].resid + "] bye");
  EXPECT_EQ(std::string(records[0].resid).rfind("CI-1001-", 0), 0u) << records[0].resid;
  EXPECT_EQ(std::string(records[0].path), image);
  EXPECT_EQ(records[0].target, 77);
  EXPECT_EQ(std::string(records[1].path), thumb);
  // The thumbnail gets its own resource id.
  EXPECT_NE(std::string(records[1].resid), std::string(records[0].resid));

  struct Case {
    std::string content;
    int capacity;
    int records;
    std::string sent;  // "<id>" stands for the first record's id
  };
  const Case cases[] = {
      {"hi [attachment:" + folder_ + "/none.jpg*" + thumb + "/] bye", 4, 0, "hi  bye"},
      {"[attachment:" + doc + "]", 4, 1, "[file:<id>]doc.txt[/file]"},
      // Everything up to the final "/]" is one attachment text.
      {"[attachment:" + image + "]x[attachment:" + doc + "/]", 4, 0, ""},
      {"[attachment:" + image + "/] and [attachment:" + doc + "/]", 0, 0, " and "},
      // The image takes the last record: its thumbnail stays out.
      {"[attachment:" + image + "*" + thumb + "/]", 1, 1, "[img:<id>]"},
      {"no tags [attach:x/]", 4, 0, "no tags [attach:x/]"},
  };
  for (const Case& c : cases) {
    NConnUploadFileInfo got[4];
    int n = DecodeSpeakContent(1001, 5, c.content.c_str(), out, sizeof out, got, c.capacity,
                               "I", "F");
    EXPECT_EQ(n, c.records) << c.content;
    std::string sent = c.sent;
    size_t at = sent.find("<id>");
    // Puts the first record's real id in place of "<id>".
    if (at != std::string::npos) sent.replace(at, 4, got[0].resid);
    EXPECT_EQ(std::string(out), sent) << c.content;
  }
  // The output is cut to its buffer.
  char small[6];
  DecodeSpeakContent(1, 1, "0123456789", small, sizeof small, records, 4, "I", "F");
  // Five characters and the terminator fill the 6-byte buffer.
  EXPECT_STREQ(small, "01234");
}

TEST_F(SpeakContentTest, ChatFilesStayInTheUsersChatFolder) {
  char path[512];
  ASSERT_TRUE(MakeChatImageFilePath(1001, "pic.png", path, sizeof path));
  // The folder is the user data folder, then the user id, then "chatimg"; the call creates it.
  const std::string folder = std::string(GetUserDataFolder()) + "1001/chatimg";
  EXPECT_EQ(std::string(path), folder + "/pic.png");
  EXPECT_TRUE(IsDirectory(folder.c_str()));
  // A peer's name never leaves the folder.
  ASSERT_TRUE(MakeChatImageFilePath(1001, "../../etc/passwd", path, sizeof path));
  // Only the last path component is kept, after either '/' or '\'.
  EXPECT_EQ(std::string(path), folder + "/passwd");
  ASSERT_TRUE(MakeChatImageFilePath(1001, "..\\..\\x.jpg", path, sizeof path));
  EXPECT_EQ(std::string(path), folder + "/x.jpg");
  for (const char* bad : {"..", ".", "", "a/..", "/"}) {
    EXPECT_FALSE(MakeChatImageFilePath(1001, bad, path, sizeof path)) << bad;
    // A rejected name also leaves the output path empty.
    EXPECT_STREQ(path, "");
  }
}

TEST_F(SpeakContentTest, ResourceDownloadsEndByTheirTypePrefix) {
  zv_test::HttpFaultServer http;
  for (const char* id : {"U9_1", "I-1-2-3-4-5-abc.png", "CI-1-2-3-4-5-abc.png"}) {
    http.AddRoute(
        zv_test::HttpRoute::Body(std::string("/res?id=") + id, std::string("resource ") + id));
  }
  ASSERT_TRUE(http.Start());
  // The download URL has [resourceid] replaced by each resource id.
  const std::string url = http.Url("/res?id=[resourceid]");
  struct Case {
    const char* resid;
    int32_t event;
  };
  // The finish event depends on the id's prefix: "U" gives 4001, "I-" gives 4002 and "CI-" gives
  // 4005.
  for (const Case& c : {Case{"U9_1", 4001}, Case{"I-1-2-3-4-5-abc.png", 4002},
                        Case{"CI-1-2-3-4-5-abc.png", 4005}}) {
    const std::string save = folder_ + "/" + c.resid;
    int32_t task = StartDownLoadResourceFrom(7, url.c_str(), c.resid, save.c_str(), 4242,
                                             "user data", "test");
    ASSERT_GT(task, 0);
    Posted done = WaitFor(c.event);
    ASSERT_EQ(done.id, c.event) << c.resid;
    EXPECT_EQ(done.result, 1);
    // On success the target is the value passed at start, 4242.
    EXPECT_EQ(done.target, 4242);
    auto info = RecordOf<NConnResFileInfo>(done);
    EXPECT_EQ(info.taskid, task);
    EXPECT_STREQ(info.resid, c.resid);
    EXPECT_EQ(std::string(info.path), save);
    EXPECT_STREQ(info.userdata, "user data");
    std::ifstream in(save);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(body, std::string("resource ") + c.resid);
  }
  // A download that fails: result 2, the task id as target, no record.
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // Earlier 4005 events are cleared so that WaitFor finds only the failed download's event.
    g_events.clear();
  }
  int32_t task = StartDownLoadResourceFrom(7, url.c_str(), "P-missing", (folder_ + "/m").c_str(),
                                           1, "", "test");
  ASSERT_GT(task, 0);
  Posted failed = WaitFor(4005);
  EXPECT_EQ(failed.result, 2);
  EXPECT_EQ(failed.target, task);
  EXPECT_TRUE(failed.data.empty());
  // An empty URL starts no task and returns 0.
  EXPECT_EQ(StartDownLoadResourceFrom(7, "", "U1", "x", 1, "", "test"), 0);
  EXPECT_FALSE(DestroryFileTask(987654));
}

TEST_F(SpeakContentTest, TransferCallbacksFillTheirRecords) {
  NConnUploadFileInfo file;
  std::snprintf(file.resid, sizeof file.resid, "CF-1-2");
  std::snprintf(file.path, sizeof file.path, "/tmp/a.txt");
  file.filesize = -5;  // sign-extended
  file.sent = 3;
  // These callbacks are called directly and each posts its event before returning, so the events
  // can be read at once.
  FileTask_OnUploadProgress(7, 1001, 12, 4000000000u, 10, &file, nullptr, "task name");
  FileTask_OnResourceFileFinishUpload(7, 1001, 12, 0, &file, nullptr, "task name");
  FileTask_OnDownloadProgress(7, 1001, 13, 100, 40, "http://h/res?id=x", nullptr, "ud");
  std::vector<Posted> events;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    events = g_events;
  }
  ASSERT_EQ(events.size(), 3u);
  auto up = RecordOf<NConnTransferProgress>(events[0]);
  EXPECT_EQ(events[0].id, 4000);
  EXPECT_EQ(events[0].target, 12);
  // The 32-bit unsigned total of 4000000000 is kept whole in the record.
  EXPECT_EQ(up.total, 4000000000);
  EXPECT_EQ(up.done, 10);
  EXPECT_EQ(up.file_size, -5);
  EXPECT_EQ(up.file_done, 3);
  EXPECT_EQ(up.upload, 1);
  EXPECT_STREQ(up.resid_or_url, "CF-1-2");
  EXPECT_STREQ(up.name, "task name");
  auto finished = RecordOf<NConnResFileInfo>(events[1]);
  EXPECT_EQ(events[1].id, 4006);
  // An upload finish status of 0 gives result 2 with event 4006. The task name goes into userdata,
  // and the target is 0.
  EXPECT_EQ(events[1].result, 2);
  EXPECT_EQ(finished.taskid, 12);
  EXPECT_STREQ(finished.resid, "CF-1-2");
  EXPECT_STREQ(finished.path, "/tmp/a.txt");
  EXPECT_STREQ(finished.userdata, "task name");
  EXPECT_EQ(finished.target, 0);
  auto down = RecordOf<NConnTransferProgress>(events[2]);
  // Download progress sets upload to 0 and stores the URL where an upload stores its resource id.
  EXPECT_EQ(down.upload, 0);
  EXPECT_EQ(down.file_size, 100);
  EXPECT_EQ(down.file_done, 40);
  EXPECT_STREQ(down.resid_or_url, "http://h/res?id=x");
}

}  // namespace
}  // namespace talvo
