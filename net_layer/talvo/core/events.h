// Event delivery to the host: the one NConnEventProc, ConnPostEvent, and the
// gate that lets the library know when no thread of its own can still be
// inside the host's callback.
//
// ConnPostEvent reads the callback and calls it with no lock of the library
// held. ClearEventProcAndWait clears the callback and waits until every call
// already under way has returned (a call on the calling thread itself, when
// it clears from inside the callback, is not waited for).
#pragma once

#include <cstdint>

#include "net_layer/talvo/talvo.h"

namespace talvo {

void SetEventProc(NConnEventProc proc);
void ClearEventProcAndWait();

void ConnPostEvent(int32_t context, int64_t userid, int32_t event, int32_t result, int64_t target,
                   const char* msg, const void* data, int32_t count, int32_t data_length);

// True while the calling thread is inside a callback of the host.
bool InsideHostCallback();

// Marks a call into a host callback other than the event callback (the
// pass-protect callback) for InsideHostCallback.
class HostCallScope {
 public:
  HostCallScope();
  ~HostCallScope();
  HostCallScope(const HostCallScope&) = delete;
  HostCallScope& operator=(const HostCallScope&) = delete;
};

// The host context given to NConnInit, and the several-connections flag.
void SetHostContext(int32_t context, bool several_connections);
int32_t HostContext();
bool SeveralConnections();

}  // namespace talvo
