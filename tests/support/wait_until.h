// Waiting in a test for the event it needs (a window, a log line, a file, a
// socket state): one bounded look-again loop. The bounds suit a machine
// four times over-subscribed, under the sanitizers; a bound that expires
// fails with what was awaited and what was seen last.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace test_support {

// What a wait is given unless it says otherwise: an event that comes within
// a second or two on an idle machine comes within this on a busy one.
inline constexpr std::chrono::milliseconds kWaitBound = std::chrono::seconds(60);

// Runs between two looks. The default pauses the thread briefly; a Qt test
// runs its event loop there (qt_wait.h).
using WaitStep = std::function<void()>;
inline void PauseStep() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// Looks at condition until it holds or bound has passed. On expiry the
// result says how long it waited and, when seen is given, what seen()
// describes at that moment. Use as ASSERT_TRUE(WaitUntil(...)): the
// assertion names the awaited condition.
inline ::testing::AssertionResult WaitUntil(const std::function<bool()>& condition,
                                            std::chrono::milliseconds bound = kWaitBound,
                                            const std::function<std::string()>& seen = {},
                                            const WaitStep& step = PauseStep) {
  const auto start = std::chrono::steady_clock::now();
  while (!condition()) {
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited > bound) {
      ::testing::AssertionResult failure = ::testing::AssertionFailure();
      failure << "still not so after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
      if (seen) failure << "; seen: " << seen();
      return failure;
    }
    step();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace test_support
