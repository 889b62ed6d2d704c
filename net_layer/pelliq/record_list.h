// The one rule every list export and finder of the library follows.
#pragma once

#include <cstring>
#include <type_traits>
#include <vector>

namespace pelliq {

// A record with every byte zero (records handed out carry no stray bytes).
template <typename Rec>
Rec Zeroed() {
  static_assert(std::is_trivially_copyable_v<Rec>);
  Rec r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  return r;
}

// With no buffer or len <= 0: the number of rows that match. Otherwise copies
// matching rows, converted by Out(row), while fewer than len / sizeof(Rec)
// were copied, and returns the number copied.
template <typename Rec, typename Row, typename Match, typename Out>
int CopyList(const std::vector<Row>& rows, Match match, Out out, Rec* buf, int len) {
  static_assert(std::is_trivially_copyable_v<Rec>);
  int count = 0;
  if (!buf || len <= 0) {
    for (const Row& row : rows)
      if (match(row)) ++count;
    return count;
  }
  const int capacity = static_cast<int>(static_cast<unsigned>(len) / sizeof(Rec));
  for (const Row& row : rows) {
    if (count >= capacity) break;
    if (match(row)) buf[count++] = out(row);
  }
  return count;
}

template <typename Rec, typename Match>
int CopyList(const std::vector<Rec>& rows, Match match, Rec* buf, int len) {
  return CopyList(rows, match, [](const Rec& r) { return r; }, buf, len);
}

// Copies the first match into *out and returns 1, or returns 0 and leaves
// *out as it was.
template <typename Rec, typename Match>
int FindFirst(const std::vector<Rec>& rows, Match match, Rec* out) {
  if (!out) return 0;
  for (const Rec& row : rows) {
    if (match(row)) {
      *out = row;
      return 1;
    }
  }
  return 0;
}

// Clears len bytes of a caller's buffer (used by exports that clear first).
template <typename Rec>
void ClearBuffer(Rec* buf, int len) {
  if (buf && len > 0) std::memset(static_cast<void*>(buf), 0, static_cast<std::size_t>(len));
}

}  // namespace pelliq
