// A known fault for the thread-safety analysis: a guarded field written
// without its lock. The clang build of scripts/test.sh compiles this file
// and expects the analysis to refuse it, so a build that passes proves the
// annotations are checked, not silently empty.
#include "platform/sync/mutex.h"

namespace {

class Counter {
 public:
  void Add() { ++count_; }  // the fault: lock_ is not held

 private:
  platform::Mutex lock_;
  int count_ GUARDED_BY(lock_) = 0;
};

}  // namespace

int main() {
  Counter counter;
  counter.Add();
  return 0;
}
