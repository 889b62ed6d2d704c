// The settings files of the user's folders that the platform layer reads:
// the registry store's hive files and user-dirs.dirs. Op byte 0: the rest is
// a hive file, a key, a value name and data (0x1E between them); the value
// set reads back, values of other keys stay, and setting it again leaves the
// file as it is. Op 1: the rest is a user-dirs.dirs; the folders read from it
// are absolute paths. Op 2: the rest is a folder path written as a quoted
// XDG_DOCUMENTS_DIR line; an absolute one reads back as written.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/folders/folders.h"
#include "platform/registry/registry.h"

namespace {

using platform::RegistryHive;

const char kOtherKey[] = "SOFTWARE\\Classes\\tovira";
const char kOtherName[] = "URL Protocol";

void Hive(fuzz::Input& in) {
  const std::string file = platform::RegistryHiveFile(RegistryHive::kLocalMachine);
  fuzz::WriteFile(file, in.Field("\x1e"));
  const platform::RegistryValue value{std::string(in.Field("\x1e")), std::string(in.Field("\x1e")),
                                      std::string(in.Rest())};
  const auto other_before = platform::RegistryGetValue(RegistryHive::kLocalMachine, kOtherKey,
                                                       kOtherName);
  platform::RegistryKeyExists(RegistryHive::kLocalMachine, value.key);
  if (!platform::RegistrySetValues(RegistryHive::kLocalMachine, {value})) return;
  FUZZ_CHECK(platform::RegistryGetValue(RegistryHive::kLocalMachine, value.key, value.name) ==
             value.data);
  FUZZ_CHECK(platform::RegistryKeyExists(RegistryHive::kLocalMachine, value.key));
  // Every parent key exists too.
  for (size_t sep = value.key.rfind('\\'); sep != std::string::npos && sep > 0;
       sep = value.key.rfind('\\', sep - 1)) {
    const std::string parent = value.key.substr(0, sep);
    if (parent.find_first_not_of('\\') == std::string::npos) break;
    FUZZ_CHECK(platform::RegistryKeyExists(RegistryHive::kLocalMachine, parent));
  }
  const std::string written = fuzz::ReadFile(file);
  const auto other_after = platform::RegistryGetValue(RegistryHive::kLocalMachine, kOtherKey,
                                                      kOtherName);
  // Another value keeps what it held (this one may be it, in another case).
  if (other_before != other_after) {
    FUZZ_CHECK(other_after == value.data);
  }
  FUZZ_CHECK(platform::RegistrySetValues(RegistryHive::kLocalMachine, {value}));
  FUZZ_CHECK(fuzz::ReadFile(file) == written);
}

void UserDirs(std::string_view text) {
  const std::string config = fuzz::TempDir() + "home/.config/";
  fuzz::WriteFile(config + "user-dirs.dirs", text);
  for (const std::string& dir : {platform::DocumentsDir(), platform::DesktopDir()}) {
    FUZZ_CHECK(!dir.empty() && dir.front() == '/');
    FUZZ_CHECK(dir.size() == 1 || dir.back() != '/');
    FUZZ_CHECK(dir.find('\0') == std::string::npos);
  }
}

void WrittenFolder(std::string_view path) {
  std::string quoted = "XDG_DOCUMENTS_DIR=\"";
  for (char c : path) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
    quoted += c;
  }
  quoted += "\"\n";
  UserDirs(quoted);
  std::string expected(path);
  while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
  if (!path.empty() && path.front() == '/' && path.find_first_of(std::string_view("\n\0", 2)) ==
                                                   std::string_view::npos) {
    FUZZ_CHECK(platform::DocumentsDir() == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateHome();
  const std::string file = platform::RegistryHiveFile(RegistryHive::kLocalMachine);
  FUZZ_CHECK(platform::MakeDirTree(file.substr(0, file.rfind('/'))));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  switch (in.Byte() % 3) {
    case 0: Hive(in); break;
    case 1: UserDirs(in.Rest()); break;
    default: WrittenFolder(in.Rest()); break;
  }
  return 0;
}
