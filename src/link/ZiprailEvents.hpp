// The answers to both sides' requests (the event protocol's answer logic), run by the dispatcher
// through its table of protocol functions.
#pragma once

#include <atomic>

#include "link/ZiprailPrivateDefines.hpp"

TAVK_INTERNAL_API int dispatcherLocalEventGetResponse(ZiprailEvent_t* event, ZiprailEvent_t* response, bool serverRole);
TAVK_INTERNAL_API int dispatcherRemoteEventGetResponse(ZiprailEvent_t* event, ZiprailEvent_t* response,
                                                       bool serverRole);
// Device role: a reset request has arrived on the link of `fd`. Told on arrival, because a link
// that fails before the request is answered drops it from the queue unserved.
TAVK_INTERNAL_API void dispatcherRemoteResetReceived(void* fd);
typedef void (*ZiprailEventsResetNotifier)(linkId_t linkId, void* context);
TAVK_INTERNAL_API void ziprailEventsSetResetNotifier(ZiprailEventsResetNotifier notifier, void* context);
// Posted whenever the peer sends a ping; nothing in the host waits on it.
extern Ziprail_sem_t pingSem;
// Run with the link's transport handle just before a stream record of the link is added, updated
// or freed; null but in tests, which check that one thread alone changes a link's stream table.
TAVK_INTERNAL_API extern std::atomic<void (*)(void* fd)> ziprailStreamTableHook;
