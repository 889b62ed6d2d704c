// Comma-separated id lists such as "12,345,6".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

bool IdListContains(const std::string& list, const char* id);
bool IdListContainsInt(const std::string& list, int id);
void AddIdsToList(std::string& list, const char* ids);
void AddIdToList(std::string& list, int id);
// Both return the count stored; the array size is given in bytes.
int ParseIdList(const char* text, int64_t* ids, size_t array_bytes);
int ParseIdList32(const char* text, int* ids, size_t array_bytes);

}  // namespace common
