// talvo's web replies: INI-like version texts (CIniText), "&"-item pages
// read within their bounds, a school's inform page, and values fitted and
// enciphered for a URL.
#include <string>

#include "fuzz/fuzz_support.h"
#include "net_layer/talvo/core/ini_text.h"
#include "net_layer/talvo/requests/school_inform_page.h"
#include "net_layer/talvo/requests/web_api.h"
#include "net_layer/talvo/requests/web_lists.h"
#include "net_layer/talvo/requests/web_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t pick = in.Byte();
  const std::string text(in.Rest());
  // The readers take C strings, so the text stops at its first zero byte; with no zero byte, find
  // gives npos and the whole text is kept.
  const std::string ctext = text.substr(0, text.find('\0'));
  // Picks 0xF0 to 0xFF read an inform page; lower picks are split three ways by pick % 3.
  if (pick >= 0xF0) {
    const talvo::SchoolInformPage page = talvo::ReadSchoolInformPage(ctext.c_str());
    FUZZ_CHECK(page.informs.size() <= talvo::kMaxSchoolInformsPerPage);
    for (const NConnSchoolInformInfo& r : page.informs) {
      FUZZ_CHECK(r.content[sizeof r.content - 1] == '\0');
      FUZZ_CHECK(r.classids[sizeof r.classids - 1] == '\0');
      FUZZ_CHECK(r.audio_resid[sizeof r.audio_resid - 1] == '\0');
    }
    return 0;
  }
  switch (pick % 3) {
    case 0: {
      talvo::CIniText ini;
      const bool any = ini.Parse(ctext.c_str());
      for (const char* section : {"", "area", "global", "local"}) {
        const size_t count = ini.GetItemCount(section);
        // A failed parse must leave every section empty.
        FUZZ_CHECK(any || count == 0);
        for (size_t i = 0; i < count; ++i) {
          const talvo::CIniText::Item* item = ini.GetItem(section, i);
          FUZZ_CHECK(item != nullptr && !item->first.empty() && item->first.size() <= 199);
          FUZZ_CHECK(item->first.find('#') == std::string::npos);
        }
        // One past the count must give null: with 2 items, GetItem(section, 2) is null.
        FUZZ_CHECK(ini.GetItem(section, count) == nullptr);
      }
      break;
    }
    case 1: {
      talvo::WebListItems items(ctext.c_str());
      // The pick here is below 0xF0, so the bound runs from 1 to 80; pick 7 gives 3.
      const size_t bound = 1 + pick / 3;
      std::string item;
      size_t total = 0;
      while (items.Next(item, bound)) {
        FUZZ_CHECK(item.size() <= bound);
        FUZZ_CHECK(item.find('&') == std::string::npos);
        // More items than the text has bytes plus one means Next never stopped.
        FUZZ_CHECK(++total <= ctext.size() + 1);
      }
      break;
    }
    default: {
      // Pick 2 gives a room of 3, so the encoded fit must be at most 2 characters.
      const size_t room = 1 + pick;
      const std::string fitted = talvo::FitEncoded(ctext, room);
      FUZZ_CHECK(talvo::UrlEncodeText(fitted).size() < room || fitted.empty());
      // The fitted value must be a leading part of the text.
      FUZZ_CHECK(ctext.compare(0, fitted.size(), fitted) == 0);
      const std::string hex = talvo::EncryptWebParam(ctext, "W3NQ7BZ9XM1CD6FV8KJ4GT2P");
      // Each started 8-byte block gives 16 hex characters: 9 bytes give 2 blocks and 32
      // characters, and empty text gives none.
      FUZZ_CHECK(hex.size() == (ctext.size() + 7) / 8 * 16);
      break;
    }
  }
  return 0;
}
