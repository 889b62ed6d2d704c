// The full-installer offer behind GetNewVersionAndDownloadUrl: one bounded,
// synchronous request whose first line names the installer.
#ifndef NOVAQ_INSTALLER_OFFER_H
#define NOVAQ_INSTALLER_OFFER_H

#include <cstddef>
#include <string>
#include <string_view>

namespace novaq {

// Room for the longest offer line the rules allow: a 49-character version,
// a 10-digit size, a 32-digit md5, a 499-character URL and three "|".
inline constexpr size_t kInstallerOfferSize = 49 + 10 + 32 + 499 + 3 + 1;

// The first non-empty line of reply, trimmed, when it reads
// "version|size|md5|url" by the rules of novaq.h; else false with *why set.
bool ParseInstallerOffer(std::string_view reply, std::string& line, std::string* why);

// Asks update_url; the checked line, or false.
bool FetchInstallerOffer(const std::string& update_url, std::string& line);

}  // namespace novaq

#endif  // NOVAQ_INSTALLER_OFFER_H
