// Comma-separated id lists.
#include "common/id_lists.h"

#include <cstring>

#include "common/account_text.h"
#include "common/tokenizers.h"
#include "platform/text/text.h"

namespace common {

// A hit counts only when a comma or an end of the list bounds it on both sides, so "2" is absent
// from "12,23" but present in "12,2". The search resumes one past each hit, so a later whole item
// is still found after partial matches.
bool IdListContains(const std::string& list, const char* id) {
  if (id == nullptr || *id == '\0' || list.empty()) return false;
  size_t id_length = strlen(id);
  for (size_t pos = list.find(id); pos != std::string::npos; pos = list.find(id, pos + 1)) {
    bool starts = pos == 0 || list[pos - 1] == ',';
    size_t end = pos + id_length;
    bool ends = end == list.size() || list[end] == ',';
    if (starts && ends) return true;
  }
  return false;
}

bool IdListContainsInt(const std::string& list, int id) {
  return IdListContains(list, std::to_string(id).c_str());
}

namespace {
// Items that are not all digits or are already listed are dropped, keeping the list unique. A list
// that is just "," gets no separator added, so adding 5 to it gives ",5".
void AppendIdIfNew(std::string& list, const char* id) {
  if (!IsAllDigits(id) || IdListContains(list, id)) return;
  if (!list.empty() && list != ",") list += ',';
  list += id;
}
}  // namespace

void AddIdsToList(std::string& list, const char* ids) {
  if (ids == nullptr) return;
  char item[40];
  const char* cursor = ids;
  while (NextToken(&cursor, ",", item, sizeof(item))) AppendIdIfNew(list, item);
}

void AddIdToList(std::string& list, int id) { AppendIdIfNew(list, std::to_string(id).c_str()); }

namespace {
// Items cut to 30 bytes; those that are all digits are stored in order until
// the array (array_bytes / sizeof(T) slots) is full. Values saturate.
template <typename T>
int ParseIds(const char* text, T* ids, size_t array_bytes) {
  if (text == nullptr || ids == nullptr) return 0;
  // Slots come from the byte size, e.g. 64 bytes give 8 int64_t or 16 int entries; once they are
  // filled the loop stops and later items are left unread.
  size_t slots = array_bytes / sizeof(T);
  size_t count = 0;
  char item[31];
  const char* cursor = text;
  while (count < slots && NextToken(&cursor, ",", item, sizeof(item))) {
    if (!IsAllDigits(item)) continue;
    // Chosen at compile time, so the int instantiation only ever calls the int parser.
    if constexpr (sizeof(T) == sizeof(int64_t)) {
      ids[count++] = platform::ParseLeadingInt64(item);
    } else {
      ids[count++] = platform::ParseLeadingInt(item);
    }
  }
  return static_cast<int>(count);
}
}  // namespace

int ParseIdList(const char* text, int64_t* ids, size_t array_bytes) {
  return ParseIds(text, ids, array_bytes);
}

int ParseIdList32(const char* text, int* ids, size_t array_bytes) {
  return ParseIds(text, ids, array_bytes);
}

}  // namespace common
