// The log masker over outside texts and live secrets. The first byte tells
// how many registered values come first (each ended by 0x1F); the rest is
// the text. What it checks is the header's promise: no registered value
// stays readable (a short one where it stands as a word of its own), and
// masking the masked text changes nothing.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/secret_mask.h"
#include "fuzz/fuzz_support.h"

namespace {

bool IsWordChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The stretches of text that read "****(digits)".
std::vector<bool> MaskedBytes(const std::string& text) {
  std::vector<bool> masked(text.size(), false);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 5, "****(") != 0) continue;
    size_t j = i + 5;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j == i + 5 || j >= text.size() || text[j] != ')') continue;
    for (size_t k = i; k <= j; ++k) masked[k] = true;
  }
  return masked;
}

// Every byte but letters and digits as "%XX".
std::string PercentEncoded(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    if (IsWordChar(c)) {
      out += c;
    } else {
      out += '%';
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 15];
    }
  }
  return out;
}

// Whether form stands readable in masked at p: no byte of it is part of a
// masked value and, for a short value, it is a word of its own (a masked
// value beside it stands for a word).
bool Readable(const std::string& masked, const std::vector<bool>& is_masked, size_t p, size_t length,
              bool short_value) {
  for (size_t k = p; k < p + length; ++k)
    if (is_masked[k]) return false;
  if (!short_value) return true;
  const size_t end = p + length;
  const bool open_before = p == 0 || (!IsWordChar(masked[p - 1]) && !is_masked[p - 1]);
  const bool open_after = end == masked.size() || (!IsWordChar(masked[end]) && !is_masked[end]);
  return open_before && open_after;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const int count = in.Byte() % 8;
  std::vector<std::string> values;
  for (int k = 0; k < count && !in.empty(); ++k) values.emplace_back(in.Field("\x1f"));
  const std::string text(in.Rest());

  common::ClearSecretValuesForTesting();
  for (const std::string& value : values) common::AddSecretValue(value);

  const std::string once = common::MaskSecrets(text);
  FUZZ_CHECK(common::MaskSecrets(once) == once);

  const std::vector<bool> is_masked = MaskedBytes(once);
  for (const std::string& value : values) {
    if (value.size() < common::kMinSecretValue) continue;
    const bool short_value = value.size() < 8;
    for (const std::string& form : {value, PercentEncoded(value)}) {
      for (size_t p = once.find(form); p != std::string::npos; p = once.find(form, p + 1))
        FUZZ_CHECK(!Readable(once, is_masked, p, form.size(), short_value));
    }
  }

  // The bounded form writes the same bytes, cut.
  std::vector<char> small(1 + text.size() / 2);
  const size_t written = common::MaskSecretsTo(text, small.data(), small.size());
  FUZZ_CHECK(written == std::min(once.size(), small.size() - 1));
  FUZZ_CHECK(std::memcmp(small.data(), once.data(), written) == 0 && small[written] == '\0');
  return 0;
}
