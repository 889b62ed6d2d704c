// common's text helpers over outside texts: URLs, paths, the tokenisers and
// the triple-DES hex texts. The first byte picks the family.
#include <arpa/inet.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/des3.h"
#include "common/path_utils.h"
#include "common/text_utils.h"
#include "common/url_utils.h"
#include "fuzz/fuzz_support.h"

namespace {

// The text as a C text sees it: up to its first zero byte.
std::string CText(std::string_view bytes) { return std::string(bytes.substr(0, bytes.find('\0'))); }

// Whether the callee left a zero byte anywhere in the buffer. Callers fill the buffer with 'x'
// first, so a write that never ends the text shows up here.
bool Terminated(const std::vector<char>& buffer) {
  return std::memchr(buffer.data(), '\0', buffer.size()) != nullptr;
}

// Only ASCII capitals change; every other byte, including bytes above 127, stays as it is.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Every "%XX" as its byte, the rest as it stands.
std::string PercentDecoded(const std::string& text) {
  // The value of one hex digit in either case, or -1 for any other byte.
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so "%41" becomes "A" while a trailing "%4" or "%" is
    // copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
      out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An address in its canonical form: four decimal numbers, or an IPv6
// address in brackets.
bool IsAddress(const std::string& name) {
  // Sixteen bytes hold an IPv6 address, which is also room for the four of IPv4.
  unsigned char bytes[16];
  if (inet_pton(AF_INET, name.c_str(), bytes) == 1) return true;
  return name.size() > 2 && name.front() == '[' && name.back() == ']' &&
         inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), bytes) == 1;
}

// The host name stands in the URL as it is, or percent-decoded (libcurl
// decodes it), or is a numeric host that libcurl writes in its canonical
// form ("0" is 0.0.0.0, "[0::1]" is [::1]).
bool NamedByUrl(const std::string& name, const std::string& url) {
  // An empty name passes because there is nothing to find. The URL is lowered before each search,
  // so the name is matched against its lowercase text.
  return name.empty() || Lower(url).find(name) != std::string::npos ||
         Lower(PercentDecoded(url)).find(name) != std::string::npos || IsAddress(name);
}

void Urls(fuzz::Input& in) {
  // Sizes from 1 to 64, so a buffer with room for only the zero byte is also tried.
  const size_t size = 1 + in.Byte() % 64;
  const std::string url = CText(in.Rest());
  std::vector<char> small(size, 'x');
  common::GetFileNameFromUrl(url.c_str(), small.data(), size);
  FUZZ_CHECK(Terminated(small));
  common::GetHostFromUrl(url.c_str(), small.data(), size);
  FUZZ_CHECK(Terminated(small));
  std::string host, path;
  int port = 0;
  // The results are not checked; the call must only return.
  common::ParseUrlHostPort(url.c_str(), host, port, path);
  // A host name is one plain name: nothing that could end it or hide another.
  const std::string name = common::UrlHostName(url);
  FUZZ_CHECK(name.find_first_of("/?#@\\ %") == std::string::npos);
  FUZZ_CHECK(NamedByUrl(name, url));
  common::SetUrlParam(url, "k", "v");

  // Whatever is encoded decodes to itself.
  std::vector<char> encoded(3 * url.size() + 6), decoded(url.size() + 1);
  common::UrlEncode(url.c_str(), encoded.data(), encoded.size());
  common::UrlDecode(encoded.data(), decoded.data(), decoded.size());
  FUZZ_CHECK(url == decoded.data());
  // The raw URL decoded into the small buffer must still end inside it.
  common::UrlDecode(url.c_str(), small.data(), size);
  FUZZ_CHECK(Terminated(small));
}

void Paths(fuzz::Input& in) {
  const size_t size = 1 + in.Byte() % 64;
  const std::string path = CText(in.Rest());
  std::vector<char> small(size, 'x');
  common::GetFileNameFromPath(path.c_str(), small.data(), size);
  FUZZ_CHECK(Terminated(small));
  common::GetFileExtensionLower(path.c_str(), small.data(), size);
  FUZZ_CHECK(Terminated(small));
  common::IsImageFileName(path.c_str());
  common::IsAbsolutePath(path.c_str());
  common::IsRootPath(path.c_str());
  common::PathSeparatorOf(path.c_str());

  // A copy with its zero byte, because the strip calls edit the text in place.
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  common::StripFileName(copy.data());
  FUZZ_CHECK(std::strlen(copy.data()) <= path.size());
  // This resets the copy to the original path, which fits because the copy holds path.size() + 1
  // bytes.
  std::strcpy(copy.data(), path.c_str());
  common::StripTrailingSeparator(copy.data());
  FUZZ_CHECK(std::strlen(copy.data()) <= path.size());
  // Zeroed, so a bounded copy shorter than the buffer is already ended before the separator is
  // appended.
  std::vector<char> bounded(size, '\0');
  common::CopyStringBounded(bounded.data(), path.c_str(), size);
  common::AppendPathSeparator(bounded.data(), size);
  FUZZ_CHECK(Terminated(bounded));
}

void Tokens(fuzz::Input& in) {
  const std::string separator = CText(in.Field("\n"));
  const std::string text = CText(in.Rest());
  // Points at the path's zero byte, the furthest a cursor may reach.
  const char* const end = text.c_str() + text.size();

  // Every walk ends, and every range lies inside the text.
  const char* cursor = text.c_str();
  size_t length = 0;
  bool found = false;
  // A walk that stops advancing exceeds the step bound instead of looping forever.
  for (size_t steps = 0; common::NextTokenRange(&cursor, separator.c_str(), &length, &found); ++steps) {
    FUZZ_CHECK(steps <= text.size() + 1);
    FUZZ_CHECK(cursor >= text.c_str() && cursor <= end);
    FUZZ_CHECK(length <= text.size());
  }
  cursor = text.c_str();
  for (size_t steps = 0; common::NextLineRange(&cursor, &length); ++steps) {
    FUZZ_CHECK(steps <= text.size());
    FUZZ_CHECK(cursor >= text.c_str() && cursor <= end && length <= text.size());
  }
  std::string token;
  cursor = text.c_str();
  for (size_t steps = 0; common::NextTokenString(&cursor, separator.c_str(), token); ++steps) {
    FUZZ_CHECK(steps <= text.size() + 1 && token.size() <= text.size());
  }
  ptrdiff_t first = 0, last = 0;
  // Ranges are inclusive, so last + 1 == first is an empty value.
  if (!separator.empty() && common::FindValueRange(text.c_str(), separator.c_str(), "\r", &first, &last)) {
    FUZZ_CHECK(first >= 0 && last + 1 >= first && static_cast<size_t>(last + 1) <= text.size());
  }
  if (!separator.empty() && common::KeyValueRange(text.c_str(), separator.c_str(), &first, &last)) {
    FUZZ_CHECK(first >= 0 && last + 1 >= first && static_cast<size_t>(last + 1) <= text.size());
  }
  // Comma fields 0 to 3, including fields past the end of a short text.
  for (int n = 0; n < 4; ++n) {
    if (common::NthFieldRange(text.c_str(), ',', n, 0, &first, &last)) {
      FUZZ_CHECK(first >= 0 && last + 1 >= first && static_cast<size_t>(last + 1) <= text.size());
    }
  }
  int64_t ids[8];
  // The size is passed in bytes, 64 here, which is eight ids, and at most that many may be
  // reported.
  FUZZ_CHECK(common::ParseIdList(text.c_str(), ids, sizeof ids) <= 8);
}

// DES-EDE3, ECB, no padding, by OpenSSL.
std::string OpensslDes3(std::string_view key, std::string_view data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // ECB takes no IV, and the 24 key bytes are three DES keys.
  EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  // Without padding, the data must be a whole number of 8-byte blocks; the caller pads it.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(data.size() + 8, '\0');
  int n = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n));
  return out;
}

void Des3Texts(fuzz::Input& in) {
  // This may give fewer than 24 bytes when the input runs out.
  const std::string key(in.Take(24));
  const std::string text = CText(in.Rest());
  // Two hex digits per byte, plus room for up to seven zero padding bytes (14 digits) and the
  // final zero.
  const int size = static_cast<int>(2 * text.size() + 32);
  std::vector<char> hex(static_cast<size_t>(size));
  std::vector<char> plain(text.size() + 16);
  // The test expects encoding to succeed, returning 0, exactly for such keys.
  const bool key_ok = key.size() == 24 && key.find('\0') == std::string::npos;
  const int encoded = common::DES3_EncodeToHex(text.c_str(), hex.data(), size, key.c_str());
  FUZZ_CHECK((encoded == 0) == key_ok);
  if (key_ok) {
    std::string padded = text;
    // Rounded up to whole blocks with zeros: 5 bytes become 8, 8 stay 8, and 0 stay 0.
    padded.resize((text.size() + 7) / 8 * 8, '\0');
    static const char kDigits[] = "0123456789abcdef";
    std::string expected;
    for (unsigned char c : OpensslDes3(key, padded)) {
      expected += kDigits[c >> 4];
      expected += kDigits[c & 15];
    }
    FUZZ_CHECK(expected == hex.data());
    // Decoding yields the zero-padded blocks, and the first padding zero ends the text as a C
    // text.
    FUZZ_CHECK(common::DES3_DecodeFromHex(hex.data(), plain.data(), static_cast<int>(plain.size()), key.c_str()) == 0);
    FUZZ_CHECK(text == plain.data());
  }
  // Any text read as hex stays inside the output.
  std::vector<char> small(1 + text.size() % 40);
  common::DES3_DecodeFromHex(text.c_str(), small.data(), static_cast<int>(small.size()), key.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  // The byte modulo 4 picks the family, with 3 going to the triple-DES texts.
  switch (in.Byte() % 4) {
    case 0: Urls(in); break;
    case 1: Paths(in); break;
    case 2: Tokens(in); break;
    default: Des3Texts(in); break;
  }
  return 0;
}
