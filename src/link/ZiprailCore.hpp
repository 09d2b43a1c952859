// Functions shared inside the link core: link/stream registry, stream slots and dispatcher.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "link/ZiprailPrivateDefines.hpp"

// Registry (link table, stream lookups, packet ring).
extern ZiprailLink_t availableZiprails[ZIPRAIL_MAX_LINKS];
extern std::mutex availableZiprailsMutex;
extern ZiprailGlobalHandler_t* glHandler;
extern Ziprail_sem_t pingSem;

void ziprailRegistryReset();
ZiprailLink_t* getLink(void* fd);
ZiprailLink_t* getLinkById(linkId_t id);
int getZiprailState(ZiprailLink_t* link);
int getLinkByStreamId(streamId_t streamId, ZiprailLink_t** out_link);
ZiprailStream_t* getStreamById(void* fd, streamId_t id);
ZiprailStream_t* getStreamByName(ZiprailLink_t* link, const char* name);
streamId_t findStreamIdByName(ZiprailLink_t* link, const char* name);
void releaseStream(ZiprailStream_t* stream);
streamPacketDesc_t* getPacketFromStream(ZiprailStream_t* stream);
streamPacketDesc_t* movePacketFromStream(ZiprailStream_t* stream);
int releasePacketFromStream(ZiprailStream_t* stream, uint32_t* releasedSize);
int releaseSpecificPacketFromStream(ZiprailStream_t* stream, uint32_t* releasedSize, uint8_t* data);
void dispatcherCloseLink(void* fd, int fullClose);
ZiprailLink_t* getNextAvailableLink();
void freeGivenLink(ZiprailLink_t* link);
// Stream creations and link ends, counted: a waiter reads the count, looks, and waits for it to
// change (ZiprailWaitForStream), so it never misses one between looking and waiting.
uint64_t ziprailStreamEvents();
void ziprailStreamEventHappened();
// False when the deadline passed with the count still at `seen`.
bool ziprailWaitStreamEvent(uint64_t seen, std::chrono::steady_clock::time_point deadline);

// Stream slots.
ZiprailError_t ZiprailStreamInitialize(ZiprailStream_t* stream, streamId_t id, const char* name);
void ZiprailStreamReset(ZiprailStream_t* stream);
streamId_t ZiprailAddOrUpdateStream(void* fd, const char* name, uint32_t writeSize, uint32_t readSize,
                                    streamId_t forcedId);

// Event protocol (run by the dispatcher threads).
int dispatcherEventSend(ZiprailEvent_t* event, ZiprailTimespec* outTSend);
int dispatcherEventReceive(ZiprailEvent_t* event);
// Stamps an event's header with the send time, for an event that is sent later as bytes.
void dispatcherEventStampSendTime(ZiprailEvent_t* event);
int dispatcherLocalEventGetResponse(ZiprailEvent_t* event, ZiprailEvent_t* response, bool serverRole);
int dispatcherRemoteEventGetResponse(ZiprailEvent_t* event, ZiprailEvent_t* response, bool serverRole);
// Device role: a reset request has arrived on the link of `fd`. Told on arrival, because a link
// that fails before the request is answered drops it from the queue unserved.
void dispatcherRemoteResetReceived(void* fd);

// Dispatcher.
ZiprailError_t DispatcherInitialize(ZiprailControlFunctions_t* controlFunc);
ZiprailError_t DispatcherStart(ZiprailLink_t* link);
ZiprailError_t DispatcherStartImpl(ZiprailLink_t* link, bool serverRole);
bool DispatcherAddEvent(int origin, ZiprailEvent_t* event, ZiprailTimespec* outTSend);
int DispatcherWaitEventComplete(ZiprailDeviceHandle_t* deviceHandle, unsigned int timeoutMs);
// Waits until a monotonic deadline; 0 completed, ZIP_RAIL_TIMEOUT or another nonzero value otherwise.
int DispatcherWaitEventCompleteTimeout(ZiprailDeviceHandle_t* deviceHandle, struct timespec deadline);
int DispatcherCancelEvent(ZiprailDeviceHandle_t* deviceHandle, ZiprailEvent_t* event);
// True while a read of the stream waits in the link's local queue (queued, blocked or released).
bool DispatcherReadQueued(streamId_t stream, void* fd);
int DispatcherServeEvent(int id, int type, streamId_t stream, void* fd);
int DispatcherUnblockEvent(int id, int type, streamId_t stream, void* fd);
int DispatcherDeviceFdDown(ZiprailDeviceHandle_t* deviceHandle);
int createUniqueID();
// Run by a caller that leads the reading of its link after each event it has read; null but in
// tests, which hold a leader there to play a caller kept off the processor.
extern std::atomic<void (*)()> ziprailLeaderReadHook;

#define EVENT_LOCAL 0
#define EVENT_REMOTE 1

// Frees a stream record whose guard the caller holds (both directions closed).
void freeStreamRecord(ZiprailStream_t* stream);

// Guards the global and per-link profiling counters (callers of both ends may share a process).
extern std::mutex ziprailProfilingMutex;
