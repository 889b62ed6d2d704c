// Socket modes, options and interrupted-call retries.
#include "platform/net/socket_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>

namespace platform::net {

namespace {

// Process-wide count of NoteSendWaiting calls. Atomic, so any thread may bump it.
std::atomic<uint64_t> g_send_waits{0};

// Example: 1500 ms becomes tv_sec 1 and tv_usec 500000. Zero or less leaves timeval zeroed, which
// means no timeout.
bool SetTimeout(int sock, int option, int ms) {
  timeval tv = {};
  if (ms > 0) {
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
  }
  return ::setsockopt(sock, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

bool SetBlocking(int sock, bool blocking) {
  if (sock == -1) {
    // Sets errno so callers that log errno after a false result still see a cause.
    errno = EBADF;
    return false;
  }
  int flags = ::fcntl(sock, F_GETFL, 0);
  if (flags == -1) return false;
  // Only O_NONBLOCK changes; other file status flags are kept.
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(sock, F_SETFL, flags) == 0;
}

bool SetSendTimeout(int sock, int ms) { return SetTimeout(sock, SO_SNDTIMEO, ms); }

bool SetReceiveTimeout(int sock, int ms) { return SetTimeout(sock, SO_RCVTIMEO, ms); }

bool SetReceiveBuffer(int sock, int bytes) {
  return ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

ssize_t SendOnce(int sock, const void* data, size_t length) {
  ssize_t n;
  do {
    // Only EINTR is retried, so EAGAIN on a non-blocking socket returns -1 to the caller.
    n = ::send(sock, data, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t SendPartsOnce(int sock, const iovec* parts, size_t count, bool wait) {
  msghdr message = {};
  message.msg_iov = const_cast<iovec*>(parts);
  message.msg_iovlen = count;
  // MSG_DONTWAIT makes just this call non-blocking, even on a blocking socket.
  const int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
  ssize_t n;
  do {
    n = ::sendmsg(sock, &message, flags);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t ReceiveOnce(int sock, void* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::recv(sock, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

int WaitReadable(int sock, int wait_ms) {
  pollfd fd{sock, POLLIN, 0};
  int ready = ::poll(&fd, 1, wait_ms);
  // An interrupted poll reads like a timeout, so callers simply wait again.
  if (ready < 0) return errno == EINTR ? 0 : -1;
  return ready > 0 ? 1 : 0;
}

// Both are tested because EAGAIN and EWOULDBLOCK may differ on some systems.
bool IsRetryable(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

void NoteSendWaiting() { g_send_waits.fetch_add(1); }

uint64_t SendWaitCount() { return g_send_waits.load(); }

}  // namespace platform::net
