// Code-page conversions through iconv, always by way of UTF-16 as Windows does.
#include "platform/codepage/codepage.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <bit>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

constexpr const char* kUtf16 =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// Owns one iconv descriptor.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

bool IsPosixCharset(const char* name) {
  return std::strcmp(name, "ANSI_X3.4-1968") == 0 || std::strcmp(name, "ASCII") == 0 ||
         std::strcmp(name, "US-ASCII") == 0;
}

std::string ReadAnsiCharset() {
  // newlocale reads the same LC_ALL / LC_CTYPE / LANG variables as
  // setlocale(LC_CTYPE, "") but leaves the process's global locale alone,
  // so it is safe while other threads run.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  std::string name;
  if (loc != static_cast<locale_t>(0)) {
    const char* cs = nl_langinfo_l(CODESET, loc);
    if (cs != nullptr && *cs != '\0' && !IsPosixCharset(cs)) name = cs;
    freelocale(loc);
  }
  return name.empty() ? std::string("UTF-8") : name;
}

// Bytes of the UTF-16 character at p: 4 for a surrogate pair, else 2.
size_t Utf16UnitLength(const char* p, size_t left) {
  if (left < 4) return left < 2 ? left : 2;
  char16_t first, second;
  std::memcpy(&first, p, 2);
  std::memcpy(&second, p + 2, 2);
  bool pair = first >= 0xD800 && first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF;
  return pair ? 4 : 2;
}

// Runs iconv over the whole input. On an invalid or incomplete input
// sequence, `bad` is appended to the output and one input unit is skipped: a
// byte, or for UTF-16 input one code unit (a whole surrogate pair when one
// stands there). glibc reports a character the target charset cannot hold
// as EILSEQ too.
std::string RunIconv(iconv_t cd, const char* in, size_t in_left, std::string_view bad,
                     bool utf16_input) {
  std::string out;
  out.resize(in_left * 2 + 16);
  size_t used = 0;
  char* src = const_cast<char*>(in);
  bool flushing = false;
  while (true) {
    if (out.size() - used < 16) out.resize(out.size() * 2);
    char* dst = out.data() + used;
    size_t dst_left = out.size() - used;
    size_t rc = flushing ? iconv(cd, nullptr, nullptr, &dst, &dst_left)
                         : iconv(cd, &src, &in_left, &dst, &dst_left);
    used = static_cast<size_t>(dst - out.data());
    if (rc != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;  // input done: write any shift sequence
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (errno == EILSEQ || errno == EINVAL) {
      if (flushing) break;
      size_t skip = in_left;  // EINVAL: truncated at the end
      if (errno == EILSEQ) skip = utf16_input ? Utf16UnitLength(src, in_left) : 1;
      if (out.size() - used < bad.size()) out.resize(out.size() * 2);
      std::memcpy(out.data() + used, bad.data(), bad.size());
      used += bad.size();
      src += skip;
      in_left -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state
      continue;
    }
    break;  // unexpected: keep what we have
  }
  out.resize(used);
  return out;
}

}  // namespace

const std::string& AnsiCharset() {
  static const std::string charset = ReadAnsiCharset();
  return charset;
}

std::optional<std::string> CharsetOfCodePage(unsigned code_page) {
  switch (code_page) {
    case kCodePageAnsi:
      return AnsiCharset();
    case kCodePageGbk:
      return std::string("GBK");
    case kCodePageUtf8:
      return std::string("UTF-8");
    case 54936:
      return std::string("GB18030");
    case 950:
      return std::string("BIG5");
    case 20127:
      return std::string("ASCII");
    case 28591:
      return std::string("ISO-8859-1");
    case 1250: case 1251: case 1252: case 1253: case 1254:
    case 1255: case 1256: case 1257: case 1258:
      return "CP" + std::to_string(code_page);
    default:
      return std::nullopt;
  }
}

std::u16string MultiByteToUtf16(unsigned code_page, std::string_view text) {
  std::optional<std::string> charset = CharsetOfCodePage(code_page);
  if (!charset || text.empty()) return {};
  Iconv cd(kUtf16, charset->c_str());
  if (!cd.ok()) return {};
  static constexpr char16_t kReplacement = 0xFFFD;
  std::string bytes = RunIconv(cd.get(), text.data(), text.size(),
                               std::string_view(reinterpret_cast<const char*>(&kReplacement), 2), false);
  std::u16string out(bytes.size() / 2, u'\0');
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

std::string Utf16ToMultiByte(unsigned code_page, std::u16string_view text) {
  std::optional<std::string> charset = CharsetOfCodePage(code_page);
  if (!charset || text.empty()) return {};
  Iconv cd(charset->c_str(), kUtf16);
  if (!cd.ok()) return {};
  return RunIconv(cd.get(), reinterpret_cast<const char*>(text.data()), text.size() * 2, "?", true);
}

std::string ConvertCodePage(unsigned from_code_page, unsigned to_code_page, std::string_view text) {
  return Utf16ToMultiByte(to_code_page, MultiByteToUtf16(from_code_page, text));
}

std::string AnsiToUtf8(std::string_view text) {
  return ConvertCodePage(kCodePageAnsi, kCodePageUtf8, text);
}

std::string Utf8ToAnsi(std::string_view text) {
  return ConvertCodePage(kCodePageUtf8, kCodePageAnsi, text);
}

}  // namespace platform
