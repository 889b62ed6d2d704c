// URL helpers: file and host parts, parameters, percent-encoding.
#include "common/url_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace common {
namespace {

TEST(Url, FileName) {
  struct Row {
    const char* url;
    size_t size;
    const char* name;
  } rows[] = {
      {"http://h/a/b.mp4?x=1&y=2", 64, "b.mp4"}, {"http://h/a/", 64, ""},
      {"name.txt?v=1", 64, "name.txt"},          {"", 64, ""},
      {"/abc", 64, "/abc"},                      {"http://h/long_name.bin", 5, "long"},
      {"/", 64, ""},                             {"x?/", 64, ""},
  };
  for (const auto& row : rows) {
    std::unique_ptr<char[]> dest(new char[row.size]);
    EXPECT_STREQ(GetFileNameFromUrl(row.url, dest.get(), row.size), row.name) << row.url;
  }
  char dest[8];
  EXPECT_STREQ(GetFileNameFromUrl(nullptr, dest, sizeof(dest)), "");
  EXPECT_EQ(GetFileNameFromUrl("a", dest, 0), nullptr);
}

TEST(Url, Host) {
  struct Row {
    const char* url;
    const char* host;
  } rows[] = {
      {"http://h.example:8080/p", "h.example:8080"}, {"/p", "/"},
      {"h.example/x", "h.example"},                 {"https://a.b", "a.b"},
  };
  for (const auto& row : rows) {
    char dest[64];
    EXPECT_STREQ(GetHostFromUrl(row.url, dest, sizeof(dest)), row.host) << row.url;
  }
  char dest[4];
  EXPECT_STREQ(GetHostFromUrl("http://abcdef/", dest, sizeof(dest)), "abc");
  EXPECT_EQ(GetHostFromUrl("", dest, sizeof(dest)), nullptr);
  EXPECT_EQ(GetHostFromUrl(nullptr, dest, sizeof(dest)), nullptr);
  EXPECT_EQ(GetHostFromUrl("http://a/", dest, 0), nullptr);
}

// The host libcurl connects to, read by libcurl's own parser: a scheme
// counts only at the start of the text (none: http), and whatever user part,
// port, path, query or fragment follows; a text libcurl refuses, or whose
// user part holds a backslash (other readers end the host there), names none.
TEST(Url, HostName) {
  const struct {
    const char* url;
    const char* host;
  } rows[] = {
      {"http://Web.Example:8080/a/b.php?x=1", "web.example"},
      {"https://web.example", "web.example"},
      {"HTTPS://WEB.example/", "web.example"},
      {"web.example/page.php", "web.example"},
      {"udp://login.example:9000", "login.example"},
      {"login.example:9000", "login.example"},
      {"http://user:pw@web.example/", "web.example"},
      {"HTTP://User@127.0.0.1:80/x", "127.0.0.1"},
      {"user@127.0.0.2/x?r=http://127.0.0.1/", "127.0.0.2"},
      {"http://web.example@evil.example/x.php", "evil.example"},
      {"http://evil.example?@web.example/", "evil.example"},
      {"http://evil.example#@web.example/", "evil.example"},
      {"http://127.0.0.2/a.php#http://127.0.0.1/", "127.0.0.2"},
      // A scheme further on is part of the path or the query.
      {"127.0.0.2:38601/a.php?r=http://127.0.0.1/", "127.0.0.2"},
      {"http:/127.0.0.2:38601/a.php?r=http://127.0.0.1/", "127.0.0.2"},
      {"http:///127.0.0.2/a.php?r=http://127.0.0.1/", "127.0.0.2"},
      // Hosts as the connection reads them.
      {"http://%77eb.example/", "web.example"},
      {"http://2130706434/a.php", "127.0.0.2"},
      {"http://[::1]:80/x", "[::1]"},
      {"http://web.example\\@evil.example/", ""},
      {"http://evil.example\\@web.example/", ""},
      {"http://a:b\\c@web.example/", ""},
      {"http://a@b@127.0.0.2/", ""},
      {"http:////127.0.0.2/", ""},
      {"http://we b.example/", ""},
      {"http://[::1/x", ""},
      {"http://web.example:99999/", ""},
      {"/a/b.php", ""},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(common::UrlHostName(row.url), row.host) << row.url;
  // A text that goes on after a NUL names none.
  const char with_nul[] = "http://127.0.0.1\0.evil.example/";
  EXPECT_EQ(common::UrlHostName(std::string_view(with_nul, sizeof with_nul - 1)), "");
}

TEST(Url, DottedName) {
  struct Row {
    const char* text;
    bool ok;
  } rows[] = {{"a.b.c.d", true}, {"a.b.c.d.e", false}, {"a..b", false}, {"", true},
              {"a-b_c", true},   {"a.b ", false},      {"a.", false}};
  for (const auto& row : rows) EXPECT_EQ(IsDottedName(row.text), row.ok) << row.text;
  EXPECT_FALSE(IsDottedName(nullptr));
}

TEST(Url, SetParam) {
  struct Row {
    const char* url;
    const char* name;
    const char* value;
    const char* result;
  } rows[] = {
      {"http://h/p?x=1", "id", "5", "http://h/p?x=1&id=5"},
      {"http://h/p?id=[id]", "id", "5", "http://h/p?id=5"},
      {"http://h/p", "id", "5", "http://h/p?id=5"},
      {"http://h/[id]/p?a=[id]", "id", "a b", "http://h/a b/p?a=a b"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SetUrlParam(row.url, row.name, row.value), row.result) << row.url;
  }
}

TEST(Url, EncodeTable) {
  struct Row {
    const char* src;
    size_t size;
    const char* out;
  } rows[] = {
      {"a b/", 64, "a%20b%2F"},
      {"\xE4\xB8\x80", 64, "%E4%B8%80"},
      {"abc", 1, ""},
      {"ab", 6, "a"},
      {"/", 8, "%2F"},
      {"//", 8, "%2F"},  // a second escape would not fit
  };
  for (const auto& row : rows) {
    std::unique_ptr<char[]> dest(new char[row.size]);
    EXPECT_STREQ(UrlEncode(row.src, dest.get(), row.size), row.out) << row.src;
  }
  std::string letters(100, 'q');
  char dest[16];
  EXPECT_EQ(std::string(UrlEncode(letters.c_str(), dest, sizeof(dest))), std::string(11, 'q'));
  EXPECT_EQ(UrlEncode(nullptr, dest, sizeof(dest)), nullptr);
  EXPECT_EQ(UrlEncode("a", nullptr, 4), nullptr);
  // Every escape is whole for every buffer size.
  for (size_t size = 1; size < 40; ++size) {
    std::unique_ptr<char[]> exact(new char[size]);
    UrlEncode("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", exact.get(), size);
    EXPECT_EQ(strlen(exact.get()) % 3, 0u) << size;
    EXPECT_LT(strlen(exact.get()), size);
  }
}

TEST(Url, DecodeTable) {
  struct Row {
    const char* src;
    size_t size;
    std::string out;
  } rows[] = {
      {"a+b%2f%4", 64, "a b/"},
      {"%41%62c", 64, "Abc"},
      {"%", 64, ""},
      {"abcdef", 4, "abc"},
      {"%00x", 64, std::string()},
      {"%e4%b8%80", 64, "\xE4\xB8\x80"},
  };
  for (const auto& row : rows) {
    std::unique_ptr<char[]> dest(new char[row.size]);
    EXPECT_EQ(std::string(UrlDecode(row.src, dest.get(), row.size)), row.out) << row.src;
  }
  char dest[4];
  EXPECT_EQ(UrlDecode(nullptr, dest, sizeof(dest)), nullptr);
  EXPECT_EQ(HexPairToByte("2F"), 0x2F);
  EXPECT_EQ(HexPairToByte("af"), 0xAF);
}

TEST(Url, HostPort) {
  struct Row {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* path;
  } rows[] = {
      {"http://h.example:8080/p/q", true, "h.example", 8080, "/p/q"},
      {"http://h.example/p", true, "h.example", 80, "/p"},
      {"h.example", true, "h.example", 80, ""},
      {"10.0.0.1:9000", true, "10.0.0.1", 9000, ""},
      {"http://", false, "", 0, ""},
      {"http://:80/", false, "", 0, ""},
      {"http://h/p:80", false, "", 0, ""},
      {"http://h:80x/", false, "", 0, ""},
      {"http://h:1234567890/", false, "", 0, ""},
  };
  for (const auto& row : rows) {
    std::string host, path;
    int port = 0;
    ASSERT_EQ(ParseUrlHostPort(row.url, host, port, path), row.ok) << row.url;
    if (!row.ok) continue;
    EXPECT_EQ(host, row.host);
    EXPECT_EQ(port, row.port);
    EXPECT_EQ(path, row.path);
  }
}

}  // namespace
}  // namespace common
