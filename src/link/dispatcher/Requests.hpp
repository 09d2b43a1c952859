// What a caller of the link does with one request: queue it, wait for its completion, cancel it
// after a timed-out wait, or force the link's transport down.
#pragma once

#include <time.h>

#include "link/ZiprailPrivateDefines.hpp"

#define EVENT_LOCAL 0
#define EVENT_REMOTE 1

// Queues a request (EVENT_LOCAL) for the link of its device handle; false when it was refused.
TAVK_INTERNAL_API bool DispatcherAddEvent(int origin, ZiprailEvent_t* event, ZiprailTimespec* outTSend);
TAVK_INTERNAL_API int DispatcherWaitEventComplete(ZiprailDeviceHandle_t* deviceHandle, unsigned int timeoutMs);
// Waits until a monotonic deadline; 0 completed, ZIP_RAIL_TIMEOUT or another nonzero value otherwise.
TAVK_INTERNAL_API int DispatcherWaitEventCompleteTimeout(ZiprailDeviceHandle_t* deviceHandle, struct timespec deadline);
TAVK_INTERNAL_API int DispatcherCancelEvent(ZiprailDeviceHandle_t* deviceHandle, ZiprailEvent_t* event);
TAVK_INTERNAL_API int DispatcherDeviceFdDown(ZiprailDeviceHandle_t* deviceHandle);
TAVK_INTERNAL_API int createUniqueID();
