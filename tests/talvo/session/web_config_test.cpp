// The web configuration through the exports: the dialect as a table of texts
// (what NQueryUrl finds afterwards), the outcome events, the URL exports and
// NResourceUrl as a table.
#include <gtest/gtest.h>

#include "talvo/session_fixture.h"

namespace talvo_test {
namespace {

struct DialectCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* value;  // nullptr: not found
};

void PrintTo(const DialectCase& c, std::ostream* os) { *os << c.name; }

class WebConfigDialect : public SessionTest, public ::testing::WithParamInterface<DialectCase> {};

// Each row's text gets an [update] section with a client version appended, because a configuration
// without one is refused (see the next test). Start asserts an outcome result of 1 before the
// lookup, so every row is first an accepted configuration.
TEST_P(WebConfigDialect, FindsWhatTheTextSays) {
  const DialectCase& c = GetParam();
  Start(kTestTimings, true, std::string(c.text) + "\n[update]\npc_client_version=2.0\n");
  const char* found = Talvo().QueryUrl(c.section, c.key);
  if (c.value == nullptr) {
    EXPECT_EQ(found, nullptr);
  } else {
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, c.value);
  }
  // The version event carries the version text as its message, user id 0, and the context given to
  // Init (kContext, 77).
  Event version = EventLog::Get().WaitForId(NConnEvent_OnClientVersion);
  EXPECT_EQ(version.msg, "2.0");
  EXPECT_EQ(version.userid, 0);
  EXPECT_EQ(version.context, kContext);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebConfigDialect,
    ::testing::Values(
        DialectCase{"comment_dropped", "[s]\na=b -- a comment\n", "s", "a", "b"},
        DialectCase{"comment_line", "[s]\n--a=b\n", "s", "a", nullptr},
        DialectCase{"blanks_around_section", "  [s]  \r\n  k =  v  \r\n", "s", "k", "v"},
        DialectCase{"value_with_equals", "[s]\nk==v\n", "s", "k", "=v"},
        DialectCase{"empty_value", "[s]\nk=\n", "s", "k", nullptr},
        DialectCase{"empty_key", "[s]\n=v\n", "s", "", nullptr},
        DialectCase{"no_section", "k=v\n", "", "k", "v"},
        DialectCase{"macro", "[define]\nHOST=web1\n[url]\nhomepage=http://HOST/a\n", "url",
                    "homepage", "http://web1/a"},
        DialectCase{"macro_defined_later",
                    "[url]\nhomepage=http://HOST/a\n[define]\nHOST=web1\n", "url", "homepage",
                    "http://HOST/a"},
        DialectCase{"macros_not_entries", "[define]\nHOST=web1\n", "define", "HOST", nullptr},
        DialectCase{"first_duplicate_wins", "[s]\nk=1\n[s]\nk=2\n", "s", "k", "1"},
        DialectCase{"tab_is_no_blank", "[s]\nk=\tv\n", "s", "k", "\tv"},
        DialectCase{"phone_page_with_host", "[url]\nhost=web.example\n", "apis",
                    "regist_new_user",
                    "http://web.example/marlo/index.php/api/Phone/registersubmit.html"},
        DialectCase{"phone_page_keeps_scheme", "[url]\nhost=https://w.example\n", "apis",
                    "modify_password",
                    "https://w.example/marlo/index.php/api/Phone/modifypassword.html"},
        DialectCase{"phone_page_without_host", "[s]\nk=v\n", "apis", "bind_mobile_phone",
                    nullptr},
        DialectCase{"other_apis_key", "[apis]\nmine=x\n", "apis", "mine", "x"}),
    [](const ::testing::TestParamInfo<DialectCase>& info) { return info.param.name; });

// Init is called directly because Start asserts result 1. The first text has no [update] version,
// and the second URL has no route.
TEST_F(SessionTest, ConfigurationWithoutAVersionIsRefused) {
  zv_test::HttpRoute bad;
  bad.path = "/a.txt";
  bad.body = "[app_servers]\nlogin_server=x:1\n";
  http_.AddRoute(bad);
  ASSERT_TRUE(http_.Start());
  ::setenv("TALVO_TIMINGS", kTestTimings, 1);
  // The ";;" leaves an empty item between the URLs, yet /missing.txt is still requested, so the
  // empty item does not end the list.
  const std::string urls = http_.Url("/a.txt") + ";;" + http_.Url("/missing.txt");
  Talvo().Init(urls.c_str(), &EventLog::Callback, kContext, 1, "");
  // Set so TearDown calls UnInit even though Start was not used.
  started_ = true;
  // Result 2 is the refusal. Nothing from the refused text may be queried afterwards, and the
  // refused URL is fetched only once.
  EXPECT_EQ(EventLog::Get().WaitForId(NConnEvent_OnWebConfigResult).result, 2);
  EXPECT_EQ(Talvo().QueryUrl("app_servers", "login_server"), nullptr);
  EXPECT_EQ(http_.Requests("/a.txt").size(), 1u);
  EXPECT_GE(http_.Requests("/missing.txt").size(), 1u);
}

// The first accepted text wins; at most 20 URLs are fetched.
TEST_F(SessionTest, FirstAcceptedConfigurationWins) {
  // Routes c0..c20 are made: c0..c18 lack a version, c19 is never listed, and c20 has one.
  // good.txt holds version 9.9.
  std::string urls;
  for (int i = 0; i < 21; ++i) {
    zv_test::HttpRoute route;
    route.path = "/c" + std::to_string(i) + ".txt";
    route.body = i == 20 ? "[update]\npc_client_version=never\n" : "[s]\nk=v\n";
    http_.AddRoute(route);
  }
  zv_test::HttpRoute good;
  good.path = "/good.txt";
  good.body = "[update]\npc_client_version=9.9\n";
  http_.AddRoute(good);
  ASSERT_TRUE(http_.Start());
  // The list holds 19 refused URLs, then good.txt as the 20th and c20 as the 21st. Since c20 is
  // never requested, the walk stops at the first accepted text, within the 20-URL bound.
  for (int i = 0; i < 19; ++i) urls += http_.Url("/c" + std::to_string(i) + ".txt") + ";";
  urls += http_.Url("/good.txt") + ";" + http_.Url("/c20.txt");
  ::setenv("TALVO_TIMINGS", kTestTimings, 1);
  Talvo().Init(urls.c_str(), &EventLog::Callback, kContext, 1, "");
  started_ = true;
  EXPECT_EQ(EventLog::Get().WaitForId(NConnEvent_OnWebConfigResult).result, 1);
  EXPECT_STREQ(Talvo().QueryUrl("update", "pc_client_version"), "9.9");
  EXPECT_EQ(http_.Requests("/c20.txt").size(), 0u);
}

// Pairs an export that takes no arguments with the exact entry text it should return.
struct UrlCase {
  const char* (*query)();
  const char* value;
};

// One configuration fills the entries the fixed-name exports read. Each expected value is unique,
// so a match also shows the export reads the right section and key.
TEST_F(SessionTest, UrlExportsAnswerTheirEntries) {
  Start(kTestTimings, true,
        "[app_servers]\neboard_server=e:1\nfile_server=f:2\nice_server=i:3\n"
        "[url]\nhomepage=http://home\nregnewuser=http://reg\ngetpassword=http://pw\n"
        "[update]\npc_client_version=1.2\npc_download_url=http://setup\n"
        "pc_download_filesize=123456789012\npc_update_check_url=http://check\n");
  const TalvoApi& t = Talvo();
  const UrlCase cases[] = {
      {t.QueryEboardServerAddress, "e:1"}, {t.QueryFileServerAddress, "f:2"},
      {t.QueryIceServerAddress, "i:3"},    {t.QueryUrl_HomePage, "http://home"},
      {t.QueryUrl_RegNewUser, "http://reg"}, {t.QueryUrl_GetPassword, "http://pw"},
      {t.QueryUrl_SetupFile, "http://setup"}, {t.QueryUrl_UpdateCheck, "http://check"}};
  for (const UrlCase& c : cases) {
    const char* value = c.query();
    ASSERT_NE(value, nullptr) << c.value;
    EXPECT_STREQ(value, c.value);
  }
  // 123456789012 exceeds 32 bits, so it must come back intact as a 64-bit integer.
  EXPECT_EQ(t.Query_SetupFileSize(), 123456789012LL);
  // The configuration has no [download] getresource entry, so there is no template and the answer
  // is null.
  EXPECT_EQ(t.ResourceUrl("x"), nullptr);  // no download / getresource entry
}

// A getresource template, the resource id passed to ResourceUrl, and the expected URL.
struct ResourceCase {
  const char* name;
  const char* getresource;
  const char* resid;
  const char* url;  // nullptr: none
};

void PrintTo(const ResourceCase& c, std::ostream* os) { *os << c.name; }

class ResourceUrls : public SessionTest, public ::testing::WithParamInterface<ResourceCase> {};

TEST_P(ResourceUrls, PlaceTheEncodedId) {
  const ResourceCase& c = GetParam();
  // A version is included so the configuration is accepted; the template becomes [download]
  // getresource.
  Start(kTestTimings, true,
        std::string("[update]\npc_client_version=1\n[download]\ngetresource=") + c.getresource +
            "\n");
  const char* url = Talvo().ResourceUrl(c.resid);
  if (c.url == nullptr) {
    EXPECT_EQ(url, nullptr);
  } else {
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url, c.url);
  }
}

// The rows expect [resourceid] to be replaced at every occurrence. Letters and digits are kept,
// and other characters become %XX with uppercase hex: '-' gives %2D, '.' gives %2E, '/' gives %2F.
// A template without the placeholder comes back unchanged. An overlong id gives null rather than a
// truncated URL.
INSTANTIATE_TEST_SUITE_P(
    Table, ResourceUrls,
    ::testing::Values(
        ResourceCase{"once", "http://r/get?id=[resourceid]", "abc123",
                     "http://r/get?id=abc123"},
        ResourceCase{"twice", "http://r/[resourceid]/f?id=[resourceid]", "A1",
                     "http://r/A1/f?id=A1"},
        ResourceCase{"encoded", "http://r/get?id=[resourceid]", "CS-1_2.jpg&x=/../y",
                     "http://r/get?id=CS%2D1%5F2%2Ejpg%26x%3D%2F%2E%2E%2Fy"},
        ResourceCase{"no_placeholder", "http://r/fixed", "abc", "http://r/fixed"},
        ResourceCase{"too_long", "http://r/[resourceid]",
                     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                     "aaaaaaaaa",
                     nullptr}),
    [](const ::testing::TestParamInfo<ResourceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace talvo_test
