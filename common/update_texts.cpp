// Versions, digests, URLs and installer offers of the update server.
#include "common/update_texts.h"

#include <climits>

#include "common/tokenizers.h"
#include "platform/text/text.h"

namespace common {

namespace {

// GetNthField copies a field into a buffer of this size, and VersionField parses only what was
// copied.
constexpr size_t kFieldSize = 30;  // 29 characters of a field are read

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

int VersionField(const char* version, int n) {
  char field[kFieldSize];
  if (version == nullptr || !GetNthField(version, '.', n, field, sizeof field)) return 0;
  return platform::ParseLeadingInt(field);
}

int CompareVersions(const char* a, const char* b) {
  for (int i = 0; i < 4; ++i) {
    const int va = VersionField(a, i);
    const int vb = VersionField(b, i);
    // The first differing field decides. For a = "1.2.3" and b = "1.3.0", field 1 gives 2 < 3, so
    // the result is 2; a higher field in a returns 0 at once.
    if (va < vb) return i + 1;
    if (va > vb) return 0;
  }
  return 0;
}

bool IsNewerVersion(const char* a, const char* b) {
  for (int i = 0; i < 3; ++i) {
    const int x = VersionField(a, i);
    const int y = VersionField(b, i);
    if (x != y) return x > y;
  }
  return false;
}

bool IsBigUpdate(const char* installed, const char* offered) {
  const int installed_major = VersionField(installed, 0);
  const int offered_major = VersionField(offered, 0);
  // A higher installed major, such as 3.0 against 2.9, is never a big update, however low its
  // minor.
  if (installed_major != offered_major) return installed_major < offered_major;
  return VersionField(installed, 1) < VersionField(offered, 1);
}

bool IsSmallUpdate(const char* installed, const char* ready) {
  if (ready == nullptr) return false;
  return VersionField(installed, 0) == VersionField(ready, 0) &&
         VersionField(installed, 1) == VersionField(ready, 1) &&
         VersionField(installed, 2) < VersionField(ready, 2);
}

bool IsDottedVersion(std::string_view s, size_t max_length) {
  if (s.empty() || s.size() > max_length) return false;
  bool digit_before = false;
  for (char c : s) {
    if (IsDigit(c)) {
      digit_before = true;
    } else if (c == '.' && digit_before) {
      digit_before = false;
    } else {
      return false;
    }
  }
  return digit_before;
}

bool IsMd5Text(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

bool IsInstallerDigest(std::string_view s) {
  // Any length other than 64 is judged as MD5 text, so 32 hex digits pass and every other length
  // fails.
  if (s.size() != kSha256TextLength) return IsMd5Text(s);
  for (char c : s) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

bool IsHttpUrl(std::string_view s, size_t max_length) {
  if (s.empty() || s.size() > max_length) return false;
  for (unsigned char c : s) {
    // Blanks, control bytes and DEL are refused before the scheme is looked at; bytes above 0x7f
    // pass.
    if (c <= 0x20 || c == 0x7f) return false;
  }
  std::string_view host;
  if (platform::StartsWithNoCase(s, "http://")) {
    host = s.substr(7);
  } else if (platform::StartsWithNoCase(s, "https://")) {
    host = s.substr(8);
  } else {
    return false;
  }
  return !host.empty() && host.front() != '/';
}

bool SplitInstallerOffer(std::string_view line, InstallerOffer& offer) {
  offer = InstallerOffer{};
  std::string* fields[] = {&offer.version, &offer.size, &offer.digest, &offer.url};
  size_t count = 0;
  for (size_t start = 0;;) {
    const size_t bar = line.find('|', start);
    const std::string_view field = line.substr(start, bar == std::string_view::npos ? line.npos : bar - start);
    // Fields past the fourth are counted but not stored. "a|b|c|d|e" gives count 5 and false, with
    // a to d still assigned; a line without '|' is one field.
    if (count < 4) fields[count]->assign(field);
    ++count;
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return count == 4;
}

bool IsInstallerSize(std::string_view s) {
  if (s.empty() || s.size() > kMaxOfferSizeDigits || s.front() == '0') return false;
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  // Ten digits can still be too many: "2147483648" passes the digit checks but fails here.
  return platform::ParseLeadingInt64(s) <= INT32_MAX;
}

const char* InstallerOfferFault(const InstallerOffer& offer) {
  if (!IsDottedVersion(offer.version, kMaxOfferVersion)) return "bad version";
  if (!IsInstallerSize(offer.size)) return "bad size";
  // An empty digest passes. The checks run in this order, and the first failing one names the
  // reason.
  if (!offer.digest.empty() && !IsInstallerDigest(offer.digest)) return "bad digest";
  if (!IsHttpUrl(offer.url, kMaxOfferUrl)) return "bad url";
  return nullptr;
}


}  // namespace common
