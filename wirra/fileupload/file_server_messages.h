// The file server's commands (module 2): the bodies of BeginFile and EndFile
// before they are enciphered, the readers of their deciphered replies, and
// the header of a FileData packet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wirra {

inline constexpr uint16_t kFileServerModule = 2;
inline constexpr uint16_t kCmdBeginFile = 11;
inline constexpr uint16_t kCmdFileData = 12;
inline constexpr uint16_t kCmdEndFile = 13;
// The most file bytes one FileData packet carries.
inline constexpr uint32_t kFileDataPacketBytes = 65516;

struct BeginFileRequest {
  int32_t restype = 0;
  int32_t belongtype = 0;
  int64_t belongto = 0;
  std::string file_name;  // without its folder; cut to 319 bytes
  int64_t filesize = 0;
  std::string md5;
  std::string crc32;
};
// The string list of the request; empty when it does not fit 2048 bytes.
std::string BuildBeginFileBody(const BeginFileRequest& request);

struct BeginFileReply {
  std::string result;       // "ok", "exist", "space_full" or another text
  int64_t fileid = 0;
  int64_t resume_offset = 0;
  std::string server_addr;  // another server's address list, or empty
};
// A field longer than its bound (39 bytes, the address 79) reads as empty.
BeginFileReply ReadBeginFileReply(std::string_view plain);

// What a BeginFile reply tells the upload of a file of filesize bytes on the
// connection to hosts.
struct BeginFileStep {
  enum Kind {
    kSend,         // send the file from offset (offset = filesize: the server has it)
    kShiftServer,  // go on at offset on the server of reply.server_addr
    kBadOffset,    // "ok" with a resume offset outside the file
    kSpaceFull,
    kUnknown,      // any other result
  };
  Kind kind = kUnknown;
  int64_t offset = 0;
};
BeginFileStep DecideBeginFile(const BeginFileReply& reply, int64_t filesize,
                              std::string_view hosts);

// more_files: another file of the task still waits.
std::string BuildEndFileBody(int64_t fileid, int64_t filesize, std::string_view md5,
                             bool more_files);
// The result text of an EndFile reply (the two fields behind it are unused).
std::string ReadEndFileResult(std::string_view plain);

// Writes the 16-byte header of a FileData packet carrying length bytes.
void WriteFileDataHeader(uint8_t* out, uint32_t length);

}  // namespace wirra
