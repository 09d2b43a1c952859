// Functions shared inside the link core: link/stream registry, stream slots and dispatcher.
#pragma once

#include "utility/InternalApi.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <sys/uio.h>

#include "link/ZiprailPrivateDefines.hpp"
#include "link/ZiprailReadingRole.hpp"

// Registry (link table, stream lookups, packet ring).
extern ZiprailLink_t availableZiprails[ZIPRAIL_MAX_LINKS];
extern std::mutex availableZiprailsMutex;
extern ZiprailGlobalHandler_t* glHandler;
extern Ziprail_sem_t pingSem;

TAVK_INTERNAL_API void ziprailRegistryReset();
TAVK_INTERNAL_API ZiprailLink_t* getLink(void* fd);
TAVK_INTERNAL_API ZiprailLink_t* getLinkById(linkId_t id);
TAVK_INTERNAL_API int getZiprailState(ZiprailLink_t* link);
TAVK_INTERNAL_API int getLinkByStreamId(streamId_t streamId, ZiprailLink_t** out_link);
TAVK_INTERNAL_API ZiprailStream_t* getStreamById(void* fd, streamId_t id);
TAVK_INTERNAL_API ZiprailStream_t* getStreamByName(ZiprailLink_t* link, const char* name);
TAVK_INTERNAL_API streamId_t findStreamIdByName(ZiprailLink_t* link, const char* name);
TAVK_INTERNAL_API void releaseStream(ZiprailStream_t* stream);
TAVK_INTERNAL_API streamPacketDesc_t* getPacketFromStream(ZiprailStream_t* stream);
TAVK_INTERNAL_API streamPacketDesc_t* movePacketFromStream(ZiprailStream_t* stream);
TAVK_INTERNAL_API int releasePacketFromStream(ZiprailStream_t* stream, uint32_t* releasedSize);
TAVK_INTERNAL_API int releaseSpecificPacketFromStream(ZiprailStream_t* stream, uint32_t* releasedSize, uint8_t* data);
// A read's packet outlives its stream and link until its release: a release that cannot reach
// the link frees the oldest packet its stream's reader still held when they ended. True when
// there was one. `fd`: the link the release failed on; while the stream is still in its table,
// the next packet set aside for it is freed instead. Null when the link was already gone.
TAVK_INTERNAL_API bool ziprailReleaseHeldAfterEnd(streamId_t streamId, void* fd);
TAVK_INTERNAL_API void dispatcherCloseLink(void* fd, int fullClose);
TAVK_INTERNAL_API ZiprailLink_t* getNextAvailableLink();
TAVK_INTERNAL_API void freeGivenLink(ZiprailLink_t* link);
// Stream creations and link ends, counted: a waiter reads the count, looks, and waits for it to
// change (ZiprailWaitForStream), so it never misses one between looking and waiting.
TAVK_INTERNAL_API uint64_t ziprailStreamEvents();
TAVK_INTERNAL_API void ziprailStreamEventHappened();
// False when the deadline passed with the count still at `seen`.
TAVK_INTERNAL_API bool ziprailWaitStreamEvent(uint64_t seen, std::chrono::steady_clock::time_point deadline);

// Stream slots.
TAVK_INTERNAL_API ZiprailError_t ZiprailStreamInitialize(ZiprailStream_t* stream, streamId_t id, const char* name);
TAVK_INTERNAL_API void ZiprailStreamReset(ZiprailStream_t* stream);
TAVK_INTERNAL_API streamId_t ZiprailAddOrUpdateStream(void* fd, const char* name, uint32_t writeSize, uint32_t readSize,
                                    streamId_t forcedId);

// Event protocol (run by the dispatcher threads).
TAVK_INTERNAL_API int dispatcherEventSend(ZiprailEvent_t* event, ZiprailTimespec* outTSend);
// Off USB: `lead` (answers made earlier) and then each event, header and payload, in one gathered
// write, every header stamped with the send time (handed to outTSend[i] where not null). At most
// kMaxGatheredEvents events. 0 or the negative platform status.
constexpr int kMaxGatheredEvents = 16;
constexpr int kMaxGatheredPieces = 1 + 3 * kMaxGatheredEvents;
// The pieces of such a write, in order, every header stamped as it is: their number.
TAVK_INTERNAL_API int dispatcherEventGatherPieces(ZiprailEvent_t* const* events, ZiprailTimespec* const* outTSend,
                                                  int count, const void* lead, size_t leadSize,
                                                  struct iovec (&pieces)[kMaxGatheredPieces]);
TAVK_INTERNAL_API int dispatcherEventSendGathered(ZiprailEvent_t* const* events, ZiprailTimespec* const* outTSend,
                                                  int count, const void* lead, size_t leadSize);
TAVK_INTERNAL_API int dispatcherEventReceive(ZiprailEvent_t* event);
// Stamps an event's header with the send time, for an event that is sent later as bytes.
TAVK_INTERNAL_API void dispatcherEventStampSendTime(ZiprailEvent_t* event);
TAVK_INTERNAL_API int dispatcherLocalEventGetResponse(ZiprailEvent_t* event, ZiprailEvent_t* response, bool serverRole);
TAVK_INTERNAL_API int dispatcherRemoteEventGetResponse(ZiprailEvent_t* event, ZiprailEvent_t* response, bool serverRole);
// Device role: a reset request has arrived on the link of `fd`. Told on arrival, because a link
// that fails before the request is answered drops it from the queue unserved.
TAVK_INTERNAL_API void dispatcherRemoteResetReceived(void* fd);

// Dispatcher.
TAVK_INTERNAL_API ZiprailError_t DispatcherInitialize(ZiprailControlFunctions_t* controlFunc);
TAVK_INTERNAL_API ZiprailError_t DispatcherStart(ZiprailLink_t* link);
TAVK_INTERNAL_API ZiprailError_t DispatcherStartImpl(ZiprailLink_t* link, bool serverRole);
TAVK_INTERNAL_API bool DispatcherAddEvent(int origin, ZiprailEvent_t* event, ZiprailTimespec* outTSend);
TAVK_INTERNAL_API int DispatcherWaitEventComplete(ZiprailDeviceHandle_t* deviceHandle, unsigned int timeoutMs);
// Waits until a monotonic deadline; 0 completed, ZIP_RAIL_TIMEOUT or another nonzero value otherwise.
TAVK_INTERNAL_API int DispatcherWaitEventCompleteTimeout(ZiprailDeviceHandle_t* deviceHandle, struct timespec deadline);
TAVK_INTERNAL_API int DispatcherCancelEvent(ZiprailDeviceHandle_t* deviceHandle, ZiprailEvent_t* event);
// True while a read of the stream waits in the link's local queue (queued, blocked or released).
TAVK_INTERNAL_API bool DispatcherReadQueued(streamId_t stream, void* fd);
TAVK_INTERNAL_API int DispatcherServeEvent(int id, int type, streamId_t stream, void* fd);
TAVK_INTERNAL_API int DispatcherUnblockEvent(int id, int type, streamId_t stream, void* fd);
TAVK_INTERNAL_API int DispatcherDeviceFdDown(ZiprailDeviceHandle_t* deviceHandle);
TAVK_INTERNAL_API int createUniqueID();
// Run by a caller that leads the reading of its link after each event it has read; null but in
// tests, which hold a leader there to play a caller kept off the processor.
TAVK_INTERNAL_API extern std::atomic<void (*)()> ziprailLeaderReadHook;
// Run with the link's transport handle just before a stream record of the link is added, updated
// or freed; null but in tests, which check that one thread alone changes a link's stream table.
TAVK_INTERNAL_API extern std::atomic<void (*)(void* fd)> ziprailStreamTableHook;

#define EVENT_LOCAL 0
#define EVENT_REMOTE 1

// Frees a stream record whose guard the caller holds (both directions closed).
TAVK_INTERNAL_API void freeStreamRecord(ZiprailStream_t* stream);

// Guards the global and per-link profiling counters (callers of both ends may share a process).
extern std::mutex ziprailProfilingMutex;
