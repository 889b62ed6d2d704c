// File-copy layer: checks every item, writes every target's temporary file,
// then renames them all into place.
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

#include "platform/files/files.h"
#include "platform/folders/folders.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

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
bool ResolveTarget(const std::string& root, std::string text, CopyPlan* plan, std::string* reason) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  fs::path path = text[0] == '/' ? fs::path(text) : fs::path(root) / text;
  path = path.lexically_normal();
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    *reason = "target is no file name: " + text;
    return false;
  }
  // The deepest folder that exists; the ones below it are created later.
  std::vector<std::string> rest;
  fs::path existing = path.parent_path();
  struct stat st;
  while (lstat(existing.c_str(), &st) != 0) {
    if (errno != ENOENT || !existing.has_relative_path()) {
      *reason = "target folder cannot be examined: " + text;
      return false;
    }
    const std::string part = existing.filename().string();
    if (part == "..") {
      *reason = "target leaves the installation folder: " + text;
      return false;
    }
    rest.insert(rest.begin(), part);
    existing = existing.parent_path();
  }
  std::string folder = RealPath(existing.string());
  if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *reason = "target folder is not a folder: " + text;
    return false;
  }
  for (const std::string& part : rest) {
    folder += (folder == "/" ? "" : "/") + part;
    plan->missing.push_back(folder);
  }
  const std::string target = folder + (folder == "/" ? "" : "/") + name;
  if (!IsInside(target, root)) {
    *reason = "target leaves the installation folder: " + text;
    return false;
  }
  if (lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *reason = "target is a folder: " + text;
    return false;
  }
  plan->folder = folder;
  plan->target = target;
  return true;
}

// Copies the source into a new temporary file in the target's folder. An
// existing target's permission bits are kept; a new file is readable by all,
// and executable when the source is.
bool WriteTemporary(CopyPlan* plan, std::string* reason) {
  const UniqueFd in(open(plan->source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat source_stat;
  if (!in.ok() || fstat(in.get(), &source_stat) != 0 || !S_ISREG(source_stat.st_mode)) {
    *reason = "source is no readable file: " + plan->source;
    return false;
  }
  mode_t mode = (source_stat.st_mode & 0111) != 0 ? 0755 : 0644;
  struct stat target_stat;
  if (stat(plan->target.c_str(), &target_stat) == 0 && S_ISREG(target_stat.st_mode)) {
    mode = target_stat.st_mode & 07777;
  }
  std::string pattern = plan->folder + "/." + fs::path(plan->target).filename().string() + ".copy-XXXXXX";
  UniqueFd out(mkostemp(pattern.data(), O_CLOEXEC));
  if (!out.ok()) {
    *reason = "cannot create a file beside " + plan->target + ": " + std::strerror(errno);
    return false;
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
  if (!ok) *reason = "cannot write " + plan->target + ": " + std::strerror(errno);
  return ok;
}

void DropTemporaries(std::vector<CopyPlan>& plans) {
  for (CopyPlan& plan : plans) {
    if (!plan.temp.empty()) unlink(plan.temp.c_str());
    plan.temp.clear();
  }
}

}  // namespace

int CopyFilesInto(const std::string& root_path, const std::vector<std::string>& items, std::string* reason) {
  std::string scratch;
  std::string& why = reason != nullptr ? *reason : scratch;
  why.clear();
  const std::string root = RealPath(root_path);
  struct stat st;
  if (root.empty() || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = "installation folder missing: " + root_path;
    return kStartCopyFailed;
  }

  // Every item is checked before anything is written.
  std::vector<CopyPlan> plans;
  plans.reserve(items.size());
  for (const std::string& item : items) {
    CopyPlan plan;
    std::string target;
    if (!ParseItem(item, &plan.source, &target)) {
      why = "malformed item: " + item;
      return kStartCopyFailed;
    }
    if (!ResolveTarget(root, target, &plan, &why)) return kStartCopyFailed;
    plans.push_back(std::move(plan));
  }

  for (CopyPlan& plan : plans) {
    for (const std::string& folder : plan.missing) {
      if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        why = "cannot create folder " + folder + ": " + std::strerror(errno);
        DropTemporaries(plans);
        return kStartCopyFailed;
      }
    }
    if (!WriteTemporary(&plan, &why)) {
      DropTemporaries(plans);
      return kStartCopyFailed;
    }
  }

  // All bytes are on disk; now each target changes in one step.
  for (CopyPlan& plan : plans) {
    if (rename(plan.temp.c_str(), plan.target.c_str()) != 0) {
      why = "cannot replace " + plan.target + ": " + std::strerror(errno);
      DropTemporaries(plans);
      return kStartCopyFailed;
    }
    plan.temp.clear();
  }
  for (const CopyPlan& plan : plans) SyncFolder(plan.folder);
  return kStartCopyDone;
}

int StartCopy(std::vector<std::string>* list, char* out) {
  std::string reason;
  int result = kStartCopyFailed;
  if (list == nullptr) {
    reason = "no list";
  } else {
    result = CopyFilesInto(ProgramDir(), *list, &reason);
  }
  if (out != nullptr) {
    const size_t n = std::min(reason.size(), kStartCopyOutSize - 1);
    std::memcpy(out, reason.data(), n);
    out[n] = '\0';
  }
  return result;
}

}  // namespace platform
