// The file-copy layer's install journal, as found in an installation folder
// after a kill, and the recovery that acts on it. The installation folder
// lies in a jail: six nested folders, each holding sentinel files (among them
// ones named as the layer's temporary files), and beside the folder a tree
// "outside". Recovery, and a copy after it, may change the installation
// folder only: everything else in the jail stays as it was, byte for byte.
//
// Input: an op byte, then the installation folder's entries, the items of a
// copy and the journal, 0x1E between these parts and 0x1F between the entries
// of one. An entry is "f" (file), "d" (folder) or "l" (symbolic link) and its
// path, a link's target after 0x1D. A path is taken below the installation
// folder, or below the folder holding it and "outside" when it starts with
// "/"; a link points into that folder. The journal is a list of "F" (folder)
// and "R" (rename: temporary file, 0x1D, target) records with such paths; op
// bit 0 gives it as raw text instead, op bit 2 marks it as begun over an
// unfinished install. Op bit 1 runs a copy of the items (their targets as a
// copy takes them) after the recovery. An input whose paths could climb out
// of the jail is not run.
// What reads as a journal writes back to one that reads the same. A folder
// whose recovery fails stays so after a copy that fails.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/filecopy/copy_journal.h"
#include "platform/filecopy/filecopy.h"

namespace {

namespace fs = std::filesystem;

// Folders between the jail and the folder of the installation folder. A
// path may climb this many levels and no more, from anywhere: it never
// leaves the jail, whatever links it passes (they all point below them).
constexpr int kJailDepth = 6;

struct Jail {
  std::string top;   // the jail
  std::string base;  // holds prog/ and outside/
  std::string root;  // the installation folder
};

const Jail& TheJail() {
  static const Jail jail = [] {
    Jail j;
    j.top = fuzz::TempDir() + "jail";
    j.base = j.top;
    for (int i = 0; i < kJailDepth; ++i) j.base += "/a";
    j.root = j.base + "/prog";
    return j;
  }();
  return jail;
}

// The path as the system sees it: up to a zero byte.
std::string SystemView(std::string_view path) { return std::string(path.substr(0, path.find('\0'))); }

// True when the path, walked from the jail's top, never climbs above it:
// every ordinary component may be a link, which lands at the depth of the
// folder holding the installation folder at least.
bool StaysInJail(const std::string& path, bool backslash_separates) {
  const std::string& top = TheJail().top;
  if (path.compare(0, top.size() + 1, top + "/") != 0) return false;
  int depth = 0;
  size_t at = top.size();
  while (at < path.size()) {
    size_t end = at + 1;
    while (end < path.size() && path[end] != '/' && !(backslash_separates && path[end] == '\\')) ++end;
    const std::string_view part(path.data() + at + 1, end - at - 1);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      depth = std::min(depth + 1, kJailDepth);
    }
    at = end;
  }
  return true;
}

// A path of the input: below the installation folder, or below the folder
// holding it when it starts with '/'.
std::string InputPath(std::string_view text) {
  const Jail& jail = TheJail();
  if (!text.empty() && text[0] == '/') return jail.base + std::string(text);
  return text.empty() ? jail.root : jail.root + "/" + std::string(text);
}

void Put(const std::string& path, std::string_view bytes) {
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  fuzz::WriteFile(path, bytes);
}

// The jail afresh: the sentinels at every level, the installation folder
// empty.
void MakeJail() {
  const Jail& jail = TheJail();
  std::error_code ignored;
  fs::remove_all(jail.top, ignored);
  std::string level = jail.top;
  for (int i = 0; i <= kJailDepth; ++i) {
    Put(level + "/victim", "sentinel at " + level);
    Put(level + "/.victim.copy-AbC123", "temporary sentinel at " + level);
    if (i < kJailDepth) level += "/a";
  }
  Put(jail.base + "/outside/victim", "outside");
  Put(jail.base + "/outside/.victim.copy-AbC123", "outside temporary");
  Put(jail.base + "/outside/sub/.x.copy-x9Y8z7", "outside sub temporary");
  fs::create_directories(jail.root, ignored);
}

void MakeEntry(std::string_view entry) {
  if (entry.empty()) return;
  const char kind = entry[0];
  entry.remove_prefix(1);
  const size_t mark = entry.find('\x1d');
  const std::string path = SystemView(InputPath(entry.substr(0, mark)));
  if (!StaysInJail(path, false)) return;
  std::error_code ignored;
  if (kind == 'd') {
    fs::create_directories(path, ignored);
  } else if (kind == 'f') {
    fs::create_directories(fs::path(path).parent_path(), ignored);
    // Where a file stands in a folder's place, the entry is not made.
    if (!fs::exists(fs::symlink_status(path, ignored))) std::ofstream(path) << "input file";
  } else if (kind == 'l' && mark != std::string_view::npos) {
    // Absolute, so that a link renamed elsewhere still points where it did.
    const std::string& base = TheJail().base;
    const std::string target =
        (fs::path(base) / SystemView(entry.substr(mark + 1))).lexically_normal().string();
    if (target.compare(0, base.size(), base) != 0 ||
        (target.size() > base.size() && target[base.size()] != '/')) {
      return;
    }
    fs::create_directories(fs::path(path).parent_path(), ignored);
    fs::create_symlink(target, path, ignored);
  }
}

// Every entry of the jail outside the installation folder (which itself
// counts as one), without following links: what it is and holds.
std::map<std::string, std::string> Outside() {
  const Jail& jail = TheJail();
  std::map<std::string, std::string> seen;
  std::error_code ec;
  fs::recursive_directory_iterator it(jail.top, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    std::string what;
    if (fs::is_symlink(status)) {
      what = "link " + fs::read_symlink(it->path(), ec).string();
    } else if (fs::is_directory(status)) {
      what = "folder";
      if (path == jail.root) it.disable_recursion_pending();
    } else {
      what = "file " + fuzz::ReadFile(path);
    }
    seen[path] = what;
  }
  FUZZ_CHECK(!ec);
  return seen;
}

platform::CopyJournal BuildJournal(std::string_view part, bool over_unfinished) {
  platform::CopyJournal journal;
  journal.over_unfinished = over_unfinished;
  for (std::string_view entry : fuzz::Split(part, '\x1f')) {
    if (entry.empty()) continue;
    const char kind = entry[0];
    entry.remove_prefix(1);
    if (kind == 'R') {
      const size_t mark = entry.find('\x1d');
      journal.renames.emplace_back(InputPath(entry.substr(0, mark)),
                                   InputPath(mark == std::string_view::npos ? "" : entry.substr(mark + 1)));
    } else if (journal.renames.empty()) {
      journal.folders.push_back(InputPath(entry));
    }
  }
  return journal;
}

bool JournalStaysInJail(const platform::CopyJournal& journal) {
  for (const std::string& folder : journal.folders) {
    if (!StaysInJail(SystemView(folder), false)) return false;
  }
  for (const auto& [temporary, target] : journal.renames) {
    if (!StaysInJail(SystemView(temporary), false) || !StaysInJail(SystemView(target), false)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  const std::string_view tree = in.Field("\x1e");
  const std::string_view items = in.Field("\x1e");
  const std::string_view journal_part = in.Rest();

  std::string text;
  bool runs = true;
  if (op & 1) {
    text = std::string(journal_part);
    if (const auto journal = platform::DecodeCopyJournal(text)) {
      const auto again = platform::DecodeCopyJournal(platform::EncodeCopyJournal(*journal));
      FUZZ_CHECK(again && again->folders == journal->folders && again->renames == journal->renames &&
                 again->over_unfinished == journal->over_unfinished);
      runs = JournalStaysInJail(*journal);
    }
  } else {
    text = platform::EncodeCopyJournal(BuildJournal(journal_part, (op & 4) != 0));
    const auto back = platform::DecodeCopyJournal(text);
    runs = !back || JournalStaysInJail(*back);
  }
  if (!runs) return 0;

  MakeJail();
  const Jail& jail = TheJail();
  for (std::string_view entry : fuzz::Split(tree, '\x1f')) MakeEntry(entry);
  const std::string journal_path = jail.root + "/" + platform::kCopyJournalName;
  struct stat st;
  if (lstat(journal_path.c_str(), &st) != 0) fuzz::WriteFile(journal_path, text);

  const std::map<std::string, std::string> before = Outside();
  const platform::StatusOr<std::string> recovered = platform::RecoverInterruptedCopy(jail.root);
  FUZZ_CHECK(Outside() == before);
  if (recovered.ok()) FUZZ_CHECK(lstat(journal_path.c_str(), &st) != 0);

  if (op & 2) {
    const std::string source = fuzz::TempDir() + "source";
    fuzz::WriteFile(source, "new contents");
    std::vector<std::string> list;
    for (std::string_view target : fuzz::Split(items, '\x1f')) {
      const std::string path = SystemView(target);
      // A copy takes a relative target below the folder, an absolute one as
      // it is: only targets that could not leave the jail are given.
      const bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
      const std::string whole = absolute ? jail.base + path : jail.root + "/" + path;
      if (!StaysInJail(whole, true)) return 0;
      list.push_back(source + "*" + (absolute ? whole : path) + "*false");
    }
    const platform::Status copied = platform::CopyFilesInto(jail.root, list);
    FUZZ_CHECK(Outside() == before);
    if (!recovered.ok() && !copied.ok()) FUZZ_CHECK(!platform::RecoverInterruptedCopy(jail.root).ok());
  }
  return 0;
}
