// The full-installer offer: "version|size|digest|url" on the first line of the
// reply to the update URL.
#include "novaq/installer_offer.h"

#include <chrono>
#include <utility>

#include "common/update_texts.h"
#include "novaq/novaq_log.h"
#include "novaq/transfer.h"
#include "novaq/version_document.h"
#include "platform/text/text.h"

namespace novaq {

namespace {

// The fetch is bounded to 64 KiB of reply and 15 seconds through FetchLimits.
constexpr size_t kMaxReply = 64 * 1024;
constexpr auto kTimeLimit = std::chrono::seconds(15);

}  // namespace

// Skips leading lines that are empty after trimming. The first remaining trimmed line must split
// into four fields and pass InstallerOfferFault; otherwise the error names the rule it broke. An
// all-blank reply gives "empty reply".
platform::StatusOr<std::string> ParseInstallerOffer(std::string_view reply) {
  using platform::Status;
  std::string raw;
  std::string_view first;
  std::string_view rest = reply;
  while (ReadDocLine(rest, raw)) {
    first = platform::TrimView(raw);
    if (!first.empty()) break;
  }
  if (first.empty()) return Status::Error("empty reply");
  common::InstallerOffer offer;
  if (!common::SplitInstallerOffer(first, offer)) return Status::Error("not four fields");
  if (const char* fault = common::InstallerOfferFault(offer)) return Status::Error(fault);
  // first views raw, and the next ReadDocLine would overwrite raw, so the line is copied here
  // while it is still valid.
  return std::string(first);
}

bool FetchInstallerOffer(const std::string& update_url, std::string& line) {
  line.clear();
  FetchLimits limits;
  limits.time_limit = kTimeLimit;
  limits.max_bytes = kMaxReply;
  std::string reply;
  const FetchOutcome outcome = FetchText(update_url, limits, reply);
  // Any outcome other than kOk is logged as its number, and false is returned with line still
  // empty from the clear above.
  if (outcome != FetchOutcome::kOk) {
    LogMessage("GetNewVersionAndDownloadUrl  request failed (%d) url=%s", static_cast<int>(outcome),
               update_url.c_str());
    return false;
  }
  platform::StatusOr<std::string> offer = ParseInstallerOffer(reply);
  if (!offer.ok()) {
    LogMessage("GetNewVersionAndDownloadUrl  offer refused: %s url=%s", offer.status().message().c_str(),
               update_url.c_str());
    return false;
  }
  // line is set only once the offer has been fetched and passed every check.
  line = std::move(offer).value();
  return true;
}

}  // namespace novaq
