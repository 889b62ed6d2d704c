// The command lines the launcher and the updater are given and hand on: a
// command-line text split into arguments as Windows splits one (the updater
// starts a program with administrator rights from it), the path argument of
// an option, and the updater's checks of its arguments. Input: an op byte,
// then a text (op 0) or fields with 0x1F between them: arguments (op 1), or
// the option, the default name, the program path below a private folder and
// the further arguments (op 2), or a version, a size and a digest (op 3).
// Arguments quoted by the rules split back to themselves; a path argument is
// the option's value, the absolute default or the default beside the
// program, and never one beside a folder above it.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/path_utils.h"
#include "common/process_utils.h"
#include "common/update_texts.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using common::detail::SplitCommandLine;

// The longest program path a default beside the program is looked up for,
// with its zero byte.
constexpr size_t kProgramPathBytes = 400;

std::vector<std::string> Fields(std::string_view rest) {
  const std::vector<std::string_view> parts = fuzz::Split(rest, '\x1f');
  return std::vector<std::string>(parts.begin(), parts.end());
}

// One argument as a Windows program quotes it for CommandLineToArgvW:
// backslashes count only before a double quote.
std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * slashes + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, '\\');
  return out + "\"";
}

std::string Join(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) line += (line.empty() ? "" : " ") + Quote(arg);
  return line;
}

void SplitText(std::string_view text) {
  const std::vector<std::string> args = SplitCommandLine(text);
  FUZZ_CHECK(SplitCommandLine(Join(args)) == args);
  // The elevated form starts the program itself with exactly these.
  const auto argv = common::detail::RunAsAdminCommand("/proc/self/exe", text, true);
  FUZZ_CHECK(argv && !argv->empty() && argv->front() == "/proc/self/exe");
  FUZZ_CHECK(std::equal(argv->begin() + 1, argv->end(), args.begin(), args.end()));
}

bool SameNoCase(const std::string& a, const std::string& b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The text as a C text sees it: up to its first zero byte.
std::string CText(const std::string& text) { return text.substr(0, text.find('\0')); }

void ArgPath(std::vector<std::string> fields) {
  fields.resize(std::max<size_t>(fields.size(), 3));
  for (std::string& field : fields) field = CText(field);
  const std::string option = fields[0], name = fields[1];
  const std::string bin = fuzz::TempDir() + "bin/";
  std::vector<std::string> args(fields.begin() + 2, fields.end());
  args[0] = bin + args[0];

  // The program's folder exists when it lies below bin/; the default name
  // is then a file in it and in every folder above it up to bin/.
  const char separator = common::PathSeparatorOf(args[0].c_str());
  const std::string folder = args[0].substr(0, args[0].rfind(separator) + 1);
  std::error_code ignored;
  fs::remove_all(bin, ignored);
  fs::create_directories(bin, ignored);
  std::string normal = fs::path(folder).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  const std::string top = bin.substr(0, bin.size() - 1);
  const bool below = normal.compare(0, top.size(), top) == 0 && folder.find("..") == std::string::npos;
  const bool plain = !name.empty() && name.find_first_of("/\\") == std::string::npos && name != "." &&
                     name != "..";
  if (below && plain) {
    fs::create_directories(normal, ignored);
    for (fs::path at = normal; fs::is_directory(at, ignored); at = at.parent_path()) {
      std::ofstream((at / name).string());  // a name too long stays missing
      if (at == top) break;
    }
  }

  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const int argc = static_cast<int>(argv.size());
  const std::string got = common::ResolveArgPath(argc, argv.data(), name.c_str(), option.c_str());

  std::string expected;
  bool given = false;
  for (int i = 1; i + 1 < argc && !given; ++i) {
    if (SameNoCase(args[i], option)) {
      expected = args[i + 1];
      given = true;
    }
  }
  if (!given) {
    if (common::IsAbsolutePath(name.c_str())) {
      expected = name;
    } else if (args[0].size() < kProgramPathBytes && fs::exists(folder + name, ignored)) {
      expected = folder + name;
    }
  }
  FUZZ_CHECK(got == expected);
}

// The updater's arguments: a small update's version, a big one's size and
// digest.
void UpdateArguments(const std::vector<std::string>& fields) {
  const std::string version = fields.size() > 0 ? fields[0] : "";
  const std::string size = fields.size() > 1 ? fields[1] : "";
  const std::string digest = fields.size() > 2 ? fields[2] : "";
  if (common::IsDottedVersion(version)) {
    FUZZ_CHECK(!version.empty() && version.size() <= common::kMaxVersionLength);
    FUZZ_CHECK(version.find_first_not_of("0123456789.") == std::string::npos);
    FUZZ_CHECK(version.front() != '.' && version.back() != '.' && version.find("..") == std::string::npos);
  }
  if (common::IsInstallerSize(size)) {
    FUZZ_CHECK(size.find_first_not_of("0123456789") == std::string::npos && size[0] != '0');
    FUZZ_CHECK(size.size() < 10 || (size.size() == 10 && size <= "2147483647"));
  }
  if (common::IsInstallerDigest(digest)) {
    FUZZ_CHECK(digest.size() == 32 || digest.size() == common::kSha256TextLength);
    FUZZ_CHECK(digest.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  switch (op % 4) {
    case 0:
      SplitText(in.Rest());
      break;
    case 1: {
      const std::vector<std::string> args = Fields(in.Rest());
      FUZZ_CHECK(SplitCommandLine(Join(args)) == args);
      break;
    }
    case 2:
      ArgPath(Fields(in.Rest()));
      break;
    default:
      UpdateArguments(Fields(in.Rest()));
      break;
  }
  return 0;
}
