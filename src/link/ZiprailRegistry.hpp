// The link library's state: the link table, stream look-ups and packet rings, stream slots, and
// the global handler with its profiling counters.
#pragma once

#include "utility/InternalApi.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>

#include "link/ZiprailPrivateDefines.hpp"

// Registry (link table, stream lookups, packet ring).
extern ZiprailLink_t availableZiprails[ZIPRAIL_MAX_LINKS];
extern std::mutex availableZiprailsMutex;
extern ZiprailGlobalHandler_t* glHandler;

TAVK_INTERNAL_API void ziprailRegistryReset();
TAVK_INTERNAL_API ZiprailLink_t* getLink(void* fd);
// The id of the open link on `fd`, read under the table's lock (a link's close clears it),
// or INVALID_LINK_ID.
TAVK_INTERNAL_API linkId_t getLinkIdByFd(void* fd);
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

// Frees a stream record whose guard the caller holds (both directions closed).
TAVK_INTERNAL_API void freeStreamRecord(ZiprailStream_t* stream);

// Guards the global and per-link profiling counters (callers of both ends may share a process).
extern std::mutex ziprailProfilingMutex;
