// Log statements of the client connection library, over the shared logging
// library, and the masking of secrets in log lines.
#pragma once

#include <string>
#include <string_view>

#if __has_include("common/logging.h")
#include "common/logging.h"
#define WIRRA_HAVE_LOGGING 1
#endif

// WLOG(TRACE) << "text" << value;  the level is tested before anything is built.
#ifdef WIRRA_HAVE_LOGGING
#define WLOG(level) ZLOG_##level
#else
namespace wirra::detail {
struct NullLogStream {
  template <class T>
  NullLogStream& operator<<(const T&) { return *this; }
};
}  // namespace wirra::detail
#define WLOG(level) \
  if (true) {       \
  } else            \
    ::wirra::detail::NullLogStream()
#endif

namespace wirra {

// Stands in for a secret (password, token, key, check code) in a log line:
// the secret's length only, never its bytes. Empty stays empty so that an
// absent value is still visible.
inline std::string MaskSecret(std::string_view secret) {
  if (secret.empty()) return std::string();
  return "****(" + std::to_string(secret.size()) + ")";
}

}  // namespace wirra
