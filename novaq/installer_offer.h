// The full-installer offer behind GetNewVersionAndDownloadUrl: one bounded,
// synchronous request whose first line names the installer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/update_texts.h"
#include "platform/status/status.h"

namespace novaq {

// Room for the longest offer line the rule allows and its terminator.
inline constexpr size_t kInstallerOfferSize = common::kMaxOfferLine + 1;

// The first non-empty line of reply, trimmed, when it reads
// "version|size|digest|url" by the offer rule of common/update_texts.h; else
// the rule it breaks.
platform::StatusOr<std::string> ParseInstallerOffer(std::string_view reply);

// Asks update_url; the checked line, or false.
bool FetchInstallerOffer(const std::string& update_url, std::string& line);

}  // namespace novaq
