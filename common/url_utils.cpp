// URL helpers: file and host parts, query parameters and percent-encoding.
#include "common/url_utils.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/text_utils.h"

namespace common {

char* GetFileNameFromUrl(const char* url, char* dest, size_t size) {
  if (dest == nullptr || size == 0) return nullptr;
  // dest is emptied before url is checked, so each early return still leaves an empty string.
  dest[0] = '\0';
  if (url == nullptr || *url == '\0' || url[strlen(url) - 1] == '/') return dest;
  // With no later '/', the whole url is the name, so "/b.mp4" keeps its leading slash.
  const char* slash = strrchr(url + 1, '/');  // a '/' in the first byte does not count
  const char* name = slash ? slash + 1 : url;
  // The length passed stops at the first '?', so the query is left out.
  CopyStringBounded(dest, name, size, strcspn(name, "?"));
  return dest;
}

char* GetHostFromUrl(const char* url, char* dest, size_t size) {
  // Unlike GetFileNameFromUrl, a null or empty url gives null instead of an emptied dest.
  if (url == nullptr || *url == '\0' || dest == nullptr || size == 0) return nullptr;
  if (url[0] == '/') return CopyStringBounded(dest, "/", size);
  const char* scheme_end = strstr(url, "://");
  const char* host = scheme_end ? scheme_end + 3 : url;
  // Everything up to the first '/' after the scheme is kept, so a port or user part stays in the
  // result.
  CopyStringBounded(dest, host, size, strcspn(host, "/"));
  return dest;
}

namespace {

// These deleters let unique_ptr free the parsed handle and each libcurl text on every return path
// of UrlHostName.
struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

// A part of a parsed URL; none when the URL has no such part.
CurlText UrlPart(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  // Any error code, including one for a part the URL lacks, yields an empty pointer.
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK) return nullptr;
  return CurlText(text);
}

}  // namespace

std::string UrlHostName(std::string_view url) {
  // libcurl reads a C string: a text that goes on after a NUL is refused.
  if (url.find('\0') != std::string_view::npos) return {};
  std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
  // The std::string copy below gives libcurl a NUL-terminated text, which a string_view does not
  // promise.
  if (!parsed) return {};
  // The flags a transfer's own reading of its URL uses.
  if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return {};
  }
  for (CURLUPart user_part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    const CurlText text = UrlPart(parsed.get(), user_part);
    // A backslash in either the user name or the password refuses the whole URL.
    if (text && std::strchr(text.get(), '\\') != nullptr) return {};
  }
  const CurlText host_text = UrlPart(parsed.get(), CURLUPART_HOST);
  if (!host_text || *host_text == '\0') return {};
  const std::string_view host = host_text.get();
  // Brackets and colons are accepted only when the host starts with '[', so a colon never enters a
  // plain name.
  const bool bracketed = host.starts_with('[');
  std::string name;
  for (char c : host) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '-' || c == '_';
    // Capitals are lowered one by one, so "Ex-Ample.COM" becomes "ex-ample.com". Any other byte,
    // such as '%' or a non-ASCII byte, empties the result.
    if (c >= 'A' && c <= 'Z') {
      name += static_cast<char>(c - 'A' + 'a');
    } else if (plain || (bracketed && (c == '[' || c == ']' || c == ':'))) {
      name += c;
    } else {
      return {};
    }
  }
  return name;
}

bool IsDottedName(const char* text) {
  if (text == nullptr) return false;
  auto pieces = SplitString(text, ".", false);
  // "a.b.c.d" passes on count and "a.b.c.d.e" does not; each piece must then satisfy
  // IsNameCharsOnly.
  if (pieces->size() > 4) return false;
  for (const std::string& piece : *pieces) {
    if (!IsNameCharsOnly(piece.c_str())) return false;
  }
  return true;
}

std::string SetUrlParam(const std::string& url, const char* name, const char* value) {
  if (name == nullptr) name = "";
  if (value == nullptr) value = "";
  std::string result = url;
  std::string placeholder = std::string("[") + name + "]";
  if (result.find(placeholder) != std::string::npos) {
    ReplaceAllInString(result, placeholder.c_str(), value);
    return result;
  }
  result += result.find('?') == std::string::npos ? '?' : '&';
  result += name;
  result += '=';
  result += value;
  return result;
}

char* UrlEncode(const char* src, char* buffer, size_t size) {
  if (src == nullptr || buffer == nullptr) return nullptr;
  if (size == 0) return buffer;
  size_t out = 0;
  // An escape takes three bytes; stopping at size - 5 keeps it whole.
  for (const char* p = src; out + 5 < size && *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      buffer[out++] = static_cast<char>(c);
    } else {
      snprintf(buffer + out, size - out, "%%%02X", c);
      out += 3;
    }
  }
  buffer[out] = '\0';
  return buffer;
}

char* UrlDecode(const char* src, char* buffer, size_t size) {
  if (src == nullptr || buffer == nullptr) return nullptr;
  if (size == 0) return buffer;
  size_t out = 0;
  const char* p = src;
  while (out < size - 1 && *p) {
    if (*p == '+') {
      buffer[out++] = ' ';
      ++p;
    } else if (*p == '%') {
      // A '%' with fewer than two following characters ends decoding. The two characters go to
      // HexPairToByte as they are.
      if (p[1] == '\0' || p[2] == '\0') break;
      buffer[out++] = static_cast<char>(HexPairToByte(p + 1));
      p += 3;
    } else {
      buffer[out++] = *p++;
    }
  }
  buffer[out] = '\0';
  return buffer;
}

unsigned char HexPairToByte(const char* pair) {
  if (pair == nullptr) return 0;
  auto digit = [](char ch) {
    int c = static_cast<unsigned char>(ch);
    // Characters up to '@' are read as decimal digits. Others have bit 0x20 cleared to fold case
    // and lose 55, so 'A' and 'a' give 10; "3f" gives 3 * 16 + 15 = 63.
    return c <= '@' ? c - '0' : (c & ~0x20) - 55;
  };
  return static_cast<unsigned char>((digit(pair[0]) * 16 + digit(pair[1])) & 0xFF);
}

bool ParseUrlHostPort(const char* url, std::string& host, int& port, std::string& path) {
  if (url == nullptr) return false;
  const char* scheme_end = strstr(url, "://");
  std::string part = scheme_end ? scheme_end + 3 : url;
  if (part.empty()) return false;
  size_t colon = part.rfind(':');
  size_t slash = part.find('/');
  if (colon == 0) return false;
  // A slash before the last colon, as in "h/a:b", puts the colon in the path, and the url is
  // refused.
  if (colon != std::string::npos && slash != std::string::npos && slash >= 1 && slash < colon) {
    return false;
  }
  if (colon != std::string::npos) {
    host = part.substr(0, colon);
  } else if (slash != std::string::npos && slash > 0) {
    host = part.substr(0, slash);
  } else {
    host = part;
  }
  if (colon == std::string::npos) {
    port = 80;
  } else {
    size_t end = (slash != std::string::npos && slash > colon) ? slash : part.size();
    std::string digits = part.substr(colon + 1, end - colon - 1);
    // Nine digits keep atoi within int. No digits, as in "h:/x", give port 0.
    if (digits.size() > 9) return false;
    for (char c : digits) {
      if (!IsDigitChar(c)) return false;
    }
    port = atoi(digits.c_str());
  }
  path = slash != std::string::npos ? part.substr(slash) : std::string();
  return true;
}

}  // namespace common
