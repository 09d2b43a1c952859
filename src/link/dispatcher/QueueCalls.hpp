// Calls of the event protocol and the stream operations on a link's local queue, by request
// type and stream.
#pragma once

#include "link/ZiprailPrivateDefines.hpp"

// True while a read of the stream waits in the link's local queue (queued, blocked or released).
TAVK_INTERNAL_API bool DispatcherReadQueued(streamId_t stream, void* fd);
// Abandons the first matching local request without completing it: 1 when there was one.
TAVK_INTERNAL_API int DispatcherServeEvent(int id, int type, streamId_t stream, void* fd);
// Releases the first matching blocked request for the scheduler to run again: 1 when there was one.
TAVK_INTERNAL_API int DispatcherUnblockEvent(int id, int type, streamId_t stream, void* fd);
