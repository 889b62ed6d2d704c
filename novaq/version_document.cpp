// Reading and checking the version document; merging sections by dest.
#include "novaq/version_document.h"

#include <climits>
#include <cstring>

#include "common/update_texts.h"
#include "novaq/update_util.h"
#include "platform/text/text.h"

namespace novaq {

void UpdatePendingVersion::Clear() {
  version.clear();
  files.clear();
}

// Scans the whole list and compares each record of the same dest by ver. At equal versions the
// listed record is not newer, so it is replaced and the later record wins.
bool UpdatePendingVersion::Merge(const UpdateFileRecord& record) {
  for (auto it = files.begin(); it != files.end();) {
    if (std::strcmp(it->dest, record.dest) != 0) {
      ++it;
      continue;
    }
    if (IsNewerVersion(it->ver, record.ver)) return false;
    it = files.erase(it);
  }
  files.push_back(record);
  return true;
}

// Sums in 64 bits so the total cannot wrap. For example, two sizes of 2147483647 sum to
// 4294967294, which returns INT32_MAX.
int32_t UpdatePendingVersion::TotalSize() const {
  int64_t sum = 0;
  for (const auto& f : files) sum += f.size;
  return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

// Skips CR/LF runs first, so blank lines between entries never come back as empty lines. For
// example, "\r\n\r\nsize=5\n…" gives "size=5".
bool ReadDocLine(std::string_view& text, std::string& line) {
  const size_t start = text.find_first_not_of("\r\n");
  text.remove_prefix(start == std::string_view::npos ? text.size() : start);
  std::string_view taken;
  const bool have = platform::TakeLine(text, taken, kMaxDocLine);
  line.assign(taken);
  return have;
}

// Refuses empty, absolute or over-long paths and control characters before looking at the parts.
bool IsSafeRelativePath(std::string_view s) {
  if (s.empty() || s.size() > kMaxDocValue) return false;
  if (s.front() == '/' || s.front() == '\\') return false;
  for (unsigned char c : s) {
    // ":" would name a drive or a stream on the installation's own system.
    if (c < 0x20 || c == 0x7f || c == ':') return false;
  }
  if (s.back() == '/' || s.back() == '\\') return false;  // a file name is needed
  // Splits at "/" and "\" and checks each part. Empty parts, as in "a//b", and "." pass; "..",
  // "...", " .." and ". " are refused.
  size_t start = 0;
  while (start <= s.size()) {
    const size_t sep = s.find_first_of("/\\", start);
    const std::string_view part = s.substr(start, sep == std::string_view::npos ? s.npos : sep - start);
    // Windows drops trailing dots and blanks of a name, so any name of only
    // dots and blanks but "." itself could climb like "..".
    const bool dots_and_blanks = !part.empty() && part.find_first_not_of(". ") == std::string_view::npos;
    if (dots_and_blanks && part != ".") return false;
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return true;
}

namespace {

// Checks a finished record before it joins its section's list.
platform::Status CheckRecord(const UpdateFileRecord& r) {
  // Reports only the first broken rule, in this order. The message carries at most 200 characters
  // of src.
  std::string why;
  if (!common::IsHttpUrl(r.src, kMaxDocValue)) {
    why = "src is not an http or https URL";
  } else if (!IsSafeRelativePath(r.dest)) {
    why = "dest is not a relative path inside the installation";
  } else if (!common::IsMd5Text(r.md5)) {
    why = "md5 is not 32 hexadecimal digits";
  } else if (r.size < 0) {
    why = "size out of range";
  } else {
    return platform::Status::Ok();
  }
  return platform::Status::Error(why + ": src=" + std::string(r.src).substr(0, 200));
}

// current gathers keys until the next src or the end of the section. section is the version
// stamped into each record's ver when its src is read.
struct SectionReader {
  UpdatePendingVersion& list;
  const std::string& base_url;
  UpdateFileRecord current{};
  std::string section;
  platform::Status refusal;  // the first rule broken

  platform::Status Flush() {
    // A record counts only once it has a src. Keys seen before a section's first src are dropped
    // here.
    if (current.src[0] != '\0') {
      if (platform::Status checked = CheckRecord(current); !checked.ok()) return checked;
      list.files.push_back(current);
    }
    current = UpdateFileRecord{};
    return platform::Status::Ok();
  }

  void Fail(const std::string& why) { refusal = platform::Status::Error(why); }

  void ApplyKey(std::string_view key, std::string_view value) {
    if (key == "src") {
      // A src starts a new record, so the previous one is checked and stored first. Keys that
      // follow belong to the new record.
      if (platform::Status flushed = Flush(); !flushed.ok()) {
        refusal = flushed;
        return;
      }
      platform::CopyBounded(current.ver, sizeof current.ver, section);
      // A value without "://" is joined to base_url as it stands.
      std::string src = value.find("://") != std::string_view::npos ? std::string(value) : base_url + std::string(value);
      // A URL cut to the field would fetch something else: refuse it instead.
      if (src.size() > kMaxDocValue) {
        Fail("src longer than 1023 characters");
        return;
      }
      platform::CopyBounded(current.src, sizeof current.src, src);
    } else if (key == "dest") {
      platform::CopyBounded(current.dest, sizeof current.dest, value);
      // The cut copy is never stored, because the refusal ends the parse.
      if (value.size() > kMaxDocValue) Fail("dest longer than 1023 characters");
    } else if (key == "action") {
      // Any action other than "regist" clears the flag.
      current.need_regist = value == "regist" ? 1 : 0;
    } else if (key == "size") {
      const int64_t size = platform::ParseLeadingInt64(value);
      // Bounds size to 0..INT32_MAX, the int32 field's range.
      if (size < 0 || size > INT32_MAX) {
        Fail("size out of range: " + std::string(value.substr(0, 40)));
        return;
      }
      current.size = static_cast<int32_t>(size);
    } else if (key == "md5") {
      // Only the length is checked here; CheckRecord checks the digits.
      if (value.size() >= sizeof current.md5) {
        Fail("md5 is not 32 hexadecimal digits");
        return;
      }
      platform::CopyBounded(current.md5, sizeof current.md5, value);
    }
  }
};

}  // namespace

// Clears list first, so a caller never sees an earlier section's files.
platform::StatusOr<bool> ParseVersionSection(UpdatePendingVersion& list, std::string_view text,
                                             std::string_view& rest, const std::string& file_base_url,
                                             const std::string& local_version) {
  list.Clear();
  SectionReader reader{list, file_base_url, UpdateFileRecord{}, std::string(), platform::Status::Ok()};
  bool have_section = false;
  bool used = false;
  std::string raw;
  while (true) {
    // Keeps the text from before this line so a following section line can be handed back whole.
    const std::string_view before = text;
    if (!ReadDocLine(text, raw)) break;
    std::string_view line(raw);
    const auto comment = line.find("--");
    // "--" cuts the line wherever it appears, inside a value too.
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    line = platform::TrimView(line);
    if (line.empty()) continue;

    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      if (have_section) {
        if (platform::Status flushed = reader.Flush(); !flushed.ok()) return flushed;
        // Hand back the text from this section line on.
        size_t start = 0;
        while (start < before.size() && (before[start] == '\r' || before[start] == '\n')) ++start;
        rest = before.substr(start);
        return true;
      }
      // A name that is not a dotted version gives the section no version,
      // so it is never newer. The records of a section that is not newer
      // than the installed version are never fetched: they are not read.
      const std::string_view name = platform::TrimView(line.substr(1, line.size() - 2));
      // Comparing with "" asks whether the name yields a version at all.
      const bool versioned = common::IsDottedVersion(name) && IsNewerVersion(std::string(name).c_str(), "");
      have_section = true;
      reader.section = versioned ? std::string(name) : std::string();
      list.version = reader.section;
      // Decides once per section whether its keys are read.
      used = IsNewerVersion(list.version.c_str(), local_version.c_str());
      continue;
    }
    // Keys outside any section, or in a section that is not used, are ignored.
    if (!have_section || !used) continue;

    const auto eq = line.find('=');
    // Without "=", the value is empty and the key is the whole line, cut to 1023 characters.
    const std::string_view key = platform::TrimView(line.substr(0, eq)).substr(0, kMaxDocValue);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : platform::TrimView(line.substr(eq + 1));
    if (key.empty()) continue;
    reader.ApplyKey(key, value);
    // The first refusal ends the parse, leaving list partly filled.
    if (!reader.refusal.ok()) return reader.refusal;
  }
  // At the end of the text, the last section's last record is flushed. false only when no section
  // line was met.
  rest = {};
  if (!have_section) return false;
  if (platform::Status flushed = reader.Flush(); !flushed.ok()) return flushed;
  return true;
}

platform::Status ParseVersionDocument(std::string_view text, const std::string& local_version,
                                      const std::string& file_base_url, UpdatePendingVersion& pending) {
  // The size is checked before any parsing, so an oversized document leaves pending empty.
  pending.Clear();
  if (text.size() > kMaxVersionDocument) return platform::Status::Error("document larger than 1 MiB");
  UpdatePendingVersion section;
  std::string_view rest;
  for (;;) {
    const platform::StatusOr<bool> read = ParseVersionSection(section, text, rest, file_base_url, local_version);
    if (!read.ok()) {
      // Clears any records merged from earlier sections, so a refusal never leaves a partial list.
      pending.Clear();
      return read.status();
    }
    if (!*read) return platform::Status::Ok();
    // For example, with local 1.0.0, sections [1.1.0] and [1.2.0] both listing dest a.dll leave
    // 1.2.0's record and version "1.2.0", in either order.
    if (IsNewerVersion(section.version.c_str(), local_version.c_str())) {
      for (const auto& record : section.files) pending.Merge(record);
      if (IsNewerVersion(section.version.c_str(), pending.version.c_str())) pending.version = section.version;
    }
    // Each pass starts at the next section line that ParseVersionSection handed back.
    text = rest;
  }
}

}  // namespace novaq
