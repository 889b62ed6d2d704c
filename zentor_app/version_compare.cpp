// Version comparison by number, never by text: 2.10.0 is newer than 2.9.5.
#include "zentor_app/version_compare.h"

#include <climits>
#include <cstdlib>

#include "common/text_utils.h"

namespace zentor {

int VersionField(const char* version, int n) {
  char field[50];
  if (version == nullptr || !common::GetNthField(version, '.', n, field, sizeof field)) return 0;
  const long long v = std::strtoll(field, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool is_big_update(const char* local, const char* new_version) {
  const int local_major = VersionField(local, 0);
  const int new_major = VersionField(new_version, 0);
  if (local_major != new_major) return local_major < new_major;
  return VersionField(local, 1) < VersionField(new_version, 1);
}

bool is_small_update(const char* local, const char* ready) {
  if (ready == nullptr) return false;
  return VersionField(local, 0) == VersionField(ready, 0) &&
         VersionField(local, 1) == VersionField(ready, 1) &&
         VersionField(local, 2) < VersionField(ready, 2);
}

}  // namespace zentor
