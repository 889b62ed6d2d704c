// talvo's string lists (16-bit length-prefixed texts) and key=value lists
// from the servers. The first byte picks the family and the field size.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net_layer/talvo/core/string_list.h"
#include "net_layer/talvo/core/text_utils.h"

namespace {

void StringLists(uint8_t sizes, std::string_view bytes) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + 1]);
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  const uint8_t* const begin = copy.get();
  const uint8_t* cursor = begin;
  uint32_t remaining = static_cast<uint32_t>(bytes.size());
  std::vector<std::string> texts;
  char out[64];
  // The field is 1 to 64 bytes: sizes 0 gives 1 byte, room for the terminator only, and sizes 63
  // gives all of out.
  const uint32_t out_size = 1 + sizes % sizeof out;
  while (remaining > 0) {
    const uint8_t* before = cursor;
    const char* got = talvo::ReadListString(&cursor, &remaining, out, out_size);
    FUZZ_CHECK(std::strlen(out) < out_size);
    // Every byte the reader takes leaves remaining, so the bytes consumed plus those left always
    // equal the input size.
    FUZZ_CHECK(cursor >= begin && static_cast<size_t>(cursor - begin) + remaining == bytes.size());
    // A read that does not move the cursor would otherwise repeat forever.
    if (cursor == before) break;  // ran past the data
    if (got != nullptr) texts.emplace_back(out);
  }
  // The texts read write back to a list that reads the same.
  std::vector<const char*> pointers;
  for (const std::string& t : texts) pointers.push_back(t.c_str());
  const int count = static_cast<int>(pointers.size());
  const uint32_t need = talvo::GetStringListSize(pointers.data(), count);
  std::vector<uint8_t> list(need + 1);
  // An empty list may report any written size.
  FUZZ_CHECK(talvo::WriteStringList(pointers.data(), count, list.data(), need) == need || count == 0);
  cursor = list.data();
  remaining = need;
  for (const std::string& t : texts) {
    char back[64];
    // A 64-byte field holds every text, since each one fit into out, which is at most 64 bytes.
    FUZZ_CHECK(talvo::ReadListString(&cursor, &remaining, back, sizeof back) != nullptr);
    FUZZ_CHECK(t == back);
  }
  // The rewritten list must be consumed exactly, with nothing left over.
  FUZZ_CHECK(remaining == 0);
  remaining = static_cast<uint32_t>(bytes.size());
  // The skip walk runs over the original bytes only to show it stops, either on nullptr or when
  // nothing remains.
  for (const uint8_t* p = begin; p != nullptr && remaining > 0;) p = talvo::SkipListString(p, &remaining);
}

void KeyValues(std::string_view bytes) {
  // The list takes a C string, so the text ends at the first zero byte.
  const std::string text(bytes.substr(0, bytes.find('\0')));
  talvo::CKeyValueList list(text.c_str());
  for (const auto& [key, value] : list.Items()) {
    FUZZ_CHECK(!key.empty() && key.find('=') == std::string::npos);
    FUZZ_CHECK(list.Find(key.c_str(), nullptr) != nullptr);
  }
  list.FindCmd();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  // Bit 0 picks the family, and the other seven bits become the string lists' field size.
  if (op & 1) {
    StringLists(op >> 1, in.Rest());
  } else {
    KeyValues(in.Rest());
  }
  return 0;
}
