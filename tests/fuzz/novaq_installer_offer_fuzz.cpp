// novaq's full-installer offer: the reply to the update URL whose first line
// reads "version|size|digest|url". An accepted line keeps the offer rule, fits
// the export's buffer whole, and reads back as itself.
#include <string>

#include "common/update_texts.h"
#include "fuzz/fuzz_support.h"
#include "novaq/installer_offer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const platform::StatusOr<std::string> parsed = novaq::ParseInstallerOffer(reply);
  if (!parsed.ok()) {
    FUZZ_CHECK(!parsed.status().message().empty());
    return 0;
  }
  const std::string& line = parsed.value();
  FUZZ_CHECK(!line.empty() && line.size() < novaq::kInstallerOfferSize);
  FUZZ_CHECK(line.front() != ' ' && line.back() != ' ');
  FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
  common::InstallerOffer offer;
  FUZZ_CHECK(common::SplitInstallerOffer(line, offer));
  FUZZ_CHECK(common::InstallerOfferFault(offer) == nullptr);
  FUZZ_CHECK(common::IsDottedVersion(offer.version, common::kMaxOfferVersion));
  FUZZ_CHECK(common::IsInstallerSize(offer.size));
  FUZZ_CHECK(common::IsHttpUrl(offer.url, common::kMaxOfferUrl));
  FUZZ_CHECK(offer.version + "|" + offer.size + "|" + offer.digest + "|" + offer.url == line);
  const platform::StatusOr<std::string> again = novaq::ParseInstallerOffer(line + "\r\n");
  FUZZ_CHECK(again.ok() && again.value() == line);
  return 0;
}
