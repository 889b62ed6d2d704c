// What each wirra test server keeps under its one lock: the script it
// answers by, and what it received, in order.
#pragma once

#include <mutex>
#include <vector>

namespace wirra_test {

template <typename Script, typename Entry>
class ScriptAndLog {
 public:
  // Takes effect from the next request on.
  void SetScript(const Script& script) {
    std::lock_guard<std::mutex> guard(mutex_);
    script_ = script;
  }

 protected:
  std::vector<Entry> Log() {
    std::lock_guard<std::mutex> guard(mutex_);
    return log_;
  }

  std::mutex mutex_;  // script_, log_ and the server's own shared state
  Script script_;
  std::vector<Entry> log_;
};

}  // namespace wirra_test
