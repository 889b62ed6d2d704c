// Version comparison by number, never by text: 2.10.0 is newer than 2.9.5.
#include "zentor_app/version_compare.h"

#include "common/update_texts.h"

namespace zentor {

bool is_big_update(const char* local, const char* new_version) {
  return common::IsBigUpdate(local, new_version);
}

bool is_small_update(const char* local, const char* ready) { return common::IsSmallUpdate(local, ready); }

}  // namespace zentor
