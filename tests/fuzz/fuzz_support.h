// What the fuzz targets share: a check that stops the run with a message, a
// reader that cuts the input into fields, and a private temporary folder for
// targets whose input is a file (and a private program folder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// A failed check is a finding: libFuzzer keeps the input, the replay stops.
#define FUZZ_CHECK(cond)                                                                \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

namespace fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return rest_.empty(); }
  size_t size() const { return rest_.size(); }
  // The next byte; 0 at the end.
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // The bytes up to the next separator (dropped) or the rest.
  std::string_view Field(std::string_view separator) {
    const size_t at = rest_.find(separator);
    std::string_view field = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + separator.size());
    return field;
  }
  std::string_view Take(size_t n) {
    std::string_view part = rest_.substr(0, n);
    rest_.remove_prefix(part.size());
    return part;
  }
  std::string_view Rest() { return Take(rest_.size()); }

 private:
  std::string_view rest_;
};

// A folder of this process under $TMPDIR (or /tmp), removed at exit; with a
// trailing '/'.
const std::string& TempDir();
// Points HOME and the XDG folders into TempDir(), for targets whose code
// keeps its files in the user's folders. Call before that code first runs.
void UsePrivateHome();
// Runs this program again as a copy in TempDir() + "prog/" (with an empty
// config/ folder), for targets whose code reads files beside the program;
// returns in the copy. Call first in LLVMFuzzerInitialize with its argv.
void UsePrivateProgramFolder(char** argv);
// The parts of text between the separators (none for an empty text).
std::vector<std::string_view> Split(std::string_view text, char separator);
void WriteFile(const std::string& path, std::string_view bytes);
// The whole input written to TempDir() + name; the file's path.
std::string InputFile(const char* name, const uint8_t* data, size_t size);
// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace fuzz
