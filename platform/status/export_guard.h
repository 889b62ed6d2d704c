// GuardExport: the one place where an export turns a failure into the return
// its callers know. The body returns the export's value, a StatusOr of it or
// (for an export without a value) a Status or nothing. A failed status and
// any exception that escapes the body give on_failure and one log line,
// "<export> failed: <why>", through the library's own log; nothing escapes.
//
//   NOVAQ_API bool UpdateStopDownload(int32_t id) {
//     return GuardExport(&LogLine, "UpdateStopDownload", false, [&] { return Stop(id); });
//   }
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/status/status.h"

namespace platform {

// The library's log: one finished line.
using ExportLog = void (*)(const std::string& line);

namespace detail {

inline void LogExportFailure(ExportLog log, const char* name, const std::string& why) noexcept {
  if (log == nullptr) return;
  try {
    log(std::string(name) + " failed: " + why);
  } catch (...) {  // a log that cannot take the line loses it
  }
}

template <class Body>
bool RunGuarded(ExportLog log, const char* name, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (const std::exception& e) {
    LogExportFailure(log, name, e.what());
  } catch (...) {
    LogExportFailure(log, name, "unknown exception");
  }
  return false;
}

}  // namespace detail

template <class R, class Body>
R GuardExport(ExportLog log, const char* name, R on_failure, Body&& body) noexcept {
  using Got = std::invoke_result_t<Body&>;
  static_assert(std::is_same_v<Got, StatusOr<R>> || std::is_convertible_v<Got, R>,
                "the body returns the export's value or a StatusOr of it");
  R result = on_failure;
  detail::RunGuarded(log, name, [&] {
    if constexpr (std::is_same_v<Got, StatusOr<R>>) {
      StatusOr<R> got = body();
      if (got.ok()) {
        result = std::move(got).value();
      } else {
        detail::LogExportFailure(log, name, got.status().message());
      }
    } else {
      result = body();
    }
  });
  return result;
}

// For an export without a value; false when the body failed or threw.
template <class Body>
bool GuardExport(ExportLog log, const char* name, Body&& body) noexcept {
  using Got = std::invoke_result_t<Body&>;
  static_assert(std::is_same_v<Got, Status> || std::is_void_v<Got>,
                "the body returns a Status or nothing");
  bool ok = true;
  bool ran = detail::RunGuarded(log, name, [&] {
    if constexpr (std::is_same_v<Got, Status>) {
      Status status = body();
      if (!status.ok()) {
        ok = false;
        detail::LogExportFailure(log, name, status.message());
      }
    } else {
      body();
    }
  });
  return ran && ok;
}

}  // namespace platform
