// The event protocol: sending and receiving events, and the answers to both sides' requests.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "link/ZiprailCore.hpp"
#include "link/ZiprailLog.hpp"
#include "link/ZiprailReceiveRegion.hpp"
#include "link/platform/ZiprailPlatform.hpp"
#include "tavk/link/Ziprail.h"

namespace {
uint64_t roundUp64(uint64_t size) {
    return (size + 63) & ~uint64_t{63};
}

int writeAll(ZiprailDeviceHandle_t* handle, const void* data, int size) {
    if (size <= 0) return 0;
    return ZiprailPlatformWrite(handle, data, static_cast<uint64_t>(size));
}

// Writes the payload buffers; on USB every transfer but the last is a multiple of 1024 bytes.
int writeEventMultipart(ZiprailDeviceHandle_t* handle, const void* first, int firstSize, const void* second,
                        int secondSize) {
    if (second == nullptr || secondSize <= 0) return writeAll(handle, first, firstSize);
    if (handle->protocol != ZIP_RAIL_USB_VSC) {
        int rc = writeAll(handle, first, firstSize);
        return rc != 0 ? rc : writeAll(handle, second, secondSize);
    }
    constexpr int unit = 1024;
    alignas(64) uint8_t bounce[unit];
    const int direct = firstSize / unit * unit;
    int rc = writeAll(handle, first, direct);
    if (rc != 0) return rc;
    const int rest = firstSize - direct;
    int taken = 0;
    if (rest > 0) {
        taken = std::min(secondSize, unit - rest);
        std::memcpy(bounce, static_cast<const uint8_t*>(first) + direct, rest);
        std::memcpy(bounce + rest, second, taken);
        rc = writeAll(handle, bounce, rest + taken);
        if (rc != 0) return rc;
    }
    return writeAll(handle, static_cast<const uint8_t*>(second) + taken, secondSize - taken);
}

// Reads and drops a payload that cannot be stored, so the byte stream stays in step.
int discardPayload(ZiprailDeviceHandle_t* handle, uint32_t size) {
    std::vector<uint8_t> sink(std::min<uint32_t>(size, 1u << 20));
    uint32_t left = size;
    while (left > 0) {
        const uint32_t chunk = std::min<uint32_t>(left, static_cast<uint32_t>(sink.size()));
        if (ZiprailPlatformRead(handle, sink.data(), chunk, nullptr) < 0) return -1;
        left -= chunk;
    }
    return 0;
}

// Ends the stream's plan; packets already received into its region keep the region alive.
void endPlan(ZiprailStream_t* stream) {
    if (stream->regionBase != nullptr) ziprailRegionRelease(stream->regionBase);
    stream->regionBase = nullptr;
    stream->regionSize = 0;
    stream->regionOffset = 0;
    stream->regionPacketsLeft = 0;
}

// Where a planned write of `size` bytes is received: the next place in the stream's region (one
// more reference to it), or nullptr for a buffer of its own. A write that does not fit the plan
// ends it. Called with the stream's guard held.
uint8_t* takePlannedPlace(ZiprailStream_t* stream, uint32_t size) {
    if (stream->regionPacketsLeft == 0) return nullptr;
    if (size == 0 || size > stream->regionSize - stream->regionOffset) {
        endPlan(stream);
        return nullptr;
    }
    if (stream->regionBase == nullptr) {
        stream->regionBase = ziprailRegionCreate(stream->regionSize);
        if (stream->regionBase == nullptr) {
            zWarn("no memory for a planned region of %llu bytes; packets are received one by one\n",
                  static_cast<unsigned long long>(stream->regionSize));
            endPlan(stream);
            return nullptr;
        }
    }
    uint8_t* place = stream->regionBase + stream->regionOffset;
    ziprailRegionRetain(stream->regionBase);
    stream->regionOffset += size;
    if (--stream->regionPacketsLeft == 0) endPlan(stream);
    return place;
}

// Asks the stream's planner whether the packet just received announces packets to receive whole.
// Called with the stream's guard held.
void planFromAnnouncement(ZiprailStream_t* stream, const uint8_t* data, uint32_t size) {
    if (stream->planner == nullptr || size == 0) return;
    endPlan(stream);
    uint32_t packets = 0;
    uint64_t total = 0;
    if (stream->planner(data, size, &packets, &total) == 0) return;
    if (packets == 0 || total == 0 || total > stream->plannerLimit) return;
    stream->regionPacketsLeft = packets;
    stream->regionSize = total;
}

bool validType(int type) {
    return (type >= ZIPRAIL_WRITE_REQ && type != ZIPRAIL_STATIC_REQUEST_LAST && type < ZIPRAIL_STATIC_RESP_LAST) ||
           (type >= ZIPRAIL_READ_REL_SPEC_REQ && type != ZIPRAIL_REQUEST_LAST && type < ZIPRAIL_RESP_LAST);
}

std::atomic<uint32_t> maxIncomingPacketSize{1u << 30};

// A size a peer announces (stream size or write) is bounded before anything is allocated for it.
bool withinIncomingLimit(const ZiprailEventHeader_t& header, const char* what) {
    const uint32_t limit = maxIncomingPacketSize.load();
    if (header.size <= limit) return true;
    zError("S%u: peer announced a %s of %u bytes, above this host's limit of %u bytes: ending the link\n",
           header.streamId, what, header.size, limit);
    return false;
}

// The link's stream table is changed by its scheduler thread alone, one change at a time: a name
// is looked up and, when missing, added in one step, never beside the peer's open of that name.
void streamTableChanges(void* fd) {
    if (auto hook = ziprailStreamTableHook.load(std::memory_order_acquire)) hook(fd);
}

void refuse(ZiprailEvent_t* event) {
    event->header.flags.bitField.ack = 0;
    event->header.flags.bitField.nack = 1;
}

bool streamHasSpaceFor(ZiprailStream_t* stream, int size) {
    if (stream->remoteFillPackets >= ZIPRAIL_MAX_PACKETS_PER_STREAM ||
        static_cast<int64_t>(stream->remoteFillLevel) + size > static_cast<int64_t>(stream->writeSize)) {
        zDebug("S%d: Not enough space in stream '%s' for %ld: PKT %ld, FILL %ld SIZE %ld\n", stream->id, stream->name,
               static_cast<long>(size), static_cast<long>(stream->remoteFillPackets),
               static_cast<long>(stream->remoteFillLevel), static_cast<long>(stream->writeSize));
        return false;
    }
    return true;
}

// Room the peer gives back: a release, or a write it refused. It can never be more than was
// written to it; a broken or hostile peer that claims so must not wrap the level round to
// a huge credit (nor take the counts below zero).
void giveBackRoom(ZiprailStream_t* stream, uint32_t size) {
    const int64_t level = static_cast<int64_t>(stream->remoteFillLevel) - size;
    stream->remoteFillLevel = static_cast<int32_t>(std::max<int64_t>(level, 0));
    if (stream->remoteFillPackets > 0) stream->remoteFillPackets--;
}
}  // namespace

const char* ZiprailEventTypeName(int type) {
    static const char* const names[] = {
        "ZIPRAIL_WRITE_REQ",         "ZIPRAIL_READ_REQ",  "ZIPRAIL_READ_REL_REQ",  "ZIPRAIL_CREATE_STREAM_REQ",
        "ZIPRAIL_CLOSE_STREAM_REQ",  "ZIPRAIL_PING_REQ",  "ZIPRAIL_RESET_REQ",     "ZIPRAIL_STATIC_REQUEST_LAST",
        "ZIPRAIL_WRITE_RESP",        "ZIPRAIL_READ_RESP", "ZIPRAIL_READ_REL_RESP", "ZIPRAIL_CREATE_STREAM_RESP",
        "ZIPRAIL_CLOSE_STREAM_RESP", "ZIPRAIL_PING_RESP", "ZIPRAIL_RESET_RESP",    "ZIPRAIL_STATIC_RESP_LAST"};
    if (type >= 0 && type < 16) return names[type];
    switch (type) {
        case ZIPRAIL_READ_REL_SPEC_REQ:
            return "ZIPRAIL_READ_REL_SPEC_REQ";
        case ZIPRAIL_WRITE_FD_REQ:
        case ZIPRAIL_WRITE_FD_RESP:
            return "ZIPRAIL_WRITE_FD_REQ";
        case ZIPRAIL_REQUEST_LAST:
            return "ZIPRAIL_REQUEST_LAST";
        case ZIPRAIL_READ_REL_SPEC_RESP:
            return "ZIPRAIL_READ_REL_SPEC_RESP";
        case ZIPRAIL_RESP_LAST:
            return "ZIPRAIL_RESP_LAST";
        default:
            return "";
    }
}

bool isEventTypeRequest(int type) {
    return type < ZIPRAIL_STATIC_REQUEST_LAST || type == ZIPRAIL_READ_REL_SPEC_REQ || type == ZIPRAIL_WRITE_FD_REQ;
}

namespace {
void stampSendTime(ZiprailEvent_t* event, ZiprailTimespec* outTSend) {
    ZiprailTimespec now;
    platformGetMonotonicTime(&now);
    event->header.sendNsec = static_cast<uint32_t>(now.tv_nsec);
    event->header.sendSecLow = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) & 0xFFFFFFFFu);
    event->header.sendSecHigh = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) >> 32);
    if (outTSend) *outTSend = now;
}
}  // namespace

void dispatcherEventStampSendTime(ZiprailEvent_t* event) {
    stampSendTime(event, nullptr);
}

int dispatcherEventSend(ZiprailEvent_t* event, ZiprailTimespec* outTSend) {
    zDebug("Send event: %s, size %d, streamId %ld.\n", ZiprailEventTypeName(event->header.type), event->header.size,
           static_cast<long>(event->header.streamId));
    stampSendTime(event, outTSend);

    const bool hasPayload = event->header.type == ZIPRAIL_WRITE_REQ;
    const int size = static_cast<int>(event->header.size);
    const int secondSize = event->secondPayload ? event->secondPayloadSize : 0;
    const int firstSize = size - (secondSize > 0 ? secondSize : 0);
    // Off USB (whose transfers have their own sizes), header and payload leave in one system call:
    // one segment for a small write, and no second wake-up of the peer's reader.
    if (hasPayload && size > 0 && event->deviceHandle.protocol != ZIP_RAIL_USB_VSC) {
        iovec pieces[3];
        int count = 0;
        pieces[count++] = {&event->header, sizeof event->header};
        if (firstSize > 0) pieces[count++] = {event->payload, static_cast<size_t>(firstSize)};
        if (secondSize > 0) pieces[count++] = {event->secondPayload, static_cast<size_t>(secondSize)};
        const int rc = ZiprailPlatformWriteGather(&event->deviceHandle, pieces, count);
        if (rc < 0) zError("Write failed (header) (err %d) | event %s\n", rc, ZiprailEventTypeName(event->header.type));
        return rc;
    }
    int rc = ZiprailPlatformWrite(&event->deviceHandle, &event->header, sizeof event->header);
    if (rc < 0) {
        zError("Write failed (header) (err %d) | event %s\n", rc, ZiprailEventTypeName(event->header.type));
        return rc;
    }
    if (hasPayload) {
        rc = writeEventMultipart(&event->deviceHandle, event->payload, firstSize, event->secondPayload, secondSize);
        if (rc < 0) {
            zError("Write failed %d\n", rc);
            return rc;
        }
    }
    return 0;
}

int dispatcherEventGatherPieces(ZiprailEvent_t* const* events, ZiprailTimespec* const* outTSend, int count,
                                const void* lead, size_t leadSize, iovec (&pieces)[kMaxGatheredPieces]) {
    int used = 0;
    if (leadSize > 0) pieces[used++] = {const_cast<void*>(lead), leadSize};
    for (int i = 0; i < count; ++i) {
        ZiprailEvent_t* event = events[i];
        zDebug("Send event: %s, size %d, streamId %ld.\n", ZiprailEventTypeName(event->header.type),
               event->header.size, static_cast<long>(event->header.streamId));
        stampSendTime(event, outTSend[i]);
        pieces[used++] = {&event->header, sizeof event->header};
        if (event->header.type != ZIPRAIL_WRITE_REQ || event->header.size == 0) continue;
        const int size = static_cast<int>(event->header.size);
        const int secondSize = event->secondPayload ? event->secondPayloadSize : 0;
        const int firstSize = size - (secondSize > 0 ? secondSize : 0);
        if (firstSize > 0) pieces[used++] = {event->payload, static_cast<size_t>(firstSize)};
        if (secondSize > 0) pieces[used++] = {event->secondPayload, static_cast<size_t>(secondSize)};
    }
    return used;
}

int dispatcherEventSendGathered(ZiprailEvent_t* const* events, ZiprailTimespec* const* outTSend, int count,
                                const void* lead, size_t leadSize) {
    iovec pieces[kMaxGatheredPieces];
    const int used = dispatcherEventGatherPieces(events, outTSend, count, lead, leadSize, pieces);
    if (used == 0) return 0;
    const int rc = ZiprailPlatformWriteGather(&events[0]->deviceHandle, pieces, used);
    if (rc < 0) zError("Write failed (header) (err %d) | %d events\n", rc, count);
    return rc;
}

int dispatcherEventReceive(ZiprailEvent_t* event) {
    const int rc = ZiprailPlatformRead(&event->deviceHandle, &event->header, sizeof event->header, nullptr);
    ZiprailTimespec received;
    platformGetMonotonicTime(&received);
    if (rc < 0) {
        zWarn("%s() Read failed %d\n", __func__, rc);
        return ZIPRAIL_RECEIVE_LINK_FAILED;
    }
    zDebug("%s, size %u, streamId %u.\n", ZiprailEventTypeName(event->header.type), event->header.size,
           event->header.streamId);
    if (!validType(event->header.type)) {
        zAssertFailed(
            "(event->header.type >= ZIPRAIL_WRITE_REQ && event->header.type != ZIPRAIL_STATIC_REQUEST_LAST && "
            "event->header.type < ZIPRAIL_STATIC_RESP_LAST) || (event->header.type >= ZIPRAIL_READ_REL_SPEC_REQ && "
            "event->header.type != ZIPRAIL_REQUEST_LAST && event->header.type < ZIPRAIL_RESP_LAST)");
        return ZIPRAIL_RECEIVE_LINK_FAILED;
    }
    if (event->header.type == ZIPRAIL_CREATE_STREAM_REQ && !withinIncomingLimit(event->header, "stream size"))
        return ZIPRAIL_RECEIVE_LINK_FAILED;
    if (event->header.type == ZIPRAIL_WRITE_FD_REQ) {
        refuse(event);  // descriptors do not travel over this platform's transports
        return ZIPRAIL_RECEIVE_REFUSED;
    }
    if (event->header.type != ZIPRAIL_WRITE_REQ) return 0;
    if (!withinIncomingLimit(event->header, "write")) return ZIPRAIL_RECEIVE_LINK_FAILED;

    const uint32_t size = event->header.size;
    ZiprailStream_t* stream = getStreamById(event->deviceHandle.zipRailFD, event->header.streamId);
    if (stream == nullptr) {
        zAssertFailed("stream");
        refuse(event);
        return discardPayload(&event->deviceHandle, size) == 0 ? ZIPRAIL_RECEIVE_REFUSED : ZIPRAIL_RECEIVE_LINK_FAILED;
    }
    const uint32_t announced = stream->readSize;
    const bool full = stream->receivedCount + stream->handedOutCount >= ZIPRAIL_MAX_PACKETS_PER_STREAM;
    uint8_t* planned = (size > announced || full) ? nullptr : takePlannedPlace(stream, size);
    releaseStream(stream);
    if (size > announced) {
        // The payload may not be read (it could be anything up to 4 GiB): the byte stream is lost.
        zError("S%u: write of %u bytes exceeds the stream's announced size %u\n", event->header.streamId, size,
               announced);
        return ZIPRAIL_RECEIVE_LINK_FAILED;
    }
    if (full) {
        zWarn("No more place in stream. release packet\n");
        refuse(event);
        return discardPayload(&event->deviceHandle, size) == 0 ? ZIPRAIL_RECEIVE_REFUSED : ZIPRAIL_RECEIVE_LINK_FAILED;
    }
    auto* data = planned != nullptr
                     ? planned
                     : static_cast<uint8_t*>(ZiprailPlatformAllocateData(roundUp64(size), ZIPRAIL_DATA_ALIGNMENT));
    if (data == nullptr) {
        zFatal("out of memory to receive data of size = %zu\n", static_cast<size_t>(size));
        refuse(event);
        return discardPayload(&event->deviceHandle, size) == 0 ? ZIPRAIL_RECEIVE_REFUSED : ZIPRAIL_RECEIVE_LINK_FAILED;
    }
    // The payload is read without the stream's guard so the scheduler can serve the stream meanwhile;
    // only this thread adds packets, so the room checked above is still there.
    if (size > 0 && ZiprailPlatformRead(&event->deviceHandle, data, size, nullptr) < 0) {
        zError("%s() Read failed %d\n", __func__, -1);
        ziprailFreePacketData(data, size);
        return ZIPRAIL_RECEIVE_LINK_FAILED;
    }
    stream = getStreamById(event->deviceHandle.zipRailFD, event->header.streamId);
    if (stream == nullptr) {
        ziprailFreePacketData(data, size);
        refuse(event);
        return ZIPRAIL_RECEIVE_REFUSED;
    }
    if (planned == nullptr) planFromAnnouncement(stream, data, size);
    stream->localFillLevel += static_cast<int32_t>(size);
    zDebug("S%u: Got write of %u, current local fill level is %u out of %u %u\n", event->header.streamId, size,
           stream->localFillLevel, stream->readSize, stream->writeSize);
    streamPacketDesc_t& packet = stream->packets[stream->nextFreeSlot];
    packet.data = data;
    packet.length = size;
    packet.fd = -1;
    packet.sentTime.tv_sec =
        static_cast<int64_t>((static_cast<uint64_t>(event->header.sendSecHigh) << 32) | event->header.sendSecLow);
    packet.sentTime.tv_nsec = static_cast<int32_t>(event->header.sendNsec);
    packet.receivedTime = received;
    stream->nextFreeSlot = (stream->nextFreeSlot + 1) % ZIPRAIL_MAX_PACKETS_PER_STREAM;
    stream->receivedCount++;
    releaseStream(stream);
    return 0;
}

int dispatcherLocalEventGetResponse(ZiprailEvent_t* event, ZiprailEvent_t*, bool serverRole) {
    auto& flags = event->header.flags.bitField;
    void* fd = event->deviceHandle.zipRailFD;
    switch (event->header.type) {
        case ZIPRAIL_WRITE_REQ:
        case ZIPRAIL_WRITE_FD_REQ: {
            ZiprailStream_t* stream = getStreamById(fd, event->header.streamId);
            if (stream == nullptr) {
                zDebug("stream %d has been closed!\n", event->header.streamId);
                flags.ack = 0;
                flags.nack = 1;
                flags.localServe = 1;
                return 0;
            }
            if (stream->writeSize == 0) {
                releaseStream(stream);
                flags.ack = 0;
                flags.nack = 1;
                return -1;
            }
            flags.ack = 1;
            flags.nack = 0;
            if (!streamHasSpaceFor(stream, static_cast<int>(event->header.size))) {
                zDebug("local NACK RTS. stream '%s' is full (event %d)\n", stream->name, event->header.id);
                flags.block = 1;
                flags.localServe = 1;
                zWarn("Blocked event would cause dispatching thread to wait on semaphore infinitely\n");
            } else {
                stream->remoteFillLevel += static_cast<int32_t>(event->header.size);
                stream->remoteFillPackets++;
                flags.block = 0;
                flags.localServe = 0;
                zDebug("S%d: Got local write of %ld , remote fill level %ld out of %ld %ld\n", stream->id,
                       static_cast<long>(event->header.size), static_cast<long>(stream->remoteFillLevel),
                       static_cast<long>(stream->writeSize), static_cast<long>(stream->readSize));
            }
            releaseStream(stream);
            return 0;
        }
        case ZIPRAIL_READ_REQ: {
            ZiprailStream_t* stream = getStreamById(fd, event->header.streamId);
            if (stream == nullptr) {
                zDebug("stream %d has been closed!\n", event->header.streamId);
                flags.ack = 0;
                flags.nack = 1;
                flags.localServe = 1;
                return 0;
            }
            streamPacketDesc_t* packet = flags.move ? movePacketFromStream(stream) : getPacketFromStream(stream);
            if (packet != nullptr) {
                event->payload = packet;
                flags.ack = 1;
                flags.nack = 0;
                flags.block = 0;
            } else {
                flags.ack = 0;
                flags.block = 1;
            }
            flags.localServe = 1;
            releaseStream(stream);
            return 0;
        }
        case ZIPRAIL_READ_REL_REQ:
        case ZIPRAIL_READ_REL_SPEC_REQ: {
            ZiprailStream_t* stream = getStreamById(fd, event->header.streamId);
            if (stream == nullptr) {
                zAssertFailed("stream");
                return -1;
            }
            uint32_t released = 0;
            int rc = event->header.type == ZIPRAIL_READ_REL_REQ
                         ? releasePacketFromStream(stream, &released)
                         : releaseSpecificPacketFromStream(stream, &released, static_cast<uint8_t*>(event->payload));
            const bool unblockClose = stream->closePending && stream->localFillLevel == 0;
            releaseStream(stream);
            if (rc != 0) return -1;
            flags.ack = 1;
            event->header.size = released;
            if (unblockClose) DispatcherUnblockEvent(-1, ZIPRAIL_CLOSE_STREAM_REQ, event->header.streamId, fd);
            return 0;
        }
        case ZIPRAIL_CREATE_STREAM_REQ:
            flags.ack = 1;
            if (!serverRole) {
                streamTableChanges(fd);
                event->header.streamId =
                    ZiprailAddOrUpdateStream(fd, event->header.streamName, event->header.size, 0, INVALID_STREAM_ID);
                if (event->header.streamId == INVALID_STREAM_ID) {
                    flags.ack = 0;
                    flags.sizeTooBig = 1;
                    flags.localServe = 1;
                    return 0;
                }
                zDebug("ZIPRAIL_CREATE_STREAM_REQ - stream has been just opened with id %ld\n",
                       static_cast<long>(event->header.streamId));
            } else {
                zDebug(
                    "ZIPRAIL_CREATE_STREAM_REQ - do nothing. Stream will be opened with forced id accordingly to "
                    "response from the host\n");
            }
            return 0;
        case ZIPRAIL_CLOSE_STREAM_REQ: {
            ZiprailStream_t* stream = getStreamById(fd, event->header.streamId);
            if (stream == nullptr) {
                zAssertFailed("stream");
                return -1;
            }
            flags.ack = 1;
            if (stream->remoteFillLevel != 0) {
                stream->closePending = 1;
                flags.block = 1;
                flags.localServe = 1;
            } else {
                flags.block = 0;
                flags.localServe = 0;
            }
            releaseStream(stream);
            return 0;
        }
        case ZIPRAIL_PING_REQ:
            flags.ack = 1;
            zDebug("ZIPRAIL_PING_REQ - do nothing\n");
            return 0;
        case ZIPRAIL_RESET_REQ:
            flags.ack = 1;
            zDebug("ZIPRAIL_RESET_REQ - do nothing\n");
            return 0;
        case ZIPRAIL_WRITE_RESP:
        case ZIPRAIL_READ_RESP:
        case ZIPRAIL_READ_REL_RESP:
        case ZIPRAIL_CREATE_STREAM_RESP:
        case ZIPRAIL_CLOSE_STREAM_RESP:
        case ZIPRAIL_PING_RESP:
        case ZIPRAIL_READ_REL_SPEC_RESP:
        case ZIPRAIL_WRITE_FD_RESP:
            return 0;
        case ZIPRAIL_RESET_RESP:
            flags.localServe = 1;
            return 0;
        default:
            zError("Fail to get response for local event. type: %d, stream name: %s\n", event->header.type,
                   event->header.streamName);
            zAssertFailed("0");
            return -1;
    }
}

std::atomic<void (*)(void* fd)> ziprailStreamTableHook{nullptr};

namespace {
std::atomic<ZiprailResetNotifier_t> resetNotifier{nullptr};
std::atomic<void*> resetNotifierContext{nullptr};
}  // namespace

void ZiprailSetMaxIncomingPacketSize(uint32_t bytes) {
    maxIncomingPacketSize = bytes;
}

uint32_t ZiprailGetMaxIncomingPacketSize(void) {
    return maxIncomingPacketSize.load();
}

void ZiprailSetResetNotifier(ZiprailResetNotifier_t notifier, void* context) {
    resetNotifierContext = context;
    resetNotifier = notifier;
}

void dispatcherRemoteResetReceived(void* fd) {
    const ZiprailResetNotifier_t notify = resetNotifier.load();
    ZiprailLink_t* link = getLink(fd);
    if (notify != nullptr && link != nullptr) notify(link->id, resetNotifierContext.load());
}

int dispatcherRemoteEventGetResponse(ZiprailEvent_t* event, ZiprailEvent_t* response, bool serverRole) {
    std::memset(response, 0, sizeof *response);
    response->header.id = event->header.id;
    response->header.sendNsec = event->header.sendNsec;
    response->header.sendSecLow = event->header.sendSecLow;
    response->header.sendSecHigh = event->header.sendSecHigh;
    response->header.streamId = INVALID_STREAM_ID;
    response->deviceHandle = event->deviceHandle;
    void* fd = event->deviceHandle.zipRailFD;
    auto& out = response->header.flags.bitField;
    const bool refusedByReader = event->header.flags.bitField.nack != 0;
    switch (event->header.type) {
        case ZIPRAIL_WRITE_REQ:
        case ZIPRAIL_WRITE_FD_REQ:
            response->header.type =
                event->header.type == ZIPRAIL_WRITE_REQ ? ZIPRAIL_WRITE_RESP : ZIPRAIL_WRITE_FD_RESP;
            response->header.size = event->header.size;
            response->header.streamId = event->header.streamId;
            if (refusedByReader) {
                out.nack = 1;  // payload was not stored: refuse this write only
                return 0;
            }
            out.ack = 1;
            if (DispatcherUnblockEvent(-1, ZIPRAIL_READ_REQ, event->header.streamId, fd))
                zDebug("unblocked from stream %d %d\n", event->header.streamId, 0);
            return 0;
        case ZIPRAIL_READ_REL_REQ:
        case ZIPRAIL_READ_REL_SPEC_REQ: {
            response->header.type =
                event->header.type == ZIPRAIL_READ_REL_REQ ? ZIPRAIL_READ_REL_RESP : ZIPRAIL_READ_REL_SPEC_RESP;
            response->header.streamId = event->header.streamId;
            out.ack = 1;
            ZiprailStream_t* stream = getStreamById(fd, event->header.streamId);
            if (stream == nullptr) {
                zAssertFailed("stream");
                return -1;
            }
            giveBackRoom(stream, event->header.size);
            zDebug("S%d: Got remote release of %ld, remote fill level %ld out of %ld %ld\n", stream->id,
                   static_cast<long>(event->header.size), static_cast<long>(stream->remoteFillLevel),
                   static_cast<long>(stream->writeSize), static_cast<long>(stream->readSize));
            const bool unblockClose = stream->closePending && stream->remoteFillLevel == 0;
            releaseStream(stream);
            DispatcherUnblockEvent(-1, ZIPRAIL_WRITE_REQ, event->header.streamId, fd);
            if (unblockClose) {
                zDebug("%s() Unblock close STREAM\n", __func__);
                DispatcherUnblockEvent(-1, ZIPRAIL_CLOSE_STREAM_REQ, event->header.streamId, fd);
            }
            return 0;
        }
        case ZIPRAIL_CREATE_STREAM_REQ: {
            response->header.type = ZIPRAIL_CREATE_STREAM_RESP;
            char name[MAX_STREAM_NAME_LENGTH];
            boundedStrncpy(name, sizeof name, event->header.streamName, MAX_STREAM_NAME_LENGTH - 1);
            const streamId_t forced = serverRole ? event->header.streamId : INVALID_STREAM_ID;
            streamTableChanges(fd);
            const streamId_t id = ZiprailAddOrUpdateStream(fd, name, 0, event->header.size, forced);
            if (id == INVALID_STREAM_ID) {
                out.ack = 0;
                out.sizeTooBig = 1;
                return 0;
            }
            out.ack = 1;
            response->header.streamId = id;
            boundedStrncpy(response->header.streamName, MAX_STREAM_NAME_LENGTH, name, MAX_STREAM_NAME_LENGTH - 1);
            response->header.size = event->header.size;
            zDebug("creating stream %x\n", id);
            return 0;
        }
        case ZIPRAIL_CLOSE_STREAM_REQ: {
            response->header.type = ZIPRAIL_CLOSE_STREAM_RESP;
            response->header.streamId = event->header.streamId;
            ZiprailStream_t* stream = getStreamById(fd, event->header.streamId);
            if (stream == nullptr) {
                out.ack = 1;
                zDebug("%s() got a close stream on aready closed stream\n", __func__);
                return 0;
            }
            if (stream->localFillLevel != 0) {
                zDebug("%s():fifo is NOT empty returning NACK \n", __func__);
                out.nack = 1;
                stream->closePending = 1;
                releaseStream(stream);
                return 0;
            }
            out.ack = 1;
            if (stream->readSize) stream->closePending = 0;
            stream->readSize = 0;
            if (stream->writeSize == 0) {
                streamTableChanges(fd);
                freeStreamRecord(stream);
            } else {
                releaseStream(stream);
            }
            return 0;
        }
        case ZIPRAIL_PING_REQ:
            response->header.type = ZIPRAIL_PING_RESP;
            out.ack = 1;
            Ziprail_sem_post(&pingSem);
            return 0;
        case ZIPRAIL_RESET_REQ:
            zDebug("reset request - received! Sending ACK *****\n");
            response->header.type = ZIPRAIL_RESET_RESP;
            out.ack = 1;
            return 0;
        case ZIPRAIL_WRITE_RESP:
            if (event->header.flags.bitField.nack) {
                // The peer dropped this write: give its room back so later writes are not held for ever.
                ZiprailStream_t* stream = getStreamById(fd, event->header.streamId);
                if (stream != nullptr) {
                    giveBackRoom(stream, event->header.size);
                    releaseStream(stream);
                    DispatcherUnblockEvent(-1, ZIPRAIL_WRITE_REQ, event->header.streamId, fd);
                }
            }
            return 0;
        case ZIPRAIL_CREATE_STREAM_RESP:
            if (serverRole) {
                if (event->header.streamId == INVALID_STREAM_ID) {
                    zConditionFailed("(response->header.streamId == 0xDEADDEAD)");
                    return 0;
                }
                streamTableChanges(fd);
                ZiprailAddOrUpdateStream(fd, event->header.streamName, event->header.size, 0, event->header.streamId);
                zDebug(
                    "ZIPRAIL_CREATE_STREAM_REQ - stream has been just opened with forced id=%ld accordingly to "
                    "response from the host\n",
                    static_cast<long>(event->header.streamId));
            }
            return 0;
        case ZIPRAIL_CLOSE_STREAM_RESP: {
            ZiprailStream_t* stream = getStreamById(fd, event->header.streamId);
            if (stream == nullptr) return 0;
            if (event->header.flags.bitField.ack) {
                stream->writeSize = 0;
                if (stream->readSize == 0) {
                    streamTableChanges(fd);
                    freeStreamRecord(stream);
                    return 0;
                }
            }
            releaseStream(stream);
            return 0;
        }
        case ZIPRAIL_READ_RESP:
        case ZIPRAIL_READ_REL_RESP:
        case ZIPRAIL_PING_RESP:
        case ZIPRAIL_RESET_RESP:
        case ZIPRAIL_READ_REL_SPEC_RESP:
        case ZIPRAIL_WRITE_FD_RESP:
            return 0;
        case ZIPRAIL_READ_REQ:
            return -1;
        default:
            zError("Fail to get response for remote event. type: %d, stream name: %s\n", event->header.type,
                   event->header.streamName);
            zAssertFailed("0");
            return -1;
    }
}
