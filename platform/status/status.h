// Status and StatusOr: how a failure travels inside the libraries. A Status
// is ok, or a failure with a code (the library's own number, never 0) and a
// text for the log; StatusOr<T> is a value or the failure that stopped it.
// The exports turn them into their own returns through GuardExport
// (export_guard.h); no failure is kept process-wide for a later question.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace platform {

class [[nodiscard]] Status {
 public:
  // Any failure that has no number of its own.
  static constexpr int kFailed = -1;

  Status() = default;  // ok
  static Status Ok() { return Status(); }
  // code 0 would read as ok: it becomes kFailed.
  static Status Error(std::string message, int code = kFailed) {
    return Status(code == 0 ? kFailed : code, std::move(message));
  }

  bool ok() const { return code_ == 0; }
  // 0 when ok.
  int code() const { return code_; }
  // Empty when ok.
  const std::string& message() const { return message_; }

  // The same failure with what was being done in front: "open a.mp4: <message>".
  Status Context(const std::string& what) const {
    return ok() ? *this : Status(code_, what + ": " + message_);
  }

 private:
  Status(int code, std::string message) : code_(code), message_(std::move(message)) {}

  int code_ = 0;
  std::string message_;
};

template <class T>
class [[nodiscard]] StatusOr {
 public:
  // A failure; an ok status here is a slip and becomes a failure.
  StatusOr(Status status)  // NOLINT: implicit, as a return
      : status_(status.ok() ? Status::Error("no value") : std::move(status)) {}
  StatusOr(T value)  // NOLINT: implicit, as a return
      : value_(std::move(value)) {}

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }

  // Only when ok().
  T& value() & {
    assert(ok());
    return *value_;
  }
  const T& value() const& {
    assert(ok());
    return *value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(*value_);
  }
  T value_or(T other) const& { return ok() ? *value_ : std::move(other); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace platform
