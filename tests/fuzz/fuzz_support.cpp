// The temporary folder and file helpers of the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/folders/folders.h"

namespace fuzz {
namespace {

// "<pid> <folder>": the folder that process <pid> owns, set before it runs
// itself again from a copy (the pid stays across exec; a child started
// later has another pid and makes a folder of its own).
constexpr char kOwnedFolderVar[] = "ZV_FUZZ_OWNED_FOLDER";

// Returns the recorded folder only when the variable's leading pid is this process's own pid;
// otherwise it returns an empty string. For example, "4711 /tmp/zv-fuzz-ab12/" read in pid 4711
// gives "/tmp/zv-fuzz-ab12/", while any other pid or a value without a space gives "".
std::string InheritedFolder() {
  const char* value = std::getenv(kOwnedFolderVar);
  if (value == nullptr) return {};
  const std::string text(value);
  const size_t space = text.find(' ');
  if (space == std::string::npos || text.substr(0, space) != std::to_string(getpid())) return {};
  return text.substr(space + 1);
}

struct OwnedFolder {
  std::string path;
  OwnedFolder() {
    path = InheritedFolder();
    // An inherited folder already ends in '/', because TempDir() was stored with its trailing
    // slash.
    if (!path.empty()) return;
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp rewrites the six X's in place, so the
    // pattern must be a writable string.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zv-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    path = pattern + "/";
  }
  // Removal errors go into the error_code, so the destructor never throws at exit.
  ~OwnedFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::string& TempDir() {
  // The static is built on the first call only and removed at normal exit. execv replaces the
  // process without running destructors, so the folder survives into the re-run copy.
  static const OwnedFolder folder;
  return folder.path;
}

void UsePrivateHome() {
  const std::string home = TempDir() + "home";
  std::filesystem::create_directories(home + "/Documents");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
}

void UsePrivateProgramFolder(char** argv) {
  const std::string folder = TempDir() + "prog/";
  // In the copy this returns; in any other process the function never returns, since it either
  // execs or aborts.
  if (platform::ProgramDir() == folder) return;  // the copy
  namespace fs = std::filesystem;
  fs::create_directories(folder + "config");
  // The copy keeps the running executable's file name, read through the /proc/self/exe link.
  const std::string copy = folder + fs::read_symlink("/proc/self/exe").filename().string();
  fs::copy_file("/proc/self/exe", copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all);
  // This is set before execv so that the copy, which keeps the same pid, reuses this TempDir()
  // instead of making a new one.
  setenv(kOwnedFolderVar, (std::to_string(getpid()) + " " + TempDir()).c_str(), 1);
  execv(copy.c_str(), argv);
  std::fprintf(stderr, "cannot run %s\n", copy.c_str());
  std::abort();
}

// A trailing separator adds no empty last part, but leading or doubled separators do: "a,,b,"
// gives "a", "", "b".
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return parts;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  // Any existing file is truncated. A failed open or write leaves the stream not good and trips
  // the check.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good());
}

std::string InputFile(const char* name, const uint8_t* data, size_t size) {
  const std::string path = TempDir() + name;
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fuzz
