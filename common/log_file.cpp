// LogFile: dated or fixed log files, written per line under the file's lock
// or, in the asynchronous mode, gathered in a buffer that a flush thread
// writes.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/logging.h"
#include "common/time_utils.h"

namespace common {

// Fixed-capacity byte store of the asynchronous mode: writers fill front_ while the flush pass
// writes back_. A zero size still allocates one byte so data is never null, but capacity stays 0
// and every Append fails.
struct LogFileBuffer {
  explicit LogFileBuffer(size_t size) : data(new char[size > 0 ? size : 1]), capacity(size) {}
  bool Append(const char* bytes, size_t n) {
    // Written as n > free space so that no sum can overflow; a line that does not fit is refused
    // whole, never split.
    if (n > capacity - length) return false;
    std::memcpy(data.get() + length, bytes, n);
    length += n;
    return true;
  }

  std::unique_ptr<char[]> data;
  size_t capacity;
  size_t length = 0;
};

namespace {
constexpr unsigned kMaxAsyncBuffer = 0xA00000;   // 10 MiB
constexpr unsigned kWakeHeadroom = 0x400000;     // 4 MiB

// Counts LogFile objects alive in the process: each constructor adds one, the destructor removes
// one.
std::atomic<int> g_live_log_files{0};
}  // namespace

int LogFile::LiveCount() { return g_live_log_files.load(); }

LogFile::LogFile(const char* directory, const char* base_name, int roll_size)
    : sink_(directory != nullptr ? directory : "", base_name != nullptr ? base_name : "",
            roll_size, LogFileSink::Names::kUtf8) {
  ++g_live_log_files;
  log_internal::ResetLineSequence();
}

LogFile::LogFile(const char* fixed_path, int roll_size)
    : sink_(fixed_path != nullptr ? fixed_path : "", roll_size, LogFileSink::Names::kUtf8) {
  ++g_live_log_files;
  log_internal::ResetLineSequence();
}

// The file is uninstalled first so that no new line is routed here, then StopAsync writes out what
// is buffered before the sink is destroyed.
LogFile::~LogFile() {
  // A sink that goes away stops being the sink, so that later lines reach
  // the console instead of freed memory.
  log_internal::UninstallLogFile(this);
  StopAsync();
  --g_live_log_files;
}

void LogFile::Append(const char* data, int length, int level) {
  if (data == nullptr || length <= 0) return;
  // buffer and spill are the storage handed to MaskLine; both stay in scope until AppendMasked has
  // consumed the view built from them.
  char buffer[log_internal::kMaskedLineSize];
  std::string spill;
  std::string_view masked =
      log_internal::MaskLine(std::string_view(data, static_cast<size_t>(length)), buffer, spill);
  AppendMasked(masked.data(), static_cast<int>(masked.size()), level);
}

void LogFile::AppendMasked(const char* data, int length, int level) {
  if (data == nullptr || length <= 0) return;
  // lock_ guards front_ and the mode; in synchronous mode the file write itself runs under it,
  // which serialises the writers.
  std::lock_guard<std::mutex> guard(lock_);
  if (!async_.load(std::memory_order_relaxed)) {
    WriteToFile(data, static_cast<size_t>(length));
    return;
  }
  // A line too long for the free space goes to the console only and never reaches the file.
  if (!front_->Append(data, static_cast<size_t>(length)))
    PrintColoredF(kLogError, "LogFile Buffer Oversize:%.*s\n", length, data);
  // Unsigned on purpose: with buffers below 4 MiB the threshold wraps and
  // every line wakes the flush thread.
  unsigned free_space = static_cast<unsigned>(front_->capacity - front_->length);
  // Errors wake the thread at once; other lines wake it only when free space falls below the
  // threshold, e.g. a 10 MiB buffer has a 6 MiB threshold, so wakes start once more than 4 MiB is
  // in use.
  if (free_space < wake_threshold_ || level >= kLogError) wake_->release();
}

// Takes write_lock_ before lock_, the order FlushData and StopAsync also use, so the two locks
// never wait on each other in reverse. A call while the thread runs is ignored.
void LogFile::StartAsync(unsigned buffer_size, int flush_interval) {
  std::lock_guard<std::mutex> write_guard(write_lock_);
  std::lock_guard<std::mutex> guard(lock_);
  if (flush_thread_.joinable()) return;
  stop_ = false;
  flush_interval_ = flush_interval;
  if (buffer_size > 0x9FFFFF) buffer_size = kMaxAsyncBuffer;
  front_ = std::make_unique<LogFileBuffer>(buffer_size);
  back_ = std::make_unique<LogFileBuffer>(buffer_size);
  wake_threshold_ = buffer_size - kWakeHeadroom;
  wake_ = std::make_unique<std::counting_semaphore<0x7FFFFFFF>>(0);
  async_ = true;
  flush_thread_ = std::thread(&LogFile::FlushThread, this);
}

// The stop flag is set under lock_, but the join happens outside it, because the thread's last
// FlushData needs lock_ for its swap.
void LogFile::StopAsync() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!flush_thread_.joinable()) return;
    stop_ = true;
    wake_->release();
  }
  flush_thread_.join();
  // Lines appended between the thread's last swap and async_ turning false are still in front_;
  // they are written here under both locks.
  std::lock_guard<std::mutex> write_guard(write_lock_);
  std::lock_guard<std::mutex> guard(lock_);
  async_ = false;
  // Lines that came in after the thread's last pass.
  if (front_ && front_->length > 0) WriteToFile(front_->data.get(), front_->length);
  sink_.ResetSize();
  front_.reset();
  back_.reset();
  wake_.reset();
  wake_threshold_ = 0;
}

// Flushes on the caller's thread; in synchronous mode every line was already written by
// AppendMasked.
void LogFile::Flush() {
  if (!async_.load()) return;
  FlushData();
}

void LogFile::FlushThread() {
  // A zero interval would make the wait return at once and spin.
  const auto interval = std::chrono::seconds(flush_interval_ > 0 ? flush_interval_ : 1);
  // Returns after the interval or on a release, so a flush runs at least once per interval; one
  // more pass after stop catches what arrived meanwhile.
  while (!stop_.load()) {
    (void)wake_->try_acquire_for(interval);
    FlushData();
  }
  FlushData();
}

// Two passes: first whatever back_ still holds, then front_ after swapping it in. Only the swap
// holds lock_, so writers keep appending to the new front while the file write runs under
// write_lock_ alone. A null back_ means asynchronous mode has ended.
void LogFile::FlushData() {
  std::lock_guard<std::mutex> write_guard(write_lock_);
  if (!back_) return;
  WriteAndEmpty(back_.get(), 1);
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (front_->length > 0) std::swap(front_, back_);
  }
  WriteAndEmpty(back_.get(), 2);
}

// Caller holds write_lock_.
void LogFile::WriteAndEmpty(LogFileBuffer* buffer, int pass) {
  if (buffer->length == 0) return;
  char now[40] = {};
  FormatNow(now, sizeof now);
  PrintColoredF(kLogTrace, "%s FlushThread FlushData %d datalen=%d  \n", now, pass,
                static_cast<int>(buffer->length));
  WriteToFile(buffer->data.get(), buffer->length);
  buffer->length = 0;
}

// Caller holds lock_ (synchronous mode) or write_lock_ (asynchronous mode).
bool LogFile::WriteToFile(const char* data, size_t length) {
  // With neither a directory nor a fixed path, the data is discarded and the write still reported
  // as done.
  if (sink_.fixed_path().empty() && sink_.directory().empty()) return true;
  if (sink_.Write(data, length) == LogFileSink::Result::kCannotOpen) {
    PrintColoredF(kLogError, "Open Log File Fail, filename=%s", sink_.CurrentPath().c_str());
    return false;
  }
  return true;
}

// The fixed path when set, otherwise the dated file of the last write.
std::string LogFile::current_file_name() const {
  std::lock_guard<std::mutex> write_guard(write_lock_);
  std::lock_guard<std::mutex> guard(lock_);
  return sink_.fixed_path().empty() ? sink_.dated_path() : sink_.fixed_path();
}

size_t LogFile::buffer_capacity() const {
  std::lock_guard<std::mutex> guard(lock_);
  return front_ ? front_->capacity : 0;
}

std::string MakeLogFileName(const LogFile& file, int day, bool rolling) {
  return file.sink_.DatedPath(day, rolling);
}

}  // namespace common
