// Stream and data operations: each builds one event, queues it on the link's dispatcher and
// blocks the caller until it is answered.
#include <errno.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "link/ZiprailLog.hpp"
#include "link/ZiprailReadingRole.hpp"
#include "link/ZiprailReceiveRegion.hpp"
#include "link/ZiprailRegistry.hpp"
#include "link/dispatcher/QueueCalls.hpp"
#include "link/dispatcher/Receive.hpp"
#include "link/dispatcher/Requests.hpp"
#include "link/platform/ZiprailPlatform.hpp"
#include "tavk/link/Ziprail.h"
#include "tavk/link/ZiprailStreamWait.h"

namespace {
enum class Counter { kRead, kWrite, kWriteGlobalOnly };

void addProfiling(ZiprailLink_t* link, Counter counter, uint64_t bytes, float seconds) {
    std::lock_guard<std::mutex> lock(ziprailProfilingMutex);
    const bool global = glHandler != nullptr && glHandler->profEnable;
    if (counter == Counter::kRead) {
        if (global) {
            glHandler->profilingData.readBytes += bytes;
            glHandler->profilingData.readSeconds += seconds;
        }
        link->profilingData.readBytes += bytes;
        link->profilingData.readSeconds += seconds;
        return;
    }
    if (global) {
        glHandler->profilingData.writeBytes += bytes;
        glHandler->profilingData.writeSeconds += seconds;
    }
    if (counter == Counter::kWrite) {
        link->profilingData.writeBytes += bytes;
        link->profilingData.writeSeconds += seconds;
    }
}

void initEvent(ZiprailEvent_t* event, ZiprailLink_t* link, int type, streamId_t streamId, uint32_t size) {
    std::memset(event, 0, sizeof *event);
    event->header.type = type;
    event->header.streamId = streamId & 0xFFFFFFu;
    event->header.size = size;
    std::lock_guard<std::mutex> lock(availableZiprailsMutex);
    event->deviceHandle = link->deviceHandle;
}

// Queues a local request and waits without a time-out. 0, or 7 refused, 6 wait failed, 3 not acked.
int addEvent(ZiprailEvent_t* event, ZiprailTimespec* outTSend) {
    // The scheduler writes the answered event back: wait and cancel with a copy of the handle.
    ZiprailDeviceHandle_t handle = event->deviceHandle;
    if (!DispatcherAddEvent(EVENT_LOCAL, event, outTSend)) {
        zError("Dispatcher failed on adding event. type: %s, id: %d, stream name: %s\n",
               ZiprailEventTypeName(event->header.type), event->header.id, event->header.streamName);
        return ZIP_RAIL_ERROR;
    }
    if (DispatcherWaitEventComplete(&handle, ZIPRAIL_NO_RW_TIMEOUT) != 0) {
        // The link may have ended between the answer and this wait (a device that restarts
        // right after answering; the sender itself may be the waiter): the answer was written
        // back before the link let go.
        if (event->header.flags.bitField.ack == 1) return 0;
        return ZIP_RAIL_TIMEOUT;
    }
    if (event->header.flags.bitField.ack != 1) {
        zConditionFailed("event->header.flags.bitField.ack != 1");
        return ZIP_RAIL_COMMUNICATION_FAIL;
    }
    return 0;
}

// Queues a local request and waits until a deadline; an expired request is cancelled, the link stays.
int addEventTimeout(ZiprailEvent_t* event, int32_t timeoutMs) {
    // The scheduler writes the answered event back: wait and cancel with a copy of the handle.
    ZiprailDeviceHandle_t handle = event->deviceHandle;
    if (!DispatcherAddEvent(EVENT_LOCAL, event, nullptr)) {
        zError("Dispatcher failed on adding event. type: %s, id: %d, stream name: %s\n",
               ZiprailEventTypeName(event->header.type), event->header.id, event->header.streamName);
        return ZIP_RAIL_ERROR;
    }
    const int rc = DispatcherWaitEventCompleteTimeout(&handle, ziprailDeadlineAfterMs(timeoutMs < 0 ? 0 : timeoutMs));
    if (rc != 0) {
        if (DispatcherCancelEvent(&handle, event) != 0) return ZIP_RAIL_TIMEOUT;
        // Completed while being cancelled: go on as a success (or failure) of the request.
    }
    if (event->header.flags.bitField.ack != 1) {
        zConditionFailed("event->header.flags.bitField.ack != 1");
        return ZIP_RAIL_COMMUNICATION_FAIL;
    }
    return 0;
}

bool linkOf(streamId_t streamId, ZiprailLink_t** link) {
    return getLinkByStreamId(streamId, link) == 0;
}

ZiprailError_t writeCommon(streamId_t streamId, const void* buffer, int32_t size, const void* buffer2, int32_t size2,
                           ZiprailTimespec* outTSend, Counter counter, int type, const char* failure) {
    ZiprailLink_t* link = nullptr;
    if (!linkOf(streamId, &link)) {
        zConditionFailed("(getLinkByStreamId(streamId, &link))");
        return ZIP_RAIL_ERROR;
    }
    if (size < 0 || size2 < 0) return ZIP_RAIL_ERROR;
    ZiprailEvent_t event;
    initEvent(&event, link, type, streamId, static_cast<uint32_t>(size) + static_cast<uint32_t>(size2));
    event.payload = const_cast<void*>(buffer);
    event.secondPayload = const_cast<void*>(buffer2);
    event.secondPayloadSize = buffer2 ? size2 : -1;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int rc = addEvent(&event, outTSend);
    if (rc != 0) {
        zError(" %s method call failed with an error: %d", "addEvent_(event, timeoutMs, outTime)", rc);
        zConditionFailed(failure);
        return ZIP_RAIL_ERROR;
    }
    addProfiling(link, counter, event.header.size, static_cast<float>(ziprailSecondsSince(start)));
    return ZIP_RAIL_SUCCESS;
}

// A read never travels: when a packet is already waiting and no earlier read of the stream is
// queued, it is handed out on the caller's thread, which spares two thread hand-offs.
streamPacketDesc_t* takeWaitingPacket(const ZiprailEvent_t& event, bool move) {
    void* fd = event.deviceHandle.zipRailFD;
    if (DispatcherReadQueued(event.header.streamId, fd)) return nullptr;
    ZiprailStream_t* stream = getStreamById(fd, event.header.streamId);
    if (stream == nullptr) return nullptr;
    streamPacketDesc_t* packet = move ? movePacketFromStream(stream) : getPacketFromStream(stream);
    releaseStream(stream);
    return packet;
}

ZiprailError_t readCommon(streamId_t streamId, streamPacketDesc_t** packet, bool move, int32_t timeoutMs) {
    ZiprailLink_t* link = nullptr;
    if (!linkOf(streamId, &link)) {
        zConditionFailed("(getLinkByStreamId(streamId, &link))");
        return ZIP_RAIL_ERROR;
    }
    ZiprailEvent_t event;
    initEvent(&event, link, ZIPRAIL_READ_REQ, streamId, 0);
    event.header.flags.bitField.move = move;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (streamPacketDesc_t* waiting = takeWaitingPacket(event, move)) {
        *packet = waiting;
        addProfiling(link, Counter::kRead, waiting->length, static_cast<float>(ziprailSecondsSince(start)));
        return ZIP_RAIL_SUCCESS;
    }
    const int rc = timeoutMs < 0 ? addEvent(&event, nullptr) : addEventTimeout(&event, timeoutMs);
    if (rc == ZIP_RAIL_TIMEOUT && timeoutMs >= 0) return ZIP_RAIL_TIMEOUT;
    if (rc != 0) {
        zError(" %s method call failed with an error: %d", "addEventWithPerf(&event, &opTime, timeoutMs)", rc);
        return timeoutMs >= 0 ? static_cast<ZiprailError_t>(rc) : ZIP_RAIL_ERROR;
    }
    *packet = static_cast<streamPacketDesc_t*>(event.payload);
    if (*packet == nullptr) return ZIP_RAIL_ERROR;
    addProfiling(link, Counter::kRead, (*packet)->length, static_cast<float>(ziprailSecondsSince(start)));
    return ZIP_RAIL_SUCCESS;
}

// Releases the stream's oldest packet handed out. A read's packet (not a moved one) the link
// no longer has when the release fails is freed from those set aside when the link ended.
ZiprailError_t releaseOldest(streamId_t streamId, bool heldByReader) {
    ZiprailLink_t* link = nullptr;
    if (!linkOf(streamId, &link)) {
        if (heldByReader) ziprailReleaseHeldAfterEnd(streamId, nullptr);
        zConditionFailed("(getLinkByStreamId(streamId, &link))");
        return ZIP_RAIL_ERROR;
    }
    ZiprailEvent_t event;
    initEvent(&event, link, ZIPRAIL_READ_REL_REQ, streamId, 0);
    if (addEvent(&event, nullptr) != 0) {
        if (heldByReader) ziprailReleaseHeldAfterEnd(streamId, event.deviceHandle.zipRailFD);
        zConditionFailed("(addEvent(&event, 0xFFFFFFFF))");
        return ZIP_RAIL_ERROR;
    }
    return ZIP_RAIL_SUCCESS;
}

ZiprailError_t finishMove(streamId_t streamId, streamPacketDesc_t* moved, streamPacketDesc_t* packet) {
    *packet = *moved;
    std::free(moved);
    const ZiprailError_t rc = releaseOldest(streamId, false);
    if (rc != ZIP_RAIL_SUCCESS) {
        ZiprailFreeMovedPacket(packet->data, packet->length);
        packet->data = nullptr;
        packet->length = 0;
        return rc;
    }
    return ZIP_RAIL_SUCCESS;
}
}  // namespace

streamId_t ZiprailOpenStream(linkId_t id, const char* name, int32_t stream_write_size) {
    if (name == nullptr) {
        zConditionFailed("name == NULL");
        return INVALID_STREAM_ID;
    }
    if (stream_write_size < 0) {
        zConditionFailed("stream_write_size < 0");
        return INVALID_STREAM_ID;
    }
    ZiprailLink_t* link = getLinkById(id);
    zDebug("%s() id %d link %p\n", __func__, id, static_cast<void*>(link));
    if (link == nullptr) {
        zConditionFailed("link == NULL");
        return INVALID_STREAM_ID;
    }
    if (getZiprailState(link) != ZIPRAIL_UP) {
        zConditionFailed("getZiprailState(link) != ZIPRAIL_UP");
        return INVALID_STREAM_ID;
    }
    if (strnlen(name, MAX_STREAM_NAME_LENGTH) >= MAX_STREAM_NAME_LENGTH) {
        zConditionFailed("strlen(name) >= MAX_STREAM_NAME_LENGTH");
        return INVALID_STREAM_ID;
    }
    if (stream_write_size > 0) {
        ZiprailEvent_t event;
        const uint32_t rounded = (static_cast<uint32_t>(stream_write_size) + 63u) & ~63u;
        initEvent(&event, link, ZIPRAIL_CREATE_STREAM_REQ, INVALID_STREAM_ID, rounded);
        event.header.streamId = INVALID_STREAM_ID;
        boundedStrncpy(event.header.streamName, MAX_STREAM_NAME_LENGTH, name, MAX_STREAM_NAME_LENGTH - 1);
        ZiprailDeviceHandle_t handle = event.deviceHandle;
        if (!DispatcherAddEvent(EVENT_LOCAL, &event, nullptr)) {
            zError("Dispatcher failed on adding event. type: %s, id: %d, stream name: %s\n",
                   ZiprailEventTypeName(event.header.type), event.header.id, name);
            return INVALID_STREAM_ID;
        }
        if (DispatcherWaitEventComplete(&handle, ZIPRAIL_NO_RW_TIMEOUT) != 0) {
            zConditionFailed("DispatcherWaitEventComplete(&link->deviceHandle, ZIPRAIL_NO_RW_TIMEOUT)");
            return INVALID_STREAM_ID;
        }
        const auto& flags = event.header.flags.bitField;
        zDebug("header.flags.bitField: ack:%u, nack:%u, sizeTooBig:%u, block:%u, bufferFull:%u, localServe:%u, "
               "noSuchStream:%u, terminate:%u",
               flags.ack, flags.nack, flags.sizeTooBig, flags.block, flags.bufferFull, flags.localServe,
               flags.noSuchStream, flags.terminate);
        if (flags.ack != 1) {
            const ZiprailError_t code = flags.nack         ? ZIP_RAIL_COMMUNICATION_FAIL
                                        : flags.sizeTooBig ? ZIP_RAIL_OUT_OF_MEMORY
                                                           : ZIP_RAIL_ERROR;
            zError("Got wrong package from device, error code = %s", ZiprailErrorName(code));
            return code == ZIP_RAIL_OUT_OF_MEMORY ? INVALID_STREAM_ID_OUT_OF_MEMORY : INVALID_STREAM_ID;
        }
    }
    const streamId_t streamId = findStreamIdByName(link, name);
    if (streamId > 0x0FFFFFFFu) {
        zError("Cannot find stream id by the \"%s\" name", name);
        zError("Max streamId reached!");
        return INVALID_STREAM_ID;
    }
    return (static_cast<uint32_t>(id) << 24) | streamId;
}

streamId_t ZiprailWaitForStream(linkId_t id, const char* name, int32_t timeoutMs) {
    if (name == nullptr || strnlen(name, MAX_STREAM_NAME_LENGTH) >= MAX_STREAM_NAME_LENGTH) return INVALID_STREAM_ID;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const uint64_t seen = ziprailStreamEvents();
        ZiprailLink_t* link = getLinkById(id);
        if (link == nullptr || getZiprailState(link) != ZIPRAIL_UP) return INVALID_STREAM_ID;
        const streamId_t found = findStreamIdByName(link, name);
        if (found <= 0x0FFFFFFFu) return (static_cast<uint32_t>(id) << 24) | found;
        if (!ziprailWaitStreamEvent(seen, deadline)) return INVALID_STREAM_ID;
    }
}

ZiprailError_t ZiprailWaitForAnswersSent(linkId_t id, int32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        ZiprailLink_t* link = getLinkById(id);
        if (link == nullptr || getZiprailState(link) != ZIPRAIL_UP) return ZIP_RAIL_ERROR;
        void* fd = nullptr;
        {
            std::lock_guard<std::mutex> lock(availableZiprailsMutex);
            fd = link->deviceHandle.zipRailFD;
        }
        const int owed = DispatcherAnswersOwed(fd);
        if (owed < 0) return ZIP_RAIL_ERROR;
        if (owed == 0) return ZIP_RAIL_SUCCESS;
        if (std::chrono::steady_clock::now() >= deadline) return ZIP_RAIL_TIMEOUT;
        // Answers go out on the link's own threads within moments: a short look again is enough.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ZiprailError_t ZiprailCloseStream(streamId_t streamId) {
    ZiprailLink_t* link = nullptr;
    if (!linkOf(streamId, &link)) {
        zConditionFailed("(getLinkByStreamId(streamId, &link))");
        return ZIP_RAIL_ERROR;
    }
    ZiprailEvent_t event;
    initEvent(&event, link, ZIPRAIL_CLOSE_STREAM_REQ, streamId, 0);
    // The close waits for the device to release what was written, but not for ever.
    const int rc = addEventTimeout(&event, ZIPRAIL_CLOSE_STREAM_TIMEOUT_MS);
    if (rc == ZIP_RAIL_TIMEOUT) return ZIP_RAIL_TIMEOUT;
    if (rc != 0) {
        zConditionFailed("(addEvent(&event, 0xFFFFFFFF))");
        return ZIP_RAIL_ERROR;
    }
    return ZIP_RAIL_SUCCESS;
}

namespace {
// The request's wait leads the link's reading: the role is taken before the write or release goes
// out, so bytes that arrive while it is being sent (its answer, the peer's own release) are read by
// this thread after its send, not by the reader thread, which would then also take the answer and
// wake this one. A role still held when the request fails is let go.
template <class Request>
ZiprailError_t leadingFromSend(Request request) {
    DispatcherLeadFromNextSend(true);
    const ZiprailError_t rc = request();
    DispatcherLeadFromNextSend(false);
    if (rc != ZIP_RAIL_SUCCESS) DispatcherLetKeptLeadGo();
    return rc;
}
}  // namespace

ZiprailError_t ZiprailWriteData(streamId_t streamId, const void* buffer, int32_t size) {
    return leadingFromSend([&] { return ZiprailWriteData_(streamId, buffer, size, nullptr); });
}

ZiprailError_t ZiprailWriteData_(streamId_t streamId, const void* buffer, int32_t size, ZiprailTimespec* outTSend) {
    if (buffer == nullptr) {
        zConditionFailed("(buffer == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    return writeCommon(streamId, buffer, size, nullptr, 0, outTSend, Counter::kWrite, ZIPRAIL_WRITE_REQ,
                       "(addEventWithPerf_(&event, &opTime, 0xFFFFFFFF, outTSend))");
}

ZiprailError_t ZiprailWriteDataKeepingReading(streamId_t streamId, const void* buffer, int32_t size) {
    DispatcherKeepNextLead(true);
    DispatcherLeadFromNextSend(true);
    const ZiprailError_t rc = ZiprailWriteData(streamId, buffer, size);
    // A write refused before its send or its wait leaves these unused: no later request or wait
    // may take them up.
    DispatcherLeadFromNextSend(false);
    DispatcherKeepNextLead(false);
    if (rc != ZIP_RAIL_SUCCESS) DispatcherLetKeptLeadGo();
    return rc;
}

void ZiprailLetKeptReadingGo(void) {
    DispatcherLetKeptLeadGo();
}

ZiprailError_t ZiprailWriteData2(streamId_t streamId, const void* buffer1, int32_t size1, const void* buffer2,
                                 int32_t size2) {
    if (buffer1 == nullptr) {
        zAssertFailed("buffer1");
        return ZIP_RAIL_ERROR;
    }
    if (buffer2 == nullptr) {
        zAssertFailed("buffer2");
        return ZIP_RAIL_ERROR;
    }
    // A device's messages go out in two parts: they lead from their send as one-part writes do.
    return leadingFromSend([&] {
        return writeCommon(streamId, buffer1, size1, buffer2, size2, nullptr, Counter::kWriteGlobalOnly,
                           ZIPRAIL_WRITE_REQ, "(addEventWithPerf(&event, &opTime, 0xFFFFFFFF))");
    });
}

ZiprailError_t ZiprailWriteDataWithTimeout(streamId_t streamId, const void* buffer, int32_t size, int32_t timeoutMs) {
    zWarn(
        "ZiprailWriteDataWithTimeout is not fully supported yet. The ZiprailWriteData method is called instead. "
        "Desired timeout = %d\n",
        timeoutMs);
    return ZiprailWriteData(streamId, buffer, size);
}

ZiprailError_t ZiprailWriteFd(streamId_t streamId, int32_t fd) {
    return ZiprailWriteFd_(streamId, fd, nullptr);
}

ZiprailError_t ZiprailWriteFd_(streamId_t streamId, int32_t fd, ZiprailTimespec* outTSend) {
    ZiprailLink_t* link = nullptr;
    if (!linkOf(streamId, &link)) {
        zConditionFailed("(getLinkByStreamId(streamId, &link))");
        return ZIP_RAIL_ERROR;
    }
    ZiprailEvent_t event;
    initEvent(&event, link, ZIPRAIL_WRITE_FD_REQ, streamId, 4);
    event.payload = reinterpret_cast<void*>(static_cast<intptr_t>(fd));
    event.secondPayloadSize = -1;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (addEvent(&event, outTSend) != 0) {
        zConditionFailed("(addEventWithPerf_(&event, &opTime, 0xFFFFFFFF, outTSend))");
        return ZIP_RAIL_ERROR;
    }
    addProfiling(link, Counter::kWrite, 4, static_cast<float>(ziprailSecondsSince(start)));
    return ZIP_RAIL_SUCCESS;
}

ZiprailError_t ZiprailWriteFdData(streamId_t streamId, int32_t fd, const void* dataBuffer, int32_t dataSize) {
    if (dataBuffer == nullptr) {
        zAssertFailed("dataBuffer");
        return ZIP_RAIL_ERROR;
    }
    ZiprailLink_t* link = nullptr;
    if (!linkOf(streamId, &link)) {
        zConditionFailed("(getLinkByStreamId(streamId, &link))");
        return ZIP_RAIL_ERROR;
    }
    ZiprailEvent_t event;
    initEvent(&event, link, ZIPRAIL_WRITE_FD_REQ, streamId, static_cast<uint32_t>(dataSize));
    event.payload = reinterpret_cast<void*>(static_cast<intptr_t>(fd));
    event.secondPayload = const_cast<void*>(dataBuffer);
    event.secondPayloadSize = dataSize;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (addEvent(&event, nullptr) != 0) {
        zConditionFailed("(addEventWithPerf(&event, &opTime, 0xFFFFFFFF))");
        return ZIP_RAIL_ERROR;
    }
    addProfiling(link, Counter::kWriteGlobalOnly, event.header.size, static_cast<float>(ziprailSecondsSince(start)));
    return ZIP_RAIL_SUCCESS;
}

ZiprailError_t ZiprailReadData(streamId_t streamId, streamPacketDesc_t** packet) {
    // The reading a write before it kept for this read is let go on every way out, one that
    // found its packet waiting or failed before waiting among them.
    const ZiprailLetKeptLeadGoOnExit letGo;
    if (packet == nullptr) {
        zConditionFailed("(packet == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    return readCommon(streamId, packet, false, -1);
}

ZiprailError_t ZiprailReadDataWithTimeout(streamId_t streamId, streamPacketDesc_t** packet, int32_t timeoutMs) {
    const ZiprailLetKeptLeadGoOnExit letGo;  // as above
    if (packet == nullptr) {
        zConditionFailed("(packet == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    return readCommon(streamId, packet, false, timeoutMs < 0 ? 0 : timeoutMs);
}

ZiprailError_t ZiprailReadMoveData(streamId_t streamId, streamPacketDesc_t* packet) {
    // A moved read releases its packet as soon as it has it: the read's wait, when it leads
    // the link's reading, keeps the role for the release's wait. Whatever reading is still kept
    // (from that wait, or from a write before this read) is let go however the read ends.
    ZiprailLeadIntoNextWait lead;
    if (packet == nullptr) {
        zConditionFailed("(packet == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    streamPacketDesc_t* moved = nullptr;
    const ZiprailError_t rc = readCommon(streamId, &moved, true, -1);
    lead.waitDone();
    if (rc != ZIP_RAIL_SUCCESS) return rc;
    return finishMove(streamId, moved, packet);
}

ZiprailError_t ZiprailReadMoveDataWithTimeout(streamId_t streamId, streamPacketDesc_t* packet, int32_t timeoutMs) {
    ZiprailLeadIntoNextWait lead;  // as above
    if (packet == nullptr) {
        zConditionFailed("(packet == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    streamPacketDesc_t* moved = nullptr;
    const ZiprailError_t rc = readCommon(streamId, &moved, true, timeoutMs < 0 ? 0 : timeoutMs);
    lead.waitDone();
    if (rc == ZIP_RAIL_TIMEOUT) return rc;
    if (rc != ZIP_RAIL_SUCCESS) {
        zConditionFailed("(rc)");
        return ZIP_RAIL_ERROR;
    }
    return finishMove(streamId, moved, packet);
}

ZiprailError_t ZiprailReleaseData(streamId_t streamId) {
    // Sent leading as a write is: its answer comes back as fast, and a release sent with nobody
    // reading left that answer, and the peer's own release crossing it, to the reader thread.
    return leadingFromSend([&] { return releaseOldest(streamId, true); });
}

void ZiprailFreeMovedPacket(uint8_t* data, uint32_t length) {
    ziprailFreePacketData(data, length);
}

ZiprailError_t ZiprailSetReceivePlanner(streamId_t streamId, ZiprailReceivePlanner planner, uint64_t maxTotalSize) {
    ZiprailLink_t* link = nullptr;
    if (!linkOf(streamId, &link)) return ZIP_RAIL_ERROR;
    // The link's table knows the stream by its number on the link, without the link's own bits.
    ZiprailStream_t* stream = getStreamById(link->deviceHandle.zipRailFD, streamId & 0xFFFFFFu);
    if (stream == nullptr) return ZIP_RAIL_ERROR;
    stream->planner = planner;
    stream->plannerLimit = maxTotalSize;
    releaseStream(stream);
    return ZIP_RAIL_SUCCESS;
}

ZiprailReceiveMemory_t* ZiprailReceiveMemoryCreate(uint64_t size) {
    return reinterpret_cast<ZiprailReceiveMemory_t*>(ziprailRegionCreateKept(size));
}

void ZiprailReceiveMemoryDestroy(ZiprailReceiveMemory_t* memory) {
    if (memory != nullptr) ziprailRegionDrop(reinterpret_cast<uint8_t*>(memory));
}

ZiprailError_t ZiprailSetReceiveMemory(streamId_t streamId, ZiprailReceiveMemory_t* memory) {
    auto* base = reinterpret_cast<uint8_t*>(memory);
    if (base != nullptr && !ziprailRegionHold(base)) return ZIP_RAIL_ERROR;
    ZiprailLink_t* link = nullptr;
    ZiprailStream_t* stream = nullptr;
    if (linkOf(streamId, &link)) stream = getStreamById(link->deviceHandle.zipRailFD, streamId & 0xFFFFFFu);
    if (stream == nullptr) {
        if (base != nullptr) ziprailRegionDrop(base);
        return ZIP_RAIL_ERROR;
    }
    uint8_t* previous = stream->keptRegion;
    stream->keptRegion = base;
    releaseStream(stream);
    if (previous != nullptr) ziprailRegionDrop(previous);
    return ZIP_RAIL_SUCCESS;
}
