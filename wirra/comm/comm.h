// The library's calls into the long-link service: observer, start after a
// login, tasks, reset, destroy and the kit's log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/netkit/net_types.h"
#include "wirra/comm/comm_observer.h"

namespace wirra {

class NetworkService;

void CommSetObserver(CommObserver* observer);
// The same on the given service (the Library, while it makes or frees it).
void CommSetObserver(NetworkService& service, CommObserver* observer);
// hosts: "a;b;c" (empty pieces dropped); every host with port. The short
// links go to short_host:short_port. Connects the long link.
void CommStart(const char* hosts, uint16_t port, const char* short_host, uint16_t short_port);
void CommSetLogined(const char* user_name, uint64_t account_id);
uint32_t CommSendTask(uint16_t module, uint16_t cmd, const void* body, size_t len, bool send_only,
                      bool network_status_sensitive, const char* user_data, int32_t user_int);
// 0 (no task) when cgi is null.
uint32_t CommSendHttpTask(const char* host, const char* cgi, const void* body, size_t len,
                          const char* user_data, int32_t user_int);
void CommReset();
void CommDestroy();
// The same on the given service (the Library's shutdown).
void CommDestroy(NetworkService& service);
// Makes the kit again after CommDestroy (a new NetInit).
void CommCreate();
// Opens the kit's log once per process; async: its lines are written by a
// flush thread until CommStopLogAsync.
bool CommStartLog(const char* directory, bool async);
void CommStopLogAsync();
// Timings of the kits made from now on.
void CommSetTimings(const netkit::Timings& timings);

}  // namespace wirra
