// The full-installer offer: "version|size|digest|url" on the first line of the
// reply to the update URL.
#include "novaq/installer_offer.h"

#include <chrono>

#include "common/update_texts.h"
#include "novaq/novaq_log.h"
#include "novaq/transfer.h"
#include "novaq/version_document.h"
#include "platform/text/text.h"

namespace novaq {

namespace {

constexpr size_t kMaxReply = 64 * 1024;
constexpr auto kTimeLimit = std::chrono::seconds(15);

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
    first = platform::TrimView(raw);
    if (!first.empty()) break;
  }
  if (first.empty()) return fail("empty reply");
  common::InstallerOffer offer;
  if (!common::SplitInstallerOffer(first, offer)) return fail("not four fields");
  if (const char* fault = common::InstallerOfferFault(offer)) return fail(fault);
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
