// Requests served on their caller's thread and the sends handed over between callers.
#include "link/dispatcher/CallerSend.hpp"

#include <cstring>
#include <utility>

#include "link/ZiprailLog.hpp"
#include "link/ZiprailWire.hpp"
#include "link/dispatcher/Answers.hpp"
#include "link/dispatcher/Queue.hpp"
#include "link/dispatcher/ReadRole.hpp"

namespace zdispatch {

namespace {
// Caller holds queueMutex; the element is pending and marked sending.
void handOverSend(Scheduler* curr, QueueElement* element, int id) {
    HandedSend& entry = curr->handed[(curr->handedFirst + curr->handedCount) % MAX_EVENTS];
    entry.event = element->packet;
    entry.outTSend = element->outTSend;
    entry.element = element;
    entry.id = id;
    curr->handedCount++;  // one per pending local element at most: it never overflows
}

// A handed-over request that may go out while its sender keeps the lead, copied whole into one
// buffer: a small event (its header alone or a small write), with no send time asked back.
bool sendableLeading(const HandedSend& entry) {
    const ZiprailEventHeader_t& header = entry.event.header;
    return entry.outTSend == nullptr && (header.type != ZIPRAIL_WRITE_REQ || header.size <= kSmallEventBytes);
}

// A larger write that may go out while its sender leads, gathered in place: tried without
// waiting, and what the transport cannot take at once goes out after the lead is let go. Of any
// size: while the socket is inside a send nobody can read it anyway, and a write its buffer takes
// whole then has its answer, and the peer's releases that came during the send, read by its own
// writer instead of by the reader thread, which would wake it second. A write larger than the
// buffer costs three system calls more than one sent without the lead.
bool gatherableLeading(const HandedSend& entry) {
    const ZiprailEventHeader_t& header = entry.event.header;
    return entry.outTSend == nullptr && header.type == ZIPRAIL_WRITE_REQ && header.size > kSmallEventBytes;
}

// Caller holds sendMutex and keeps its lead: sends the answers waiting and its own request (see
// sendableLeading) without waiting. What the transport cannot take at once goes out after the
// lead is let go, so the caller never waits on the peer while nobody reads the link. The same
// bytes in the same order as a gathered write of them.
int sendKeptRequest(Scheduler* curr, ZiprailEvent_t& event, const uint8_t* answers, size_t answerSize) {
    uint8_t bytes[kAnswerBytes + kHeaderBytes + kSmallEventBytes];
    if (answerSize > 0) std::memcpy(bytes, answers, answerSize);
    dispatcherEventStampSendTime(&event);
    std::memcpy(bytes + answerSize, &event.header, kHeaderBytes);
    size_t size = answerSize + kHeaderBytes;
    if (event.header.type == ZIPRAIL_WRITE_REQ && event.header.size > 0) {
        const size_t total = event.header.size;
        const size_t second = event.secondPayload && event.secondPayloadSize > 0 ? event.secondPayloadSize : 0;
        if (total > second) std::memcpy(bytes + size, event.payload, total - second);
        if (second > 0) std::memcpy(bytes + size + (total - second), event.secondPayload, second);
        size += total;
    }
    const int sent = ZiprailPlatformTryWrite(&event.deviceHandle, bytes, size);
    if (sent < 0) return sent;
    if (static_cast<size_t>(sent) == size) return 0;
    letKeptLeadGo(curr);
    return ZiprailPlatformWrite(&event.deviceHandle, bytes + sent, size - static_cast<size_t>(sent));
}

// As sendKeptRequest, for a write that gatherableLeading admits: the answers waiting and the
// write's header and payload in one gathered send without waiting; the rest, if any, once the
// lead is let go.
int sendKeptGathered(Scheduler* curr, ZiprailEvent_t& event, const uint8_t* answers, size_t answerSize) {
    iovec pieces[kMaxGatheredPieces];
    ZiprailEvent_t* events[1] = {&event};
    ZiprailTimespec* noSendTime[1] = {nullptr};
    int count = dispatcherEventGatherPieces(events, noSendTime, 1, answers, answerSize, pieces);
    size_t size = 0;
    for (int i = 0; i < count; ++i) size += pieces[i].iov_len;
    int64_t sent = ZiprailPlatformTryWriteGather(&event.deviceHandle, pieces, count);
    if (sent < 0) return static_cast<int>(sent);
    if (static_cast<size_t>(sent) == size) return 0;
    letKeptLeadGo(curr);
    iovec* next = pieces;
    while (count > 0 && static_cast<size_t>(sent) >= next->iov_len) {
        sent -= static_cast<int64_t>(next->iov_len);
        ++next;
        --count;
    }
    next->iov_base = static_cast<uint8_t*>(next->iov_base) + sent;
    next->iov_len -= static_cast<size_t>(sent);
    return ZiprailPlatformWriteGather(&event.deviceHandle, next, count);
}

// Sends the requests handed over, in order, as their sender (handedSending set by the caller),
// several in one gathered write behind the answers waiting to go. A caller (`own`: its request's
// element and id) sends until its own request has completed, so it sends for the others only
// while it would be waiting anyway; then, with requests still handed over, it hands the sending
// on to the scheduler thread. The scheduler (`own` null) sends a few batches at a time between
// its other work. Buffers of handed-over requests are read only while sendMutex is held: a caller
// that completes because the link ends takes that lock before it lets its buffers go.
void sendHanded(Scheduler* curr, const QueueElement* own, int ownId) {
    constexpr int kSchedulerBatches = 4;
    constexpr size_t kBatchBytes = size_t{1} << 20;
    HandedSend batch[kMaxGatheredEvents];
    int count = 0;
    int rc = 0;
    {
        // Held over all batches: answers the reader queues meanwhile go out with the next one.
        std::unique_lock<std::mutex> sending(curr->sendMutex, std::try_to_lock);
        if (!sending.owns_lock()) {
            if (own != nullptr) letKeptLeadGo(curr);  // its holder may be waiting on the peer
            sending.lock();
        }
        for (int batches = 0;; ++batches) {
            {
                // One hold of the queue lock finishes a batch and takes the next.
                std::lock_guard<std::mutex> lock(curr->queueMutex);
                for (int i = 0; i < count; ++i) finishSend(curr, batch[i].element, batch[i].id);
                count = 0;
                if (rc != 0) {
                    // The link ends: the scheduler shuts the transport and fails what is waiting.
                    zError("Event sending failed");
                    curr->stopRequested = 1;
                    curr->handedSending = false;
                    Ziprail_sem_post(&curr->workSem);
                    return;
                }
                const bool ownDone =
                    own != nullptr && !(own->isServed == EVENT_PENDING && own->packet.header.id == ownId);
                const bool enough = own == nullptr && batches >= kSchedulerBatches;
                if (curr->stopRequested || curr->handedCount == 0 || ownDone || enough) {
                    curr->handedSending = false;
                    if (curr->handedCount > 0 && !curr->stopRequested) {
                        curr->handedLeft.store(true, std::memory_order_release);
                        Ziprail_sem_post(&curr->workSem);  // the scheduler goes on with them
                    }
                    break;
                }
                // Up to about a mebibyte a batch, so a sender whose own request completed meanwhile
                // is not held up long by the others' writes, nor is a request whose answer comes in
                // while the rest of its batch is still being written (it completes once the write
                // has let go of its buffer).
                size_t bytes = 0;
                while (count < kMaxGatheredEvents && curr->handedCount > 0 && bytes < kBatchBytes) {
                    batch[count] = curr->handed[curr->handedFirst];
                    bytes += kHeaderBytes + batch[count++].event.header.size;
                    curr->handedFirst = (curr->handedFirst + 1) % MAX_EVENTS;
                    curr->handedCount--;
                }
            }
            ZiprailEvent_t* events[kMaxGatheredEvents];
            ZiprailTimespec* outTSend[kMaxGatheredEvents];
            for (int i = 0; i < count; ++i) {
                events[i] = &batch[i].event;
                outTSend[i] = batch[i].outTSend;
            }
            uint8_t answers[kAnswerBytes];
            const size_t answerSize = takeAnswers(curr, answers);
            if (own != nullptr && keepsLead(curr)) {
                if (count == 1 && batch[0].element == own && sendableLeading(batch[0])) {
                    rc = sendKeptRequest(curr, batch[0].event, answers, answerSize);
                    continue;
                }
                if (count == 1 && batch[0].element == own && gatherableLeading(batch[0])) {
                    rc = sendKeptGathered(curr, batch[0].event, answers, answerSize);
                    continue;
                }
                letKeptLeadGo(curr);  // others' writes may have to wait for the peer
            }
            rc = dispatcherEventSendGathered(events, outTSend, count, answers, answerSize);
        }
    }
    if (own != nullptr && curr->answersPending.load(std::memory_order_seq_cst)) letKeptLeadGo(curr);
    if (flushAnswersAfterUnlock(curr) != 0) {
        zError("Event sending failed");
        curr->stopRequested = 1;
        Ziprail_sem_post(&curr->workSem);
    }
}

}  // namespace

// Caller holds queueMutex. Drops what is still handed over (the link has ended: its requests are
// failed, and no buffer of theirs is being written).
void dropHandedSends(Scheduler* curr) {
    for (int n = 0; n < curr->handedCount; ++n) {
        HandedSend& entry = curr->handed[(curr->handedFirst + n) % MAX_EVENTS];
        finishSend(curr, entry.element, entry.id);
    }
    curr->handedFirst = curr->handedCount = 0;
}

// Scheduler: sends what callers handed over and left, unless someone sends them already.
void sendLeftHanded(Scheduler* curr) {
    {
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        if (curr->handedSending || curr->handedCount == 0) return;
        curr->handedSending = true;
    }
    sendHanded(curr, nullptr, 0);
}

// Requests that may have to wait (for room in the peer's stream, for a packet, for the peer's
// releases). Their local answer and the wait are decided in one step under the queue lock, so a
// release or a packet arriving on the reader thread meanwhile finds them blocked and wakes them.
bool decidedUnderQueueLock(int type) {
    return type == ZIPRAIL_WRITE_REQ || type == ZIPRAIL_WRITE_FD_REQ || type == ZIPRAIL_READ_REQ ||
           type == ZIPRAIL_CLOSE_STREAM_REQ;
}

// Requests a caller serves on its own thread.
bool servedByCaller(int type) {
    return type == ZIPRAIL_WRITE_REQ || type == ZIPRAIL_READ_REQ || type == ZIPRAIL_READ_REL_REQ ||
           type == ZIPRAIL_READ_REL_SPEC_REQ;
}

// Serves a request on the caller's thread: decides its local answer, and sends it unless it waits
// (then the reader or the scheduler takes it on) or was answered locally.
bool serveOnCaller(Scheduler* curr, QueueElement* element, int id, std::unique_lock<std::mutex>& lock) {
    const auto mine = [&] { return element->isServed == EVENT_CALLER && element->packet.header.id == id; };
    ZiprailEvent_t packet = element->packet;
    int rc;
    if (decidedUnderQueueLock(packet.header.type)) {
        rc = glControlFunc->localGetResponse(&packet, nullptr, curr->serverRole);
    } else {
        // A release may wake a blocked close, which takes the queue lock.
        lock.unlock();
        rc = glControlFunc->localGetResponse(&packet, nullptr, curr->serverRole);
        lock.lock();
        if (!mine()) return false;
    }
    element->packet = packet;
    moveElement(element->isServed, EVENT_QUEUED);  // the scheduler cannot see it: this thread holds the lock
    if (rc != 0 || !serveLocalRequest(curr, element)) {
        element->packet.header.flags.bitField.ack = 0;
        element->packet.header.flags.bitField.nack = 1;
        if (element->isServed != EVENT_SERVED) postAndMarkEventServed(curr, element);
        return false;
    }
    if (element->isServed != EVENT_PENDING) return false;  // blocked, or answered here
    moveSend(element->send, SEND_GOING);
    if (curr->socket) {
        handOverSend(curr, element, id);
        if (curr->handedSending) return true;  // its sender sends this one too
        curr->handedSending = true;
        const HandedSend& own = curr->handed[curr->handedFirst];
        const bool small = sendableLeading(own);  // read under the lock, as the queue's entries are
        const bool leadFirst = takeLeadFromNextSend() && curr->handedCount == 1 && (small || gatherableLeading(own));
        lock.unlock();
        if (leadFirst) leadBeforeSending(curr, small);
        sendHanded(curr, element, id);
        return true;
    }
    ZiprailEvent_t copy = element->packet;
    ZiprailTimespec* outTSend = element->outTSend;
    lock.unlock();
    const int sendRc = sendEvent(curr, &copy, outTSend);
    lock.lock();
    // Not ours any more when the link ended meanwhile (and its slot may already serve another).
    const bool ours = finishSend(curr, element, id);
    if (sendRc != 0 && ours) {
        // The link ends: the scheduler shuts the transport and fails what is waiting, this too.
        zError("Event sending failed");
        curr->stopRequested = 1;
    }
    lock.unlock();
    if (sendRc != 0 && ours) Ziprail_sem_post(&curr->workSem);
    return false;
}

}  // namespace zdispatch
