// File-server request bodies and reply readers.
#include "wirra/fileupload/file_server_messages.h"

#include "wirra/utils/net_packet.h"

namespace wirra {
namespace {

// These are the size bounds handed to StringListBody for the two request bodies.
constexpr uint32_t kBeginFileBodyBytes = 2048;
constexpr uint32_t kEndFileBodyBytes = 1024;
// These are the bounds given to the reply reader; per the header, a field longer than its bound
// reads as empty.
constexpr size_t kReplyFieldBytes = 39;
constexpr size_t kReplyAddressBytes = 79;
constexpr size_t kFileNameBytes = 319;

}  // namespace

std::string BuildBeginFileBody(const BeginFileRequest& request) {
  const std::string restype = std::to_string(request.restype);
  const std::string belongtype = std::to_string(request.belongtype);
  const std::string belongto = std::to_string(request.belongto);
  const std::string filesize = std::to_string(request.filesize);
  // The name is cut to 319 bytes before it is listed. The field order is restype, belongtype,
  // belongto, name, filesize, md5, crc32.
  const std::string_view name = std::string_view(request.file_name).substr(0, kFileNameBytes);
  return StringListBody({restype, belongtype, belongto, name, filesize, request.md5, request.crc32},
                        kBeginFileBodyBytes);
}

BeginFileReply ReadBeginFileReply(std::string_view plain) {
  StringListReader fields(plain);
  BeginFileReply reply;
  reply.result = fields.Next(kReplyFieldBytes);
  reply.fileid = TextToInt64(fields.Next(kReplyFieldBytes));
  reply.resume_offset = TextToInt64(fields.Next(kReplyFieldBytes));
  reply.server_addr = fields.Next(kReplyAddressBytes);
  return reply;
}

BeginFileStep DecideBeginFile(const BeginFileReply& reply, int64_t filesize,
                              std::string_view hosts) {
  // The shift test runs before the range test, so any nonzero offset is passed on with a shift,
  // even one outside the file. For example, "ok" with offset 500 and server_addr "a:1" on hosts
  // "b:2" gives kShiftServer at 500. An offset of 0 never shifts, whatever the address.
  if (reply.result == "ok") {
    if (reply.resume_offset != 0 && !reply.server_addr.empty() && reply.server_addr != hosts) {
      return {BeginFileStep::kShiftServer, reply.resume_offset};
    }
    if (reply.resume_offset < 0 || reply.resume_offset > filesize) {
      return {BeginFileStep::kBadOffset, reply.resume_offset};
    }
    return {BeginFileStep::kSend, reply.resume_offset};
  }
  // "exist" resumes at filesize, so SendCmd_FileData sends no bytes and EndFile follows at once.
  if (reply.result == "exist") return {BeginFileStep::kSend, filesize};
  if (reply.result == "space_full") return {BeginFileStep::kSpaceFull, 0};
  return {BeginFileStep::kUnknown, 0};
}

std::string BuildEndFileBody(int64_t fileid, int64_t filesize, std::string_view md5,
                             bool more_files) {
  const std::string id = std::to_string(fileid);
  const std::string size = std::to_string(filesize);
  // The fields go in the order id, size, md5, then the more-files flag as the text "true" or
  // "false".
  return StringListBody({id, size, md5, more_files ? "true" : "false"}, kEndFileBodyBytes);
}

std::string ReadEndFileResult(std::string_view plain) {
  return StringListReader(plain).Next(kReplyFieldBytes);
}

// Only the header is written here; the caller sends the file bytes after it as a separate piece.
void WriteFileDataHeader(uint8_t* out, uint32_t length) {
  NetPacketHeader header;
  header.module = kFileServerModule;
  header.command = kCmdFileData;
  header.body_length = length;
  header.WriteTo(out);
}

}  // namespace wirra
