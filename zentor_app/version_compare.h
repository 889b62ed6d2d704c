// Dotted version texts "a.b.c" compared by their first three numbers.
#ifndef ZENTOR_APP_VERSION_COMPARE_H_
#define ZENTOR_APP_VERSION_COMPARE_H_

namespace zentor {

// Field n (from 0) of a dotted version read as a decimal int the way atoi
// reads it (blanks, sign, digits); a missing or non-numeric field, or a null
// text, reads 0. Values beyond int are clamped, never overflowed.
int VersionField(const char* version, int n);

// local < new by the major number, or by the minor number with equal majors.
bool is_big_update(const char* local, const char* new_version);
// Equal majors and minors and local patch < ready patch; a null ready
// version never qualifies.
bool is_small_update(const char* local, const char* ready);

}  // namespace zentor

#endif  // ZENTOR_APP_VERSION_COMPARE_H_
