// The full-installer offer: "version|size|md5|url" on the first line of the
// reply to the update URL.
#include "novaq/installer_offer.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <vector>

#include "novaq/novaq_log.h"
#include "novaq/transfer.h"
#include "novaq/version_document.h"

namespace novaq {

namespace {

constexpr size_t kMaxReply = 64 * 1024;
constexpr auto kTimeLimit = std::chrono::seconds(15);

// A size the installer download can take and report: 1 to 2^31 - 1 bytes,
// plain decimal digits without a sign or leading zero.
bool IsInstallerSize(std::string_view s) {
  if (s.empty() || s.size() > 10 || s.front() == '0') return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v <= INT32_MAX;
}

}  // namespace

bool ParseInstallerOffer(std::string_view reply, std::string& line, std::string* why) {
  line.clear();
  auto fail = [why](const char* text) {
    if (why != nullptr) *why = text;
    return false;
  };
  std::string raw;
  std::string_view first;
  std::string_view rest = reply;
  while (ReadDocLine(rest, raw)) {
    first = TrimBlanks(raw);
    if (!first.empty()) break;
  }
  if (first.empty()) return fail("empty reply");
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t bar = first.find('|', start);
    fields.push_back(first.substr(start, bar == std::string_view::npos ? first.npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (fields.size() != 4) return fail("not four fields");
  if (!IsDottedVersion(fields[0]) || fields[0].size() > 49) return fail("bad version");
  if (!IsInstallerSize(fields[1])) return fail("bad size");
  if (!fields[2].empty() && !IsMd5Text(fields[2])) return fail("bad md5");
  if (!IsHttpUrl(fields[3]) || fields[3].size() > 499) return fail("bad url");
  line.assign(first);
  return true;
}

bool FetchInstallerOffer(const std::string& update_url, std::string& line) {
  line.clear();
  FetchLimits limits;
  limits.time_limit = kTimeLimit;
  limits.max_bytes = kMaxReply;
  std::string reply;
  const FetchOutcome outcome = FetchText(update_url, limits, reply);
  if (outcome != FetchOutcome::kOk) {
    LogMessage("GetNewVersionAndDownloadUrl  request failed (%d) url=%s", static_cast<int>(outcome),
               update_url.c_str());
    return false;
  }
  std::string why;
  if (!ParseInstallerOffer(reply, line, &why)) {
    LogMessage("GetNewVersionAndDownloadUrl  offer refused: %s url=%s", why.c_str(), update_url.c_str());
    return false;
  }
  return true;
}

}  // namespace novaq
