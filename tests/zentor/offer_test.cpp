// The rules an installer offer must pass before its URL and size reach the
// updater, and the version order the launcher decides by.
#include <gtest/gtest.h>

#include <string>

#include "zentor_app/update_checks.h"
#include "zentor_app/version_compare.h"

namespace {

struct OfferCase {
  const char* name;
  std::string line;
  bool usable;
};

// Lets gtest print a failing case by its name rather than as the raw bytes of the struct; gtest
// finds it by argument-dependent lookup in this namespace.
void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

class Offer : public testing::TestWithParam<OfferCase> {};

TEST_P(Offer, IsPassedOnOnlyWhenSound) {
  // Each row goes through the same two steps, splitting and then judging, so a row checks the
  // splitter's handling of missing or extra fields as well as the rules themselves.
  const zentor::InstallerOffer offer = zentor::SplitInstallerOffer(GetParam().line.c_str());
  EXPECT_EQ(zentor::IsUsableOffer(offer), GetParam().usable) << GetParam().line;
}

// Thirty-two hex characters, used only to fill the third field of the complete offer.
const std::string kMd5 = "0123456789abcdef0123456789abcdef";

INSTANTIATE_TEST_SUITE_P(
    Lines, Offer,
    testing::Values(
        OfferCase{"Complete", "2.4.0|1048576|" + kMd5 + "|http://h.example/tovira_setup.exe", true},
        OfferCase{"UpperCaseScheme", "2.4.0|1||HTTPS://h.example/s.exe", true},
        OfferCase{"SizeOf18Digits", "2.4.0|999999999999999999||https://h.example/s", true},
        // Shell syntax is harmless: the URL is one argument, never shell text.
        OfferCase{"ShellSyntaxInUrl", "2.4.0|1||https://h.example/a;b$(c)`d`", true},
        OfferCase{"NoVersion", "|1||http://h.example/s", false},
        OfferCase{"NoSize", "2.4.0|||http://h.example/s", false},
        OfferCase{"ZeroSize", "2.4.0|0||http://h.example/s", false},
        OfferCase{"NegativeSize", "2.4.0|-1||http://h.example/s", false},
        OfferCase{"SizeNotDigits", "2.4.0|12a||http://h.example/s", false},
        OfferCase{"SizeOf19Digits", "2.4.0|1000000000000000000||http://h.example/s", false},
        OfferCase{"NoUrl", "2.4.0|1||", false},
        OfferCase{"TwoFields", "2.4.0|1", false},
        OfferCase{"FileUrl", "2.4.0|1||file:///etc/passwd", false},
        OfferCase{"FtpUrl", "2.4.0|1||ftp://h.example/s", false},
        OfferCase{"OptionAsUrl", "2.4.0|1||--output=/tmp/x", false},
        OfferCase{"UrlWithoutHost", "2.4.0|1||http://", false},
        OfferCase{"UrlHostEmpty", "2.4.0|1||http:///etc/passwd", false},
        OfferCase{"UrlWithBlank", "2.4.0|1||http://h.example/a b", false},
        OfferCase{"UrlWithTab", "2.4.0|1||http://h.example/a\tb", false},
        OfferCase{"UrlWithDelete", "2.4.0|1||http://h.example/a\x7f", false},
        // Over-long fields are refused, not cut into another URL or size.
        OfferCase{"UrlOf499", "2.4.0|1||http://h.example/" + std::string(499 - 17, 'a'), true},
        OfferCase{"UrlOf500", "2.4.0|1||http://h.example/" + std::string(500 - 17, 'a'), false},
        OfferCase{"VersionOf49", std::string(49, '1') + "|1||http://h.example/s", true},
        OfferCase{"VersionOf50", std::string(50, '1') + "|1||http://h.example/s", false},
        OfferCase{"ThirdFieldOf200", "2.4.0|1|" + std::string(200, 'f') + "|http://h.example/s", false}),
    [](const testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.name); });

// A big update means the first or second number grows, and a small one means only the third grows.
// "x.y.z" counts as 0.0.0, so against 0.1.0 it is big. "99999999999" is clamped to 2147483647, so
// the first numbers are equal and 0 < 1 makes the update big. A null other version is neither big
// nor small.
TEST(VersionOrder, ComparesTheFirstThreeNumbers) {
  struct Row {
    const char* local;
    const char* other;
    bool big;
    bool small;
  };
  const Row rows[] = {
      {"2.3.4", "2.4.0", true, false},
      {"2.3.4", "3.0.0", true, false},
      {"2.9.5", "2.10.0", true, false},
      {"2.3.4", "2.3.9", false, true},
      {"2.3.9", "2.3.10", false, true},
      {"2.3.4", "2.4.1", true, false},
      {"2.3.4", "2.3.4", false, false},
      {"2.4.0", "2.3.9", false, false},
      {"3.0.0", "2.9.9", false, false},
      {"2.3.4", "2.3.4.9", false, false},  // a fourth field does not count
      {"0", "0.0.1", false, true},
      {"2.3", "2.3.1", false, true},
      {"x.y.z", "0.1.0", true, false},
      {" 2.+3.4", "2.3.5", false, true},  // read the way atoi reads
      {"99999999999.0.0", "2147483647.1.0", true, false},  // clamped, never overflowed
  };
  for (const Row& r : rows) {
    EXPECT_EQ(zentor::is_big_update(r.local, r.other), r.big) << r.local << " " << r.other;
    EXPECT_EQ(zentor::is_small_update(r.local, r.other), r.small) << r.local << " " << r.other;
  }
  EXPECT_FALSE(zentor::is_small_update("0", nullptr));
  EXPECT_FALSE(zentor::is_big_update("2.3.4", nullptr));
}

}  // namespace
