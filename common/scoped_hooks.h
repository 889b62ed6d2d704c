// A test's replacement of a component's hooks (timings, outside figures,
// work done elsewhere): while one lives the component uses the hooks it
// holds, changed through it; when it ends the hooks in place before come
// back, so that a test that ends early leaves nothing to the next.
#pragma once

#include <utility>

namespace common {

template <typename Hooks>
class ScopedHooks {
 public:
  // current: the component's hooks; fresh: what they are while this lives.
  ScopedHooks(Hooks& current, Hooks fresh)
      : current_(current), previous_(std::exchange(current, std::move(fresh))) {}
  ~ScopedHooks() { current_ = std::move(previous_); }
  ScopedHooks(const ScopedHooks&) = delete;
  ScopedHooks& operator=(const ScopedHooks&) = delete;
  Hooks* operator->() { return &current_; }

 private:
  Hooks& current_;
  Hooks previous_;
};

}  // namespace common
