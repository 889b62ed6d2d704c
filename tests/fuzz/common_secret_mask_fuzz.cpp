// The log masker over outside texts and live secrets. The first byte tells
// how many registered values come first (each ended by 0x1F; its low three
// bits) and which of the first five are live (the bits above); the rest is
// the text. What it checks is the header's promise: no registered value
// stays readable (a short one where it stands as a word of its own), masking
// the masked text changes nothing, masking the text is masking each of its
// lines, and a secret-named header's value is masked whole to its line's end
// (with or without a blank after its colon).
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/secret_mask.h"
#include "fuzz/fuzz_support.h"

namespace {

bool IsWordChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The length of a "****(digits)" at i, else 0.
size_t MaskedAt(const std::string& text, size_t i) {
  if (text.compare(i, 5, "****(") != 0) return 0;
  size_t j = i + 5;
  while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
  if (j == i + 5 || j >= text.size() || text[j] != ')') return 0;
  return j + 1 - i;
}

// The stretches of text that read "****(digits)".
std::vector<bool> MaskedBytes(const std::string& text) {
  std::vector<bool> masked(text.size(), false);
  for (size_t i = 0; i < text.size(); ++i)
    for (size_t k = i, end = i + MaskedAt(text, i); k < end; ++k) masked[k] = true;
  return masked;
}

// The forms a value is looked for in: each of its lines of the least length
// or more, and the whole value with every byte but letters and digits as "%XX".
std::vector<std::string> Forms(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::vector<std::string> forms;
  std::string encoded;
  std::string line;
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i == value.size() || IsLineEnd(value[i])) {
      if (line.size() >= common::kMinSecretValue) forms.push_back(line);
      line.clear();
    } else {
      line += value[i];
    }
    if (i == value.size()) break;
    const char c = value[i];
    if (IsWordChar(c)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[static_cast<unsigned char>(c) >> 4];
      encoded += kHex[static_cast<unsigned char>(c) & 15];
    }
  }
  forms.push_back(encoded);
  return forms;
}

// Whether form stands readable in masked at p: no byte of it is part of a
// masked value and, for a short form, it is a word of its own (a masked
// value beside it stands for a word).
bool Readable(const std::string& masked, const std::vector<bool>& is_masked, size_t p, size_t length) {
  for (size_t k = p; k < p + length; ++k)
    if (is_masked[k]) return false;
  if (length >= 8) return true;
  const size_t end = p + length;
  const bool open_before = p == 0 || (!IsWordChar(masked[p - 1]) && !is_masked[p - 1]);
  const bool open_after = end == masked.size() || (!IsWordChar(masked[end]) && !is_masked[end]);
  return open_before && open_after;
}

// The text masked a line at a time.
std::string MaskedByLines(const std::string& text) {
  std::string out;
  size_t begin = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !IsLineEnd(text[i])) continue;
    out += common::MaskSecrets(std::string_view(text).substr(begin, i - begin));
    if (i < text.size()) out += text[i];
    begin = i + 1;
  }
  return out;
}

// A line that begins with a secret-named header ("Name: value", "Name:value",
// blanks before the colon or none): its whole value, blanks around it aside,
// is one masked value of its length, or stays as it is when it is empty or
// one masked value already. Unchecked where a registered form begins before
// the value, and where the value begins with a colon ("Name::" is a scope).
void CheckHeader(const std::string& line, const std::vector<std::string>& forms) {
  size_t end = 0;
  while (end < line.size() && end < 200 && (IsWordChar(line[end]) || line[end] == '-' || line[end] == '_')) ++end;
  size_t colon = end;
  while (colon < line.size() && IsBlank(line[colon])) ++colon;
  if (end == 0 || colon >= line.size() || line[colon] != ':') return;
  if (colon + 1 < line.size() && line[colon + 1] == ':') return;
  if (!common::IsSecretName(line.substr(0, end))) return;
  for (const std::string& form : forms)
    for (size_t k = 0; k <= colon; ++k)
      if (line.compare(k, form.size(), form) == 0) return;
  const std::string value = line.substr(colon + 1);
  const std::string masked = common::MaskSecrets(line);
  FUZZ_CHECK(masked.compare(0, colon + 1, line, 0, colon + 1) == 0);
  const std::string out = masked.substr(colon + 1);
  size_t lead = 0;
  while (lead < out.size() && IsBlank(out[lead])) ++lead;
  size_t trail = out.size();
  while (trail > lead && IsBlank(out[trail - 1])) --trail;
  if (out == value && (lead == trail || MaskedAt(out, lead) == trail - lead)) return;
  const size_t mask = MaskedAt(out, lead);
  FUZZ_CHECK(mask != 0 && lead + mask <= trail);
  // Trailing blanks that a registered value takes in are masked with it.
  for (size_t k = lead + mask; k < out.size(); ++k) FUZZ_CHECK(IsBlank(out[k]));
  size_t length = 0;
  for (size_t k = lead + 5; k < lead + mask - 1 && length <= value.size(); ++k)
    length = length * 10 + static_cast<size_t>(out[k] - '0');
  FUZZ_CHECK(lead + length + (out.size() - lead - mask) == value.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t head = in.Byte();
  const int count = head % 8;
  std::vector<std::string> values;
  for (int k = 0; k < count && !in.empty(); ++k) values.emplace_back(in.Field("\x1f"));
  const std::string text(in.Rest());

  common::ClearSecretValuesForTesting();
  std::deque<common::LiveSecretValue> live;
  for (size_t k = 0; k < values.size(); ++k) {
    if (k < 5 && (head >> (3 + k)) & 1) {
      live.emplace_back().Set(values[k]);
    } else {
      common::AddSecretValue(values[k]);
    }
  }

  const std::string once = common::MaskSecrets(text);
  FUZZ_CHECK(common::MaskSecrets(once) == once);
  FUZZ_CHECK(MaskedByLines(text) == once);

  const std::vector<bool> is_masked = MaskedBytes(once);
  std::vector<std::string> forms;
  for (const std::string& value : values) {
    if (value.size() < common::kMinSecretValue) continue;
    for (const std::string& form : Forms(value)) {
      forms.push_back(form);
      for (size_t p = once.find(form); p != std::string::npos; p = once.find(form, p + 1))
        FUZZ_CHECK(!Readable(once, is_masked, p, form.size()));
    }
  }

  // Each line that begins with a header, and the first line as one's value,
  // with and without a blank after the colon.
  for (size_t begin = 0, end = 0; begin <= text.size(); begin = end + 1) {
    end = std::find_if(text.begin() + begin, text.end(), IsLineEnd) - text.begin();
    CheckHeader(text.substr(begin, end - begin), forms);
    if (begin == 0) {
      CheckHeader("X-Auth-Token: " + text.substr(0, end), forms);
      CheckHeader("authorization:" + text.substr(0, end), forms);
    }
  }

  // The bounded form writes the same bytes, cut.
  std::vector<char> small(1 + text.size() / 2);
  const size_t written = common::MaskSecretsTo(text, small.data(), small.size());
  FUZZ_CHECK(written == std::min(once.size(), small.size() - 1));
  FUZZ_CHECK(std::memcmp(small.data(), once.data(), written) == 0 && small[written] == '\0');
  return 0;
}
