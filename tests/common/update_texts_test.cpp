// The update server's texts read one way by the launcher, the updater and the
// update checker: version order, dotted versions, digests, URLs and the
// installer offer's rule.
#include "common/update_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(Versions, CompareGivesThePositionWhereAIsLower) {
  struct Row {
    const char* a;
    const char* b;
    int result;
  } rows[] = {
      {"2.0", "1.5", 0},     {"1.2.3", "1.2.10", 3}, {"1.2", "1.2.0.0", 0},
      {"1.0", "2.0", 1},     {"1.1.1.1", "1.1.1.2", 4}, {"", "0.0.1", 3},
      {"1.5", "1.5", 0},     {"1.9.9", "1.10", 2},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(CompareVersions(row.a, row.b), row.result) << row.a << " vs " << row.b;
  }
  EXPECT_EQ(CompareVersions(nullptr, "1"), 1);
}

TEST(Versions, NewerByTheFirstThreeNumbers) {
  struct Row {
    const char* a;
    const char* b;
    bool newer;
  };
  const Row rows[] = {
      {"1.2.10", "1.2.9", true}, {"1.2.9", "1.2.10", false}, {"1.3", "1.2.9", true},
      {"2", "1.9.9", true},      {"1.2.3.4", "1.2.3", false}, {"1.2.3", "1.2.3", false},
      {"abc", "", false},        {"0.0.1", "abc", true},      {"1.0.10", "1.0.9", true},
      {"1.1.0", "1.0.10", true}, {"", "", false},             {"99999999999999.0", "1", true},
  };
  for (const Row& r : rows) EXPECT_EQ(IsNewerVersion(r.a, r.b), r.newer) << r.a << " vs " << r.b;
}

TEST(Versions, BigAndSmallUpdates) {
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
    EXPECT_EQ(IsBigUpdate(r.local, r.other), r.big) << r.local << " " << r.other;
    EXPECT_EQ(IsSmallUpdate(r.local, r.other), r.small) << r.local << " " << r.other;
  }
  EXPECT_FALSE(IsSmallUpdate("0", nullptr));
  EXPECT_FALSE(IsBigUpdate("2.3.4", nullptr));
}

TEST(UpdateTexts, SingleValues) {
  for (const char* v : {"1", "1.2", "1.2.3", "10.0.0.1"}) EXPECT_TRUE(IsDottedVersion(v)) << v;
  for (const char* v : {"", ".", "1.", ".1", "1..2", "1.a", "v1", "1/2", "1 .2", "+1", "-1"})
    EXPECT_FALSE(IsDottedVersion(v)) << v;
  EXPECT_TRUE(IsDottedVersion(std::string(79, '1')));
  EXPECT_FALSE(IsDottedVersion(std::string(80, '1')));
  EXPECT_FALSE(IsDottedVersion("1.2.3", 4));
  EXPECT_TRUE(IsHttpUrl("HTTPS://h/x", 100));
  EXPECT_FALSE(IsHttpUrl("http://h/a b", 100));
  EXPECT_FALSE(IsHttpUrl("http://h/abc", 11));
  EXPECT_TRUE(IsMd5Text(std::string(32, 'F')));
  EXPECT_FALSE(IsMd5Text(std::string(31, 'f')));
  EXPECT_FALSE(IsMd5Text(std::string(31, 'f') + "g"));
  EXPECT_TRUE(IsInstallerDigest(std::string(64, 'a')));
  EXPECT_TRUE(IsInstallerDigest(std::string(64, 'F')));
  EXPECT_TRUE(IsInstallerDigest(std::string(32, 'f')));
  for (const std::string& bad : {std::string(), std::string(63, 'a'), std::string(65, 'a'), std::string(48, 'a'),
                                 std::string(63, 'a') + "g"})
    EXPECT_FALSE(IsInstallerDigest(bad)) << bad;
}

struct OfferCase {
  const char* name;
  std::string line;
  bool usable;
};

void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

class Offer : public testing::TestWithParam<OfferCase> {};

TEST_P(Offer, IsPassedOnOnlyWhenSound) {
  InstallerOffer offer;
  const bool four = SplitInstallerOffer(GetParam().line, offer);
  EXPECT_EQ(four && InstallerOfferFault(offer) == nullptr, GetParam().usable) << GetParam().line;
}

const std::string kMd5 = "0123456789abcdef0123456789abcdef";

INSTANTIATE_TEST_SUITE_P(
    Lines, Offer,
    testing::Values(
        OfferCase{"Complete", "2.4.0|1048576|" + kMd5 + "|http://h.example/tovira_setup.exe", true},
        OfferCase{"UpperCaseScheme", "2.4.0|1||HTTPS://h.example/s.exe", true},
        OfferCase{"SizeLargest", "2.4.0|2147483647||https://h.example/s", true},
        // The download reports sizes as 32-bit numbers.
        OfferCase{"SizeTooLarge", "2.4.0|2147483648||https://h.example/s", false},
        OfferCase{"SizeOf18Digits", "2.4.0|999999999999999999||https://h.example/s", false},
        OfferCase{"SizeLeadingZero", "2.4.0|0100||http://h/s.exe", false},
        // Shell syntax is harmless: the URL is one argument, never shell text.
        OfferCase{"ShellSyntaxInUrl", "2.4.0|1||https://h.example/a;b$(c)`d`", true},
        OfferCase{"NoVersion", "|1||http://h.example/s", false},
        OfferCase{"VersionNotDotted", "2.4.x|100||http://h/s.exe", false},
        OfferCase{"NoSize", "2.4.0|||http://h.example/s", false},
        OfferCase{"ZeroSize", "2.4.0|0||http://h.example/s", false},
        OfferCase{"NegativeSize", "2.4.0|-1||http://h.example/s", false},
        OfferCase{"SizeNotDigits", "2.4.0|12a||http://h.example/s", false},
        OfferCase{"NoUrl", "2.4.0|1||", false},
        OfferCase{"TwoFields", "2.4.0|1", false},
        OfferCase{"FiveFields", "2.4.0|100||http://h/s.exe|x", false},
        OfferCase{"BadDigest", "2.4.0|100|xyz|http://h/s.exe", false},
        OfferCase{"Sha256", "2.4.0|100|" + std::string(64, 'e') + "|http://h/s.exe", true},
        OfferCase{"DigestOf63", "2.4.0|100|" + std::string(63, 'e') + "|http://h/s.exe", false},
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

TEST(UpdateTexts, SplitKeepsEmptyFieldsAndCountsThem) {
  InstallerOffer offer;
  ASSERT_TRUE(SplitInstallerOffer("2.4.0|||u", offer));
  EXPECT_EQ(offer.version, "2.4.0");
  EXPECT_EQ(offer.size, "");
  EXPECT_EQ(offer.digest, "");
  EXPECT_EQ(offer.url, "u");
  EXPECT_FALSE(SplitInstallerOffer("a|b|c", offer));
  EXPECT_EQ(offer.digest, "c");
  EXPECT_TRUE(offer.url.empty());
  EXPECT_TRUE(IsInstallerSize("1"));
  EXPECT_FALSE(IsInstallerSize("12345678901"));
}

}  // namespace
}  // namespace common
