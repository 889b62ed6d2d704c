// The secret-masking rule of every log line: one pass over the text, a
// separator at a time; the name before it decides, the value after it goes.
//
// A masked value ("****(n)") and a run of registered values are read as one
// opaque unit wherever the pass looks (no separator, quote, bracket or line
// end inside it counts), and no name reaches back into a value read before
// it. Masking turns values and runs into masked values, so a second pass
// finds the same names, separators and values again and changes nothing.
#include "common/secret_mask.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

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

bool IsWordChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Ends an unquoted parameter value.
bool IsValueEnd(char c) {
  return static_cast<unsigned char>(c) <= ' ' || std::strchr("&;,\"'<>(){}[]`|", c) != nullptr;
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

// Whether a "****(digits)" ends at end.
bool MaskedEndsAt(std::string_view text, size_t end) {
  if (end == 0 || text[end - 1] != ')') return false;
  size_t j = end - 1;
  while (j > 0 && text[j - 1] >= '0' && text[j - 1] <= '9') --j;
  if (j == end - 1 || j < kMaskHead.size()) return false;
  return text.substr(j - kMaskHead.size(), kMaskHead.size()) == kMaskHead;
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

// The values registered by AddSecretValue (short-lived, newest last) and the
// live ones of the LiveSecretValue holders, each once however many holders
// keep it. Only the short-lived list has a bound: a live value stays as long
// as a holder keeps it, and the holders bound the live list.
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

  uint64_t NewHolder() { return next_holder_.fetch_add(1) + 1; }

  void Add(std::string_view value) {
    if (value.size() < kMinSecretValue) return;
    std::vector<std::string> forms = FormsOf(value);
    std::unique_lock<std::shared_mutex> hold(lock_);
    AddShortLived(std::move(forms));
    IndexFirstBytes();
  }

  // The holder's value becomes value (none when it is too short); the one it
  // had joins the short-lived values once no other holder keeps it.
  void SetLive(uint64_t holder, std::string_view value) {
    std::vector<std::string> forms;
    if (value.size() >= kMinSecretValue) forms = FormsOf(value);
    std::unique_lock<std::shared_mutex> hold(lock_);
    if (auto held = holders_.find(holder); held != holders_.end()) {
      const LiveValues::iterator old = held->second;
      holders_.erase(held);
      if (--old->second == 0) {
        std::vector<std::string> old_forms = std::move(live_.extract(old).key());
        if (old_forms != forms) AddShortLived(std::move(old_forms));
      }
    }
    if (!forms.empty()) {
      std::erase_if(short_lived_, [&](const std::vector<std::string>& v) { return v == forms; });
      const LiveValues::iterator live = live_.try_emplace(std::move(forms), 0).first;
      ++live->second;
      holders_.emplace(holder, live);
    }
    IndexFirstBytes();
  }

  void Clear() {
    std::unique_lock<std::shared_mutex> hold(lock_);
    short_lived_.clear();
    holders_.clear();
    live_.clear();
    first_bytes_.reset();
  }

  // Taken for the length of one masking pass.
  std::shared_mutex& lock() { return lock_; }

  // Under lock(): whether any form of a value stands in text.
  bool AnyIn(std::string_view text) const {
    bool found = false;
    ForEachForm([&](std::string_view form) { found = found || text.find(form) != std::string_view::npos; });
    return found;
  }

  // Under lock(): the length of the longest form standing at i, else 0.
  size_t LongestAt(std::string_view text, size_t i) const {
    if (i >= text.size() || !first_bytes_.test(static_cast<unsigned char>(text[i]))) return 0;
    size_t longest = 0;
    ForEachForm([&](std::string_view form) {
      if (form.size() > longest && StandsAt(text, i, form)) longest = form.size();
    });
    return longest;
  }

 private:
  // A value's forms, and how many holders keep it.
  using LiveValues = std::map<std::vector<std::string>, size_t>;

  template <typename F>
  void ForEachForm(F f) const {
    for (const std::vector<std::string>& forms : short_lived_)
      for (const std::string& form : forms) f(form);
    for (const auto& [forms, holders] : live_)
      for (const std::string& form : forms) f(form);
  }

  // Under lock_: a value no list holds yet goes in as the newest short-lived one.
  void AddShortLived(std::vector<std::string> forms) {
    if (forms.empty() || live_.contains(forms)) return;
    if (std::find(short_lived_.begin(), short_lived_.end(), forms) != short_lived_.end()) return;
    if (short_lived_.size() == kMaxSecretValues) short_lived_.pop_front();
    short_lived_.push_back(std::move(forms));
  }

  void IndexFirstBytes() {
    first_bytes_.reset();
    ForEachForm([&](std::string_view form) { first_bytes_.set(static_cast<unsigned char>(form[0])); });
  }

  static bool StandsAt(std::string_view text, size_t i, std::string_view form) {
    if (!StartsWith(text, i, form)) return false;
    const size_t end = i + form.size();
    // A stretch that holds a masked value, or part of one, is masked already.
    for (size_t k = i; k < end; ++k)
      if (text[k] == '*' && MaskedAt(text, k) != 0) return false;
    if (form.size() >= kWholeWordBelow) return true;
    // Beside a masked value (which stands for a word) it is part of a longer one.
    const bool open_before = i == 0 || (!IsWordChar(text[i - 1]) && !MaskedEndsAt(text, i));
    const bool open_after = end == text.size() || (!IsWordChar(text[end]) && MaskedAt(text, end) == 0);
    return open_before && open_after;
  }

  // The forms a value is searched in: each of its lines of kMinSecretValue
  // bytes or more and its percent-encoded form (every byte but letters and
  // digits as "%XX", line ends included) when that reads otherwise. No form
  // holds a line end, so a value is found a line at a time.
  static std::vector<std::string> FormsOf(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::vector<std::string> forms;
    for (size_t begin = 0; begin <= value.size();) {
      size_t end = begin;
      while (end < value.size() && !IsLineEnd(value[end])) ++end;
      if (end - begin >= kMinSecretValue) forms.emplace_back(value.substr(begin, end - begin));
      begin = end + 1;
    }
    std::string encoded;
    for (char c : value) {
      const auto b = static_cast<unsigned char>(c);
      if (IsWordChar(c)) {
        encoded += c;
      } else {
        encoded += '%';
        encoded += kHex[b >> 4];
        encoded += kHex[b & 15];
      }
    }
    if (encoded != value) forms.push_back(std::move(encoded));
    return forms;
  }

  std::shared_mutex lock_;  // guards the lists and first_bytes_
  std::deque<std::vector<std::string>> short_lived_;
  LiveValues live_;
  std::map<uint64_t, LiveValues::iterator> holders_;  // the value each holder keeps
  std::bitset<256> first_bytes_;  // the first byte of every form
  std::atomic<uint64_t> next_holder_{0};
};

// The text as the rules read it: bytes, and units (a masked value, or a run
// of registered values that overlap one another) read as one opaque piece.
// Every position asked about lies in no unit: the scans start outside units
// and step over each unit whole.
class Reader {
 public:
  Reader(std::string_view text, const SecretValues* registered) : text_(text), registered_(registered) {}

  std::string_view text() const { return text_; }
  size_t size() const { return text_.size(); }

  // The end of the unit that begins at q, else 0.
  size_t UnitAt(size_t q) const {
    if (size_t masked = MaskedAt(text_, q)) return q + masked;
    if (registered_ == nullptr) return 0;
    size_t end = q + registered_->LongestAt(text_, q);
    if (end == q) return 0;
    for (size_t p = q + 1; p < end; ++p) end = std::max(end, p + registered_->LongestAt(text_, p));
    return end;
  }

  // The byte at q when it is a byte of its own (no unit begins there).
  std::optional<char> Plain(size_t q) const {
    if (q >= text_.size() || MaskedAt(text_, q) != 0) return std::nullopt;
    if (registered_ != nullptr && registered_->LongestAt(text_, q) != 0) return std::nullopt;
    return text_[q];
  }

  // The byte of a "%XX" escape of plain bytes at q (itself plain).
  std::optional<char> Escape(size_t q) const {
    if (text_[q] != '%' || !Plain(q + 1) || !Plain(q + 2)) return std::nullopt;
    return EscapeAt(text_, q);
  }

 private:
  std::string_view text_;
  const SecretValues* registered_;  // null when no registered value is in the text
};

struct Separator {
  char kind;  // '=' or ':'
  size_t length;
  bool encoded;
};

// The separator at the plain byte i; floor: where the bytes before it begin.
std::optional<Separator> SeparatorAt(const Reader& in, size_t i, size_t floor) {
  const std::string_view text = in.text();
  const char c = text[i];
  const std::optional<char> next = in.Plain(i + 1);
  if (c == '=') {
    // Comparisons ("==", "!=", "<=", ">=") name nothing.
    if (next == '=') return std::nullopt;
    if (i > floor && std::strchr("=!<>", text[i - 1]) != nullptr) return std::nullopt;
    return Separator{'=', 1, false};
  }
  if (c == ':') {
    // A scope ("Class::method") names nothing.
    if (next == ':' || (i > floor && text[i - 1] == ':')) return std::nullopt;
    return Separator{':', 1, false};
  }
  if (std::optional<char> e = in.Escape(i); e && (*e == '=' || *e == ':')) return Separator{*e, 3, true};
  return std::nullopt;
}

// A quote (", ', \" or %22) ending at end and beginning at or after floor,
// else empty.
std::string_view QuoteEndingAt(std::string_view text, size_t end, size_t floor) {
  if (end >= floor + 3 && text.substr(end - 3, 3) == "%22") return text.substr(end - 3, 3);
  if (end >= floor + 1 && (text[end - 1] == '"' || text[end - 1] == '\'')) {
    if (text[end - 1] == '"' && end >= floor + 2 && text[end - 2] == '\\') return text.substr(end - 2, 2);
    return text.substr(end - 1, 1);
  }
  return {};
}

// A quote of plain bytes starting at begin, else empty.
std::string_view QuoteStartingAt(const Reader& in, size_t begin) {
  const std::optional<char> c = in.Plain(begin);
  if (c == '\\' && in.Plain(begin + 1) == '"') return in.text().substr(begin, 2);
  if (c == '"' || c == '\'') return in.text().substr(begin, 1);
  if (c == '%' && in.Plain(begin + 1) == '2' && in.Plain(begin + 2) == '2') return in.text().substr(begin, 3);
  return {};
}

struct Name {
  std::string_view text;
  bool quoted;
};

// The name that the separator at end belongs to, from the bytes between
// floor and end (plain bytes all).
std::optional<Name> NameBefore(std::string_view text, size_t end, size_t floor) {
  size_t p = end;
  while (p > floor && IsBlank(text[p - 1])) --p;
  if (std::string_view quote = QuoteEndingAt(text, p, floor); !quote.empty()) {
    const size_t close = p - quote.size();
    const size_t lowest = std::max(floor, close > kMaxName ? close - kMaxName : 0);
    const size_t open = text.substr(lowest, close - lowest).rfind(quote);
    if (open == std::string_view::npos) return std::nullopt;
    const size_t begin = lowest + open + quote.size();
    std::string_view name = text.substr(begin, close - begin);
    if (name.empty() || std::any_of(name.begin(), name.end(), IsLineEnd)) return std::nullopt;
    return Name{name, true};
  }
  size_t b = p;
  while (b > floor && p - b < kMaxName) {
    if (b >= floor + 3) {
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
// one masked value; the scan goes on at resume.
struct Value {
  size_t begin;
  size_t end;
  size_t resume;
};

// The first plain line end at or after from, else the text's end.
size_t LineEnd(const Reader& in, size_t from) {
  const std::string_view text = in.text();
  while (from < text.size()) {
    if (size_t unit = in.UnitAt(from)) {
      from = unit;
      continue;
    }
    if (IsLineEnd(text[from])) break;
    ++from;
  }
  return from;
}

// The step over the byte at i inside a quote: a backslash takes the plain
// byte after it along, but not a line end, which ends every value.
size_t QuotedStep(const Reader& in, size_t i) {
  const std::optional<char> next = in.Plain(i + 1);
  return in.text()[i] == '\\' && next && !IsLineEnd(*next) ? 2 : 1;
}

// The end of a bracketed block at begin ("{...}" or "[...]"), quotes inside
// skipped; the line's end when it is not closed there.
size_t BlockEnd(const Reader& in, size_t begin) {
  const std::string_view text = in.text();
  int depth = 0;
  char quote = 0;
  for (size_t i = begin; i < text.size();) {
    if (size_t unit = in.UnitAt(i)) {
      i = unit;
      continue;
    }
    const char c = text[i];
    if (IsLineEnd(c)) break;
    if (quote != 0) {
      if (size_t step = QuotedStep(in, i); step > 1) {
        i += step;
        continue;
      }
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
    ++i;
  }
  return LineEnd(in, begin);
}

// Whether the separator at i after name opens a header: a plain colon after
// an unquoted name. Inside a URL's authority, where a colon ends a user name
// or a host, only a blank after it makes one (also a blank that a registered
// value begins with).
bool OpensHeader(std::string_view text, size_t i, const Separator& sep, const Name& name, bool in_authority) {
  if (sep.kind != ':' || sep.encoded || name.quoted) return false;
  return !in_authority || (i + 1 < text.size() && IsBlank(text[i + 1]));
}

Value ValueAfter(const Reader& in, size_t v, const Separator& sep, bool header) {
  const std::string_view text = in.text();
  const size_t n = text.size();
  for (std::optional<char> c = in.Plain(v); c && IsBlank(*c); c = in.Plain(v)) ++v;
  // A header ("Name: value", "Name:value") runs to the end of its line,
  // whatever it begins with (a quote, a bracket, a masked value, "//").
  if (header) {
    size_t end = v;
    for (size_t i = v; i < n;) {
      if (size_t unit = in.UnitAt(i)) {
        i = end = unit;
        continue;
      }
      if (IsLineEnd(text[i])) break;
      if (!IsBlank(text[i])) end = i + 1;
      ++i;
    }
    return {v, end, end};
  }
  // Masked already: the scan passes over it.
  if (MaskedAt(text, v)) return {v, v, v};
  if (std::string_view quote = QuoteStartingAt(in, v); !quote.empty()) {
    const size_t begin = v + quote.size();
    size_t i = begin;
    if (quote.size() == 1) {
      while (i < n) {
        if (size_t unit = in.UnitAt(i)) {
          i = unit;
          continue;
        }
        if (text[i] == quote[0] || IsLineEnd(text[i])) break;
        i += QuotedStep(in, i);
      }
      return {begin, i, i < n && text[i] == quote[0] ? i + 1 : i};
    }
    while (i < n) {
      if (size_t unit = in.UnitAt(i)) {
        i = unit;
        continue;
      }
      if (IsLineEnd(text[i])) break;
      if (QuoteStartingAt(in, i) == quote) return {begin, i, i + quote.size()};
      ++i;
    }
    return {begin, i, i};
  }
  if (in.Plain(v) == '{' || in.Plain(v) == '[') {
    const size_t end = BlockEnd(in, v);
    return {v, end, end};
  }
  size_t end = v;
  while (end < n) {
    if (size_t unit = in.UnitAt(end)) {
      end = unit;
      continue;
    }
    if (IsValueEnd(text[end])) break;
    // Inside a percent-encoded parameter the encoded forms end it as well.
    if (sep.encoded) {
      if (std::optional<char> e = in.Escape(end); e && IsValueEnd(*e)) break;
    }
    ++end;
  }
  return {v, end, end};
}

// "scheme://user:password@host": where the authority ends, its last '@' and
// the colon before the password, when there is one. An authority that ends
// at 0 is none.
struct Authority {
  size_t end = 0;
  size_t at = std::string_view::npos;
  size_t colon = std::string_view::npos;

  bool HasPassword() const { return at != std::string_view::npos && colon < at; }
  // Where a value read at i must end: its own part of the authority (user,
  // host) ends there, and the next part's bytes stay as they are, so that a
  // second pass finds the same parts.
  size_t LimitAt(size_t i) const {
    if (HasPassword() && i < colon) return colon;
    if (at != std::string_view::npos && i < at) return at;
    return end;
  }
};

// Whether the authority ends at q: the text's end or a plain byte that
// ends a value or begins a path, query or fragment.
bool EndsAuthority(const Reader& in, size_t q) {
  if (q >= in.size()) return true;
  const std::optional<char> c = in.Plain(q);
  return c && (IsValueEnd(*c) || std::strchr("/?#", *c) != nullptr);
}

Authority AuthorityAt(const Reader& in, size_t from) {
  const std::string_view text = in.text();
  Authority authority;
  size_t i = from;
  while (i < text.size()) {
    if (size_t unit = in.UnitAt(i)) {
      i = unit;
      continue;
    }
    if (EndsAuthority(in, i)) break;
    const char c = text[i];
    if (c == '@') authority.at = i;
    if (c == ':' && authority.colon == std::string_view::npos) authority.colon = i;
    ++i;
  }
  authority.end = i;
  return authority;
}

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
  const Reader in(text, by_value ? &registered : nullptr);
  size_t copied = 0;
  auto apply = [&](size_t begin, size_t end) {
    if (end == begin || MaskedAt(text, begin) == end - begin) return;
    out.Put(text.substr(copied, begin - copied));
    PutMasked(out, end - begin);
    copied = end;
  };
  Authority url;    // of the URL the scan is in, while i < url.end
  size_t floor = 0;  // no name reaches back before it: values and units lie there
  size_t i = 0;
  while (i < text.size()) {
    if (i < url.end && url.HasPassword() && i == url.colon) {
      apply(url.colon + 1, url.at);
      i = floor = url.at;
      continue;
    }
    if (size_t unit = in.UnitAt(i)) {
      apply(i, unit);
      i = floor = unit;
      continue;
    }
    std::optional<Separator> sep = SeparatorAt(in, i, floor);
    std::optional<Name> name = sep ? NameBefore(text, i, floor) : std::nullopt;
    // An encoded colon separates only a quoted (JSON) name.
    const bool secret = name && !(sep->encoded && sep->kind == ':' && !name->quoted) && IsSecretName(name->text);
    const bool header = secret && OpensHeader(text, i, *sep, *name, i < url.end);
    // A secret-named header's value that begins with "//" begins no URL.
    if (!header && text[i] == ':' && in.Plain(i + 1) == '/' && in.Plain(i + 2) == '/') {
      url = AuthorityAt(in, i + 3);
      i += 3;
      continue;
    }
    if (!sep) {
      ++i;
      continue;
    }
    if (!secret) {
      i += sep->length;
      continue;
    }
    Value value = ValueAfter(in, i + sep->length, *sep, header);
    if (i < url.end) {
      // A value stops where its part of the authority ends; one that would
      // begin there is none. Past the authority's end, a value that begins at
      // its separator inside the authority may go on up to a byte that ends
      // the authority too: a second pass finds it masked there and the
      // authority's end behind it. Nothing else may hang on bytes past the
      // end, which a later value can hide (a closing quote or bracket).
      const size_t limit = url.LimitAt(i);
      const bool runs_on = limit == url.end && value.begin == i + sep->length && value.begin < limit &&
                           EndsAuthority(in, value.end);
      if (value.begin <= limit && value.end > limit && !runs_on) value.end = value.resume = limit;
    }
    apply(value.begin, value.end);
    i = floor = std::max(value.resume, i + sep->length);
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

LiveSecretValue::LiveSecretValue() : holder_(SecretValues::Get().NewHolder()) {}

LiveSecretValue::~LiveSecretValue() { SecretValues::Get().SetLive(holder_, {}); }

void LiveSecretValue::Set(std::string_view value) { SecretValues::Get().SetLive(holder_, value); }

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
