// wirra's file-server replies. Op byte even: the rest is a deciphered
// BeginFile reply body, read as such and as an EndFile reply; fields within
// their bounds must read back as written. Op byte odd: an upload of a small
// file to a test file server on 127.0.0.1 (its own protocol code, OpenSSL for
// the ciphers) whose BeginFile and EndFile replies carry texts of the input
// (result, fileid, resume offset, EndFile result, separated by 0x1E); the op
// byte picks the server address of the reply among safe ones. Every file is
// reported once, the task once, and no more than the file is ever sent.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging.h"
#include "fuzz/fuzz_support.h"
#include "wirra/fileupload/file_server_messages.h"
#include "wirra/fileupload/file_uploader_manager.h"
#include "wirra/test_file_server.h"
#include "wirra/test_login_server.h"

namespace {

constexpr size_t kFileBytes = 3000;

struct World {
  wirra_test::TestFileServer server;
  wirra::FileUploaderManager manager;
  std::string path;
  std::string md5;
};

World& TheWorld() {
  static auto* world = new World();  // lives for the process
  return *world;
}

void CheckReaders(std::string_view plain) {
  const wirra::BeginFileReply reply = wirra::ReadBeginFileReply(plain);
  FUZZ_CHECK(reply.result.size() <= 39);
  FUZZ_CHECK(reply.server_addr.size() <= 79);
  FUZZ_CHECK(wirra::ReadEndFileResult(plain).size() <= 39);
  // Fields within their bounds read back as written.
  if (reply.result.find('\0') == std::string::npos) {
    const std::string fileid = std::to_string(reply.fileid);
    const std::string offset = std::to_string(reply.resume_offset);
    const auto again = wirra::ReadBeginFileReply(
        wirra_test::BuildStringList({reply.result, fileid, offset, reply.server_addr}));
    FUZZ_CHECK(again.result == reply.result);
    FUZZ_CHECK(again.fileid == reply.fileid);
    FUZZ_CHECK(again.resume_offset == reply.resume_offset);
    FUZZ_CHECK(again.server_addr == reply.server_addr);
  }
}

void RunUpload(uint8_t op, fuzz::Input& in) {
  World& world = TheWorld();
  wirra_test::FileServerScript script;
  script.begin_result = std::string(in.Field("\x1e"));
  script.fileid = std::string(in.Field("\x1e"));
  script.resume_offset = std::string(in.Field("\x1e"));
  script.end_result = std::string(in.Field("\x1e"));
  if (script.fileid.empty()) script.fileid = "1";
  // Only addresses on this machine: none, the server itself, a refusing port.
  static const std::string refused = "127.0.0.1:" + std::to_string(wirra_test::RefusedPort());
  const std::string addresses[] = {"", world.server.Address(), refused};
  script.server_addr = addresses[(op >> 1) % 3];
  world.server.SetScript(script);
  world.server.Clear();

  std::mutex lock;
  std::condition_variable cv;
  int ends = 0, alls = 0;
  bool all_ok = false;
  int64_t last_uploaded = -1;
  wirra::UploadEvents events;
  events.end_file = [&](int32_t, bool, const std::string&, int32_t, const std::string&,
                        const wirra::UploadFileInfo& info) {
    FUZZ_CHECK(info.uploaded >= 0 && info.uploaded <= int64_t(kFileBytes));
    std::lock_guard<std::mutex> hold(lock);
    ++ends;
    last_uploaded = info.uploaded;
  };
  events.work = [&](int32_t, int64_t filesize, int64_t uploaded, int32_t, const std::string&,
                    const std::string&) {
    FUZZ_CHECK(filesize == int64_t(kFileBytes));
    FUZZ_CHECK(uploaded >= 0 && uploaded <= filesize);
  };
  events.all_finish = [&](int32_t, bool ok, const std::string&, int32_t, const std::string&,
                          const std::vector<wirra::UploadFileInfo>&) {
    std::lock_guard<std::mutex> hold(lock);
    ++alls;
    all_ok = ok;
    cv.notify_all();
  };
  world.manager.Init(4242, "upload-token-5c1e", world.server.Address(), events);
  wirra::UploadFileParam param;
  param.restype = 3;
  param.filename = world.path;
  FUZZ_CHECK(wirra::FUCreateTask(world.manager, {param}, "", 0) != 0);
  std::unique_lock<std::mutex> hold(lock);
  cv.wait(hold, [&] { return alls > 0; });
  hold.unlock();
  world.manager.RemoveTasks(false);  // joins the thread: no event after this
  FUZZ_CHECK(alls == 1 && ends == 1);
  if (all_ok) FUZZ_CHECK(last_uploaded == int64_t(kFileBytes));
  size_t sent = 0;
  for (const auto& r : world.server.Requests(wirra::kCmdFileData)) sent += r.body_length;
  FUZZ_CHECK(sent <= kFileBytes);
  FUZZ_CHECK(world.server.Held(world.md5).size() <= kFileBytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogLevel(common::kLogFatal);
  World& world = TheWorld();
  world.path = fuzz::TempDir() + "upload.bin";
  std::string data(kFileBytes, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + 3);
  fuzz::WriteFile(world.path, data);
  world.md5 = wirra_test::RefMd5Hex(data);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  if (op % 2 == 0) {
    CheckReaders(in.Rest());
  } else {
    RunUpload(op, in);
  }
  return 0;
}
