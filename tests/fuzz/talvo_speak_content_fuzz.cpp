// talvo's composed speak content, rewritten as a chat or channel speak does
// before it is sent: attachment tags naming files become resource tags and
// upload records. Input: an op byte (bit 0: a channel's tags, else a
// chat's; bits 1-5: the records' room, at most 20 as the speak exports
// give), then the content; a "~" in it stands for the target's folder,
// which holds the files a.jpg, t.png, b.txt and the folder d.png. The sent
// content is the one a reading of the markup by hand gives, cut to the
// buffer, with each record's id in its tag; ids hold no bracket, records lie
// within the room and name the files of their tags.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net_layer/talvo/requests/speak_content.h"

namespace {

constexpr int kMaxRecords = 20;
constexpr size_t kSentSize = 1024;
constexpr int64_t kUserId = 4242, kTarget = 77;
constexpr char kName[] = "attachment:";

struct Part {
  bool attachment = false;
  std::string text, file, thumbnail;
};

// The markup read by hand: "[attachment:" up to the first "/]" behind the
// "[", or the first "]" when no "/]" follows; an unclosed tag ends the tags.
std::vector<Part> Parts(const std::string& content) {
  std::vector<Part> parts;
  std::string rest = content;
  size_t from = 0;
  for (;;) {
    const size_t open = rest.find('[', from);
    if (open == std::string::npos) break;
    if (rest.compare(open + 1, std::strlen(kName), kName) != 0) {
      from = open + 1;
      continue;
    }
    const size_t value_at = open + 1 + std::strlen(kName);
    size_t close = rest.find("/]", open), close_len = 2;
    if (close == std::string::npos) close = rest.find(']', open), close_len = 1;
    if (close == std::string::npos) break;
    if (open > 0) parts.push_back({false, rest.substr(0, open), "", ""});
    const std::string value = rest.substr(value_at, close - value_at);
    const size_t star = value.find('*');
    parts.push_back({true, "", value.substr(0, std::min<size_t>(star, 299)),
                     star == std::string::npos ? "" : value.substr(star + 1, 299)});
    rest = rest.substr(close + close_len);
    from = 0;
  }
  if (!rest.empty()) parts.push_back({false, rest, "", ""});
  return parts;
}

bool ReadableFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), R_OK) == 0;
}

bool IsImage(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot, 19);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".jpg" || ext == ".bmp" || ext == ".gif" || ext == ".jpeg" || ext == ".png";
}

std::string BaseName(const std::string& path) {
  // A path holding "\" and no "/" is cut at its last "\".
  const char separator = path.find('/') == std::string::npos && path.find('\\') != std::string::npos ? '\\' : '/';
  const size_t at = path.rfind(separator);
  return (at == std::string::npos ? path : path.substr(at + 1)).substr(0, 199);
}

// An id as it reaches the receiver: a text of its field, no bracket in it.
std::string IdOf(const talvo::NConnUploadFileInfo& record) {
  const size_t n = strnlen(record.resid, sizeof record.resid);
  FUZZ_CHECK(n > 0 && n < sizeof record.resid);
  const std::string id(record.resid, n);
  FUZZ_CHECK(id.find_first_of("[]") == std::string::npos);
  FUZZ_CHECK(record.target == kTarget);
  return id;
}

void CheckRecordPath(const talvo::NConnUploadFileInfo& record, const std::string& path) {
  FUZZ_CHECK(strnlen(record.path, sizeof record.path) < sizeof record.path);
  FUZZ_CHECK(std::string(record.path) == path.substr(0, 319));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateHome();
  fuzz::WriteFile(fuzz::TempDir() + "a.jpg", "jpeg");
  fuzz::WriteFile(fuzz::TempDir() + "t.png", "png");
  fuzz::WriteFile(fuzz::TempDir() + "b.txt", "text");
  ::mkdir((fuzz::TempDir() + "d.png").c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  const bool channel = (op & 1) != 0;
  const int room = std::min((op >> 1) & 0x1F, kMaxRecords);
  std::string content;
  for (char c : in.Rest()) content += c == '~' ? fuzz::TempDir() : std::string(1, c);

  std::vector<talvo::NConnUploadFileInfo> records(kMaxRecords);
  char sent[kSentSize];
  std::memset(sent, 'x', sizeof sent);
  const int count = talvo::DecodeSpeakContent(kUserId, kTarget, content.c_str(), sent, sizeof sent,
                                              records.data(), room, channel ? "I" : "CI",
                                              channel ? "F" : "CF");
  FUZZ_CHECK(count >= 0 && count <= room);
  FUZZ_CHECK(strnlen(sent, sizeof sent) < sizeof sent);

  // The content as a C text, as the export hands it over.
  std::string expected;
  int used = 0;
  for (const Part& part : Parts(content.substr(0, content.find('\0')))) {
    if (!part.attachment) {
      expected += part.text;
      continue;
    }
    if (used >= room || !ReadableFile(part.file)) continue;
    const talvo::NConnUploadFileInfo& record = records[size_t(used++)];
    CheckRecordPath(record, part.file);
    const std::string id = IdOf(record);
    if (!IsImage(part.file)) {
      expected += "[file:" + id + "]" + BaseName(part.file) + "[/file]";
      continue;
    }
    if (used < room && ReadableFile(part.thumbnail)) {
      const talvo::NConnUploadFileInfo& thumb = records[size_t(used++)];
      CheckRecordPath(thumb, part.thumbnail);
      FUZZ_CHECK(IdOf(thumb) != id);
    }
    expected += "[img:" + id + "]";
  }
  FUZZ_CHECK(count == used);
  FUZZ_CHECK(std::string(sent) == expected.substr(0, kSentSize - 1));
  return 0;
}
