// The kit's own log: lines go to one hook that the library installs when it
// opens the kit's log, and nowhere before that. Secrets never reach these
// lines: the kit logs lengths, ids and addresses, never bodies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace netkit {

enum KitLogLevel { kKitLogDebug = 1, kKitLogInfo = 2, kKitLogWarn = 3, kKitLogError = 4 };

using KitLogHook = std::function<void(int level, std::string_view line)>;

// Installs the hook for every kit in the process; an empty one switches the
// log off. Safe from any thread.
void SetKitLogHook(KitLogHook hook);
bool KitLogEnabled();

// KitLog(kKitLogInfo) << "connect status from:" << from << " to:" << to;
// the line is written when the object ends.
class KitLog {
 public:
  explicit KitLog(int level) : level_(level), on_(KitLogEnabled()) {}
  ~KitLog();
  KitLog(const KitLog&) = delete;
  KitLog& operator=(const KitLog&) = delete;

  KitLog& operator<<(std::string_view s) {
    if (on_) text_.append(s);
    return *this;
  }
  KitLog& operator<<(const char* s) { return *this << std::string_view(s != nullptr ? s : "(null)"); }
  KitLog& operator<<(const std::string& s) { return *this << std::string_view(s); }
  KitLog& operator<<(bool v) { return *this << (v ? "true" : "false"); }
  KitLog& operator<<(int v) { return Number(v); }
  KitLog& operator<<(unsigned v) { return Number(v); }
  KitLog& operator<<(long v) { return Number(v); }
  KitLog& operator<<(unsigned long v) { return Number(v); }
  KitLog& operator<<(long long v) { return Number(v); }
  KitLog& operator<<(unsigned long long v) { return Number(v); }

 private:
  template <typename T>
  KitLog& Number(T v) {
    if (on_) text_ += std::to_string(v);
    return *this;
  }

  int level_;
  bool on_;
  std::string text_;
};

}  // namespace netkit
