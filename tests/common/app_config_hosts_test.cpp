// The host list of appconfig.xml: what each document shape gives, and the
// file read as a settings file.
#include "common/app_config_hosts.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "support/test_files.h"

namespace {

using common::AppConfigHosts;

// The document has a byte-order mark, a comment among the hosts, an escaped '&' in an attribute, a
// leading <debuglog/> sibling and a second <hosts> element. The checks show that only the first
// <hosts> is read, comments are skipped, &amp; is unescaped, and a child without url gets no url.
TEST(AppConfigHosts, EveryChildOfHostsInDocumentOrder) {
  const AppConfigHosts got = common::ParseAppConfigHosts(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<config>\n  <debuglog/>\n  <hosts>\n"
      "    <login url=\"udp://login.example:9000\"/>\n    <!-- update -->\n"
      "    <update url=\"http://up.example/ver?a=1&amp;b=2\"/>\n    <file/>\n  </hosts>\n"
      "  <hosts><second url=\"http://ignored\"/></hosts>\n</config>\n");
  ASSERT_EQ(got.outcome, AppConfigHosts::kRead);
  ASSERT_EQ(got.hosts.size(), 3u);
  EXPECT_EQ(got.hosts[0].name, "login");
  EXPECT_EQ(got.hosts[0].url, "udp://login.example:9000");
  EXPECT_EQ(got.hosts[1].url, "http://up.example/ver?a=1&b=2");
  EXPECT_EQ(got.hosts[2].name, "file");
  EXPECT_FALSE(got.hosts[2].url.has_value());
  ASSERT_NE(got.Find("update"), nullptr);
  EXPECT_EQ(got.Find("update")->name, "update");
  // "second" sits only in the second <hosts> element, which is not read.
  EXPECT_EQ(got.Find("second"), nullptr);
}

// The rows go from worst to best: an empty or unclosed text does not parse (kNotLoaded), a
// declaration and comment without an element give kNoRoot, a root without <hosts> gives kNoHosts,
// and an empty <hosts> is kRead with no hosts.
TEST(AppConfigHosts, ShapesWithoutHosts) {
  const struct {
    const char* text;
    AppConfigHosts::Outcome outcome;
  } rows[] = {
      {"", AppConfigHosts::kNotLoaded},
      {"<config><hosts><update url=\"x\">", AppConfigHosts::kNotLoaded},
      {"<?xml version=\"1.0\"?>\n<!-- nothing -->\n", AppConfigHosts::kNoRoot},
      {"<config><servers/></config>", AppConfigHosts::kNoHosts},
      {"<config><hosts/></config>", AppConfigHosts::kRead},
  };
  for (const auto& row : rows) {
    const AppConfigHosts got = common::ParseAppConfigHosts(row.text);
    EXPECT_EQ(got.outcome, row.outcome) << row.text;
    EXPECT_TRUE(got.hosts.empty()) << row.text;
  }
  // Nesting past the parser's bound is refused, not followed.
  std::string deep = "<config><hosts>";
  // 5000 unclosed <h> elements nest far deeper than any real file would.
  for (int i = 0; i < 5000; ++i) deep += "<h>";
  EXPECT_EQ(common::ParseAppConfigHosts(deep).outcome, AppConfigHosts::kNotLoaded);
}

TEST(AppConfigHosts, ReadAsASettingsFile) {
  test_support::TempDir dir("app-config");
  const std::string path = dir / "appconfig.xml";
  // A missing file is kNotLoaded with an empty why.
  EXPECT_EQ(common::ReadAppConfigHosts(path).outcome, AppConfigHosts::kNotLoaded);
  EXPECT_EQ(common::ReadAppConfigHosts(path).why, "");
  // The root here is <c>, not <config>, and the file still reads.
  ASSERT_TRUE(zv_test::WriteFile(path, "<c><hosts><update url=\"http://u/v\"/></hosts></c>"));
  const AppConfigHosts read = common::ReadAppConfigHosts(path);
  ASSERT_EQ(read.outcome, AppConfigHosts::kRead);
  EXPECT_EQ(read.Find("update")->url, "http://u/v");
  // The valid document plus 1 << 20 spaces exceeds 1048576 bytes, so the file is refused by its
  // size alone.
  ASSERT_TRUE(zv_test::WriteFile(path, "<c><hosts/></c>" + std::string(1 << 20, ' ')));
  const AppConfigHosts huge = common::ReadAppConfigHosts(path);
  EXPECT_EQ(huge.outcome, AppConfigHosts::kNotLoaded);
  EXPECT_EQ(huge.why, "larger than 1048576 bytes");
}

}  // namespace
