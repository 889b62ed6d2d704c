// The secret-masking rule of every log line: one pass over the text, a
// separator at a time; the name before it decides, the value after it goes.
#include "common/secret_mask.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace common {
namespace {

constexpr std::string_view kSecretWords[] = {"key",    "token", "pass", "pwd",     "auth", "session",
                                             "secret", "sign",  "code", "captcha", "phone"};
// Longer runs are not taken for names: they bound the work per separator.
constexpr size_t kMaxName = 256;
constexpr std::string_view kMaskHead = "****(";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of a "%XX" escape at i, or nullopt.
std::optional<char> EscapeAt(std::string_view text, size_t i) {
  if (i + 2 >= text.size() || text[i] != '%') return std::nullopt;
  int high = HexValue(text[i + 1]);
  int low = HexValue(text[i + 2]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<char>(high * 16 + low);
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '[' || c == ']';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Ends an unquoted parameter value.
bool IsValueEnd(char c) {
  return static_cast<unsigned char>(c) <= ' ' || std::strchr("&;,\"'<>(){}[]`|", c) != nullptr;
}
// Inside a percent-encoded parameter the encoded forms end it as well.
bool IsEncodedValueEnd(std::string_view text, size_t i) {
  std::optional<char> c = EscapeAt(text, i);
  return c && IsValueEnd(*c);
}

bool StartsWith(std::string_view text, size_t at, std::string_view what) {
  return at <= text.size() && text.substr(at).starts_with(what);
}

// The length of a "****(digits)" at i, else 0.
size_t MaskedAt(std::string_view text, size_t i) {
  if (!StartsWith(text, i, kMaskHead)) return 0;
  size_t j = i + kMaskHead.size();
  size_t digits = j;
  while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
  if (j == digits || j >= text.size() || text[j] != ')') return 0;
  return j + 1 - i;
}

// Where the output goes: a bounded buffer or a string.
class BufferOut {
 public:
  BufferOut(char* out, size_t size) : out_(out), room_(size > 0 ? size - 1 : 0) {}
  void Put(std::string_view piece) {
    size_t n = std::min(piece.size(), room_ - used_);
    if (n > 0) std::memcpy(out_ + used_, piece.data(), n);
    used_ += n;
  }
  size_t used() const { return used_; }

 private:
  char* out_;
  size_t room_;
  size_t used_ = 0;
};

class StringOut {
 public:
  explicit StringOut(std::string& out) : out_(out) {}
  void Put(std::string_view piece) { out_.append(piece); }

 private:
  std::string& out_;
};

// "****(length)" without allocating.
template <typename Out>
void PutMasked(Out& out, size_t length) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + length % 10);
    length /= 10;
  } while (length != 0);
  std::reverse(digits, digits + n);
  out.Put(kMaskHead);
  out.Put(std::string_view(digits, static_cast<size_t>(n)));
  out.Put(")");
}

struct Separator {
  char kind;  // '=' or ':'
  size_t length;
  bool encoded;
};

std::optional<Separator> SeparatorAt(std::string_view text, size_t i) {
  char c = text[i];
  if (c == '=') {
    // Comparisons ("==", "!=", "<=", ">=") name nothing.
    if (i + 1 < text.size() && text[i + 1] == '=') return std::nullopt;
    if (i > 0 && std::strchr("=!<>", text[i - 1]) != nullptr) return std::nullopt;
    return Separator{'=', 1, false};
  }
  if (c == ':') {
    // A scope ("Class::method") names nothing.
    if ((i + 1 < text.size() && text[i + 1] == ':') || (i > 0 && text[i - 1] == ':')) return std::nullopt;
    return Separator{':', 1, false};
  }
  if (std::optional<char> e = EscapeAt(text, i); e && (*e == '=' || *e == ':')) return Separator{*e, 3, true};
  return std::nullopt;
}

// A quote (", ', \" or %22) ending at end, else empty.
std::string_view QuoteEndingAt(std::string_view text, size_t end) {
  if (end >= 3 && text.substr(end - 3, 3) == "%22") return text.substr(end - 3, 3);
  if (end >= 1 && (text[end - 1] == '"' || text[end - 1] == '\'')) {
    if (text[end - 1] == '"' && end >= 2 && text[end - 2] == '\\') return text.substr(end - 2, 2);
    return text.substr(end - 1, 1);
  }
  return {};
}

// A quote starting at begin, else empty.
std::string_view QuoteStartingAt(std::string_view text, size_t begin) {
  if (StartsWith(text, begin, "\\\"")) return text.substr(begin, 2);
  if (begin < text.size() && (text[begin] == '"' || text[begin] == '\'')) return text.substr(begin, 1);
  if (StartsWith(text, begin, "%22")) return text.substr(begin, 3);
  return {};
}

struct Name {
  std::string_view text;
  bool quoted;
};

// The name that the separator at end belongs to.
std::optional<Name> NameBefore(std::string_view text, size_t end) {
  size_t p = end;
  while (p > 0 && IsBlank(text[p - 1])) --p;
  if (std::string_view quote = QuoteEndingAt(text, p); !quote.empty()) {
    size_t close = p - quote.size();
    size_t floor = close > kMaxName ? close - kMaxName : 0;
    size_t open = text.substr(0, close).rfind(quote);
    if (open == std::string_view::npos || open < floor) return std::nullopt;
    std::string_view name = text.substr(open + quote.size(), close - open - quote.size());
    if (name.empty() || std::any_of(name.begin(), name.end(), IsLineEnd)) return std::nullopt;
    return Name{name, true};
  }
  size_t b = p;
  while (b > 0 && p - b < kMaxName) {
    if (b >= 3) {
      if (std::optional<char> e = EscapeAt(text, b - 3)) {
        if (!IsNameChar(*e)) break;
        b -= 3;
        continue;
      }
    }
    if (!IsNameChar(text[b - 1])) break;
    --b;
  }
  if (b == p) return std::nullopt;
  return Name{text.substr(b, p - b), false};
}

// The value after a separator: [begin, end) is masked unless it is empty or
// masked already; the scan goes on at resume.
struct Value {
  size_t begin;
  size_t end;
  size_t resume;
};

size_t LineEnd(std::string_view text, size_t from) {
  while (from < text.size() && !IsLineEnd(text[from])) ++from;
  return from;
}

// The end of a bracketed block at begin ("{...}" or "[...]"), quotes inside
// skipped; the line's end when it is not closed there.
size_t BlockEnd(std::string_view text, size_t begin) {
  int depth = 0;
  char quote = 0;
  for (size_t i = begin; i < text.size() && !IsLineEnd(text[i]); ++i) {
    char c = text[i];
    if (quote != 0) {
      if (c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return LineEnd(text, begin);
}

Value ValueAfter(std::string_view text, size_t v, const Separator& sep, const Name& name) {
  const size_t n = text.size();
  while (v < n && IsBlank(text[v])) ++v;
  if (size_t masked = MaskedAt(text, v)) return {v, v, v + masked};
  if (std::string_view quote = QuoteStartingAt(text, v); !quote.empty()) {
    size_t begin = v + quote.size();
    size_t i = begin;
    if (quote.size() == 1) {
      while (i < n && text[i] != quote[0] && !IsLineEnd(text[i])) i += text[i] == '\\' && i + 1 < n ? 2 : 1;
      i = std::min(i, n);
      size_t resume = i < n && text[i] == quote[0] ? i + 1 : i;
      if (MaskedAt(text, begin) == i - begin) return {begin, begin, resume};
      return {begin, i, resume};
    }
    size_t close = text.find(quote, begin);
    size_t line = LineEnd(text, begin);
    if (close == std::string_view::npos || close > line) return {begin, line, line};
    if (MaskedAt(text, begin) == close - begin) return {begin, begin, close + quote.size()};
    return {begin, close, close + quote.size()};
  }
  if (v < n && (text[v] == '{' || text[v] == '[')) {
    size_t end = BlockEnd(text, v);
    return {v, end, end};
  }
  // A header ("Name: value") runs to the end of its line.
  if (sep.kind == ':' && !name.quoted && !sep.encoded && v > 0 && IsBlank(text[v - 1])) {
    size_t end = LineEnd(text, v);
    while (end > v && IsBlank(text[end - 1])) --end;
    return {v, end, end};
  }
  size_t end = v;
  while (end < n && !IsValueEnd(text[end]) && !(sep.encoded && IsEncodedValueEnd(text, end))) ++end;
  return {v, end, end};
}

// "scheme://user:password@host": the password, when there is one.
std::optional<Value> UserPasswordAfter(std::string_view text, size_t authority) {
  size_t end = authority;
  while (end < text.size() && !IsValueEnd(text[end]) && std::strchr("/?#", text[end]) == nullptr) ++end;
  std::string_view part = text.substr(authority, end - authority);
  size_t at = part.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  size_t colon = part.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  size_t begin = authority + colon + 1;
  size_t stop = authority + at;
  if (MaskedAt(text, begin) == stop - begin) return Value{begin, begin, stop};
  return Value{begin, stop, stop};
}

// Whether a first glance finds what a masked value needs: a secret word
// (any case) for its name, a '%' that could encode one, or a "://" that could
// carry a user password. False only when the full pass would change nothing.
bool MayHoldSecrets(std::string_view text) {
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    // c | 0x20 folds exactly the ASCII capitals onto the small letters.
    switch (c | 0x20) {
      case '%' | 0x20:
        if (c == '%') return true;
        break;
      case ':' | 0x20:
        if (c == ':' && StartsWith(text, i + 1, "//")) return true;
        break;
      case 'a': case 'c': case 'k': case 'p': case 's': case 't':
        for (std::string_view word : kSecretWords) {
          if ((c | 0x20) != word[0] || n - i < word.size()) continue;
          size_t k = 1;
          while (k < word.size() && (text[i + k] | 0x20) == word[k]) ++k;
          if (k == word.size()) return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

// A live secret in the forms it is searched in.
struct RegisteredValue {
  std::string raw;
  std::string encoded;  // every byte but letters and digits as "%XX"; empty when it reads as raw
};

// The values registered by AddSecretValue, newest last.
class SecretValues {
 public:
  // A short value (a verification code) counts only as a word of its own, so
  // that "4321" does not mask a port 14321; a longer one counts anywhere.
  static constexpr size_t kWholeWordBelow = 8;

  // Never destroyed: lines are still masked while the process ends.
  static SecretValues& Get() {
    static SecretValues* values = new SecretValues;
    return *values;
  }

  void Add(std::string_view value) {
    if (value.size() < kMinSecretValue) return;
    RegisteredValue entry{std::string(value), PercentEncoded(value)};
    std::unique_lock<std::shared_mutex> hold(lock_);
    for (const RegisteredValue& known : values_)
      if (known.raw == entry.raw) return;
    if (values_.size() == kMaxSecretValues) values_.pop_front();
    values_.push_back(std::move(entry));
  }

  void Clear() {
    std::unique_lock<std::shared_mutex> hold(lock_);
    values_.clear();
  }

  // Taken for the length of one masking pass.
  std::shared_mutex& lock() { return lock_; }

  // Under lock(): whether any form of a value stands in text.
  bool AnyIn(std::string_view text) const {
    for (const RegisteredValue& v : values_) {
      if (text.find(v.raw) != std::string_view::npos) return true;
      if (!v.encoded.empty() && text.find(v.encoded) != std::string_view::npos) return true;
    }
    return false;
  }

  // Under lock(): the length of the longest form standing at i, else 0.
  size_t LongestAt(std::string_view text, size_t i) const {
    size_t longest = 0;
    for (const RegisteredValue& v : values_) {
      if (v.raw.size() > longest && StandsAt(text, i, v.raw)) longest = v.raw.size();
      if (v.encoded.size() > longest && StandsAt(text, i, v.encoded)) longest = v.encoded.size();
    }
    return longest;
  }

 private:
  static bool IsWordChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  static bool StandsAt(std::string_view text, size_t i, std::string_view form) {
    if (!StartsWith(text, i, form)) return false;
    if (form.size() >= kWholeWordBelow) return true;
    const size_t end = i + form.size();
    return (i == 0 || !IsWordChar(text[i - 1])) && (end == text.size() || !IsWordChar(text[end]));
  }

  static std::string PercentEncoded(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    bool changed = false;
    for (char c : value) {
      const auto b = static_cast<unsigned char>(c);
      if (IsWordChar(c)) {
        encoded += c;
      } else {
        encoded += '%';
        encoded += kHex[b >> 4];
        encoded += kHex[b & 15];
        changed = true;
      }
    }
    return changed ? encoded : std::string();
  }

  std::shared_mutex lock_;               // guards values_
  std::deque<RegisteredValue> values_;
};

template <typename Out>
void Mask(std::string_view text, Out& out) {
  SecretValues& registered = SecretValues::Get();
  std::shared_lock<std::shared_mutex> hold(registered.lock());
  const bool by_value = registered.AnyIn(text);
  // Most lines name no secret: copied as they are.
  if (!by_value && !MayHoldSecrets(text)) {
    out.Put(text);
    return;
  }
  size_t copied = 0;
  auto apply = [&](const Value& value) {
    if (value.end > value.begin) {
      out.Put(text.substr(copied, value.begin - copied));
      PutMasked(out, value.end - value.begin);
      copied = value.end;
    }
  };
  size_t i = 0;
  while (i < text.size()) {
    // What is masked already stays as it is.
    if (size_t masked = MaskedAt(text, i)) {
      i += masked;
      continue;
    }
    if (by_value) {
      if (size_t length = registered.LongestAt(text, i)) {
        apply(Value{i, i + length, i + length});
        i += length;
        continue;
      }
    }
    if (StartsWith(text, i, "://")) {
      if (std::optional<Value> password = UserPasswordAfter(text, i + 3)) {
        apply(*password);
        i = password->resume;
      } else {
        i += 3;
      }
      continue;
    }
    std::optional<Separator> sep = SeparatorAt(text, i);
    if (!sep) {
      ++i;
      continue;
    }
    std::optional<Name> name = NameBefore(text, i);
    // An encoded colon separates only a quoted (JSON) name.
    if (!name || (sep->encoded && sep->kind == ':' && !name->quoted) || !IsSecretName(name->text)) {
      i += sep->length;
      continue;
    }
    Value value = ValueAfter(text, i + sep->length, *sep, *name);
    apply(value);
    i = std::max(value.resume, i + sep->length);
  }
  out.Put(text.substr(copied));
}

}  // namespace

bool IsSecretName(std::string_view name) {
  char lower[kMaxName + 1];
  size_t n = 0;
  for (size_t i = 0; i < name.size() && n < kMaxName;) {
    char c = name[i];
    if (std::optional<char> e = EscapeAt(name, i)) {
      c = *e;
      i += 3;
    } else {
      ++i;
    }
    lower[n++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view folded(lower, n);
  for (std::string_view word : kSecretWords)
    if (folded.find(word) != std::string_view::npos) return true;
  return false;
}

bool IsSecretOption(std::string_view argument) {
  if (!argument.starts_with('-')) return false;
  const std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
  // One word: "--token=x" and "--token x" carry their value themselves.
  if (name.empty() || name.find_first_of("= ") != std::string_view::npos) return false;
  if (IsSecretName(name)) return true;
  // A short form ("-p", "--pw") begins a secret word.
  for (std::string_view word : kSecretWords) {
    if (name.size() < word.size() &&
        std::equal(name.begin(), name.end(), word.begin(), [](char a, char b) { return (a | 0x20) == b; })) {
      return true;
    }
  }
  return false;
}

void AddSecretValue(std::string_view value) { SecretValues::Get().Add(value); }

void ClearSecretValuesForTesting() { SecretValues::Get().Clear(); }

std::string MaskedValue(size_t length) {
  std::string out;
  StringOut sink(out);
  PutMasked(sink, length);
  return out;
}

std::string MaskSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  StringOut sink(out);
  Mask(text, sink);
  return out;
}

size_t MaskSecretsTo(std::string_view text, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  BufferOut sink(out, size);
  Mask(text, sink);
  out[sink.used()] = '\0';
  return sink.used();
}

}  // namespace common
