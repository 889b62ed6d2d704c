// Levelled logging. A log statement builds one line in a fixed buffer on the
// caller's stack (nothing is allocated), hands it to the one installed sink, a
// LogFile, and echoes it to the console in a colour per level. Every writer
// here (statement, LogPrintf, LogFile::Append, PrintColored) masks secret
// values by the rule of common/secret_mask.h before a byte leaves.
//
// Line: "<seq>. yyyy-mm-dd hh:mm:ss.000mmm [(thread tag) ]LEVEL [(errno=N) ]
// [Class::method ]message - file.cpp:123\n".
//
// Use:
//   common::SetLogLevel(common::kLogTrace);
//   static common::LogFile log_file(folder, "recordcourse_a", 0);
//   common::SetLogFile(&log_file);            // the sink must outlive logging
//   ZLOG_DEBUG << "video temp path=" << path;  // "Class::method " added
//                                              (see ZLOG_NAMESPACE_PREFIX)
//   ZLOG_NAMED(common::kLogDebug, "isXP") << "osversion=" << major;
//   ZLOG_ERRNO << "open failed";               // ERROR with errno
//   ZLOG_FATAL << "cannot go on";              // written, flushed, abort()
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>

#include "common/log_sink.h"

namespace common {

enum LogLevel : int {
  kLogTrace = 0,
  kLogDebug = 1,
  kLogInfo = 2,
  kLogWarn = 3,
  kLogError = 4,
  kLogFatal = 5,
};
inline constexpr int kLogLevelCount = 6;

// The six-byte, blank-padded name of a level ("TRACE ", ..., "FATAL ");
// "      " for a value outside 0..5.
const char* LogLevelName(int level);

// Per-thread tag written as "(tag) " between the time and the level name of
// the thread's lines; null or "" clears it. At most kLogThreadTagMax bytes
// are kept.
inline constexpr int kLogThreadTagMax = 31;
void SetLogThreadTag(const char* tag);

// Process-wide level: statements below it build nothing.
int GetLogLevel();
void SetLogLevel(int level);
// 0 when "LOGFILE_TRACE" is set (any value), else 1 when "LOGFILE_DEBUG" is
// set, else 2.
int InitLogLevelFromEnv();

// The base name of a source path: behind the last '/', else behind the last
// backslash, else the whole path. Made at compile time from __FILE__.
struct LogSourceFile {
  template <size_t N>
  constexpr LogSourceFile(const char (&path)[N]) : data(path), size(static_cast<int>(N) - 1) {
    Trim();
  }
  explicit constexpr LogSourceFile(const char* path, int length) : data(path), size(length) {
    Trim();
  }

  const char* data;
  int size;

 private:
  constexpr void Trim() {
    int cut = -1;
    for (int i = 0; i < size; ++i)
      if (data[i] == '/') cut = i;
    if (cut < 0)
      for (int i = 0; i < size; ++i)
        if (data[i] == '\\') cut = i;
    if (cut >= 0) {
      data += cut + 1;
      size -= cut + 1;
    }
  }
};

// The text of one line. Invariant: used < kSize and text[used] == 0. A piece
// that does not fit whole is dropped; a number needs kNumberRoom free bytes.
// One byte beyond kSize is kept for the line end, so a full line still ends
// with '\n'.
class LogLineBuffer {
 public:
  static constexpr int kSize = 4000;
  static constexpr int kNumberRoom = 32;

  LogLineBuffer() { text_[0] = 0; }
  LogLineBuffer(const LogLineBuffer&) = delete;
  LogLineBuffer& operator=(const LogLineBuffer&) = delete;

  const char* data() const { return text_; }
  int length() const { return used_; }
  int avail() const { return kSize - used_; }
  void Reset() {
    used_ = 0;
    text_[0] = 0;
  }

  // Appends len bytes when len < avail(); otherwise drops them whole.
  LogLineBuffer& Append(const char* data, int len);
  // Appends as many of len bytes as fit.
  void AppendCut(const char* data, int len);
  // Keeps the first length bytes.
  void Truncate(int length);
  // Appends '\n' in the reserved byte when nothing else fits.
  void AppendLineEnd();

  LogLineBuffer& operator<<(bool v);
  LogLineBuffer& operator<<(short v);
  LogLineBuffer& operator<<(int v);
  LogLineBuffer& operator<<(long v);
  LogLineBuffer& operator<<(long long v);
  LogLineBuffer& operator<<(unsigned short v);
  LogLineBuffer& operator<<(unsigned int v);
  LogLineBuffer& operator<<(unsigned long v);
  LogLineBuffer& operator<<(unsigned long long v);
  LogLineBuffer& operator<<(const void* p);  // "0x" + upper-case hex
  LogLineBuffer& operator<<(double v);       // "%.12g"
  LogLineBuffer& operator<<(float v) { return *this << static_cast<double>(v); }
  LogLineBuffer& operator<<(char c) { return Append(&c, 1); }
  LogLineBuffer& operator<<(const char* s);  // null appends "(null)"
  LogLineBuffer& operator<<(const unsigned char* s) {
    return *this << reinterpret_cast<const char*>(s);
  }
  LogLineBuffer& operator<<(const std::string& s) {
    return Append(s.data(), ClampLength(s.size()));
  }
  LogLineBuffer& operator<<(std::string_view s) { return Append(s.data(), ClampLength(s.size())); }
  LogLineBuffer& operator<<(const LogLineBuffer& other) { return Append(other.data(), other.length()); }
  LogLineBuffer& operator<<(const LogSourceFile& f) { return Append(f.data, f.size); }

  // Hand-made conversions: digits written in place, least significant first,
  // then reversed. Dropped when fewer than kNumberRoom bytes are free.
  void FormatInt32(int32_t v);
  void FormatUInt32(uint32_t v);
  void FormatInt64(int64_t v);
  void FormatUInt64(uint64_t v);
  void FormatHex(uintptr_t v);

 private:
  static int ClampLength(size_t n) { return n > static_cast<size_t>(kSize) ? kSize : static_cast<int>(n); }

  int used_ = 0;
  char text_[kSize + 1];
};

class LogFile;
// The asynchronous mode's byte buffer (data, capacity, length); a piece is
// taken only when it fits whole.
struct LogFileBuffer;

// One line under construction; its destructor emits it.
class LogRecord {
 public:
  LogRecord(LogSourceFile file, int line);                                    // INFO
  LogRecord(LogSourceFile file, int line, int level);
  LogRecord(LogSourceFile file, int line, int level, std::string_view function);
  // ERROR (or FATAL when fatal is set) with the calling thread's errno.
  LogRecord(LogSourceFile file, int line, bool fatal);
  ~LogRecord();
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;

  LogLineBuffer& stream() { return line_; }

 private:
  void FormatHeader(int error_number);
  void FormatTime();
  void FinishLine();

  // Masks the secrets of the message (the text after the header).
  void MaskMessage();

  LogLineBuffer line_;
  int line_number_;
  LogSourceFile file_;
  int level_;
  int saved_errno_;
  int message_begin_ = 0;
};

// The daily (or fixed) log file, written through a LogFileSink. Every line
// is appended under the object's lock; in the synchronous mode the file is
// opened, written, flushed and closed per line, so a line is on disk when
// its statement ends.
class LogFile {
 public:
  // Dated files directory + base_name + yyyymmdd[.hhmmss] + ".txt"; a null
  // directory counts as empty (then nothing is written). roll_size 0: no
  // rolling by size.
  LogFile(const char* directory, const char* base_name, int roll_size);
  // Every line to one fixed file.
  LogFile(const char* fixed_path, int roll_size);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Takes one finished line; its secrets are masked first.
  void Append(const char* data, int length, int level);
  // Switches on the asynchronous mode: lines gather in a buffer that the
  // flush thread writes every flush_interval seconds, when it fills, or at
  // once after an ERROR or FATAL line. No effect when already on.
  void StartAsync(unsigned buffer_size, int flush_interval);
  // Stops and joins the flush thread after it wrote what is buffered.
  void StopAsync();
  // Writes whatever is buffered now (asynchronous mode), on this thread.
  void Flush();

  const std::string& directory() const { return sink_.directory(); }
  const std::string& base_name() const { return sink_.base_name(); }
  const std::string& fixed_path() const { return sink_.fixed_path(); }
  int roll_size() const { return sink_.roll_size(); }
  std::string current_file_name() const;
  // Wake threshold and buffer capacity of the asynchronous mode (0 when off).
  unsigned wake_threshold() const { return wake_threshold_; }
  size_t buffer_capacity() const;
  // LogFile objects alive in this process (for tests that hold it flat).
  static int LiveCount();

 private:
  friend class LogRecord;
  friend void LogPrintf(const char* format, ...);
  friend std::string MakeLogFileName(const LogFile& file, int day, bool rolling);
  // Append of a line whose secrets are masked already.
  void AppendMasked(const char* data, int length, int level);
  bool WriteToFile(const char* data, size_t length);
  void FlushThread();
  void FlushData();
  void WriteAndEmpty(LogFileBuffer* buffer, int pass);

  LogFileSink sink_;  // under lock_ (synchronous mode) or write_lock_ (asynchronous)

  mutable std::mutex lock_;     // lines and the front buffer
  mutable std::mutex write_lock_;  // the file target (asynchronous mode)
  std::thread flush_thread_;
  std::unique_ptr<std::counting_semaphore<0x7FFFFFFF>> wake_;
  std::unique_ptr<LogFileBuffer> front_;
  std::unique_ptr<LogFileBuffer> back_;
  unsigned wake_threshold_ = 0;
  int flush_interval_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> async_{false};
};

// Installs the process-wide sink; null uninstalls. The library never frees it.
void SetLogFile(LogFile* file);
// Installs a sink owned by shares: each line takes one while it is written,
// so a sink replaced here is freed once the last line written into it is
// done. Null uninstalls.
void SetSharedLogFile(std::shared_ptr<LogFile> file);
// The installed sink; a share of an owned one (not owning one installed by
// SetLogFile), empty when none.
std::shared_ptr<LogFile> AcquireLogFile();
LogFile* GetLogFile();

// directory + base name + day [+ "." + hhmmss without leading zeros] + ".txt".
std::string MakeLogFileName(const LogFile& file, int day, bool rolling);

// "<seq>.  yyyy-mm-dd hh:mm:ss  text\r\n" to the sink (counts as DEBUG) and to
// standard output; not filtered by the level.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Console echo in the level's colour (ANSI escapes only on a terminal); the
// text's secrets are masked.
void PrintColored(int level, const char* text);
void PrintColoredF(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace log_internal {

// Every LogFile construction restarts the line numbers at 1.
void ResetLineSequence();
// Clears the installed sink when it is `file`.
void UninstallLogFile(LogFile* file);

// Room for a masked line: a masked value takes at most twice the bytes of
// its name, separator and value.
inline constexpr size_t kMaskedLineSize = 2 * LogLineBuffer::kSize + 64;
// text with its secrets masked: in buffer when it fits, else in spill.
std::string_view MaskLine(std::string_view text, char (&buffer)[kMaskedLineSize], std::string& spill);
// PrintColored for a text that is masked already.
void PrintMaskedColored(int level, const char* text);

// "Class::method" from a GCC/Clang __PRETTY_FUNCTION__ text: return type,
// parameters, qualifiers and template notes cut away.
constexpr std::string_view QualifiedFunctionName(std::string_view pretty) {
  size_t end = std::string_view::npos;
  int depth = 0;
  for (size_t i = 0; i < pretty.size(); ++i) {
    char c = pretty[i];
    if (c == '<' || c == '[') {
      // "operator<", "operator<<" and "operator<=" are names, not brackets.
      if (c == '<' && i >= 8 && pretty.substr(i - 8, 8) == "operator") {
        while (i + 1 < pretty.size() && (pretty[i + 1] == '<' || pretty[i + 1] == '=')) ++i;
        continue;
      }
      ++depth;
    } else if (c == '>' || c == ']') {
      if (c == '>' && i >= 8 && pretty.substr(i - 8, 8) == "operator") continue;
      if (c == '>' && i >= 9 && pretty.substr(i - 9, 9) == "operator-") continue;
      if (depth > 0) --depth;
    } else if (c == '(' && depth == 0) {
      if (i >= 8 && pretty.substr(i - 8, 8) == "operator" && i + 1 < pretty.size() && pretty[i + 1] == ')') {
        ++i;  // operator()
        continue;
      }
      end = i;
      break;
    }
  }
  if (end == std::string_view::npos) end = pretty.size();
  size_t begin = 0;
  depth = 0;
  for (size_t i = 0; i < end; ++i) {
    char c = pretty[i];
    if (c == '<' || c == '(') ++depth;
    else if ((c == '>' || c == ')') && depth > 0) --depth;
    else if (c == ' ' && depth == 0) {
      if (pretty.substr(0, i).ends_with("operator")) continue;
      begin = i + 1;
    }
  }
  while (begin < end && (pretty[begin] == '*' || pretty[begin] == '&')) ++begin;
  // Functions in an unnamed namespace read like the others.
  constexpr std::string_view kAnonymous = "{anonymous}::";
  if (pretty.substr(begin, end - begin).starts_with(kAnonymous)) begin += kAnonymous.size();
  return pretty.substr(begin, end - begin);
}

// Forces both to be computed by the compiler at each statement. clang 14
// refuses a consteval call inside a function template ("cannot take address
// of consteval function"), so there they are constexpr, folded all the same
// when optimising.
#if defined(__clang__)
#define ZLOG_CONSTEVAL constexpr
#else
#define ZLOG_CONSTEVAL consteval
#endif
ZLOG_CONSTEVAL std::string_view FunctionNameAtCompileTime(std::string_view pretty, std::string_view strip_prefix) {
  std::string_view name = QualifiedFunctionName(pretty);
  if (!strip_prefix.empty() && name.starts_with(strip_prefix)) name.remove_prefix(strip_prefix.size());
  return name;
}
template <size_t N>
ZLOG_CONSTEVAL LogSourceFile SourceFileAtCompileTime(const char (&path)[N]) {
  return LogSourceFile(path);
}

// Makes `cond ? (void)0 : LogVoidify() & stream << ...` a void expression.
struct LogVoidify {
  void operator&(LogLineBuffer&) {}
};

}  // namespace log_internal
}  // namespace common

// A library whose code lives in a namespace may drop it from the function
// names of its lines: #define ZLOG_NAMESPACE_PREFIX "wirra::" before the
// include, so "wirra::WirraManager::Login" is logged as "WirraManager::Login".
#ifndef ZLOG_NAMESPACE_PREFIX
#define ZLOG_NAMESPACE_PREFIX ""
#endif
#define ZLOG_FUNCTION_NAME \
  ::common::log_internal::FunctionNameAtCompileTime(__PRETTY_FUNCTION__, ZLOG_NAMESPACE_PREFIX)
#define ZLOG_SOURCE_FILE ::common::log_internal::SourceFileAtCompileTime(__FILE__)

#define ZLOG_IS_ON(level) (::common::GetLogLevel() <= (level))

// Level without a function name.
#define ZLOG_LEVEL(level)                                                                   \
  !ZLOG_IS_ON(level) ? (void)0                                                              \
                     : ::common::log_internal::LogVoidify() &                               \
                           ::common::LogRecord(ZLOG_SOURCE_FILE, __LINE__, (level)).stream()
// Level with an explicit function name.
#define ZLOG_NAMED(level, name)                                                                     \
  !ZLOG_IS_ON(level) ? (void)0                                                                      \
                     : ::common::log_internal::LogVoidify() &                                       \
                           ::common::LogRecord(ZLOG_SOURCE_FILE, __LINE__, (level), std::string_view(name)) \
                               .stream()
// Level with the enclosing function's qualified name.
#define ZLOG_AT(level) ZLOG_NAMED(level, ZLOG_FUNCTION_NAME)

#define ZLOG_TRACE ZLOG_AT(::common::kLogTrace)
#define ZLOG_DEBUG ZLOG_AT(::common::kLogDebug)
#define ZLOG_INFO ZLOG_AT(::common::kLogInfo)
#define ZLOG_WARN ZLOG_AT(::common::kLogWarn)
#define ZLOG_ERROR ZLOG_AT(::common::kLogError)
// Written and flushed to the installed sink, then the process aborts. With no
// sink installed the line is only echoed and the process goes on.
#define ZLOG_FATAL ZLOG_AT(::common::kLogFatal)

// ERROR / FATAL lines carrying "(errno=N) " from the errno at the statement.
#define ZLOG_ERRNO                                                            \
  !ZLOG_IS_ON(::common::kLogError) ? (void)0                                  \
                                   : ::common::log_internal::LogVoidify() &   \
                                         ::common::LogRecord(ZLOG_SOURCE_FILE, __LINE__, false).stream()
#define ZLOG_ERRNO_FATAL                                                      \
  !ZLOG_IS_ON(::common::kLogFatal) ? (void)0                                  \
                                   : ::common::log_internal::LogVoidify() &   \
                                         ::common::LogRecord(ZLOG_SOURCE_FILE, __LINE__, true).stream()
