// wirra's file-server replies, without a socket: a BeginFile and an EndFile
// command go through the file-server exchange of a scripted server (written
// from the byte layouts, OpenSSL for the session cipher), which answers with
// texts of the input; the client deciphers and reads them and decides what
// the upload does next. Input: an op byte, then result, fileid, resume
// offset, server address and EndFile result separated by 0x1E, then a raw
// body. Op bit 0: the BeginFile reply is the raw body as it stands (not
// enciphered); bit 1: the reply names another command; bits 2-3 pick the
// connection's address among the reply's and two others. A decision never
// sends outside the file, and fields within their bounds read back as sent.
#include <string>
#include <vector>

#include "common/logging.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/wirra_scripted_server.h"
#include "wirra/fileupload/file_server_messages.h"
#include "wirra/login/client_login.h"

namespace {

constexpr int64_t kFileBytes = 3000;

struct Script {
  std::vector<std::string> begin;  // result, fileid, offset, address
  std::string end_result;
  std::string raw;
  bool raw_begin = false;
  bool other_command = false;
  const wirra::ClientLogin* client = nullptr;

  wirra_fuzz::Reply Answer(uint16_t module, uint16_t command, const std::string& body) {
    FUZZ_CHECK(module == wirra::kFileServerModule);
    FUZZ_CHECK(command == wirra::kCmdBeginFile || command == wirra::kCmdEndFile);
    const wirra::AesCipherKey& session = client->session_key();
    const std::string key(reinterpret_cast<const char*>(session.key),
                          static_cast<size_t>(session.key_length));
    const std::string iv(reinterpret_cast<const char*>(session.iv), 16);
    bool ok = false;
    std::vector<std::string> fields;
    const std::string plain = wirra_test::RefAesCbcDecrypt(key, iv, body, &ok);
    FUZZ_CHECK(ok && wirra_test::ParseStringList(plain, &fields));
    FUZZ_CHECK(fields.size() == (command == wirra::kCmdBeginFile ? 7u : 4u));
    const uint16_t reply_command = other_command ? uint16_t(command + 1) : command;
    if (command == wirra::kCmdBeginFile && raw_begin) return {reply_command, raw};
    const std::string list = command == wirra::kCmdBeginFile
                                 ? wirra_test::BuildStringList(begin)
                                 : wirra_test::BuildStringList({end_result, "", ""});
    return {reply_command, wirra_test::RefAesCbcEncrypt(key, iv, list)};
  }
};

// The client reads the field as it stands.
bool Fits(const std::string& field, size_t max) {
  return field.size() <= max && field.find('\0') == std::string::npos;
}

void CheckDecision(const wirra::BeginFileReply& reply, const std::string& hosts) {
  const wirra::BeginFileStep step = wirra::DecideBeginFile(reply, kFileBytes, hosts);
  switch (step.kind) {
    case wirra::BeginFileStep::kSend:
      FUZZ_CHECK(reply.result == "ok" || reply.result == "exist");
      FUZZ_CHECK(step.offset >= 0 && step.offset <= kFileBytes);
      if (reply.result == "exist") FUZZ_CHECK(step.offset == kFileBytes);
      break;
    case wirra::BeginFileStep::kShiftServer:
      FUZZ_CHECK(reply.result == "ok" && step.offset == reply.resume_offset && step.offset != 0);
      FUZZ_CHECK(!reply.server_addr.empty() && reply.server_addr != hosts);
      break;
    case wirra::BeginFileStep::kBadOffset:
      FUZZ_CHECK(reply.result == "ok" && (step.offset < 0 || step.offset > kFileBytes));
      break;
    case wirra::BeginFileStep::kSpaceFull:
      FUZZ_CHECK(reply.result == "space_full");
      break;
    case wirra::BeginFileStep::kUnknown:
      FUZZ_CHECK(reply.result != "ok" && reply.result != "exist" && reply.result != "space_full");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogLevel(common::kLogFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  Script script;
  for (int i = 0; i < 4; ++i) script.begin.emplace_back(in.Field("\x1e"));
  script.end_result = std::string(in.Field("\x1e"));
  script.raw = std::string(in.Rest());
  script.raw_begin = (op & 1) != 0;
  script.other_command = (op & 2) != 0;
  const std::string addresses[] = {script.begin[3], "files.example:9000", ""};
  const std::string hosts = addresses[(op >> 2) % 3];

  wirra_fuzz::Scripted<wirra::ClientLogin> connection(
      [&script](uint16_t module, uint16_t command, const std::string& body) {
        return script.Answer(module, command, body);
      });
  script.client = &connection;
  connection.sethost(hosts);

  wirra::BeginFileRequest request;
  request.restype = 3;
  request.file_name = "lesson.mp4";
  request.filesize = kFileBytes;
  request.md5 = std::string(32, 'a');
  request.crc32 = "0A1B2C3D";
  std::string plain;
  const bool answered =
      connection.SendCmdAndReadReply(wirra::kCmdBeginFile, wirra::BuildBeginFileBody(request), plain);
  FUZZ_CHECK(answered == !script.other_command);
  const wirra::BeginFileReply reply = wirra::ReadBeginFileReply(plain);
  FUZZ_CHECK(reply.result.size() <= 39 && reply.server_addr.size() <= 79);
  if (answered && !script.raw_begin) {
    // Deciphered, the fields within their bounds are what the server sent.
    FUZZ_CHECK(plain == wirra_test::BuildStringList(script.begin));
    const std::vector<std::string>& sent = script.begin;
    if (Fits(sent[0], 39) && Fits(sent[1], 39) && Fits(sent[2], 39) && Fits(sent[3], 79)) {
      FUZZ_CHECK(reply.result == sent[0] && reply.server_addr == sent[3]);
      const auto again = wirra::ReadBeginFileReply(wirra_test::BuildStringList(
          {reply.result, std::to_string(reply.fileid), std::to_string(reply.resume_offset),
           reply.server_addr}));
      FUZZ_CHECK(again.fileid == reply.fileid && again.resume_offset == reply.resume_offset);
    }
  }
  CheckDecision(reply, hosts);

  std::string end_plain;
  const bool ended = connection.SendCmdAndReadReply(
      wirra::kCmdEndFile, wirra::BuildEndFileBody(reply.fileid, kFileBytes, request.md5, false),
      end_plain);
  FUZZ_CHECK(ended == !script.other_command);
  const std::string end_result = wirra::ReadEndFileResult(end_plain);
  FUZZ_CHECK(end_result.size() <= 39);
  if (ended && Fits(script.end_result, 39)) FUZZ_CHECK(end_result == script.end_result);
  return 0;
}
