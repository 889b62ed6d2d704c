// The editing layer over the remux core of the joining layer.
#include "platform/videoedit/videoedit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "platform/files/files.h"
#include "platform/mp4join/remux.h"

namespace platform {
namespace {

// Converts parsed whole seconds into the microsecond units of the remux pieces, and microsecond
// durations back into seconds; its std::int64_t type also widens the products it takes part in.
constexpr std::int64_t kMicrosecondsPerSecond = 1000000;

// Reads one to three decimal digits up to the next ':' or the end.
std::optional<int> Field(std::string_view& text, bool last) {
  // A middle field ends at the next ':', the last field takes all remaining text, so trailing text
  // like "05x" fails the digit check instead of being left over. A missing ':' (npos), an empty
  // field or more than three characters are refused.
  const size_t end = last ? text.size() : text.find(':');
  if (end == std::string_view::npos || end == 0 || end > 3) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // With at most three digits the value stays at or below 999, so it cannot overflow.
    value = value * 10 + (text[i] - '0');
  }
  // A middle field also drops its ':' so the next call starts on the next field's first digit.
  text.remove_prefix(last ? end : end + 1);
  return value;
}

}  // namespace

// Example: "01:02:03" gives h = 1, m = 2, s = 3 and 3723. One-digit fields such as "1:2:3" are
// accepted too, and hours have no bound beyond three digits, so "999:59:59" gives 3596399.
std::optional<int> ParseClockTime(std::string_view text) {
  const std::optional<int> h = Field(text, false);
  if (!h) return std::nullopt;
  const std::optional<int> m = Field(text, false);
  if (!m || *m > 59) return std::nullopt;
  const std::optional<int> s = Field(text, true);
  if (!s || *s > 59) return std::nullopt;
  // The largest result, 3596399, fits easily in int.
  return *h * 3600 + *m * 60 + *s;
}

int getDuiation(const char* path) {
  if (path == nullptr) return -1;
  const std::optional<std::int64_t> us = remux::DurationUs(path);
  if (!us) return -1;
  // Rounds half away from zero: 2500000 microseconds become 2.5 and then 3 seconds.
  return static_cast<int>(std::llround(static_cast<double>(*us) / kMicrosecondsPerSecond));
}

Status EditVideo(const char* input, const char* start, const char* length, const char* output,
                 const std::atomic<bool>* stop) {
  if (input == nullptr || start == nullptr || length == nullptr || output == nullptr) {
    return Status::Error("a path or time is missing");
  }
  const std::optional<int> from = ParseClockTime(start);
  const std::optional<int> span = ParseClockTime(length);
  if (!from || !span) return Status::Error("a time is not hh:mm:ss");
  // Only zero can be refused here, since ParseClockTime never returns a negative value.
  if (*span <= 0) return Status::Error("the length is 0");
  remux::Piece piece{input};
  piece.whole = false;
  // The product is computed in std::int64_t because kMicrosecondsPerSecond has that type, so
  // 3596399 seconds becomes 3596399000000 without overflow.
  piece.start_us = *from * kMicrosecondsPerSecond;
  piece.length_us = *span * kMicrosecondsPerSecond;
  return remux::WritePieces({piece}, output, stop);
}

Status combineVideo(const char* first, const char* second, const char* output,
                    const std::atomic<bool>* stop) {
  if (first == nullptr || second == nullptr || output == nullptr) {
    return Status::Error("a path is missing");
  }
  // Each inner brace pair builds a Piece from its path alone, with every other field left at its
  // default.
  return remux::WritePieces({{first}, {second}}, output, stop);
}

Status CopyVideo(const char* input, const char* output, const std::atomic<bool>* stop) {
  if (input == nullptr || output == nullptr) return Status::Error("a path is missing");
  UniqueFd in(::open(input, O_RDONLY | O_CLOEXEC));
  struct stat st;
  // Only regular files are copied: a folder or device fails here before any output is made, and
  // st.st_mode also supplies the output's permission bits.
  if (!in.ok() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Status::Error("the input cannot be read");
  }
  // Bytes go only to the temporary file, so every early return below, a stop included, leaves
  // output as it was.
  TempBeside temp(output);
  if (!temp.ok()) return Status::Error("the output cannot be created");
  // The 0777 mask keeps only the permission bits of st_mode and drops the file-type bits.
  if (!temp.KeepModeOrSet(st.st_mode & 0777)) return Status::Error("the output cannot be written");
  char buffer[1 << 16];
  while (true) {
    // The flag is read before each read, so a stop ends the copy within one 64 KiB chunk.
    if (stop != nullptr && stop->load()) return Status::Error("stopped");
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    // A read interrupted by a signal is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error("the input cannot be read");
    // End of file; an empty input gives an empty output once committed.
    if (n == 0) break;
    if (!WriteAll(temp.fd(), buffer, static_cast<size_t>(n))) {
      return Status::Error("the output cannot be written");
    }
  }
  if (!temp.Commit()) return Status::Error("the output cannot be written");
  return Status::Ok();
}

}  // namespace platform
