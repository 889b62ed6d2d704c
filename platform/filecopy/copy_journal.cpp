// The install journal's text form.
#include "platform/filecopy/copy_journal.h"

#include <charconv>

namespace platform {
namespace {

// Decoding needs this exact first line, including the trailing version number.
constexpr std::string_view kHeader = "zv-copy-journal 1\n";
constexpr std::string_view kEnd = "end\n";
constexpr std::string_view kFolder = "folder";
constexpr std::string_view kTemporary = "temp";
constexpr std::string_view kTarget = "target";
constexpr std::string_view kOver = "over";
constexpr std::string_view kUnfinished = "unfinished";
constexpr std::string_view kTemporaryInfix = ".copy-";
// A temporary name ends in the infix followed by this many ASCII letters or digits.
constexpr size_t kTemporarySuffixLength = 6;

// Values are length-prefixed, so they may hold spaces or newlines: folder "a b" is written as
// "folder 3\na b\n".
void PutRecord(std::string& out, std::string_view tag, std::string_view value) {
  out.append(tag);
  out += ' ';
  out += std::to_string(value.size());
  out += '\n';
  out.append(value);
  out += '\n';
}

// Reads "<tag> <length>\n<bytes>\n" at the front of text.
std::optional<std::pair<std::string_view, std::string>> TakeRecord(std::string_view& text) {
  // The tag is everything before the first space, and that space must be on the first line.
  // from_chars refuses signs and other characters, and the remaining checks need at least one
  // digit, nothing after the digits and a newline right after the value.
  const size_t blank = text.find(' ');
  const size_t line_end = text.find('\n');
  if (blank == std::string_view::npos || line_end == std::string_view::npos || blank > line_end) {
    return std::nullopt;
  }
  const std::string_view tag = text.substr(0, blank);
  const std::string_view digits = text.substr(blank + 1, line_end - blank - 1);
  size_t length = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc() || digits.empty() || end != digits.data() + digits.size()) return std::nullopt;
  text.remove_prefix(line_end + 1);
  if (length >= text.size() || text[length] != '\n') return std::nullopt;
  std::string value(text.substr(0, length));
  text.remove_prefix(length + 1);
  return std::make_pair(tag, std::move(value));
}

}  // namespace

// Records go in a fixed order: the optional over record, all folders, then temp/target pairs, then
// the end line; DecodeCopyJournal expects that order.
std::string EncodeCopyJournal(const CopyJournal& journal) {
  std::string out(kHeader);
  if (journal.over_unfinished) PutRecord(out, kOver, kUnfinished);
  for (const std::string& folder : journal.folders) PutRecord(out, kFolder, folder);
  for (const auto& [temporary, target] : journal.renames) {
    PutRecord(out, kTemporary, temporary);
    PutRecord(out, kTarget, target);
  }
  out.append(kEnd);
  return out;
}

std::optional<CopyJournal> DecodeCopyJournal(std::string_view text) {
  if (text.substr(0, kHeader.size()) != kHeader) return std::nullopt;
  text.remove_prefix(kHeader.size());
  CopyJournal journal;
  // The over record is read from a copy, so when the first record is something else, text still
  // starts at that record.
  std::string_view after = text;
  if (const auto over = TakeRecord(after); over && over->first == kOver && over->second == kUnfinished) {
    journal.over_unfinished = true;
    text = after;
  }
  // The remainder must be exactly "end\n"; any bytes after it fail in TakeRecord.
  while (text != kEnd) {
    auto record = TakeRecord(text);
    if (!record || record->second.empty()) return std::nullopt;
    // Folder records are accepted only before the first rename.
    if (record->first == kFolder && journal.renames.empty()) {
      journal.folders.push_back(std::move(record->second));
      continue;
    }
    if (record->first != kTemporary) return std::nullopt;
    auto target = TakeRecord(text);
    if (!target || target->first != kTarget || target->second.empty()) return std::nullopt;
    journal.renames.emplace_back(std::move(record->second), std::move(target->second));
  }
  return journal;
}

// Matches a leading '.', at least one more character, then ".copy-" and six alphanumerics:
// ".a.copy-Ab12Cd" is the shortest, at 14 bytes.
bool IsCopyTemporaryName(std::string_view name) {
  if (name.size() < 1 + 1 + kTemporaryInfix.size() + kTemporarySuffixLength || name[0] != '.') return false;
  const std::string_view suffix = name.substr(name.size() - kTemporarySuffixLength);
  const std::string_view infix =
      name.substr(name.size() - kTemporarySuffixLength - kTemporaryInfix.size(), kTemporaryInfix.size());
  if (infix != kTemporaryInfix) return false;
  for (char c : suffix) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace platform
