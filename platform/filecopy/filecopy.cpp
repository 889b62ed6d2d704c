// File-copy layer: checks every item, writes every target's temporary file,
// then renames them all into place under a journal.
#include "platform/filecopy/filecopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/filecopy/copy_journal.h"
#include "platform/files/files.h"
#include "platform/folders/folders.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// A journal is a few lines per file; anything this long is none of ours.
constexpr size_t kMaxJournalBytes = 64 << 20;

// One item once checked: where its bytes come from and go to.
struct CopyPlan {
  std::string source;
  std::string target;                 // final path, its folders resolved
  std::string folder;                 // the target's folder
  std::vector<std::string> missing;   // folders to create, outermost first
  std::string temp;                   // written temporary file, when any
};

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

bool IsInside(const std::string& path, const std::string& root) {
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// Splits "source*target*flag"; false unless there are exactly three fields,
// the paths are not empty and the flag is "true" or "false".
bool ParseItem(std::string_view item, std::string* source, std::string* target) {
  const size_t first = item.find('*');
  if (first == std::string_view::npos) return false;
  const size_t second = item.find('*', first + 1);
  if (second == std::string_view::npos || item.find('*', second + 1) != std::string_view::npos) return false;
  const std::string_view flag = item.substr(second + 1);
  if (flag != "true" && flag != "false") return false;
  *source = std::string(item.substr(0, first));
  *target = std::string(item.substr(first + 1, second - first - 1));
  return !source->empty() && !target->empty();
}

// Resolves the target below the canonical root. The folders that exist are
// resolved through their links, so neither "..", an absolute path nor a link
// can place the file outside the root.
Status ResolveTarget(const std::string& root, std::string text, CopyPlan* plan) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  fs::path path = text[0] == '/' ? fs::path(text) : fs::path(root) / text;
  path = path.lexically_normal();
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return Status::Error("target is no file name: " + text);
  }
  // The deepest folder that exists; the ones below it are created later.
  std::vector<std::string> rest;
  fs::path existing = path.parent_path();
  struct stat st;
  while (lstat(existing.c_str(), &st) != 0) {
    if (errno != ENOENT || !existing.has_relative_path()) {
      return Status::Error("target folder cannot be examined: " + text);
    }
    const std::string part = existing.filename().string();
    if (part == "..") {
      return Status::Error("target leaves the installation folder: " + text);
    }
    rest.insert(rest.begin(), part);
    existing = existing.parent_path();
  }
  std::string folder = RealPath(existing.string());
  if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Status::Error("target folder is not a folder: " + text);
  }
  for (const std::string& part : rest) {
    folder += (folder == "/" ? "" : "/") + part;
    plan->missing.push_back(folder);
  }
  const std::string target = folder + (folder == "/" ? "" : "/") + name;
  if (!IsInside(target, root)) {
    return Status::Error("target leaves the installation folder: " + text);
  }
  if (lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Status::Error("target is a folder: " + text);
  }
  plan->folder = folder;
  plan->target = target;
  return Status::Ok();
}

// Copies the source into a new temporary file in the target's folder. An
// existing target's permission bits are kept; a new file is readable by all,
// and executable when the source is.
Status WriteTemporary(CopyPlan* plan) {
  const UniqueFd in(open(plan->source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat source_stat;
  if (!in.ok() || fstat(in.get(), &source_stat) != 0 || !S_ISREG(source_stat.st_mode)) {
    return Status::Error("source is no readable file: " + plan->source);
  }
  mode_t mode = (source_stat.st_mode & 0111) != 0 ? 0755 : 0644;
  struct stat target_stat;
  if (stat(plan->target.c_str(), &target_stat) == 0 && S_ISREG(target_stat.st_mode)) {
    mode = target_stat.st_mode & 07777;
  }
  std::string pattern = plan->folder + "/." + fs::path(plan->target).filename().string() + ".copy-XXXXXX";
  UniqueFd out(mkostemp(pattern.data(), O_CLOEXEC));
  if (!out.ok()) {
    return Status::Error("cannot create a file beside " + plan->target + ": " + std::strerror(errno));
  }
  plan->temp = pattern;
  bool ok = true;
  char buffer[65536];
  while (ok) {
    const ssize_t n = read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = WriteAll(out.get(), buffer, static_cast<size_t>(n));
  }
  ok = ok && fchmod(out.get(), mode) == 0 && fsync(out.get()) == 0;
  ok = out.Close() && ok;
  if (!ok) return Status::Error("cannot write " + plan->target + ": " + std::strerror(errno));
  return Status::Ok();
}

void DropTemporaries(std::vector<CopyPlan>& plans) {
  for (CopyPlan& plan : plans) {
    if (!plan.temp.empty()) unlink(plan.temp.c_str());
    plan.temp.clear();
  }
}

std::function<void(int)>& StepHook() {
  static std::function<void(int)> hook;
  return hook;
}

std::function<void()>& JournalHook() {
  static std::function<void()> hook;
  return hook;
}

// Counts the steps of one copy for the test hook.
class Steps {
 public:
  void Done() {
    if (StepHook()) StepHook()(next_);
    ++next_;
  }

 private:
  int next_ = 0;
};

std::string JournalPath(const std::string& root) { return root + "/" + kCopyJournalName; }

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The names that lead from root to path: none for root itself; nullopt
// unless path is root or lies below it by plain names (no "", "." or "..",
// no zero byte, which would cut a name where the system reads it).
std::optional<std::vector<std::string>> PartsBelow(const std::string& path, const std::string& root) {
  if (path == root) return std::vector<std::string>();
  const std::string prefix = root == "/" ? root : root + "/";
  if (!path.starts_with(prefix)) return std::nullopt;
  std::vector<std::string> parts;
  std::string_view rest = std::string_view(path).substr(prefix.size());
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    parts.emplace_back(part);
    if (slash == std::string_view::npos) return parts;
    rest.remove_prefix(slash + 1);
  }
}

// The folder reached from root one name at a time, no link followed: what is
// done through it stays inside root. When it cannot be opened errno says why
// (ENOENT: it is missing; ELOOP or ENOTDIR: a name is a link or a file).
UniqueFd OpenFolderBelow(const std::string& root, const std::vector<std::string>& parts) {
  UniqueFd folder(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const std::string& part : parts) {
    if (!folder.ok()) break;
    const int next = openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    folder.reset(next);
    errno = error;
  }
  return folder;
}

// Every path of a journal names the installation folder or lies below it by
// plain names, and every temporary file is one of ours beside its target.
bool JournalFits(const CopyJournal& journal, const std::string& root) {
  for (const std::string& folder : journal.folders) {
    if (!PartsBelow(folder, root)) return false;
  }
  for (const auto& [temporary, target] : journal.renames) {
    const auto temporary_parts = PartsBelow(temporary, root);
    const auto target_parts = PartsBelow(target, root);
    if (!temporary_parts || !target_parts || temporary_parts->empty() || target_parts->empty() ||
        ParentOf(temporary) != ParentOf(target) || !IsCopyTemporaryName(temporary_parts->back())) {
      return false;
    }
  }
  return true;
}

// Where a journal is written when a folder stands at the journal's name; the
// folder is exchanged with it and then removed under this name.
std::string JournalSwapPath(const std::string& root) { return JournalPath(root) + ".swap"; }

// Removes what stands at path, a folder with all it holds; nothing when
// nothing does.
std::error_code RemoveEntry(const std::string& path) {
  std::error_code error;
  fs::remove_all(path, error);
  return error;
}

// The journal goes, and with it a folder it was exchanged with when a kill
// came before that folder's removal.
bool RemoveJournal(const std::string& root) {
  if (!RemoveFile(JournalPath(root))) return false;
  RemoveEntry(JournalSwapPath(root));
  SyncFolder(root);
  return true;
}

// Puts journal in the place of whatever stands at its name, also of a
// folder, a FIFO or a link an unreadable journal left. That goes only once
// the new journal is in place: until then it keeps the folder marked, and a
// write that fails or a kill leaves it there.
Status WriteJournal(const std::string& root, const CopyJournal& journal) {
  const std::string path = JournalPath(root);
  const std::string swap = JournalSwapPath(root);
  if (const std::error_code error = RemoveEntry(swap)) {
    return Status::Error("cannot remove " + swap + ": " + error.message());
  }
  // A rename replaces a file, a link or a FIFO in one step, but no folder:
  // the new journal is then written beside it and the two are exchanged.
  struct stat st;
  const bool over_folder = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  TempBeside temp(over_folder ? swap : path);
  bool written = temp.Write(EncodeCopyJournal(journal)) && temp.KeepModeOrSet(0600);
  if (written && over_folder) {
    written = temp.Commit();
    if (written && JournalHook()) JournalHook()();
    written = written && renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0;
  } else if (written) {
    if (JournalHook()) JournalHook()();
    written = temp.Commit();
  }
  const int error = errno;
  RemoveEntry(swap);  // the folder, or the journal that could not take its place
  if (written) return Status::Ok();
  return Status::Error("cannot write " + path + ": " + std::strerror(error));
}

// Ends a copy that failed before its journal of renames: its temporary files
// go, and so does its journal unless the copy was begun over an unfinished
// install, which it has not put right.
void Abandon(const std::string& root, const CopyJournal& journal, std::vector<CopyPlan>& plans) {
  DropTemporaries(plans);
  if (!journal.over_unfinished) RemoveJournal(root);
}

// Removes the layer's temporary files from the open folder. Only while the
// installation folder is locked: then no copy is writing any.
void SweepTemporaries(int folder) {
  const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* listing = fdopendir(listed);
  if (listing == nullptr) {
    close(listed);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    if (IsCopyTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(listing);
  // A folder of such a name stays: unlinkat without AT_REMOVEDIR refuses it.
  for (const std::string& name : names) unlinkat(folder, name.c_str(), 0);
}

// The same for a folder named by its path below root; nothing when it is
// missing.
void SweepTemporaries(const std::string& root, const std::string& folder) {
  const std::optional<std::vector<std::string>> parts = PartsBelow(folder, root);
  if (!parts) return;
  const UniqueFd open_folder = OpenFolderBelow(root, *parts);
  if (open_folder.ok()) SweepTemporaries(open_folder.get());
}

// RecoverInterruptedCopy with the installation folder locked.
StatusOr<std::string> RecoverLocked(const std::string& root) {
  const std::string path = JournalPath(root);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::string();
    return Status::Error("cannot examine " + path + ": " + std::strerror(errno));
  }
  // Neither a link nor anything but a regular file of a bounded size is
  // read, and it is opened without waiting: nothing in its place holds us.
  std::optional<CopyJournal> journal;
  if (S_ISREG(st.st_mode)) {
    const StatusOr<std::optional<std::string>> text = ReadSettingsFile(path, kMaxJournalBytes);
    if (text.ok() && *text) journal = DecodeCopyJournal(**text);
  }
  if (!journal || !JournalFits(*journal, root)) {
    return Status::Error("unreadable journal " + path);
  }
  // Every folder is opened before anything changes; from then on each step
  // acts through them, so no link leads a rename or a removal out of root.
  std::map<std::string, UniqueFd> folders;
  auto open_below = [&](const std::string& folder) {
    if (folders.contains(folder)) return true;
    UniqueFd opened = OpenFolderBelow(root, *PartsBelow(folder, root));
    if (!opened.ok() && errno != ENOENT) return false;
    folders.emplace(folder, std::move(opened));
    return true;
  };
  for (const std::string& folder : journal->folders) {
    if (!open_below(folder)) return Status::Error("journal leads out of the installation folder: " + folder);
  }
  for (const auto& [temporary, target] : journal->renames) {
    if (!open_below(ParentOf(temporary))) {
      return Status::Error("journal leads out of the installation folder: " + temporary);
    }
  }
  size_t renamed = 0;
  for (const auto& [temporary, target] : journal->renames) {
    const UniqueFd& folder = folders.at(ParentOf(temporary));
    const std::string from = fs::path(temporary).filename().string();
    const std::string to = fs::path(target).filename().string();
    struct stat t;
    // Renamed before the kill, or its folder is gone with it.
    if (!folder.ok() || fstatat(folder.get(), from.c_str(), &t, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(t.st_mode)) return Status::Error("not a copy of ours: " + temporary);
    if (renameat(folder.get(), from.c_str(), folder.get(), to.c_str()) != 0) {
      return Status::Error("cannot replace " + target + ": " + std::strerror(errno));
    }
    ++renamed;
  }
  for (const std::string& folder : journal->folders) {
    const UniqueFd& opened = folders.at(folder);
    if (!opened.ok()) continue;
    SweepTemporaries(opened.get());
    fsync(opened.get());
  }
  // Stopped before its renames, such a copy changed none of the unfinished
  // install's files: the folder stays marked.
  if (journal->over_unfinished && journal->renames.empty()) {
    return Status::Error("an install over an unfinished one stopped before its renames");
  }
  if (!RemoveJournal(root)) {
    return Status::Error("cannot remove " + path + ": " + std::strerror(errno));
  }
  return journal->renames.empty()
             ? std::string("interrupted copy dropped, its temporary files removed")
             : "interrupted copy completed, " + std::to_string(renamed) + " of " +
                   std::to_string(journal->renames.size()) + " files put in place now";
}

}  // namespace

CopyStepHookForTesting::CopyStepHookForTesting(std::function<void(int step)> hook,
                                               std::function<void()> before_journal) {
  StepHook() = std::move(hook);
  JournalHook() = std::move(before_journal);
}

CopyStepHookForTesting::~CopyStepHookForTesting() {
  StepHook() = nullptr;
  JournalHook() = nullptr;
}

StatusOr<std::string> RecoverInterruptedCopy(const std::string& root_path) {
  const std::string root = RealPath(root_path);
  if (root.empty()) return std::string();  // no folder, no install
  const FileLock lock(root);
  if (!lock.ok()) return Status::Error("cannot lock " + root + ": " + std::strerror(errno));
  return RecoverLocked(root);
}

Status CopyFilesInto(const std::string& root_path, const std::vector<std::string>& items) {
  const std::string root = RealPath(root_path);
  struct stat st;
  if (root.empty() || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Status::Error("installation folder missing: " + root_path);
  }
  const FileLock lock(root);
  if (!lock.ok()) {
    return Status::Error("cannot lock " + root + ": " + std::strerror(errno));
  }
  // An earlier copy that was killed is completed first. One that cannot be
  // completed (its journal unreadable, refused or stuck) is replaced by this
  // copy when it writes files: their new set is what puts the folder right,
  // and until its renames are journalled its journal keeps the folder marked.
  const StatusOr<std::string> recovered = RecoverLocked(root);
  if (!recovered.ok() && items.empty()) return recovered.status();

  // Every item is checked before anything is written.
  std::vector<CopyPlan> plans;
  plans.reserve(items.size());
  for (const std::string& item : items) {
    CopyPlan plan;
    std::string target;
    if (!ParseItem(item, &plan.source, &target)) {
      return Status::Error("malformed item: " + item);
    }
    if (Status resolved = ResolveTarget(root, target, &plan); !resolved.ok()) return resolved;
    plans.push_back(std::move(plan));
  }
  if (plans.empty()) return Status::Ok();

  Steps steps;
  CopyJournal journal;
  journal.over_unfinished = !recovered.ok();
  for (const CopyPlan& plan : plans) {
    if (std::find(journal.folders.begin(), journal.folders.end(), plan.folder) != journal.folders.end()) continue;
    journal.folders.push_back(plan.folder);
    SweepTemporaries(root, plan.folder);  // left by a copy killed before journals were kept
  }
  if (Status written = WriteJournal(root, journal); !written.ok()) return written;
  steps.Done();

  for (CopyPlan& plan : plans) {
    for (const std::string& folder : plan.missing) {
      if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        const Status failed = Status::Error("cannot create folder " + folder + ": " + std::strerror(errno));
        Abandon(root, journal, plans);
        return failed;
      }
    }
    if (Status written = WriteTemporary(&plan); !written.ok()) {
      Abandon(root, journal, plans);
      return written;
    }
    steps.Done();
  }

  // All bytes are on disk. From the journal of renames on, the copy is
  // completed by whoever finds it, so each target changes in one step.
  for (const CopyPlan& plan : plans) journal.renames.emplace_back(plan.temp, plan.target);
  if (Status written = WriteJournal(root, journal); !written.ok()) {
    Abandon(root, journal, plans);
    return written;
  }
  steps.Done();
  for (CopyPlan& plan : plans) {
    if (rename(plan.temp.c_str(), plan.target.c_str()) != 0) {
      // The journal stays: the next start completes the set.
      return Status::Error("cannot replace " + plan.target + ": " + std::strerror(errno));
    }
    plan.temp.clear();
    steps.Done();
  }
  for (const std::string& folder : journal.folders) SyncFolder(folder);
  if (!RemoveJournal(root)) {
    return Status::Error("cannot remove " + JournalPath(root) + ": " + std::strerror(errno));
  }
  steps.Done();
  return Status::Ok();
}

int StartCopy(std::vector<std::string>* list, char* out) {
  const Status copied = list == nullptr ? Status::Error("no list") : CopyFilesInto(ProgramDir(), *list);
  const std::string& reason = copied.message();
  const int result = copied.ok() ? kStartCopyDone : kStartCopyFailed;
  if (out != nullptr) {
    const size_t n = std::min(reason.size(), kStartCopyOutSize - 1);
    std::memcpy(out, reason.data(), n);
    out[n] = '\0';
  }
  return result;
}

}  // namespace platform
