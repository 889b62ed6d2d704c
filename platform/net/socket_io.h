// Socket calls of the client libraries over POSIX sockets: modes and options,
// and sends and receives that repeat a call interrupted by a signal and never
// raise SIGPIPE. Failures return false or -1 with errno set; nothing logs.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace platform::net {

// Receive buffer of a connected TCP socket.
inline constexpr int kTcpReceiveBufferBytes = 2 * 1024 * 1024;
// Receive buffer of a bound UDP socket.
inline constexpr int kUdpReceiveBufferBytes = 1024 * 1024;

// Blocking or non-blocking mode; false for -1 or when the system refuses.
bool SetBlocking(int sock, bool blocking);
// SO_SNDTIMEO / SO_RCVTIMEO of ms milliseconds (0: none).
bool SetSendTimeout(int sock, int ms);
bool SetReceiveTimeout(int sock, int ms);
bool SetReceiveBuffer(int sock, int bytes);

// One send call (MSG_NOSIGNAL): the count taken, or -1.
ssize_t SendOnce(int sock, const void* data, size_t length);
// One gathering send call (MSG_NOSIGNAL) of the parts in order: the count
// taken, or -1. Without wait it takes only what fits at once (-1 with EAGAIN
// when nothing does); with wait it blocks like SendOnce.
ssize_t SendPartsOnce(int sock, const iovec* parts, size_t count, bool wait);
// One receive call: the count, 0 when the peer closed, or -1.
ssize_t ReceiveOnce(int sock, void* buffer, size_t size);
// Waits until the socket is readable: 1 readable, 0 when wait_ms passed or a
// signal came, -1 on failure.
int WaitReadable(int sock, int wait_ms);

// errno of a call that may simply be made again (interrupted, would block).
bool IsRetryable(int error);

// A send that found no room in the socket and waits for it says so here; the
// count over the process lets a test wait until a send is really blocked.
void NoteSendWaiting();
uint64_t SendWaitCount();

}  // namespace platform::net
