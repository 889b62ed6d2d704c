// The web-configuration dialect, the define substitution and the cache file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "log_capture.h"
#include "support/fifo_reader.h"
#include "temp_dir.h"
#include "wirra/conn/ini_store.h"
#include "wirra/conn/web_config_stores.h"
#include "wirra/conn/wirra_settings.h"

namespace wirra {
namespace {

struct ParseRow {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  std::string expected;
};

TEST(IniStoreTest, DialectTable) {
  const ParseRow rows[] = {
      {"second = belongs to the value", "[s]\na=b=c", "s", "a", "b=c"},
      {"spaces and trailing comment", "[s]\n   key   =   value  # note", "s", "key", "value"},
      {"comment cuts a value", "[s]\nkey=a#b", "s", "key", "a"},
      {"comment line", "[s]\n# key=1\nkey=2", "s", "key", "2"},
      {"line of spaces", "[s]\n     \nk=v", "s", "k", "v"},
      {"no equals sign", "[s]\njustaword\nk=v", "s", "justaword", ""},
      {"empty key", "[s]\n=value", "s", "", ""},
      {"spaces inside brackets", "[ my section ]\nk=v", " my section ", "k", "v"},
      {"header with # loses its bracket", "[a#b]\nk=v", "", "k", "v"},
      {"pairs before any header", "k=v\n[s]\nx=y", "", "k", "v"},
      {"empty brackets", "[]\nk=v", "", "k", "v"},
      {"CR, LF and CRLF", "[s]\r\na=1\rb=2\n\n\r\nc=3", "s", "c", "3"},
      {"tabs are not trimmed", "[s]\n\tk\t=\tv\t", "s", "\tk\t", "\tv\t"},
      {"first of two same keys", "[s]\nk=1\nk=2", "s", "k", "1"},
      {"section continues", "[s]\na=1\n[t]\nb=2\n[s]\nc=3", "s", "c", "3"},
      {"text ends at a zero byte", std::string("[s]\nk=v\0\nz=w", 13), "s", "z", ""},
      {"key cut to 199 bytes", "[s]\n" + std::string(250, 'k') + "=v", "s",
       nullptr, "v"},
      {"line cut to 2047 bytes", "[s]\nk=" + std::string(3000, 'v'), "s", "k",
       std::string(2045, 'v')},
  };
  const std::string long_key(199, 'k');
  for (const ParseRow& row : rows) {
    IniStore store;
    store.Parse(row.text);
    const char* key = row.key == nullptr ? long_key.c_str() : row.key;
    EXPECT_EQ(store.Get(row.section, key), row.expected) << row.name;
  }
}

TEST(IniStoreTest, ParseResultAndSerialisation) {
  IniStore store;
  EXPECT_FALSE(store.Parse("[a]\n[b]\n# only headers\n"));
  EXPECT_TRUE(store.empty());
  EXPECT_FALSE(store.Parse(""));

  ASSERT_TRUE(store.Parse("top=1\n[zeta]\nk=1\nk=2\n[Alpha]\nx=y\n[zeta]\nm=3\n[\xC3\xA9]\ne=1"));
  const std::string serial = store.Serialize();
  EXPECT_EQ(serial,
            "[]\r\ntop=1\r\n[Alpha]\r\nx=y\r\n[zeta]\r\nk=1\r\nk=2\r\nm=3\r\n[\xC3\xA9]\r\ne=1\r\n");
  IniStore again;
  ASSERT_TRUE(again.Parse(serial));
  EXPECT_EQ(again.Serialize(), serial);
  EXPECT_EQ(IniStore().Serialize(), "");
}

TEST(IniStoreTest, DefineSubstitution) {
  IniStore store;
  ASSERT_TRUE(store.Parse(
      "[define]\n"
      "HOST=api.example.net\n"
      "LOOP=xLOOPx\n"
      "FIRST=SECOND/a\n"
      "SECOND=b\n"
      "[urls]\n"
      "login=http://HOST/login?h=HOST\n"
      "loop=LOOP\n"
      "chain=FIRST\n"
      "HOST=HOST\n"));
  EXPECT_EQ(store.DefineCount(), 4);
  ASSERT_NE(store.DefineAt(3), nullptr);
  EXPECT_EQ(store.DefineAt(3)->first, "SECOND");
  EXPECT_EQ(store.DefineAt(4), nullptr);
  store.ApplyDefines();
  EXPECT_EQ(store.Get("urls", "login"), "http://api.example.net/login?h=api.example.net");
  EXPECT_EQ(store.Get("urls", "loop"), "xLOOPx");  // inserted text is not searched again
  EXPECT_EQ(store.Get("urls", "chain"), "b/a");    // a later macro sees earlier insertions
  EXPECT_EQ(store.Get("urls", "HOST"), "api.example.net");  // keys stay, values change
  EXPECT_EQ(store.Get("define", "FIRST"), "SECOND/a");       // the define section stays

  // Only the section named exactly "define" holds macros.
  ASSERT_TRUE(store.Parse("[Define]\nHOST=x\n[urls]\nlogin=HOST"));
  EXPECT_EQ(store.DefineCount(), 0);
  store.ApplyDefines();
  EXPECT_EQ(store.Get("urls", "login"), "HOST");
}

// Chained macros that each double a value: the value stops at its line.
TEST(IniStoreTest, DefineSubstitutionIsBoundedByTheLine) {
  for (int macros : {12, 40}) {
    std::string text = "[define]\n";
    for (int i = 0; i < macros; ++i) {
      const std::string name = "m" + std::to_string(i) + "_";
      text += name + "=m" + std::to_string(i + 1) + "_m" + std::to_string(i + 1) + "_\n";
    }
    text += "[s]\nk=m0_\nlonger_key=m0_\n";
    IniStore store;
    ASSERT_TRUE(store.Parse(text));
    store.ApplyDefines();
    // Every macro still sees what the earlier ones inserted.
    const std::string last = "m" + std::to_string(macros) + "_";
    std::string expected;
    while (expected.size() < 2047) expected += last;
    EXPECT_EQ(store.Get("s", "k"), expected.substr(0, 2047 - 2)) << macros;
    EXPECT_EQ(store.Get("s", "longer_key"), expected.substr(0, 2047 - 11)) << macros;
    // The substituted store reads back from its serialised form unchanged.
    IniStore again;
    ASSERT_TRUE(again.Parse(store.Serialize()));
    EXPECT_EQ(again.Get("s", "k"), store.Get("s", "k"));
    EXPECT_EQ(again.Get("s", "longer_key"), store.Get("s", "longer_key"));
  }
}

class WebConfigStoresTest : public ::testing::Test {
 protected:
  wirra_test::TempDir dir_;
  std::string cache_ = dir_.File("webconfig.dat");
};

TEST_F(WebConfigStoresTest, ApplySavesTheCacheWithMarkers) {
  WebConfigStores stores;
  EXPECT_FALSE(stores.LoadCache(cache_));  // nothing there yet
  EXPECT_FALSE(stores.ApplyWebConfig(nullptr, true));
  ASSERT_TRUE(stores.ApplyWebConfig("[define]\nH=h.net\n[login_server]\nip=H\nport=8000", true));
  EXPECT_EQ(stores.GetWebConfig("login_server", "ip"), "h.net");
  const std::string file = wirra_test::ReadFile(cache_);
  EXPECT_EQ(file,
            "***WEBCONFIG-BEGIN***\r\n[define]\r\nH=h.net\r\n[login_server]\r\nip=h.net\r\n"
            "port=8000\r\n\r\n***WEBCONFIG-END***\r\n"
            "***WEBURLS-BEGIN***\r\n\r\n***WEBURLS-END***\r\n"
            "***WEBAPI-BEGIN***\r\n\r\n***WEBAPI-END***");
  // No temporary files are left beside the cache.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);

  // A text with only headers empties that store and leaves the file alone.
  EXPECT_FALSE(stores.ApplyWebUrls("[base]\n", true));
  EXPECT_EQ(wirra_test::ReadFile(cache_), file);
  // Apply without defines neither substitutes nor saves.
  EXPECT_TRUE(stores.ApplyWebApi("[base]\nversion=V", false));
  EXPECT_EQ(wirra_test::ReadFile(cache_), file);
}

TEST_F(WebConfigStoresTest, LoadCacheRoundTripBomAndMissingMarkers) {
  {
    WebConfigStores stores;
    stores.LoadCache(cache_);
    stores.ApplyWebUrls("[base]\nversion=3\n[page]\nhome=http://x/", true);
    stores.ApplyWebApi("[base]\nversion=4", true);
    ASSERT_TRUE(stores.ApplyWebConfig("[urls]\nversion=3\n[api]\nversion=4", true));
  }
  const std::string saved = wirra_test::ReadFile(cache_);
  {
    WebConfigStores stores;
    ASSERT_TRUE(stores.LoadCache(cache_));
    EXPECT_EQ(stores.GetWebConfig("api", "version"), "4");
    EXPECT_EQ(stores.GetWebUrl("page", "home"), "http://x/");
    EXPECT_EQ(stores.GetWebApi("base", "version"), "4");
  }
  wirra_test::WriteFile(cache_, "\xEF\xBB\xBF" + saved);
  {
    WebConfigStores stores;
    ASSERT_TRUE(stores.LoadCache(cache_));
    EXPECT_EQ(stores.GetWebConfig("urls", "version"), "3");
  }
  std::string no_urls = saved;
  no_urls.erase(no_urls.find("***WEBURLS-BEGIN***"), std::string("***WEBURLS-BEGIN***").size());
  wirra_test::WriteFile(cache_, no_urls);
  {
    WebConfigStores stores;
    stores.ApplyWebUrls("[base]\nversion=old", false);
    ASSERT_TRUE(stores.LoadCache(cache_));
    EXPECT_EQ(stores.GetWebConfig("urls", "version"), "3");
    EXPECT_EQ(stores.GetWebApi("base", "version"), "4");
    EXPECT_EQ(stores.GetWebUrl("base", "version"), "old");  // left as it was
  }
}

TEST_F(WebConfigStoresTest, CacheIsNotSubstitutedAgain) {
  wirra_test::WriteFile(cache_,
                        "***WEBCONFIG-BEGIN***\r\n[define]\r\nH=h.net\r\n[s]\r\nv=H\r\n\r\n"
                        "***WEBCONFIG-END***\r\n");
  WebConfigStores stores;
  ASSERT_TRUE(stores.LoadCache(cache_));
  EXPECT_EQ(stores.GetWebConfig("s", "v"), "H");
  EXPECT_EQ(stores.GetWebConfig("define", "H"), "h.net");
  EXPECT_TRUE(stores.ApplyWebApi("[define]\nH=h.net\n[s]\nv=H", false));
  EXPECT_EQ(stores.GetWebApi("s", "v"), "H");
}

// A downloaded name holding a marker text stays in its own store through the
// cache, and loading and saving again gives the same file.
TEST_F(WebConfigStoresTest, MarkerTextsStayInTheirBlock) {
  IniStore applied;
  {
    WebConfigStores stores;
    stores.LoadCache(cache_);
    ASSERT_TRUE(stores.ApplyWebUrls("[base]\nversion=7", true));
    ASSERT_TRUE(stores.ApplyWebConfig(
        "[a***WEBURLS-BEGIN***]\nx=1\n[base]\nversion=evil\n[c]\nv=***WEBAPI-END***\n", true));
    EXPECT_EQ(stores.GetWebConfig("c", "v"), "***WEBAPI-END***");
    applied = stores.web_config();
  }
  const std::string saved = wirra_test::ReadFile(cache_);
  {
    WebConfigStores stores;
    ASSERT_TRUE(stores.LoadCache(cache_));
    EXPECT_EQ(stores.GetWebUrl("base", "version"), "7");
    EXPECT_EQ(stores.GetWebUrl("", "x"), "");
    EXPECT_EQ(stores.GetWebApi("", "x"), "");
    EXPECT_TRUE(stores.web_config() == applied);
    EXPECT_EQ(stores.GetWebConfig("c", "v"), "***WEBAPI-END***");
    ASSERT_TRUE(stores.SaveCache());
  }
  EXPECT_EQ(wirra_test::ReadFile(cache_), saved);

  // A marker that does not stand alone on its line opens no block.
  wirra_test::WriteFile(cache_,
                        "***WEBURLS-BEGIN***x\r\n[base]\r\nversion=evil\r\n***WEBURLS-END***\r\n"
                        "***WEBURLS-BEGIN***\r\n[base]\r\nversion=8\r\n\r\n***WEBURLS-END***");
  WebConfigStores stores;
  ASSERT_TRUE(stores.LoadCache(cache_));
  EXPECT_EQ(stores.GetWebUrl("base", "version"), "8");
}

// A downloaded text whose substituted pairs the dialect would read back
// otherwise: what the next start loads from the cache is what was applied.
TEST_F(WebConfigStoresTest, SubstitutedStoreReadsBackFromTheCache) {
  struct Row {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    const char* value;
  };
  const Row rows[] = {
      // "[=A" became "[=z]", a header: [u] vanished and k moved to "=z".
      {"pair line turned header", "[define]\nA=z]\n[u]\n[=A\nk=v\n", "u", "k", "v"},
      {"empty macro at the start", "[define]\nE=\n[s]\nk=E tail\n", "s", "k", "tail"},
      {"empty macro at the end", "[define]\nE=\n[s]\nk=head E\n", "s", "k", "head"},
      {"only pair of its section dropped", "[define]\nA=z]\n[t]\n[=A\n[s]\nk=v\n", "t", "[",
       ""},
  };
  for (const Row& row : rows) {
    IniStore applied;
    {
      WebConfigStores stores;
      stores.LoadCache(cache_);
      ASSERT_TRUE(stores.ApplyWebConfig(row.text, true)) << row.name;
      EXPECT_EQ(stores.GetWebConfig(row.section, row.key), row.value) << row.name;
      applied = stores.web_config();
    }
    WebConfigStores restarted;
    ASSERT_TRUE(restarted.LoadCache(cache_)) << row.name;
    EXPECT_TRUE(restarted.web_config() == applied) << row.name << "\n"
                                                   << restarted.web_config().Serialize();
  }
}

TEST_F(WebConfigStoresTest, UnwritableCacheKeepsTheNewContent) {
  WebConfigStores stores;
  EXPECT_FALSE(stores.LoadCache(""));
  EXPECT_TRUE(stores.ApplyWebConfig("[a]\nb=c", true));  // no path: nothing written
  EXPECT_EQ(stores.GetWebConfig("a", "b"), "c");
  WebConfigStores other;
  other.LoadCache(dir_.File("no-such-folder/cache.dat"));
  EXPECT_TRUE(other.ApplyWebConfig("[a]\nb=d", true));
  EXPECT_EQ(other.GetWebConfig("a", "b"), "d");
}

TEST_F(WebConfigStoresTest, ExistingCacheIsReplacedWhole) {
  wirra_test::WriteFile(cache_, std::string(100000, 'x'));  // a longer old file
  WebConfigStores stores;
  stores.LoadCache(cache_);
  ASSERT_TRUE(stores.ApplyWebConfig("[a]\nb=c", true));
  const std::string file = wirra_test::ReadFile(cache_);
  EXPECT_EQ(file.find('x'), std::string::npos);
  EXPECT_TRUE(file.ends_with("***WEBAPI-END***"));
}

// A FIFO in place of the cache (which would hold NetInit for ever) and a
// file far larger than any cache are not read: the stores stay as without a
// cache, the log says why, and the next accepted download replaces the file.
TEST_F(WebConfigStoresTest, CacheThatIsNoFileOrTooLargeIsNotRead) {
  wirra_test::LogCapture log;
  {
    test_support::Fifo fifo(cache_);
    ASSERT_TRUE(fifo.ok());
    WebConfigStores stores;
    bool loaded = true;
    EXPECT_TRUE(test_support::EndsWithin([&] { loaded = stores.LoadCache(cache_); }, {&fifo}));
    EXPECT_FALSE(loaded);
    EXPECT_NE(log.Text().find("WebConfigStores::LoadCache not a regular file, no cached configuration, path=" + cache_),
              std::string::npos)
        << log.Text();
  }
  // 100 MB: a whole cache, then a hole.
  wirra_test::WriteFile(cache_, "***WEBCONFIG-BEGIN***\r\n[login_server]\r\nip=10.0.0.1\r\n\r\n***WEBCONFIG-END***\r\n");
  ASSERT_EQ(truncate(cache_.c_str(), 100 << 20), 0);
  WebConfigStores stores;
  EXPECT_FALSE(stores.LoadCache(cache_));
  EXPECT_EQ(stores.GetWebConfig("login_server", "ip"), "");
  EXPECT_NE(log.Text().find("WebConfigStores::LoadCache larger than 4194304 bytes, no cached configuration"),
            std::string::npos)
      << log.Text();
  ASSERT_TRUE(stores.ApplyWebConfig("[login_server]\nip=10.0.0.2", true));
  EXPECT_LT(std::filesystem::file_size(cache_), 1000u);
}

// A web_api text whose section "s" serialises to exactly size bytes: lines
// "kNNNN=vvv" of at most the line bound.
std::string TextSerialisedTo(size_t size) {
  std::string text = "[s]\n";
  size_t left = size - std::string("[s]\r\n").size();
  constexpr size_t kLine = 2008;  // "kNNNN=" + 2000 bytes + CR LF
  for (int i = 0; left > 0; ++i) {
    const size_t line = left > kLine + 100 ? kLine : left;
    char key[16];
    std::snprintf(key, sizeof key, "k%04d=", i);
    text += key + std::string(line - 8, 'v') + "\n";
    left -= line;
  }
  return text;
}

// The cache is written only as large as it is read: stores that fill it to
// the last byte come back after a restart; one byte more leaves the file as
// it was, and a file one byte too long is not read.
TEST_F(WebConfigStoresTest, CacheIsWrittenOnlyAsLargeAsItIsRead) {
  WebConfigStores stores;
  stores.LoadCache(cache_);
  ASSERT_TRUE(stores.SaveCache());
  const size_t markers = std::filesystem::file_size(cache_);  // three empty stores
  const std::string largest = TextSerialisedTo(kMaxWebConfigCacheBytes - markers);
  ASSERT_TRUE(stores.ApplyWebApi(largest.c_str(), true));
  ASSERT_EQ(std::filesystem::file_size(cache_), kMaxWebConfigCacheBytes);
  const std::string saved = wirra_test::ReadFile(cache_);
  {
    WebConfigStores restarted;
    ASSERT_TRUE(restarted.LoadCache(cache_));
    EXPECT_TRUE(restarted.web_api() == stores.web_api());
  }

  wirra_test::LogCapture log;
  EXPECT_TRUE(stores.ApplyWebApi(TextSerialisedTo(kMaxWebConfigCacheBytes - markers + 1).c_str(), true));
  EXPECT_EQ(stores.web_api().Serialize().size(), kMaxWebConfigCacheBytes - markers + 1);  // applied
  EXPECT_TRUE(wirra_test::ReadFile(cache_) == saved);
  EXPECT_NE(log.Text().find("WebConfigStores::SaveCache larger than 4194304 bytes, not written"), std::string::npos)
      << log.Text().substr(0, 2000);

  wirra_test::WriteFile(cache_, saved + "\n");
  WebConfigStores restarted;
  EXPECT_FALSE(restarted.LoadCache(cache_));
  EXPECT_EQ(restarted.GetWebApi("s", "k0000"), "");
}

TEST(WirraSettingsTest, DefaultsAndOverrides) {
  wirra_test::TempDir dir;
  WirraSettings defaults = LoadWirraSettings(dir.File("missing.ini"));
  EXPECT_EQ(defaults.string_cipher_key_hex, "9e3fa1c07b5d28e46fb0c93d17a2e85c");
  EXPECT_EQ(defaults.string_cipher_iv_hex, "d8b2e7f41ac60b3be5d7f2a8c41b6e0a");
  EXPECT_EQ(defaults.login_server_key_pin, "");

  wirra_test::WriteFile(dir.File("a.ini"),
                        "[string_cipher]\nkey=00112233445566778899aabbccddeeff\n"
                        "iv=ffeeddccbbaa99887766554433221100\n[login_server]\nkey_pin=ABCD\n");
  WirraSettings s = LoadWirraSettings(dir.File("a.ini"));
  EXPECT_EQ(s.string_cipher_key_hex, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(s.string_cipher_iv_hex, "ffeeddccbbaa99887766554433221100");
  EXPECT_EQ(s.login_server_key_pin, "ABCD");

  // A key or iv is exactly 32 hex digits; otherwise neither is taken.
  const char* const bad_values[] = {
      "key=0011",
      "key=zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
      "iv=0g112233445566778899aabbccddeeff",
      "key=00112233445566778899aabbccddeeff\niv=0x112233445566778899aabbccddeeff",
      "key=00112233445566778899aabbccddeeff00",
  };
  for (const char* values : bad_values) {
    wirra_test::LogCapture log;
    wirra_test::WriteFile(dir.File("bad.ini"), std::string("[string_cipher]\n") + values + "\n");
    WirraSettings bad = LoadWirraSettings(dir.File("bad.ini"));
    EXPECT_EQ(bad.string_cipher_key_hex, defaults.string_cipher_key_hex) << values;
    EXPECT_EQ(bad.string_cipher_iv_hex, defaults.string_cipher_iv_hex) << values;
    EXPECT_NE(log.Text().find("is not 32 hex digits"), std::string::npos) << values;
  }
  wirra_test::WriteFile(dir.File("iv.ini"), "[string_cipher]\niv=FFEEDDCCBBAA99887766554433221100\n");
  WirraSettings iv_only = LoadWirraSettings(dir.File("iv.ini"));
  EXPECT_EQ(iv_only.string_cipher_key_hex, defaults.string_cipher_key_hex);
  EXPECT_EQ(iv_only.string_cipher_iv_hex, "FFEEDDCCBBAA99887766554433221100");
  EXPECT_TRUE(WirraSettingsPath().ends_with("/config/wirra.ini"));
}

// A FIFO in place of wirra.ini (which would hold NetInit for ever) and a huge
// file are not read: the built-in settings stay, and the log says why.
TEST(WirraSettingsTest, SettingsThatAreNoFilesOrTooLargeAreNotRead) {
  wirra_test::TempDir dir;
  wirra_test::LogCapture log;
  test_support::Fifo fifo(dir.File("fifo.ini"));
  ASSERT_TRUE(fifo.ok());
  WirraSettings from_fifo;
  EXPECT_TRUE(test_support::EndsWithin([&] { from_fifo = LoadWirraSettings(fifo.path()); }, {&fifo}));
  EXPECT_EQ(from_fifo.string_cipher_key_hex, "9e3fa1c07b5d28e46fb0c93d17a2e85c");
  EXPECT_NE(log.Text().find("LoadWirraSettings not a regular file, the built-in settings stay, path=" + fifo.path()),
            std::string::npos)
      << log.Text();

  wirra_test::WriteFile(dir.File("huge.ini"), "[login_server]\nkey_pin=ABCD\n" + std::string(1 << 20, '\n'));
  EXPECT_EQ(LoadWirraSettings(dir.File("huge.ini")).login_server_key_pin, "");
  EXPECT_NE(log.Text().find("LoadWirraSettings larger than 1048576 bytes, the built-in settings stay"),
            std::string::npos)
      << log.Text();
}

}  // namespace
}  // namespace wirra
