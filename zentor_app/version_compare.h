// The launcher's names for the version order of common/update_texts.h.
#pragma once

namespace zentor {

// local < new by the major number, or by the minor number with equal majors.
bool is_big_update(const char* local, const char* new_version);
// Equal majors and minors and local patch < ready patch; a null ready
// version never qualifies.
bool is_small_update(const char* local, const char* ready);

}  // namespace zentor
