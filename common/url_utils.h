// URL helpers: file and host parts, query parameters and percent-encoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// "http://h/a/b.mp4?x=1" -> "b.mp4"; "" when the URL ends with '/'.
char* GetFileNameFromUrl(const char* url, char* dest, size_t size);
// "http://h.example:8080/p" -> "h.example:8080"; "/p" -> "/".
char* GetHostFromUrl(const char* url, char* dest, size_t size);
// The host name libcurl connects to for url, read by libcurl's own URL
// parser as a transfer reads it (a scheme only at the start of the text, and
// http guessed without one: "scheme://user@Host:port/..." or
// "host:port/..."), in small letters and without the port; an IPv6 address
// keeps its brackets. Empty when libcurl refuses the text, when its user part
// holds a backslash (other readers end the host there), or when the host
// holds anything but letters, digits, '.', '-' and '_' (such a host is never
// taken for one of ours).
std::string UrlHostName(std::string_view url);
// At most four non-empty "."-separated pieces of name characters.
bool IsDottedName(const char* text);
// Replaces every "[name]" placeholder with the value, or appends
// "?name=value" / "&name=value". The value is inserted as given.
std::string SetUrlParam(const std::string& url, const char* name, const char* value);
// 0-9 A-Z a-z stay, every other byte becomes "%XX"; stops while an escape
// still fits (output shorter than size - 5).
char* UrlEncode(const char* src, char* buffer, size_t size);
// '+' -> blank, "%XX" -> byte; an incomplete escape ends the output.
char* UrlDecode(const char* src, char* buffer, size_t size);
unsigned char HexPairToByte(const char* pair);
// "http://host:port/path": port 80 when absent; path "" when absent.
bool ParseUrlHostPort(const char* url, std::string& host, int& port, std::string& path);

}  // namespace common
