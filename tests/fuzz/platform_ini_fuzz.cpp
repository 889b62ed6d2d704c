// platform's INI reader and writer over an outside file. Input: op byte,
// then section, key and value separated by "\x01\x02", then the file. A write
// must read back and keep every other line byte for byte.
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/ini/ini.h"

namespace {

struct Line {
  std::string text;
  std::string_view end;  // "\n", "\r\n" or "" for a last line without one
};

std::vector<Line> SplitLines(std::string_view data) {
  std::vector<Line> lines;
  while (!data.empty()) {
    const size_t nl = data.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back({std::string(data), ""});
      break;
    }
    std::string_view text = data.substr(0, nl);
    std::string_view end = "\n";
    if (!text.empty() && text.back() == '\r') {
      text.remove_suffix(1);
      end = "\r\n";
    }
    lines.push_back({std::string(text), end});
    data.remove_prefix(nl + 1);
  }
  return lines;
}

// Lines of the old file that are not kept, as they were, around the one
// place the write changed: before it and behind it everything must be equal.
size_t LinesChanged(std::string_view before, std::string_view after) {
  const std::vector<Line> old_lines = SplitLines(before), new_lines = SplitLines(after);
  // The old last line gains a line end when something is added behind it.
  auto same = [&](size_t i, const Line& line) {
    const Line& old = old_lines[i];
    return line.text == old.text && (line.end == old.end || (old.end.empty() && i + 1 == old_lines.size()));
  };
  size_t prefix = 0;
  while (prefix < old_lines.size() && prefix < new_lines.size() && same(prefix, new_lines[prefix])) ++prefix;
  size_t suffix = 0;
  while (suffix < old_lines.size() - prefix && suffix < new_lines.size() - prefix &&
         same(old_lines.size() - 1 - suffix, new_lines[new_lines.size() - 1 - suffix])) {
    ++suffix;
  }
  FUZZ_CHECK(new_lines.size() - prefix - suffix <= 2);  // at most a header and a key added
  return old_lines.size() - prefix - suffix;
}

std::string_view TrimBlanks(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  const std::string section(in.Field("\x01\x02"));
  const std::string key(in.Field("\x01\x02"));
  const std::string value(in.Field("\x01\x02"));
  const std::string_view file = in.Rest();
  const std::string path = fuzz::TempDir() + "settings.ini";
  fuzz::WriteFile(path, file);

  platform::GetProfileString(section, key, "default", path);
  platform::GetProfileInt(section, key, 7, path);
  for (const std::string& name : platform::GetProfileSectionNames(path)) {
    platform::GetProfileKeys(name, path);
  }
  switch (op % 3) {
    case 0:
      if (platform::WriteProfileString(section, key, value, path)) {
        const std::string after = fuzz::ReadFile(path);
        FUZZ_CHECK(LinesChanged(file, after) <= 1);
        const std::string_view v = TrimBlanks(value);
        const bool quoted = v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0];
        if (!quoted) FUZZ_CHECK(platform::GetProfileString(section, key, "default", path) == v);
      }
      break;
    case 1:
      if (platform::WriteProfileString(section, key, std::nullopt, path)) {
        FUZZ_CHECK(LinesChanged(file, fuzz::ReadFile(path)) <= 1);
      }
      break;
    default:
      platform::WriteProfileString(section, std::nullopt, std::nullopt, path);
      break;
  }
  return 0;
}
