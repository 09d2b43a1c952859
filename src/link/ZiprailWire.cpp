// Events on the wire: their text names, the sending of events and the receiving of one.
#include "link/ZiprailWire.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "link/ZiprailLog.hpp"
#include "link/ZiprailReceiveRegion.hpp"
#include "link/ZiprailRegistry.hpp"
#include "link/platform/ZiprailPlatform.hpp"

namespace {
// Adding 63 and clearing the low six bits gives the next multiple of 64: 0 stays 0, 1 becomes 64,
// 64 stays 64 and 65 becomes 128.
uint64_t roundUp64(uint64_t size) {
    return (size + 63) & ~uint64_t{63};
}

int writeAll(ZiprailDeviceHandle_t* handle, const void* data, int size) {
    // An empty part succeeds without a platform call. writeEventMultipart relies on this when the
    // first buffer holds less than one unit or the bounce buffer has taken the whole second
    // buffer.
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
    // With a first buffer of 1500 bytes and a second of 3000, 1024 go out directly, the remaining
    // 476 are joined in the bounce buffer by 548 from the second, and the last 2452 follow from
    // where that copy stopped. With a second buffer of only 100 bytes, the bounce transfer is 576
    // bytes and is itself the last one.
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
    // The sink is capped at 1 MiB however large the payload: 2.5 MiB is dropped in reads of 1, 1
    // and 0.5 MiB. For size 0 the sink is empty and the loop never runs.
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
    // Drops only the plan's own reference. With no region taken yet this just clears the fields,
    // so it can be called whether or not a plan is running; keptRegion is left in place for a
    // later plan to claim.
    if (stream->regionBase != nullptr) ziprailRegionRelease(stream->regionBase);
    stream->regionBase = nullptr;
    stream->regionSize = 0;
    stream->regionOffset = 0;
    stream->regionPacketsLeft = 0;
}

// Where a planned write of `size` bytes is received: the next place in the stream's region (one
// more reference to it), or nullptr for a buffer of its own. A write that does not fit the plan
// ends it. The region is the receiver's own memory when that is free, else one taken for the
// plan. Called with the stream's guard held.
uint8_t* takePlannedPlace(ZiprailStream_t* stream, uint32_t size) {
    // The packet count is what tells that a plan is running. The base can still be null then,
    // because the region is obtained only when the first planned write arrives.
    if (stream->regionPacketsLeft == 0) return nullptr;
    // The subtraction cannot wrap, since the offset grows only by sizes that passed this test.
    // With a region of 1000 bytes and 900 used, a write of 200 ends the plan, and it and the
    // following writes get their own buffers until another announcement.
    if (size == 0 || size > stream->regionSize - stream->regionOffset) {
        endPlan(stream);
        return nullptr;
    }
    if (stream->regionBase == nullptr && stream->keptRegion != nullptr &&
        ziprailRegionClaim(stream->keptRegion, stream->regionSize))
        stream->regionBase = stream->keptRegion;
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
    // The packet's reference must be taken before the countdown below: on the last planned packet
    // endPlan drops the plan's reference, and without this one the region could go away before the
    // payload is read into it.
    ziprailRegionRetain(stream->regionBase);
    stream->regionOffset += size;
    if (--stream->regionPacketsLeft == 0) endPlan(stream);
    return place;
}

// Asks the stream's planner whether the packet just received announces packets to receive whole.
// Called with the stream's guard held.
void planFromAnnouncement(ZiprailStream_t* stream, const uint8_t* data, uint32_t size) {
    if (stream->planner == nullptr || size == 0) return;
    // Resets the base and offset so that the new plan starts at the beginning of a region rather
    // than where an earlier one stopped.
    endPlan(stream);
    uint32_t packets = 0;
    uint64_t total = 0;
    if (stream->planner(data, size, &packets, &total) == 0) return;
    // The total is derived from bytes the peer sent, so it is held to plannerLimit before it can
    // size a region. Only the numbers are recorded here; takePlannedPlace obtains the memory.
    if (packets == 0 || total == 0 || total > stream->plannerLimit) return;
    stream->regionPacketsLeft = packets;
    stream->regionSize = total;
}

bool validType(int type) {
    // Two separate ranges are accepted, each holding requests, then a marker value, then
    // responses. The marker in the middle and the one at the end are not events and are rejected.
    return (type >= ZIPRAIL_WRITE_REQ && type != ZIPRAIL_STATIC_REQUEST_LAST && type < ZIPRAIL_STATIC_RESP_LAST) ||
           (type >= ZIPRAIL_READ_REL_SPEC_REQ && type != ZIPRAIL_REQUEST_LAST && type < ZIPRAIL_RESP_LAST);
}

std::atomic<uint32_t> maxIncomingPacketSize{1u << 30};

// A size a peer announces (stream size or write) is bounded before anything is allocated for it.
bool withinIncomingLimit(const ZiprailEventHeader_t& header, const char* what) {
    // Loaded once, so the comparison and the logged message use the same limit even if it is
    // changed meanwhile. A size equal to the limit passes.
    const uint32_t limit = maxIncomingPacketSize.load();
    if (header.size <= limit) return true;
    zError("S%u: peer announced a %s of %u bytes, above this host's limit of %u bytes: ending the link\n",
           header.streamId, what, header.size, limit);
    return false;
}

void refuse(ZiprailEvent_t* event) {
    // Only marks the header in memory; nothing is sent here. The receive pairs it with
    // ZIPRAIL_RECEIVE_REFUSED, which tells the caller that the link itself is still in step.
    event->header.flags.bitField.ack = 0;
    event->header.flags.bitField.nack = 1;
}

}  // namespace

const char* ZiprailEventTypeName(int type) {
    // Indexed directly by the type's value, so the order of the names must follow the enum.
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
            // An unknown type gives an empty string, not null, so the receive can log a header's
            // type before it has checked it.
            return "";
    }
}

bool isEventTypeRequest(int type) {
    // The first test also accepts values below the first request, so the answer means something
    // only for a type that validType has accepted, as in dispatcherEventReceive.
    return type < ZIPRAIL_STATIC_REQUEST_LAST || type == ZIPRAIL_READ_REL_SPEC_REQ || type == ZIPRAIL_WRITE_FD_REQ;
}

namespace {
void stampSendTime(ZiprailEvent_t* event, ZiprailTimespec* outTSend) {
    ZiprailTimespec now;
    platformGetMonotonicTime(&now);
    // The seconds travel as two 32-bit halves, which the receive joins again: 4294967301 seconds
    // is sent as low 5 and high 1.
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

    // Only write requests are followed by payload bytes. In other events the size field is just a
    // value, such as the stream size in a create request.
    const bool hasPayload = event->header.type == ZIPRAIL_WRITE_REQ;
    const int size = static_cast<int>(event->header.size);
    const int secondSize = event->secondPayload ? event->secondPayloadSize : 0;
    // The header's size covers both payload buffers, so the first one's share is what the second
    // leaves: 5000 in all with a second of 1000 gives 4000.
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
    // Reached by events without payload, by all events on USB, and by empty writes, for which the
    // multipart call below then writes nothing.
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
    // The lead takes at most one piece and each event at most three, so 16 events need no more
    // than 1 + 3 * 16 = 49. The caller must keep count within kMaxGatheredEvents. The pieces point
    // into the events and the lead, which must stay unchanged until they are written.
    int used = 0;
    if (leadSize > 0) pieces[used++] = {const_cast<void*>(lead), leadSize};
    for (int i = 0; i < count; ++i) {
        ZiprailEvent_t* event = events[i];
        zDebug("Send event: %s, size %d, streamId %ld.\n", ZiprailEventTypeName(event->header.type), event->header.size,
               static_cast<long>(event->header.streamId));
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
    // The first event's handle carries the whole write, so all the events must belong to the same
    // link.
    const int rc = ZiprailPlatformWriteGather(&events[0]->deviceHandle, pieces, used);
    if (rc < 0) zError("Write failed (header) (err %d) | %d events\n", rc, count);
    return rc;
}

int dispatcherEventReceive(ZiprailEvent_t* event) {
    const int rc = ZiprailPlatformRead(&event->deviceHandle, &event->header, sizeof event->header, nullptr);
    ZiprailTimespec received;
    // Taken as soon as the header is in, so the packet's receivedTime does not include the time
    // spent reading its payload.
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
    if (isEventTypeRequest(event->header.type)) dispatcherRequestInHand();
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
        // The payload is consumed even though it is refused; otherwise its bytes would be read as
        // the next header. If that fails, the position in the stream is lost and the link has to
        // end.
        return discardPayload(&event->deviceHandle, size) == 0 ? ZIPRAIL_RECEIVE_REFUSED : ZIPRAIL_RECEIVE_LINK_FAILED;
    }
    // Copied while the stream is held, because it is still needed after the release below.
    const uint32_t announced = stream->readSize;
    // Packets handed out but not yet given back count as well, since they still occupy their
    // slots.
    const bool full = stream->receivedCount + stream->handedOutCount >= ZIPRAIL_MAX_PACKETS_PER_STREAM;
    // A write that will be rejected takes no place, so it neither uses up nor ends a running plan.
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
        // The same call gives back either kind of memory, a place in a planned region or a buffer
        // of its own.
        ziprailFreePacketData(data, size);
        return ZIPRAIL_RECEIVE_LINK_FAILED;
    }
    // Looked up again because the stream may have gone while the payload was read without its
    // guard. The payload is already consumed, so a refusal here has nothing to discard.
    stream = getStreamById(event->deviceHandle.zipRailFD, event->header.streamId);
    if (stream == nullptr) {
        ziprailFreePacketData(data, size);
        refuse(event);
        return ZIPRAIL_RECEIVE_REFUSED;
    }
    // A packet stored by plan is not shown to the planner: asking would end the plan it belongs
    // to.
    if (planned == nullptr) planFromAnnouncement(stream, data, size);
    stream->localFillLevel += static_cast<int32_t>(size);
    zDebug("S%u: Got write of %u, current local fill level is %u out of %u %u\n", event->header.streamId, size,
           stream->localFillLevel, stream->readSize, stream->writeSize);
    // The slots form a ring. The check for a full stream guarantees that this one is free, and
    // after the last slot the index returns to 0.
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

void ziprailWireSetIncomingLimit(uint32_t bytes) {
    // Shared by all links of the process and used from the next header checked; a write already
    // accepted is not measured again.
    maxIncomingPacketSize = bytes;
}

uint32_t ziprailWireIncomingLimit() {
    return maxIncomingPacketSize.load();
}
