// Log statements of the client connection library, over the shared logging
// library, and the masking of secrets in log lines.
#pragma once

#include <string>
#include <string_view>

#include "common/logging.h"
#include "common/secret_mask.h"

// Lines name functions without the library's namespace: "ClientLogin::login".
#undef ZLOG_NAMESPACE_PREFIX
#define ZLOG_NAMESPACE_PREFIX "wirra::"

// WLOG(TRACE) << "text" << value;  the level is tested before anything is
// built, and the line carries the enclosing function's qualified name.
#define WLOG(level) ZLOG_##level
// For a helper that logs on behalf of its caller: WLOG_NAMED(kLogError, name).
#define WLOG_NAMED(level, name) ZLOG_NAMED(::common::level, name)

namespace wirra {

// The asynchronous mode of the library's log files: the buffer (above the
// writer's wake headroom, so that a line does not wake the flush thread) and
// the flush interval in seconds.
inline constexpr unsigned kLogAsyncBuffer = 0x600000;
inline constexpr int kLogFlushSeconds = 1;

// Stands in for a secret (password, token, key, check code, phone number) in
// a log line: the secret's length only, never its bytes. Empty stays empty so
// that an absent value is still visible. Every line is masked again by the logging
// library's one rule (common/secret_mask.h), which leaves this form as it is.
inline std::string MaskSecret(std::string_view secret) {
  if (secret.empty()) return std::string();
  return common::MaskedValue(secret.size());
}

}  // namespace wirra
