// File-copy layer: checks every item, writes every target's temporary file,
// then renames them all into place under a journal.
#include "platform/filecopy/filecopy.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/filecopy/copy_journal.h"
#include "platform/files/files.h"
#include "platform/folders/folders.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// A journal is a few lines per file; anything this long is none of ours.
constexpr off_t kMaxJournalBytes = 64 << 20;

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

bool InRoot(const std::string& path, const std::string& root) { return path == root || IsInside(path, root); }

// Every path of a journal lies in the installation folder, and every
// temporary file is one of ours beside its target.
bool JournalFits(const CopyJournal& journal, const std::string& root) {
  for (const std::string& folder : journal.folders) {
    if (!InRoot(folder, root)) return false;
  }
  for (const auto& [temporary, target] : journal.renames) {
    const std::string folder = ParentOf(temporary);
    if (!IsInside(target, root) || folder != ParentOf(target) || !InRoot(folder, root) ||
        !IsCopyTemporaryName(temporary.substr(temporary.rfind('/') + 1))) {
      return false;
    }
  }
  return true;
}

Status WriteJournal(const std::string& root, const CopyJournal& journal) {
  if (WriteFileAtomic(JournalPath(root), EncodeCopyJournal(journal), 0600)) return Status::Ok();
  return Status::Error("cannot write " + JournalPath(root) + ": " + std::strerror(errno));
}

bool RemoveJournal(const std::string& root) {
  if (!RemoveFile(JournalPath(root))) return false;
  SyncFolder(root);
  return true;
}

// Removes the layer's temporary files from folder. Only while the
// installation folder is locked: then no copy is writing any.
void SweepTemporaries(const std::string& folder) {
  const std::optional<std::vector<DirEntry>> entries = ListDir(folder);
  if (!entries) return;
  for (const DirEntry& entry : *entries) {
    if (!entry.is_directory && IsCopyTemporaryName(entry.name)) unlink((folder + "/" + entry.name).c_str());
  }
}

// RecoverInterruptedCopy with the installation folder locked.
StatusOr<std::string> RecoverLocked(const std::string& root) {
  const std::string path = JournalPath(root);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::string();
    return Status::Error("cannot examine " + path + ": " + std::strerror(errno));
  }
  std::optional<std::string> text;
  if (S_ISREG(st.st_mode) && st.st_size <= kMaxJournalBytes) text = ReadWholeFile(path);
  const std::optional<CopyJournal> journal = text ? DecodeCopyJournal(*text) : std::nullopt;
  if (!journal || !JournalFits(*journal, root)) {
    return Status::Error("unreadable journal " + path);
  }
  size_t renamed = 0;
  for (const auto& [temporary, target] : journal->renames) {
    struct stat t;
    if (lstat(temporary.c_str(), &t) != 0) continue;  // renamed before the kill
    if (rename(temporary.c_str(), target.c_str()) != 0) {
      return Status::Error("cannot replace " + target + ": " + std::strerror(errno));
    }
    ++renamed;
  }
  for (const std::string& folder : journal->folders) {
    SweepTemporaries(folder);
    SyncFolder(folder);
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

CopyStepHookForTesting::CopyStepHookForTesting(std::function<void(int step)> hook) {
  StepHook() = std::move(hook);
}

CopyStepHookForTesting::~CopyStepHookForTesting() { StepHook() = nullptr; }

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
  // An earlier copy that was killed is completed first.
  if (StatusOr<std::string> recovered = RecoverLocked(root); !recovered.ok()) return recovered.status();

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
  for (const CopyPlan& plan : plans) {
    if (std::find(journal.folders.begin(), journal.folders.end(), plan.folder) != journal.folders.end()) continue;
    journal.folders.push_back(plan.folder);
    SweepTemporaries(plan.folder);  // left by a copy killed before journals were kept
  }
  if (Status written = WriteJournal(root, journal); !written.ok()) return written;
  steps.Done();

  for (CopyPlan& plan : plans) {
    for (const std::string& folder : plan.missing) {
      if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        const Status failed = Status::Error("cannot create folder " + folder + ": " + std::strerror(errno));
        DropTemporaries(plans);
        RemoveJournal(root);
        return failed;
      }
    }
    if (Status written = WriteTemporary(&plan); !written.ok()) {
      DropTemporaries(plans);
      RemoveJournal(root);
      return written;
    }
    steps.Done();
  }

  // All bytes are on disk. From the journal of renames on, the copy is
  // completed by whoever finds it, so each target changes in one step.
  for (const CopyPlan& plan : plans) journal.renames.emplace_back(plan.temp, plan.target);
  if (Status written = WriteJournal(root, journal); !written.ok()) {
    DropTemporaries(plans);
    RemoveJournal(root);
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
