// The log line: level, sequence counter, line buffer, record, LogPrintf and
// the coloured console echo.
#include "common/logging.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "common/secret_mask.h"
#include "common/time_utils.h"

namespace common {
namespace {

constexpr const char* kLevelNames[kLogLevelCount] = {"TRACE ", "DEBUG ", "INFO  ",
                                                     "WARN  ", "ERROR ", "FATAL "};
constexpr int kLevelNameLength = 6;

// Console colours per level: grey, grey, green, yellow, red, black on red
// (the Windows attributes 7, 7, 2, 6, 4, 0x40).
constexpr const char* kLevelColours[kLogLevelCount] = {"\033[37m", "\033[37m", "\033[32m",
                                                       "\033[33m", "\033[31m", "\033[30;41m"};
// Back to the terminal's default colours, not to black.
constexpr const char kColourReset[] = "\033[0m";

int LevelFromEnvironment() {
  if (std::getenv("LOGFILE_TRACE") != nullptr) return kLogTrace;
  if (std::getenv("LOGFILE_DEBUG") != nullptr) return kLogDebug;
  return kLogInfo;
}

// Set before main from the environment; a program or library may override it.
std::atomic<int> g_level{LevelFromEnvironment()};
// The installed sink. A writer copies it under the lock and writes outside;
// never destroyed, so that lines written while the process ends find it.
struct SinkSlot {
  std::mutex lock;
  std::shared_ptr<LogFile> sink;  // guarded by lock
};
SinkSlot& Sink() {
  static auto* slot = new SinkSlot;
  return *slot;
}
std::atomic<int> g_sequence{0};

// Per thread: the tick second for which the time text was made, and the text.
constexpr uint64_t kNoSecond = ~uint64_t{0};
thread_local uint64_t t_last_second = kNoSecond;
thread_local char t_time_text[32];
thread_local int t_time_length = 0;
thread_local char t_thread_tag[kLogThreadTagMax + 1];
thread_local int t_thread_tag_length = 0;

// Whether standard output is a terminal. Asked when the library loads and
// again in a forked child (a pty's child, say). A process that starts without
// a terminal asks no more; one that starts on a terminal asks per print, so
// its output captured or redirected while it runs gets no escapes.
constexpr int kStdoutUnknown = -1;
std::atomic<int> g_stdout_terminal{kStdoutUnknown};

int AskStdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1 ? 1 : 0; }

void ForgetStdoutInChild() { g_stdout_terminal.store(kStdoutUnknown, std::memory_order_relaxed); }

[[maybe_unused]] const bool g_stdout_asked = [] {
  g_stdout_terminal.store(AskStdoutIsTerminal(), std::memory_order_relaxed);
  pthread_atfork(nullptr, nullptr, ForgetStdoutInChild);
  return true;
}();

bool StdoutIsTerminal() {
  int known = g_stdout_terminal.load(std::memory_order_relaxed);
  if (known == kStdoutUnknown) {
    known = AskStdoutIsTerminal();
    g_stdout_terminal.store(known, std::memory_order_relaxed);
  }
  return known == 1 && AskStdoutIsTerminal() == 1;
}

// Writes v's digits least significant first, then reverses them. The digit
// table is centred on '0' so that a negative remainder indexes it directly and
// the most negative value needs no special case.
template <typename T>
int FormatDecimal(char* out, T v) {
  static constexpr char kDigits[] = "9876543210123456789";
  static constexpr const char* kZero = kDigits + 9;
  char* p = out;
  T i = v;
  do {
    int r = static_cast<int>(i % 10);
    i /= 10;
    *p++ = kZero[r];
  } while (i != 0);
  if constexpr (std::is_signed_v<T>) {
    if (v < 0) *p++ = '-';
  }
  *p = 0;
  for (char *a = out, *b = p - 1; a < b; ++a, --b) {
    char c = *a;
    *a = *b;
    *b = c;
  }
  return static_cast<int>(p - out);
}

int FormatHexDigits(char* out, uintptr_t v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char* p = out;
  do {
    *p++ = kHex[v % 16];
    v /= 16;
  } while (v != 0);
  *p = 0;
  for (char *a = out, *b = p - 1; a < b; ++a, --b) {
    char c = *a;
    *a = *b;
    *b = c;
  }
  return static_cast<int>(p - out);
}

}  // namespace

const char* LogLevelName(int level) {
  if (level < 0 || level >= kLogLevelCount) return "      ";
  return kLevelNames[level];
}

int GetLogLevel() { return g_level.load(std::memory_order_relaxed); }
void SetLogLevel(int level) { g_level.store(level, std::memory_order_relaxed); }
int InitLogLevelFromEnv() { return LevelFromEnvironment(); }

void SetLogThreadTag(const char* tag) {
  size_t n = tag != nullptr ? strnlen(tag, kLogThreadTagMax) : 0;
  if (n > 0) std::memcpy(t_thread_tag, tag, n);
  t_thread_tag[n] = 0;
  t_thread_tag_length = static_cast<int>(n);
}

// An unowned sink is held by a share without an owner.
void SetLogFile(LogFile* file) { SetSharedLogFile(std::shared_ptr<LogFile>(std::shared_ptr<LogFile>(), file)); }

void SetSharedLogFile(std::shared_ptr<LogFile> file) {
  SinkSlot& slot = Sink();
  {
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.sink.swap(file);
  }
  // The replaced sink's share goes here, outside the lock: freeing it
  // uninstalls under the lock.
}

std::shared_ptr<LogFile> AcquireLogFile() {
  SinkSlot& slot = Sink();
  std::lock_guard<std::mutex> guard(slot.lock);
  return slot.sink;
}

LogFile* GetLogFile() { return AcquireLogFile().get(); }

namespace log_internal {
void ResetLineSequence() { g_sequence.store(1, std::memory_order_relaxed); }
void UninstallLogFile(LogFile* file) {
  std::shared_ptr<LogFile> gone;  // an unowned sink: nothing is freed
  SinkSlot& slot = Sink();
  std::lock_guard<std::mutex> guard(slot.lock);
  if (slot.sink.get() == file) slot.sink.swap(gone);
}

std::string_view MaskLine(std::string_view text, char (&buffer)[kMaskedLineSize], std::string& spill) {
  size_t n = MaskSecretsTo(text, buffer, kMaskedLineSize);
  if (n + 1 < kMaskedLineSize) return std::string_view(buffer, n);
  spill = MaskSecrets(text);
  return spill;
}
}  // namespace log_internal

// ---- LogLineBuffer ----

LogLineBuffer& LogLineBuffer::Append(const char* data, int len) {
  if (data == nullptr || len < 0 || len >= kSize - used_) return *this;
  std::memcpy(text_ + used_, data, static_cast<size_t>(len));
  used_ += len;
  text_[used_] = 0;
  return *this;
}

void LogLineBuffer::AppendCut(const char* data, int len) {
  if (data == nullptr || len <= 0) return;
  Append(data, std::min(len, avail() - 1));
}

void LogLineBuffer::Truncate(int length) {
  if (length < 0 || length >= used_) return;
  used_ = length;
  text_[used_] = 0;
}

void LogLineBuffer::AppendLineEnd() {
  // text_ has one byte beyond kSize, so a full buffer still takes '\n'.
  text_[used_++] = '\n';
  text_[used_] = 0;
}

LogLineBuffer& LogLineBuffer::operator<<(bool v) { return Append(v ? "1" : "0", 1); }
LogLineBuffer& LogLineBuffer::operator<<(short v) {
  FormatInt32(v);
  return *this;
}
LogLineBuffer& LogLineBuffer::operator<<(int v) {
  FormatInt32(v);
  return *this;
}
LogLineBuffer& LogLineBuffer::operator<<(long v) {
  FormatInt64(v);
  return *this;
}
LogLineBuffer& LogLineBuffer::operator<<(long long v) {
  FormatInt64(v);
  return *this;
}
LogLineBuffer& LogLineBuffer::operator<<(unsigned short v) {
  FormatUInt32(v);
  return *this;
}
LogLineBuffer& LogLineBuffer::operator<<(unsigned int v) {
  FormatUInt32(v);
  return *this;
}
LogLineBuffer& LogLineBuffer::operator<<(unsigned long v) {
  FormatUInt64(v);
  return *this;
}
LogLineBuffer& LogLineBuffer::operator<<(unsigned long long v) {
  FormatUInt64(v);
  return *this;
}
LogLineBuffer& LogLineBuffer::operator<<(const void* p) {
  FormatHex(reinterpret_cast<uintptr_t>(p));
  return *this;
}
LogLineBuffer& LogLineBuffer::operator<<(double v) {
  if (avail() >= kNumberRoom) {
    int n = std::snprintf(text_ + used_, kNumberRoom, "%.12g", v);
    if (n > 0) used_ += n < kNumberRoom ? n : kNumberRoom - 1;
    text_[used_] = 0;
  }
  return *this;
}
LogLineBuffer& LogLineBuffer::operator<<(const char* s) {
  if (s == nullptr) return Append("(null)", 6);
  // Only as far as could ever fit: a longer piece is dropped anyway.
  size_t n = strnlen(s, kSize);
  return Append(s, static_cast<int>(n));
}

void LogLineBuffer::FormatInt32(int32_t v) {
  if (avail() >= kNumberRoom) used_ += FormatDecimal(text_ + used_, v);
}
void LogLineBuffer::FormatUInt32(uint32_t v) {
  if (avail() >= kNumberRoom) used_ += FormatDecimal(text_ + used_, v);
}
void LogLineBuffer::FormatInt64(int64_t v) {
  if (avail() >= kNumberRoom) used_ += FormatDecimal(text_ + used_, v);
}
void LogLineBuffer::FormatUInt64(uint64_t v) {
  if (avail() >= kNumberRoom) used_ += FormatDecimal(text_ + used_, v);
}
void LogLineBuffer::FormatHex(uintptr_t v) {
  if (avail() < kNumberRoom) return;
  text_[used_++] = '0';
  text_[used_++] = 'x';
  used_ += FormatHexDigits(text_ + used_, v);
}

// ---- LogRecord ----

LogRecord::LogRecord(LogSourceFile file, int line)
    : line_number_(line), file_(file), level_(kLogInfo), saved_errno_(errno) {
  FormatHeader(0);
  message_begin_ = line_.length();
}

LogRecord::LogRecord(LogSourceFile file, int line, int level)
    : line_number_(line), file_(file), level_(level), saved_errno_(errno) {
  FormatHeader(0);
  message_begin_ = line_.length();
}

LogRecord::LogRecord(LogSourceFile file, int line, int level, std::string_view function)
    : line_number_(line), file_(file), level_(level), saved_errno_(errno) {
  FormatHeader(0);
  line_ << function << ' ';
  message_begin_ = line_.length();
}

LogRecord::LogRecord(LogSourceFile file, int line, bool fatal)
    : line_number_(line), file_(file), level_(fatal ? kLogFatal : kLogError), saved_errno_(errno) {
  FormatHeader(saved_errno_);
  message_begin_ = line_.length();
}

void LogRecord::FormatHeader(int error_number) {
  line_.Reset();
  unsigned sequence = static_cast<unsigned>(g_sequence.fetch_add(1, std::memory_order_relaxed));
  line_.FormatUInt32(sequence);
  line_.Append(". ", 2);
  FormatTime();
  if (t_thread_tag_length > 0) {
    line_.Append("(", 1);
    line_.Append(t_thread_tag, t_thread_tag_length);
    line_.Append(") ", 2);
  }
  line_.Append(LogLevelName(level_), kLevelNameLength);
  if (error_number != 0) {
    line_.Append("(errno=", 7);
    line_.FormatInt32(error_number);
    line_.Append(") ", 2);
  }
}

void LogRecord::FormatTime() {
  uint32_t ticks = static_cast<uint32_t>(TickCountNow());
  uint64_t second = ticks / 1000;
  int ms = static_cast<int>(ticks % 1000);
  if (second != t_last_second) {
    t_last_second = second;
    time_t now = std::time(nullptr);
    struct tm local;
    t_time_length = 0;
    t_time_text[0] = 0;
    if (localtime_r(&now, &local) != nullptr)
      t_time_length = static_cast<int>(std::strftime(t_time_text, 31, "%Y-%m-%d %H:%M:%S", &local));
  }
  line_.Append(t_time_text, t_time_length);
  // ".%06d " of a value below 1000: ".000" and three digits.
  char fraction[9] = {'.', '0', '0', '0', static_cast<char>('0' + ms / 100),
                      static_cast<char>('0' + ms / 10 % 10), static_cast<char>('0' + ms % 10), ' ', 0};
  line_.Append(fraction, 8);
}

void LogRecord::FinishLine() {
  line_.Append(" - ", 3);
  line_ << file_;
  line_.Append(":", 1);
  line_.FormatInt32(line_number_);
  line_.AppendLineEnd();
}

void LogRecord::MaskMessage() {
  std::string_view message(line_.data() + message_begin_,
                           static_cast<size_t>(line_.length() - message_begin_));
  if (message.empty()) return;
  char buffer[log_internal::kMaskedLineSize];
  size_t n = MaskSecretsTo(message, buffer, sizeof buffer);
  if (std::string_view(buffer, n) == message) return;
  line_.Truncate(message_begin_);
  line_.AppendCut(buffer, static_cast<int>(n));
}

LogRecord::~LogRecord() {
  // Only the message is masked: the header and the source trailer are ours.
  MaskMessage();
  FinishLine();
  const std::shared_ptr<LogFile> sink = AcquireLogFile();
  if (sink != nullptr) {
    sink->AppendMasked(line_.data(), line_.length(), level_);
    if (level_ == kLogFatal) {
      // The line is on disk before the process ends. The sink stays
      // installed and alive: other threads may be inside Append right now.
      sink->Flush();
      std::abort();
    }
  } else {
    log_internal::PrintMaskedColored(kLogError, "no log file \n");
  }
  log_internal::PrintMaskedColored(level_, line_.data());
  errno = saved_errno_;
}

// ---- LogPrintf and the console ----

void LogPrintf(const char* format, ...) {
  constexpr int kLineSize = 4000;
  constexpr int kTextLimit = 3994;  // leaves room for "\r\n" and the zero
  char line[kLineSize] = {};
  int saved_errno = errno;
  int used = std::snprintf(line, kLineSize, "%d.  ", g_sequence.fetch_add(1, std::memory_order_relaxed));
  char now[40] = {};
  FormatNow(now, sizeof now);
  used += std::snprintf(line + used, static_cast<size_t>(kLineSize - used), "%s  ", now);
  if (format != nullptr && used < kTextLimit) {
    char text[kLineSize] = {};
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, static_cast<size_t>(kTextLimit - used), format, args);
    va_end(args);
    if (n > 0) {
      n = n < kTextLimit - used ? n : kTextLimit - used - 1;
      // The text's secrets masked, cut where the text would have been.
      used += static_cast<int>(MaskSecretsTo(std::string_view(text, static_cast<size_t>(n)), line + used,
                                             static_cast<size_t>(kTextLimit - used)));
    }
  }
  line[used++] = '\r';
  line[used++] = '\n';
  line[used] = 0;
  const std::shared_ptr<LogFile> sink = AcquireLogFile();
  if (sink != nullptr)
    sink->AppendMasked(line, used, kLogDebug);
  else
    log_internal::PrintMaskedColored(kLogError, "no log file \n");
  std::fputs(line, stdout);
  errno = saved_errno;
}

void PrintColored(int level, const char* text) {
  if (text == nullptr) return;
  char buffer[log_internal::kMaskedLineSize];
  std::string spill;
  std::string_view masked = log_internal::MaskLine(text, buffer, spill);
  // MaskLine's result is zero-terminated in both of its places.
  log_internal::PrintMaskedColored(level, masked.data());
}

void log_internal::PrintMaskedColored(int level, const char* text) {
  if (text == nullptr) return;
  if (!StdoutIsTerminal()) {
    std::fputs(text, stdout);
    return;
  }
  const char* colour = (level >= 0 && level < kLogLevelCount) ? kLevelColours[level] : kLevelColours[0];
  // One hold of the stream's lock, as one printf would.
  flockfile(stdout);
  fputs_unlocked(colour, stdout);
  fputs_unlocked(text, stdout);
  fputs_unlocked(kColourReset, stdout);
  funlockfile(stdout);
}

void PrintColoredF(int level, const char* format, ...) {
  if (format == nullptr) return;
  char text[2048] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  PrintColored(level, text);
}

}  // namespace common
