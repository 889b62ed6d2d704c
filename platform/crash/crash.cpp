// Crash guard and fatal-signal dumps. A dump is a small text file: what went
// wrong, when, in which process and thread, and a backtrace of symbol names
// and addresses. The signal path uses only async-signal-safe calls on data
// prepared at installation.
#include "platform/crash/crash.h"

#include <cxxabi.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

#include "platform/clock/clock.h"
#include "platform/files/handles.h"
#include "platform/folders/folders.h"
#include "platform/process/process.h"

namespace platform {
namespace {

constexpr int kMaxFrames = 64;
constexpr int kMaxSuffix = 1000;

// Expands the dump-name pattern: "%s" the name, the first "%d" ymd, the
// second hms, "%%" a '%'. Anything else stays as it is, so a pattern can
// never read arguments it was not given.
std::string ExpandPattern(std::string_view pattern, std::string_view name, std::string_view ymd,
                          std::string_view hms) {
  std::string out;
  int numbers = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      char c = pattern[i + 1];
      if (c == 's') {
        out += name;
        ++i;
        continue;
      }
      if (c == 'd' && numbers < 2) {
        out += numbers++ == 0 ? ymd : hms;
        ++i;
        continue;
      }
      if (c == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

// A name must not reach outside the dump folder.
std::string SafeName(std::string_view name) {
  std::string safe(name);
  for (char& c : safe) {
    if (c == '/' || c == '\0') c = '_';
  }
  return safe;
}

std::string FolderPrefix(const std::string& folder) {
  if (folder.empty()) return "./";
  return folder.back() == '/' ? folder : folder + "/";
}

// Creates the dump file without replacing anything: name, then name-1,
// name-2, ... with the suffix before the extension. Returns the descriptor
// and sets path.
int CreateUnique(const std::string& prefix, const std::string& file_name, std::string* path) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = file_name.size();
  for (int n = 0; n < kMaxSuffix; ++n) {
    std::string candidate = prefix + file_name.substr(0, dot) +
                            (n == 0 ? std::string() : "-" + std::to_string(n)) +
                            file_name.substr(dot);
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      *path = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void WriteText(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string CurrentExceptionType() {
  std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? demangled.get() : type->name();
}

// ---- Fatal-signal state, prepared by InstallFatalSignalDump ----

struct SignalDumpSetup {
  char prefix[2048];         // folder with trailing '/'
  char name_template[512];   // file name; '\1' = yyyymmdd, '\2' = hhmmss
  char process_name[256];
  long utc_offset;           // seconds east of UTC at installation
};

SignalDumpSetup g_setup;
std::atomic<bool> g_alt_stack_taken{false};
std::atomic<long> g_handling_tid{0};
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
alignas(16) char g_alt_stack[1 << 16];

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "signal";
  }
}

// Async-signal-safe text building into a fixed buffer.
class SafeBuffer {
 public:
  void Add(const char* text) {
    while (*text != '\0' && len_ < sizeof(buf_) - 1) buf_[len_++] = *text++;
  }
  void AddChar(char c) {
    if (len_ < sizeof(buf_) - 1) buf_[len_++] = c;
  }
  void AddNumber(unsigned long value, int min_digits = 1, int base = 10) {
    char digits[32];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0 && n < 32);
    while (n < min_digits && n < 32) digits[n++] = '0';
    while (n > 0) AddChar(digits[--n]);
  }
  const char* c_str() {
    buf_[len_] = '\0';
    return buf_;
  }
  size_t size() const { return len_; }
  void Truncate(size_t len) { len_ = len < len_ ? len : len_; }

 private:
  char buf_[4096];
  size_t len_ = 0;
};

void SafeWrite(int fd, const char* text, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, text, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    len -= static_cast<size_t>(n);
  }
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long days, long* year, unsigned* month, unsigned* day) {
  days += 719468;
  long era = (days >= 0 ? days : days - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(days - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<long>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  int saved_errno = errno;
  long tid = syscall(SYS_gettid);
  long expected = 0;
  if (!g_handling_tid.compare_exchange_strong(expected, tid)) {
    if (expected != tid) {
      // Another thread is writing its dump; give it time to finish, then die.
      struct timespec pause = {5, 0};
      while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
      }
    }
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }

  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  long local = static_cast<long>(now.tv_sec) + g_setup.utc_offset;
  long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  long secs = local - days * 86400;
  long year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  unsigned long ymd = static_cast<unsigned long>(year) * 10000 + month * 100 + day;
  unsigned long hms = static_cast<unsigned long>(secs / 3600 * 10000 + secs % 3600 / 60 * 100 + secs % 60);

  // Path: prefix + template with the numbers filled in; suffix on collision.
  SafeBuffer path;
  path.Add(g_setup.prefix);
  size_t name_start = path.size();
  size_t dot = 0;
  for (const char* p = g_setup.name_template; *p != '\0'; ++p) {
    if (*p == '\1') {
      path.AddNumber(ymd);
    } else if (*p == '\2') {
      path.AddNumber(hms);
    } else {
      if (*p == '.') dot = path.size();
      path.AddChar(*p);
    }
  }
  size_t full = path.size();
  SafeBuffer tail;  // the extension, kept to re-append after a suffix
  if (dot > name_start) {
    const char* all = path.c_str();
    for (size_t i = dot; i < full; ++i) tail.AddChar(all[i]);
  } else {
    dot = full;
  }
  int fd = -1;
  for (int n = 0; n < kMaxSuffix && fd < 0; ++n) {
    if (n > 0) {
      path.Truncate(dot);
      path.AddChar('-');
      path.AddNumber(static_cast<unsigned long>(n));
      path.Add(tail.c_str());
    }
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }

  if (fd >= 0) {
    SafeBuffer text;
    text.Add("Crash dump\nProcess: ");
    text.Add(g_setup.process_name);
    text.Add(" (pid ");
    text.AddNumber(static_cast<unsigned long>(getpid()));
    text.Add(")\nThread: ");
    text.AddNumber(static_cast<unsigned long>(tid));
    text.Add("\nTime: ");
    text.AddNumber(static_cast<unsigned long>(year), 4);
    text.AddChar('-');
    text.AddNumber(month, 2);
    text.AddChar('-');
    text.AddNumber(day, 2);
    text.AddChar(' ');
    text.AddNumber(static_cast<unsigned long>(secs / 3600), 2);
    text.AddChar(':');
    text.AddNumber(static_cast<unsigned long>(secs % 3600 / 60), 2);
    text.AddChar(':');
    text.AddNumber(static_cast<unsigned long>(secs % 60), 2);
    text.Add("\nReason: fatal signal ");
    text.AddNumber(static_cast<unsigned long>(sig));
    text.Add(" (");
    text.Add(SignalName(sig));
    text.Add(")");
    if (info != nullptr && sig != SIGABRT) {
      text.Add(", code ");
      text.AddNumber(static_cast<unsigned long>(info->si_code));
      text.Add(", address 0x");
      text.AddNumber(reinterpret_cast<unsigned long>(info->si_addr), 1, 16);
    }
    text.Add("\nBacktrace:\n");
    SafeWrite(fd, text.c_str(), text.size());
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    backtrace_symbols_fd(frames, count, fd);
    close(fd);

    SafeBuffer note;
    note.Add("crash dump written: ");
    note.Add(path.c_str());
    note.AddChar('\n');
    SafeWrite(2, note.c_str(), note.size());
  }

  // Default action: the process ends as it would have without us (the
  // signal is delivered again when the handler returns).
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved_errno;
}

// The whole text and its terminator, or nothing.
bool CopyWhole(char* dst, size_t size, const std::string& src) {
  if (src.size() >= size) return false;
  std::memcpy(dst, src.c_str(), src.size() + 1);
  return true;
}

}  // namespace

std::optional<std::string> WriteCrashDump(std::string_view thread_name, const std::string& dump_folder,
                                          std::string_view reason, std::string_view pattern) {
  try {
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    if (!dump_folder.empty()) MakeDirTree(dump_folder);
    std::int64_t now = UnixTimeNow();
    std::string name = SafeName(thread_name);
    std::string file_name = SafeName(ExpandPattern(pattern, name, std::to_string(LocalYmd(now)),
                                                   std::to_string(LocalHms(now))));
    std::string path;
    const UniqueFd fd(CreateUnique(FolderPrefix(dump_folder), file_name, &path));
    if (!fd.ok()) return std::nullopt;
    std::string exe = ProcessExePath(getpid()).value_or("?");
    std::string text = "Crash dump\nProcess: ";
    text += exe.substr(exe.rfind('/') + 1);
    text += " (pid ";
    text += std::to_string(getpid());
    text += ")\nThread: ";
    text += name;
    text += " (";
    text += std::to_string(syscall(SYS_gettid));
    text += ")\nTime: ";
    text += FormatLocalTime(now, "%Y-%m-%d %H:%M:%S");
    text += "\nReason: ";
    text += reason;
    text += "\nBacktrace:\n";
    WriteText(fd.get(), text);
    backtrace_symbols_fd(frames, count, fd.get());
    return path;
  } catch (...) {
    return std::nullopt;  // out of memory: no dump
  }
}

bool RunGuarded(std::string_view thread_name, const std::string& dump_folder,
                const std::function<void()>& work, std::string_view pattern) {
  std::string reason;
  try {
    work();
    return true;
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind on
  } catch (const std::exception& e) {
    try {
      reason = "C++ exception " + CurrentExceptionType() + ": " + e.what();
    } catch (...) {
    }
  } catch (...) {
    try {
      reason = "C++ exception " + CurrentExceptionType();
    } catch (...) {
    }
  }
  WriteCrashDump(thread_name, dump_folder, reason.empty() ? "C++ exception" : reason, pattern);
  return false;
}

bool InstallFatalSignalDump(std::string_view process_name, const std::string& dump_folder,
                            std::string_view pattern) {
  try {
    if (!dump_folder.empty() && !MakeDirTree(dump_folder)) return false;
    std::string name = SafeName(process_name);
    std::string file_template = SafeName(ExpandPattern(pattern, name, "\1", "\2"));
    SignalDumpSetup setup{};
    if (!CopyWhole(setup.prefix, sizeof setup.prefix, FolderPrefix(dump_folder)) ||
        !CopyWhole(setup.name_template, sizeof setup.name_template, file_template) ||
        !CopyWhole(setup.process_name, sizeof setup.process_name, name)) {
      return false;
    }
    std::optional<std::tm> tm = LocalTime(UnixTimeNow());
    setup.utc_offset = tm ? tm->tm_gmtoff : 0;

    // backtrace() loads the unwinder on first use, which is not safe inside
    // a signal handler: load it now.
    void* frames[2];
    backtrace(frames, 2);

    // Block the handler while the setup changes.
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : kFatalSignals) sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    g_setup = setup;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    // One static alternate stack, given to the first installing thread that
    // has none (a stack overflow can only be reported on another stack).
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0 &&
        !g_alt_stack_taken.exchange(true)) {
      stack_t alt{};
      alt.ss_sp = g_alt_stack;
      alt.ss_size = sizeof g_alt_stack;
      sigaltstack(&alt, nullptr);
    }

    struct sigaction action{};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) {
      if (sigaction(sig, &action, nullptr) != 0) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace platform
