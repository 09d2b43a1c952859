// Link table, stream lookups, packet rings and stream slots.
#include "link/ZiprailRegistry.hpp"

#include <errno.h>

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "link/ZiprailLog.hpp"
#include "link/ZiprailReceiveRegion.hpp"
#include "link/platform/ZiprailBufferPool.hpp"
#include "link/platform/ZiprailPlatform.hpp"

ZiprailLink_t availableZiprails[ZIPRAIL_MAX_LINKS];
std::mutex availableZiprailsMutex;
ZiprailGlobalHandler_t* glHandler = nullptr;
std::mutex ziprailProfilingMutex;

namespace {
uint8_t lastLinkId = 0;
// Leaf lock over the identity (id, name) of every stream slot: lookups scan under it, creation
// and reset change it under it. The rest of a slot is guarded by the slot's own semaphore.
std::mutex streamTableMutex;
// Never destroyed, like the scheduler records: a detached scheduler thread ending its link tells
// the waiters, and may do so while the process exits.
struct StreamEvents {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t count = 0;
};
StreamEvents& streamEvents() {
    static auto& instance = *new StreamEvents;
    return instance;
}

// Clears everything of a slot but its guard, which has its own life cycle.
void clearStreamRecord(ZiprailStream_t* stream) {
    std::memset(static_cast<void*>(stream), 0, offsetof(ZiprailStream_t, guard));
}

streamId_t streamIdOf(ZiprailStream_t* stream) {
    std::lock_guard<std::mutex> lock(streamTableMutex);
    return stream->id;
}

bool takeGuard(ZiprailStream_t* stream) {
    if (Ziprail_sem_wait(&stream->guard) != 0) {
        zError("can't wait semaphore\n");
        return false;
    }
    return true;
}

void releaseSlot(ZiprailStream_t* stream, uint32_t index, uint32_t* releasedSize) {
    streamPacketDesc_t& packet = stream->packets[index];
    stream->localFillLevel -= static_cast<int32_t>(packet.length);
    zDebug("S%d: Got release of %ld , current local fill level is %ld out of %ld %ld\n", stream->id,
           static_cast<long>(packet.length), static_cast<long>(stream->localFillLevel),
           static_cast<long>(stream->readSize), static_cast<long>(stream->writeSize));
    ziprailFreePacketData(packet.data, packet.length);
    packet.data = nullptr;
    std::free(std::exchange(stream->handedRecords[index], nullptr));
    stream->handedOutCount--;
    if (releasedSize) *releasedSize = packet.length;
}

// Packets a reader still held when their stream or link ended, by the stream id it read them
// with, oldest first: their records and bytes stay valid until it releases them. Never
// destroyed, like the scheduler records: a detached scheduler thread ends links, and may do so
// while the process exits.
struct HeldAfterEnd {
    std::mutex mutex;
    std::map<streamId_t, std::deque<streamPacketDesc_t*>> packets;
    // Releases that failed while the link was ending, before its packets were set aside here:
    // the packets they meant are freed as they come.
    std::map<streamId_t, uint32_t> releasedEarly;
};
HeldAfterEnd& heldAfterEnd() {
    static auto& instance = *new HeldAfterEnd;
    return instance;
}

void freeHeldRecord(streamPacketDesc_t* record) {
    ziprailFreePacketData(record->data, record->length);
    std::free(record);
}

void setHeldAside(streamId_t heldAs, std::vector<streamPacketDesc_t*>& records) {
    if (records.empty()) return;
    HeldAfterEnd& held = heldAfterEnd();
    std::lock_guard<std::mutex> lock(held.mutex);
    auto early = held.releasedEarly.find(heldAs);
    size_t first = 0;
    for (; early != held.releasedEarly.end() && early->second > 0 && first < records.size(); ++first) {
        freeHeldRecord(records[first]);
        --early->second;
    }
    if (early != held.releasedEarly.end() && early->second == 0) held.releasedEarly.erase(early);
    if (first < records.size()) {
        auto& kept = held.packets[heldAs];
        kept.insert(kept.end(), records.begin() + static_cast<std::ptrdiff_t>(first), records.end());
    }
}

// Frees every packet a stream still holds; the caller holds its guard. Those received and not
// yet read go; those a read handed out are set aside under `heldAs` for their release.
void freePacketsLeft(ZiprailStream_t* stream, streamId_t heldAs) {
    for (; stream->receivedCount > 0; stream->receivedCount--) {
        streamPacketDesc_t& packet = stream->packets[stream->nextToHandOut];
        ziprailFreePacketData(packet.data, packet.length);
        packet.data = nullptr;
        stream->nextToHandOut = (stream->nextToHandOut + 1) % ZIPRAIL_MAX_PACKETS_PER_STREAM;
    }
    std::vector<streamPacketDesc_t*> records;
    for (; stream->handedOutCount > 0; stream->handedOutCount--) {
        const uint32_t at = stream->oldestHandedOut;
        // A moved read's bytes are its own already: its slot holds none.
        if (streamPacketDesc_t* record = std::exchange(stream->handedRecords[at], nullptr)) records.push_back(record);
        stream->packets[at].data = nullptr;
        stream->oldestHandedOut = (at + 1) % ZIPRAIL_MAX_PACKETS_PER_STREAM;
    }
    setHeldAside(heldAs, records);
}

// True while `fd` is still the link with that id (a later link may be given the same handle).
bool linkStillNamed(void* fd, linkId_t id) {
    std::lock_guard<std::mutex> lock(availableZiprailsMutex);
    for (const auto& link : availableZiprails)
        if (link.id != INVALID_LINK_ID && link.deviceHandle.zipRailFD == fd) return link.id == id;
    return false;
}

// The id a reader of this slot's stream reads it with (its link's in the upper bits).
streamId_t readerStreamId(ZiprailStream_t* stream) {
    const streamId_t id = streamIdOf(stream);
    std::lock_guard<std::mutex> lock(availableZiprailsMutex);
    for (const auto& link : availableZiprails)
        if (stream >= link.streams && stream < link.streams + ZIPRAIL_MAX_STREAMS)
            return (static_cast<uint32_t>(link.id) << 24) | id;
    return INVALID_STREAM_ID;
}
}  // namespace

bool ziprailReleaseHeldAfterEnd(streamId_t streamId, void* fd) {
    // Still in its link's table, the stream has not had its packets set aside: the release
    // failed because the link is ending, and counts against the next packet set aside. Its
    // guard, held meanwhile, keeps the link's close from setting them aside in between.
    ZiprailStream_t* stream = nullptr;
    if (fd != nullptr && linkStillNamed(fd, static_cast<linkId_t>(streamId >> 24)))
        stream = getStreamById(fd, streamId & 0xFFFFFFu);
    const bool stillHeld = stream != nullptr && stream->handedOutCount > 0 &&
                           stream->handedRecords[stream->oldestHandedOut] != nullptr;
    bool freed = false;
    {
        HeldAfterEnd& held = heldAfterEnd();
        std::lock_guard<std::mutex> lock(held.mutex);
        const auto kept = held.packets.find(streamId);
        if (kept != held.packets.end()) {
            freeHeldRecord(kept->second.front());
            kept->second.pop_front();
            if (kept->second.empty()) held.packets.erase(kept);
            freed = true;
        } else if (stillHeld) {
            ++held.releasedEarly[streamId];
        }
    }
    if (stream != nullptr) releaseStream(stream);
    return freed;
}

void ziprailRegistryReset() {
    std::lock_guard<std::mutex> lock(availableZiprailsMutex);
    for (auto& link : availableZiprails) {
        link.nextStreamId = 0;
        for (auto& stream : link.streams) {
            clearStreamRecord(&stream);
            stream.guard.refs = -1;
            stream.id = INVALID_STREAM_ID;
        }
        link.peerState = ZIPRAIL_NOT_CONNECTED;
        link.deviceHandle = {};
        link.id = INVALID_LINK_ID;
        link.profilingData = {};
    }
}

ZiprailLink_t* getLink(void* fd) {
    std::lock_guard<std::mutex> lock(availableZiprailsMutex);
    for (auto& link : availableZiprails)
        if (link.id != INVALID_LINK_ID && link.deviceHandle.zipRailFD == fd) return &link;
    return nullptr;
}

linkId_t getLinkIdByFd(void* fd) {
    std::lock_guard<std::mutex> lock(availableZiprailsMutex);
    for (const auto& link : availableZiprails)
        if (link.id != INVALID_LINK_ID && link.deviceHandle.zipRailFD == fd) return link.id;
    return INVALID_LINK_ID;
}

ZiprailLink_t* getLinkById(linkId_t id) {
    std::lock_guard<std::mutex> lock(availableZiprailsMutex);
    for (auto& link : availableZiprails)
        if (link.id == id) return &link;
    return nullptr;
}

int getZiprailState(ZiprailLink_t* link) {
    if (link == nullptr) {
        zConditionFailed("link == NULL");
        return ZIPRAIL_NOT_CONNECTED;
    }
    const int state = link->peerState.load();
    zDebug("%s() link %p link->peerState %d\n", __func__, static_cast<void*>(link), state);
    return state;
}

int getLinkByStreamId(streamId_t streamId, ZiprailLink_t** out_link) {
    if (out_link == nullptr) {
        zAssertFailed("out_link != NULL");
        return ZIP_RAIL_ERROR;
    }
    *out_link = getLinkById(static_cast<linkId_t>(streamId >> 24));
    if (*out_link == nullptr) {
        zConditionFailed("*out_link == NULL");
        return ZIP_RAIL_ERROR;
    }
    if (getZiprailState(*out_link) != ZIPRAIL_UP) {
        zConditionFailed("getZiprailState(*out_link) != ZIPRAIL_UP");
        return ZIP_RAIL_COMMUNICATION_NOT_OPEN;
    }
    return 0;
}

ZiprailStream_t* getStreamById(void* fd, streamId_t id) {
    if (id == INVALID_STREAM_ID) {
        zConditionFailed("id == INVALID_STREAM_ID");
        return nullptr;
    }
    ZiprailLink_t* link = getLink(fd);
    if (link == nullptr) {
        zConditionFailed("link == NULL");
        return nullptr;
    }
    ZiprailStream_t* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(streamTableMutex);
        for (auto& stream : link->streams) {
            if (stream.id == id) {
                found = &stream;
                break;
            }
        }
    }
    if (found == nullptr || !takeGuard(found)) return nullptr;
    if (streamIdOf(found) != id) {  // freed while we waited
        Ziprail_sem_post(&found->guard);
        return nullptr;
    }
    return found;
}

ZiprailStream_t* getStreamByName(ZiprailLink_t* link, const char* name) {
    if (link == nullptr) {
        zConditionFailed("link == NULL");
        return nullptr;
    }
    ZiprailStream_t* found = nullptr;
    streamId_t id = INVALID_STREAM_ID;
    {
        std::lock_guard<std::mutex> lock(streamTableMutex);
        for (auto& stream : link->streams) {
            if (stream.id != INVALID_STREAM_ID && std::strncmp(stream.name, name, MAX_STREAM_NAME_LENGTH) == 0) {
                found = &stream;
                id = stream.id;
                break;
            }
        }
    }
    if (found == nullptr || !takeGuard(found)) return nullptr;
    if (streamIdOf(found) != id) {
        Ziprail_sem_post(&found->guard);
        return nullptr;
    }
    return found;
}

streamId_t findStreamIdByName(ZiprailLink_t* link, const char* name) {
    ZiprailStream_t* stream = getStreamByName(link, name);
    if (stream == nullptr) return INVALID_STREAM_ID;
    const streamId_t id = streamIdOf(stream);
    if (id == INVALID_STREAM_ID)
        zDebug("trying to release a semaphore for a released stream\n");
    else
        releaseStream(stream);
    return id;
}

void releaseStream(ZiprailStream_t* stream) {
    if (stream == nullptr || streamIdOf(stream) == INVALID_STREAM_ID) {
        zDebug("trying to release a semaphore for a released stream\n");
        return;
    }
    Ziprail_sem_post(&stream->guard);
}

streamPacketDesc_t* getPacketFromStream(ZiprailStream_t* stream) {
    if (stream->receivedCount == 0) return nullptr;
    auto* record = static_cast<streamPacketDesc_t*>(std::malloc(sizeof(streamPacketDesc_t)));
    if (record == nullptr) {
        zFatal("out of memory to hand a packet out of a stream\n");
        return nullptr;
    }
    *record = stream->packets[stream->nextToHandOut];
    stream->handedRecords[stream->nextToHandOut] = record;
    stream->handedOutCount++;
    stream->receivedCount--;
    stream->nextToHandOut = (stream->nextToHandOut + 1) % ZIPRAIL_MAX_PACKETS_PER_STREAM;
    return record;
}

streamPacketDesc_t* movePacketFromStream(ZiprailStream_t* stream) {
    if (stream->receivedCount == 0) return nullptr;
    auto* moved = static_cast<streamPacketDesc_t*>(std::malloc(sizeof(streamPacketDesc_t)));
    if (moved == nullptr) {
        zFatal("out of memory to move packet from stream\n");
        return nullptr;
    }
    *moved = stream->packets[stream->nextToHandOut];
    stream->packets[stream->nextToHandOut].data = nullptr;
    stream->handedRecords[stream->nextToHandOut] = nullptr;
    stream->receivedCount--;
    stream->handedOutCount++;
    stream->nextToHandOut = (stream->nextToHandOut + 1) % ZIPRAIL_MAX_PACKETS_PER_STREAM;
    return moved;
}

int releasePacketFromStream(ZiprailStream_t* stream, uint32_t* releasedSize) {
    if (stream->handedOutCount == 0) {
        zError("There is no packet to release\n");
        return 0;
    }
    releaseSlot(stream, stream->oldestHandedOut, releasedSize);
    stream->oldestHandedOut = (stream->oldestHandedOut + 1) % ZIPRAIL_MAX_PACKETS_PER_STREAM;
    return 0;
}

int releaseSpecificPacketFromStream(ZiprailStream_t* stream, uint32_t* releasedSize, uint8_t* data) {
    if (stream->handedOutCount == 0) {
        zError("There is no packet to release\n");
        return 0;
    }
    uint32_t index = stream->oldestHandedOut;
    bool found = false;
    for (uint32_t n = 0; n < stream->handedOutCount; ++n) {
        if (stream->packets[index].data == data) {
            found = true;
            break;
        }
        index = (index + 1) % ZIPRAIL_MAX_PACKETS_PER_STREAM;
    }
    if (!found) {
        zAssertFailed("found");
        return ZIP_RAIL_ERROR;
    }
    if (stream->packets[index].length == 0) zError("Packet with ID %d is empty\n", index);
    releaseSlot(stream, index, releasedSize);
    if (index == stream->oldestHandedOut) {
        stream->oldestHandedOut = (stream->oldestHandedOut + 1) % ZIPRAIL_MAX_PACKETS_PER_STREAM;
        return 0;
    }
    // Close the gap: every later slot moves one place back.
    uint32_t at = index;
    for (;;) {
        const uint32_t next = (at + 1) % ZIPRAIL_MAX_PACKETS_PER_STREAM;
        if (next == stream->nextFreeSlot) break;
        stream->packets[at] = stream->packets[next];
        stream->handedRecords[at] = stream->handedRecords[next];
        at = next;
    }
    stream->packets[at].data = nullptr;
    stream->handedRecords[at] = nullptr;
    stream->nextToHandOut =
        (stream->nextToHandOut + ZIPRAIL_MAX_PACKETS_PER_STREAM - 1) % ZIPRAIL_MAX_PACKETS_PER_STREAM;
    stream->nextFreeSlot = (stream->nextFreeSlot + ZIPRAIL_MAX_PACKETS_PER_STREAM - 1) % ZIPRAIL_MAX_PACKETS_PER_STREAM;
    return 0;
}

void dispatcherCloseLink(void* fd, int) {
    ZiprailLink_t* link = getLink(fd);
    if (link == nullptr) {
        zWarn("Dispatcher link is null");
        return;
    }
    for (auto& stream : link->streams) {
        if (streamIdOf(&stream) == INVALID_STREAM_ID) continue;
        if (!takeGuard(&stream)) continue;
        freePacketsLeft(&stream, (static_cast<uint32_t>(link->id) << 24) | streamIdOf(&stream));
        Ziprail_sem_post(&stream.guard);
        ZiprailStreamReset(&stream);
    }
    if (Ziprail_sem_destroy(&link->dispatcherClosedSem) != 0) zDebug("Cannot destroy dispatcherClosedSem\n");
    link->peerState = ZIPRAIL_NOT_CONNECTED;
    link->nextStreamId = 0;
    std::lock_guard<std::mutex> lock(availableZiprailsMutex);
    link->deviceHandle.zipRailFD = nullptr;
    link->id = INVALID_LINK_ID;
    // The pool is shared by every link: while others stream, their buffers stay warm and only
    // age out; once the last link has ended none are wanted any more.
    bool anyOpen = false;
    for (const auto& other : availableZiprails) anyOpen = anyOpen || other.id != INVALID_LINK_ID;
    if (!anyOpen) ziprailBufferTrim();
    ziprailStreamEventHappened();
}

ZiprailLink_t* getNextAvailableLink() {
    std::lock_guard<std::mutex> lock(availableZiprailsMutex);
    const uint8_t start = lastLinkId;
    uint8_t id = start;
    for (;;) {
        bool used = false;
        for (auto& link : availableZiprails) used = used || link.id == id;
        if (!used) break;
        id = id >= 254 ? 0 : static_cast<uint8_t>(id + 1);
        if (id == start) {
            zError("%s():- no next available unique link id!\n", __func__);
            return nullptr;
        }
    }
    ZiprailLink_t* slot = nullptr;
    for (auto& link : availableZiprails) {
        if (link.id == INVALID_LINK_ID) {
            slot = &link;
            break;
        }
    }
    if (slot == nullptr) {
        zError("%s():- no next available link!\n", __func__);
        return nullptr;
    }
    if (Ziprail_sem_init(&slot->dispatcherClosedSem, 0, 0) != 0) {
        zError("Cannot initialize semaphore\n");
        return nullptr;
    }
    slot->id = id;
    slot->nextStreamId = 0;
    lastLinkId = id >= 254 ? 0 : static_cast<uint8_t>(id + 1);
    return slot;
}

void freeGivenLink(ZiprailLink_t* link) {
    {
        std::lock_guard<std::mutex> lock(availableZiprailsMutex);
        link->id = INVALID_LINK_ID;
        link->deviceHandle.zipRailFD = nullptr;
        if (Ziprail_sem_destroy(&link->dispatcherClosedSem) != 0) zError("Cannot destroy semaphore\n");
    }
    ziprailStreamEventHappened();
}

uint64_t ziprailStreamEvents() {
    StreamEvents& events = streamEvents();
    std::lock_guard<std::mutex> lock(events.mutex);
    return events.count;
}

void ziprailStreamEventHappened() {
    StreamEvents& events = streamEvents();
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        ++events.count;
    }
    events.changed.notify_all();
}

bool ziprailWaitStreamEvent(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    StreamEvents& events = streamEvents();
    std::unique_lock<std::mutex> lock(events.mutex);
    return events.changed.wait_until(lock, deadline, [&] { return events.count != seen; });
}

ZiprailError_t ZiprailStreamInitialize(ZiprailStream_t* stream, streamId_t id, const char* name) {
    zDebug("name: %s, id: %ld\n", name, static_cast<long>(id));
    if (stream == nullptr) {
        zAssertFailed("stream");
        return ZIP_RAIL_ERROR;
    }
    if (Ziprail_sem_init(&stream->guard, 0, 0) != 0) {
        zError("Cannot initialize semaphore\n");
        return ZIP_RAIL_ERROR;
    }
    std::lock_guard<std::mutex> lock(streamTableMutex);
    clearStreamRecord(stream);
    stream->id = id;
    boundedStrncpy(stream->name, MAX_STREAM_NAME_LENGTH, name, MAX_STREAM_NAME_LENGTH - 1);
    return ZIP_RAIL_SUCCESS;
}

namespace {
// Everything of a slot but its guard goes; a plan cut short by the close gives back its own
// reference to the region, and the stream lets the receiver's own memory go.
void emptyStreamSlot(ZiprailStream_t* stream) {
    if (stream->regionBase != nullptr) ziprailRegionRelease(stream->regionBase);
    if (stream->keptRegion != nullptr) ziprailRegionDrop(stream->keptRegion);
    std::lock_guard<std::mutex> lock(streamTableMutex);
    clearStreamRecord(stream);
    stream->id = INVALID_STREAM_ID;
}
}  // namespace

void ZiprailStreamReset(ZiprailStream_t* stream) {
    if (stream == nullptr) return;
    if (Ziprail_sem_destroy(&stream->guard) != 0) zDebug("Cannot destroy semaphore\n");
    emptyStreamSlot(stream);
}

streamId_t ZiprailAddOrUpdateStream(void* fd, const char* name, uint32_t writeSize, uint32_t readSize,
                                    streamId_t forcedId) {
    zDebug("name: %s, writeSize: %ld, readSize: %ld, forcedId: %ld\n", name, static_cast<long>(writeSize),
           static_cast<long>(readSize), static_cast<long>(forcedId));
    ZiprailLink_t* link = getLink(fd);
    if (link == nullptr) {
        zError("Condition failed: %s \n", "link == NULL");
        return INVALID_STREAM_ID;
    }
    ZiprailStream_t* stream = getStreamByName(link, name);
    if (stream != nullptr) {
        const bool grows = (writeSize != 0 && stream->writeSize != 0 && writeSize > stream->writeSize) ||
                           (readSize != 0 && stream->readSize != 0 && readSize > stream->readSize);
        if (grows) {
            if (writeSize) stream->writeSize = writeSize;
            if (readSize) stream->readSize = readSize;
        }
        if (stream->writeSize == 0 && writeSize) stream->writeSize = writeSize;
        if (stream->readSize == 0 && readSize) stream->readSize = readSize;
    } else {
        streamId_t id = forcedId;
        std::unique_lock<std::mutex> lock(streamTableMutex);
        if (id == INVALID_STREAM_ID) {
            id = link->nextStreamId > ZIPRAIL_MAX_HOST_STREAM_ID ? 0 : link->nextStreamId;
            for (;;) {
                bool used = false;
                for (auto& s : link->streams) used = used || s.id == id;
                if (!used) break;
                id = id >= ZIPRAIL_MAX_HOST_STREAM_ID ? 0 : id + 1;
            }
            link->nextStreamId = id;
        }
        for (auto& s : link->streams) {
            if (s.id == INVALID_STREAM_ID) {
                stream = &s;
                break;
            }
        }
        lock.unlock();
        if (stream == nullptr) {
            zDebug("No next available stream!\n");
            zError("Condition failed: %s \n", "getNextAvailableStreamIndex(link, &idx)");
            return INVALID_STREAM_ID;
        }
        if (ZiprailStreamInitialize(stream, id, name) != ZIP_RAIL_SUCCESS) {
            zError("Condition failed: %s \n", "ZiprailStreamInitialize(stream, nextStreamId, name)");
            return INVALID_STREAM_ID;
        }
        if (readSize) stream->readSize = readSize;
        if (writeSize) stream->writeSize = writeSize;
    }
    zDebug("The stream \"%s\"  created, id = %u, writeSize = %d, readSize = %d\n", stream->name, stream->id,
           stream->writeSize, stream->readSize);
    const streamId_t id = streamIdOf(stream);
    releaseStream(stream);
    ziprailStreamEventHappened();
    return id;
}

void freeStreamRecord(ZiprailStream_t* stream) {
    // A stream is closed only once its fill level is 0, so what packets are left are empty ones
    // (a peer may write 0 bytes); those a reader holds stay its own until it releases them.
    freePacketsLeft(stream, readerStreamId(stream));
    {
        std::lock_guard<std::mutex> lock(streamTableMutex);
        stream->id = INVALID_STREAM_ID;
        stream->name[0] = 0;
    }
    Ziprail_sem_post(&stream->guard);  // a thread that looked it up before sees the change and leaves
    if (Ziprail_sem_destroy(&stream->guard) != 0) zError("Can't destroy semaphore\n");
    emptyStreamSlot(stream);
}
