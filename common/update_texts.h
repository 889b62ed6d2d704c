// What the update server sends, read one way by the launcher, the updater and
// the update checker: dotted versions and their order, MD5 digest texts, http
// URLs and the full-installer offer "version|size|digest|url".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Field n (from 0) of a dotted version read as atoi reads it (blanks, sign,
// digits; 0 without digits), clamped to int; 0 for a missing field or a
// null text.
int VersionField(const char* version, int n);
// 0 when a >= b; else the 1-based position of the first field in which a is
// lower. Up to four dotted fields.
int CompareVersions(const char* a, const char* b);
// a is newer than b by its first three fields (missing ones count 0).
bool IsNewerVersion(const char* a, const char* b);
// A full update: installed < offered by the major number, or by the minor
// number with equal majors.
bool IsBigUpdate(const char* installed, const char* offered);
// A file-set update: equal majors and minors and installed < ready patch; a
// null ready version never qualifies.
bool IsSmallUpdate(const char* installed, const char* ready);

// Digits joined by single dots, such as 2.3.9: no sign, blank or empty field,
// at most max_length characters.
inline constexpr size_t kMaxVersionLength = 79;
bool IsDottedVersion(std::string_view s, size_t max_length = kMaxVersionLength);
// Exactly 32 hexadecimal digits.
bool IsMd5Text(std::string_view s);
// An installer digest: a SHA-256 digest as 64 hexadecimal digits (preferred)
// or an MD5 digest as 32, in either case.
inline constexpr size_t kSha256TextLength = 64;
bool IsInstallerDigest(std::string_view s);
// "http://" or "https://" in any case, then a host; no blank or control
// character anywhere; at most max_length characters.
bool IsHttpUrl(std::string_view s, size_t max_length);

// The full-installer offer. Its rule: four fields separated by "|"; the
// version dotted and at most 49 characters; the size 1 to 2^31 - 1 bytes in
// plain decimal digits without a leading zero (the download reports it as a
// 32-bit number); the digest empty or an installer digest (the updater runs
// no installer without one); the URL http or https, at most 499 characters.
struct InstallerOffer {
  std::string version;
  std::string size;
  std::string digest;
  std::string url;
};
inline constexpr size_t kMaxOfferVersion = 49;
inline constexpr size_t kMaxOfferUrl = 499;
inline constexpr size_t kMaxOfferSizeDigits = 10;
// The longest offer line the rule allows.
inline constexpr size_t kMaxOfferLine = kMaxOfferVersion + kMaxOfferSizeDigits + kSha256TextLength + kMaxOfferUrl + 3;

// An offer's size: 1 to 2^31 - 1 in plain decimal digits, no leading zero.
bool IsInstallerSize(std::string_view s);
// Splits at "|"; false when the line does not hold exactly four fields.
bool SplitInstallerOffer(std::string_view line, InstallerOffer& offer);
// Null when the offer keeps the rule, else the reason.
const char* InstallerOfferFault(const InstallerOffer& offer);

}  // namespace common
