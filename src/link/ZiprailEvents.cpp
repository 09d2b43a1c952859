// The answers to both sides' requests: the host's own, decided before they are sent, and the
// peer's, answered as they arrive.
#include "link/ZiprailEvents.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "link/ZiprailLog.hpp"
#include "link/ZiprailRegistry.hpp"
#include "link/dispatcher/QueueCalls.hpp"
#include "link/platform/ZiprailPlatform.hpp"

// Decides how each link event is answered, by updating per-stream fill levels and setting flags in
// the event or its response. One function judges requests raised on this side before they go out;
// the other handles what the peer sends, both requests and responses. The two meet in the stream
// record: a local write charges room that a remote release or a refused write gives back, and a
// request left blocked by one function is woken by the other through DispatcherUnblockEvent. A
// stream has a write half and a read half, and its record is freed once both sizes are zero.
Ziprail_sem_t pingSem;

namespace {
// The link's stream table is changed by its scheduler thread alone, one change at a time: a name
// is looked up and, when missing, added in one step, never beside the peer's open of that name.
void streamTableChanges(void* fd) {
    // With no hook installed this does nothing. It is called just before each add or free of a
    // stream record here, so a new path that changes the table needs the same call first.
    if (auto hook = ziprailStreamTableHook.load(std::memory_order_acquire)) hook(fd);
}

// Tells whether the peer can still take a packet of this size, by packet count and by bytes. The
// sum is done in 64 bits so that a large fill level plus size cannot overflow. With writeSize 1000
// and level 900, a write of 100 fits exactly, while 101 is held back.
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
    // Signed 64-bit arithmetic keeps an excessive claim negative, so it can be clamped: level 100
    // with a claimed 300 gives -200 and is stored as 0.
    const int64_t level = static_cast<int64_t>(stream->remoteFillLevel) - size;
    stream->remoteFillLevel = static_cast<int32_t>(std::max<int64_t>(level, 0));
    if (stream->remoteFillPackets > 0) stream->remoteFillPackets--;
}
}  // namespace

// Writes its verdict into the event's own flags, since the second parameter is unused. localServe
// set to 1 marks an event settled on this side, and block marks one that must wait. A return of 0
// means a verdict was reached, even a refusal; -1 means the event failed. Each stream obtained
// from getStreamById must be handed back with releaseStream on every way out.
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
            // A zero writeSize means this side has no write half open on the stream, for instance
            // after the peer acknowledged its close.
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
                // Room is charged before the write leaves, so the next write is judged against it
                // at once. The charge is undone when the peer releases the data, or when it
                // answers ZIPRAIL_WRITE_REQ with a nack.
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
            // Reads are settled entirely from packets already received, so localServe is set
            // whether or not one is found. With none waiting the event blocks, and an accepted
            // write from the peer later wakes it.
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
            // The plain release names no packet, while the specific one uses the payload pointer
            // to say which packet is meant. Both report the freed byte count through released.
            int rc = event->header.type == ZIPRAIL_READ_REL_REQ
                         ? releasePacketFromStream(stream, &released)
                         : releaseSpecificPacketFromStream(stream, &released, static_cast<uint8_t*>(event->payload));
            // Worked out while the stream is still held, because its fields must not be read after
            // releaseStream.
            const bool unblockClose = stream->closePending && stream->localFillLevel == 0;
            releaseStream(stream);
            if (rc != 0) return -1;
            flags.ack = 1;
            // The peer subtracts this size from its own fill level for the stream, so it has to be
            // the count actually freed.
            event->header.size = released;
            if (unblockClose) DispatcherUnblockEvent(-1, ZIPRAIL_CLOSE_STREAM_REQ, event->header.streamId, fd);
            return 0;
        }
        case ZIPRAIL_CREATE_STREAM_REQ:
            flags.ack = 1;
            // Only the side without the server role picks stream ids, so it adds the stream here
            // and sends the id along. The server side adds its record later, when
            // ZIPRAIL_CREATE_STREAM_RESP brings the id, so that both ends use the same number.
            if (!serverRole) {
                streamTableChanges(fd);
                event->header.streamId =
                    ZiprailAddOrUpdateStream(fd, event->header.streamName, event->header.size, 0, INVALID_STREAM_ID);
                // No record could be made, so the request is refused here and the peer never hears
                // of the stream.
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
            // Data the peer has not yet released holds the close back. closePending records that,
            // and the remote release that brings the level down to 0 unblocks the request.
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
        // Responses need no decision before they go out, so their flags stay as they were set.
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

// Null until a hook is installed. The acquire load above pairs with a release or stronger store,
// which makes whatever the hook depends on visible to the thread calling it.
std::atomic<void (*)(void* fd)> ziprailStreamTableHook{nullptr};

namespace {
std::atomic<ZiprailEventsResetNotifier> resetNotifier{nullptr};
std::atomic<void*> resetNotifierContext{nullptr};
}  // namespace

// The context is stored before the notifier, and the reader loads them in the opposite order, so a
// thread that sees this notifier also sees its context. Swapping the two stores would let a call
// go out with a stale context.
void ziprailEventsSetResetNotifier(ZiprailEventsResetNotifier notifier, void* context) {
    resetNotifierContext = context;
    resetNotifier = notifier;
}

// Reports a reset by link id rather than by descriptor. Nothing is reported when no notifier is
// set or when the descriptor no longer maps to a link.
void dispatcherRemoteResetReceived(void* fd) {
    const ZiprailEventsResetNotifier notify = resetNotifier.load();
    if (notify == nullptr) return;
    const linkId_t id = getLinkIdByFd(fd);
    if (id != INVALID_LINK_ID) notify(id, resetNotifierContext.load());
}

// Fills the response for a peer's request, and for a peer's response updates the stream it
// concerns. A return of -1 marks an event that cannot be answered. The response is cleared first,
// so each case sets only the flags it needs, and the request's id and send times are copied back
// for the sender to match.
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
    // On an incoming write, nack is already set when the payload could not be stored.
    const bool refusedByReader = event->header.flags.bitField.nack != 0;
    switch (event->header.type) {
        case ZIPRAIL_WRITE_REQ:
        case ZIPRAIL_WRITE_FD_REQ:
            response->header.type =
                event->header.type == ZIPRAIL_WRITE_REQ ? ZIPRAIL_WRITE_RESP : ZIPRAIL_WRITE_FD_RESP;
            // The size is echoed even on refusal, because the writer uses it to give back exactly
            // the room it charged.
            response->header.size = event->header.size;
            response->header.streamId = event->header.streamId;
            if (refusedByReader) {
                out.nack = 1;  // payload was not stored: refuse this write only
                return 0;
            }
            out.ack = 1;
            // A local read that found the stream empty is waiting for this packet. The refused
            // path above skips the wake, as nothing new was stored.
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
            // Tested after the room is given back, so the release that empties the peer's buffer
            // is the one that lets a waiting close proceed.
            const bool unblockClose = stream->closePending && stream->remoteFillLevel == 0;
            releaseStream(stream);
            // Writes held for lack of room get another chance, now that the level and packet count
            // have dropped.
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
            // Works from a local copy limited to one character less than the buffer, so an
            // overlong name from the peer cannot run past it.
            boundedStrncpy(name, sizeof name, event->header.streamName, MAX_STREAM_NAME_LENGTH - 1);
            // The server side adopts the id chosen by the peer. The other side passes
            // INVALID_STREAM_ID and lets the table choose, which keeps id assignment on one side.
            const streamId_t forced = serverRole ? event->header.streamId : INVALID_STREAM_ID;
            streamTableChanges(fd);
            // The size goes in the fourth argument here and the third for a stream opened locally:
            // what the peer writes, this side reads.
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
            // A close for a stream that is already gone is acknowledged, so repeating it does no
            // harm.
            if (stream == nullptr) {
                out.ack = 1;
                zDebug("%s() got a close stream on aready closed stream\n", __func__);
                return 0;
            }
            // Unread packets remain, so the close is refused and the read half stays open for the
            // local reader to drain.
            if (stream->localFillLevel != 0) {
                zDebug("%s():fifo is NOT empty returning NACK \n", __func__);
                out.nack = 1;
                stream->closePending = 1;
                releaseStream(stream);
                return 0;
            }
            out.ack = 1;
            if (stream->readSize) stream->closePending = 0;
            // The peer's close ends only the read half here. If this side still has a write half,
            // the record lives on until that is closed too.
            stream->readSize = 0;
            if (stream->writeSize == 0) {
                streamTableChanges(fd);
                // Takes the place of releaseStream on this path; the stream must not be touched
                // afterwards.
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
            // Only a refusal needs work, since accepted data stays charged until the peer releases
            // it. If the stream has gone meanwhile, there is no level left to correct.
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
            // The other role already added its record before sending the request, so it has
            // nothing to do here. An invalid id means the peer could not create the stream, and no
            // record is added.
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
            // An acknowledged close ends the write half, and the record goes too if the read half
            // is already closed. After a refusal writeSize is kept, so the stream stays writable.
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
        // Reads are served from local packets and are not expected from the peer, so one arriving
        // here is an error.
        case ZIPRAIL_READ_REQ:
            return -1;
        default:
            zError("Fail to get response for remote event. type: %d, stream name: %s\n", event->header.type,
                   event->header.streamName);
            zAssertFailed("0");
            return -1;
    }
}
