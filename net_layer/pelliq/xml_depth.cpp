// Element depth of a document as TinyXML 2.6 reads it. The scan follows
// TinyXML's tokens exactly up to the point where TinyXML would stop with an
// error; past that point it may count anything, since TinyXML goes no deeper.
// Every construct that hides '<' or "</" from a naive scan (comments, CDATA,
// declarations, quoted attribute values, numeric character references that
// TinyXML steps over up to their ';') is read the way TinyXML reads it.
#include "net_layer/pelliq/xml_depth.h"

#include <cctype>
#include <cstring>

namespace pelliq {
namespace {

class DepthScan {
 public:
  DepthScan(const char* text, int limit) : p_(text), limit_(limit) {}

  int Run() {
    if (Starts("\xEF\xBB\xBF")) p_ += 3;
    SkipWs();
    while (*p_ && max_ <= limit_) {
      if (depth_ == 0 && *p_ != '<') break;  // TinyXML ends the document here
      if (*p_ != '<') {
        if (!ReadText("<")) break;
        --p_;  // the '<' starts the next node
      } else if (depth_ > 0 && Starts("</")) {
        // An end tag: "</name", blanks, '>'.
        --depth_;
        if (!SkipPast(">")) break;
      } else if (!Node()) {
        break;
      }
      SkipWs();
    }
    return max_;
  }

 private:
  // TinyXML's IsWhiteSpace, IsAlpha and IsAlphaNum, in the same locale.
  static bool Ws(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r';
  }
  static bool Alpha(unsigned char c) { return c < 127 ? std::isalpha(c) != 0 : true; }
  static bool AlNum(unsigned char c) { return c < 127 ? std::isalnum(c) != 0 : true; }

  void SkipWs() {
    while (*p_ && Ws(*p_)) ++p_;
  }
  bool Starts(const char* tag) const { return std::strncmp(p_, tag, std::strlen(tag)) == 0; }
  // Case-blind for the ASCII tags TinyXML compares this way.
  bool StartsNoCase(const char* tag) const {
    const char* q = p_;
    for (; *tag; ++q, ++tag) {
      if (!*q || static_cast<unsigned char>(*q) >= 0x80 || std::tolower(*q) != std::tolower(*tag))
        return false;
    }
    return true;
  }
  // Moves past the next occurrence of tag; false (at the end) when there is none.
  bool SkipPast(const char* tag) {
    const char* at = std::strstr(p_, tag);
    if (!at) {
      p_ += std::strlen(p_);
      return false;
    }
    p_ = at + std::strlen(tag);
    return true;
  }
  void Enter(int depth) {
    if (depth > max_) max_ = depth;
  }

  // One node that starts at '<'; false where TinyXML stops.
  bool Node() {
    if (StartsNoCase("<?xml")) return Declaration();
    if (Starts("<!--")) {
      p_ += 4;
      SkipPast("-->");  // an open comment runs to the end
      return true;
    }
    if (Starts("<![CDATA[")) {
      p_ += 9;
      return SkipPast("]]>") && *p_;
    }
    if (Starts("<!") || !(Alpha(static_cast<unsigned char>(p_[1])) || p_[1] == '_')) {
      ++p_;  // unknown: up to the first '>'
      SkipPast(">");
      return true;
    }
    return Element();
  }

  bool Element() {
    ++p_;
    Enter(depth_ + 1);  // TinyXML is one level down while it reads the tag
    if (!ReadName() || !*p_) return false;
    for (;;) {
      SkipWs();
      if (!*p_) return false;
      if (*p_ == '/') {
        if (*++p_ != '>') return false;
        ++p_;
        return true;
      }
      if (*p_ == '>') {
        ++p_;
        ++depth_;
        return true;
      }
      if (!Attribute() || !*p_) return false;
    }
  }

  bool Declaration() {
    p_ += 5;
    while (*p_) {
      if (*p_ == '>') {
        ++p_;
        return true;
      }
      SkipWs();
      if (StartsNoCase("version") || StartsNoCase("encoding") || StartsNoCase("standalone")) {
        if (!Attribute()) return false;
      } else {
        while (*p_ && *p_ != '>' && !Ws(*p_)) ++p_;
      }
    }
    return false;
  }

  bool ReadName() {
    if (!*p_ || !(Alpha(static_cast<unsigned char>(*p_)) || *p_ == '_')) return false;
    while (*p_ && (AlNum(static_cast<unsigned char>(*p_)) || *p_ == '_' || *p_ == '-' ||
                   *p_ == '.' || *p_ == ':'))
      ++p_;
    return true;
  }

  bool Attribute() {
    SkipWs();
    if (!*p_ || !ReadName() || !*p_) return false;
    SkipWs();
    if (*p_ != '=') return false;
    ++p_;
    SkipWs();
    if (!*p_) return false;
    if (*p_ == '\'' || *p_ == '"') {
      const char quote[2] = {*p_++, '\0'};
      return ReadText(quote);
    }
    while (*p_ && !Ws(*p_) && *p_ != '/' && *p_ != '>') {
      if (*p_ == '\'' || *p_ == '"') return false;
      ++p_;
    }
    return true;
  }

  // Text up to and past end, with character references read as TinyXML
  // reads them; false where TinyXML fails (also when nothing follows end).
  bool ReadText(const char* end) {
    while (*p_ && !Starts(end)) {
      if (*p_ == '&') {
        if (!Reference()) return false;
      } else {
        ++p_;
      }
    }
    if (!*p_) return false;
    p_ += std::strlen(end);
    return *p_ != '\0';
  }

  // "&#x...;" and "&#...;": TinyXML jumps to the first ';' and reads the
  // digits backwards until the 'x' or '#', so whatever stands before that
  // stop is stepped over unread.
  bool Reference() {
    if (p_[1] != '#' || !p_[2]) {
      ++p_;
      return true;
    }
    const bool hex = p_[2] == 'x';
    if (hex && !p_[3]) return false;
    const char* semi = std::strchr(p_ + (hex ? 3 : 2), ';');
    if (!semi) return false;
    for (const char* q = semi - 1; *q != (hex ? 'x' : '#'); --q) {
      const bool digit = (*q >= '0' && *q <= '9') ||
                         (hex && ((*q >= 'a' && *q <= 'f') || (*q >= 'A' && *q <= 'F')));
      if (!digit) return false;
    }
    p_ = semi + 1;
    return true;
  }

  const char* p_;
  const int limit_;
  int depth_ = 0;
  int max_ = 0;
};

}  // namespace

int TinyXmlNestingDepth(const char* text, int limit) {
  if (!text) return 0;
  return DepthScan(text, limit).Run();
}

bool ReadsAlikeInEveryEncoding(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0xC0) continue;
    // Bytes the UTF-8 reading takes with this lead byte (0xC0, 0xC1 and
    // 0xF5 up are counted generously).
    const std::size_t followers = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    for (std::size_t k = 1; k <= followers; ++k)
      if (i + k >= text.size() || static_cast<unsigned char>(text[i + k]) < 0x80) return false;
    if (c == 0xEF) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      const auto b2 = static_cast<unsigned char>(text[i + 2]);
      // Byte-order marks, which the UTF-8 reading skips as white space.
      if ((b1 == 0xBB && b2 == 0xBF) || (b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF))) return false;
    }
  }
  return true;
}

}  // namespace pelliq
