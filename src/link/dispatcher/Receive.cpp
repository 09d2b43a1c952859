// Handling a received event: a response completes its request at once, the peer's writes and
// releases are answered on the reading thread when that costs no wait, and everything else goes
// to the scheduler.
#include "link/dispatcher/Receive.hpp"

#include <cstring>

#include "link/ZiprailEvents.hpp"
#include "link/ZiprailLog.hpp"
#include "link/ZiprailWire.hpp"
#include "link/dispatcher/Answers.hpp"
#include "link/dispatcher/LeaderWake.hpp"
#include "link/dispatcher/Queue.hpp"

namespace zdispatch {

namespace {
// Answers the peer's write or release on the reader thread when that costs no wait: no earlier
// request of the peer waits for the scheduler and the answer queue has room. The answer goes out
// at once when nobody is sending and it fits into the transport; otherwise the thread that holds
// the send lock sends it when done, or the scheduler does. A reader never waits for the send
// lock nor in a send, so two peers whose send buffers are both full still read, and so still
// drain each other. False: nothing was done, the request goes to the scheduler.
bool answerOnReader(Scheduler* curr, ZiprailEvent_t* event) {
    const int type = event->header.type;
    if (type != ZIPRAIL_WRITE_REQ && type != ZIPRAIL_READ_REL_REQ && type != ZIPRAIL_READ_REL_SPEC_REQ) return false;
    if (event->deviceHandle.protocol != ZIP_RAIL_TCP_IP) return false;
    if (curr->remotePending.load(std::memory_order_acquire) != 0 || !answerRoom(curr)) return false;
    ZiprailEvent_t response;
    const int rc = glControlFunc->remoteGetResponse(event, &response, curr->serverRole);
    if (rc != 0 || event->header.flags.bitField.localServe) return true;  // nothing to send
    dispatcherEventStampSendTime(&response);
    queueAnswer(curr, response.header);
    while (answersLeft(curr)) {
        std::unique_lock<std::mutex> lock(curr->sendMutex, std::try_to_lock);
        if (!lock.owns_lock()) break;  // the holder sends it after letting go
        const int sent = flushAnswers(curr, false);
        const bool left = curr->answersPending.load(std::memory_order_seq_cst);
        lock.unlock();
        if (sent != 0) {
            zError("Event sending failed");
            curr->stopRequested = 1;
            Ziprail_sem_post(&curr->workSem);
            break;
        }
        if (left) {
            Ziprail_sem_post(&curr->workSem);  // the transport is full: the scheduler waits for it
            break;
        }
    }
    return true;
}

// The answer to an open or a close adds, updates or frees a stream record. The scheduler alone
// changes a link's stream table (it answers the peer's opens and closes too), so such an answer
// goes to it: answered here, the device's own open of a name the host opens at the same time would
// look the name up beside the scheduler and both would add a record of it.
bool changesStreamTable(int type) {
    return type == ZIPRAIL_CREATE_STREAM_RESP || type == ZIPRAIL_CLOSE_STREAM_RESP;
}

// Any other response sends nothing and only completes a request of ours: the reader matches it at once
// rather than queueing it for the scheduler, which saves a thread hand-off on every request.
void serveResponse(Scheduler* curr, ZiprailEvent_t* event) {
    ZiprailEvent_t unused;
    glControlFunc->remoteGetResponse(event, &unused, curr->serverRole);
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    dispatcherResponseServe(curr, event);
}

// A packet has just been stored: the first read of its stream that waits for data gets it at once
// from the reader, instead of after the scheduler has answered the write and run the read again.
// Returns the read's element, to be woken by finishWake once the write is answered (a woken
// reader often writes at once, and would only wait for the answer's send), or null.
QueueElement* serveBlockedRead(Scheduler* curr, uint32_t streamId) {
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    for (auto& element : curr->lQueue.q) {
        if (element.isServed != EVENT_BLOCKED || element.packet.header.type != ZIPRAIL_READ_REQ ||
            element.packet.header.streamId != streamId)
            continue;
        // The local answer of a read takes only the stream's guard, which is never held while
        // waiting for the queue lock.
        if (glControlFunc->localGetResponse(&element.packet, nullptr, curr->serverRole) != 0 ||
            !element.packet.header.flags.bitField.ack)
            return nullptr;
        if (element.callerEvent) *element.callerEvent = element.packet;
        moveElement(element.isServed, EVENT_WAKING);
        return &element;
    }
    return nullptr;
}

// The read stays waking until its caller is posted, so a cancel racing with it waits for the post
// rather than leaving it to wake the caller's next request.
void finishWake(Scheduler* curr, QueueElement* element) {
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    if (element->isServed == EVENT_WAKING) postAndMarkEventServed(curr, element);
}
}  // namespace

bool takeUpReset(Scheduler* curr, ZiprailEvent_t* event) {
    // The device resets on a reset request it received, even when its link fails before the
    // answer goes out.
    dispatcherRemoteResetReceived(event->deviceHandle.zipRailFD);
    const bool added = queueRemoteEvent(curr, event);
    zDebug("Read ZIPRAIL_RESET_REQ, stopping eventReader thread.");
    return added;  // the scheduler answers it and then stops
}

namespace {
// The link whose event this thread is receiving, so the transport can say a request is in.
thread_local Scheduler* receivingFor = nullptr;

struct Receiving {
    Scheduler* curr;
    explicit Receiving(Scheduler* s) : curr(s) { receivingFor = s; }
    // Cleared only when set, so most events (responses) cost no store. The release makes what
    // the handling queued (an answer, a request for the scheduler) visible before the clear is.
    ~Receiving() {
        receivingFor = nullptr;
        if (curr->requestInHand.load(std::memory_order_relaxed) != 0)
            curr->requestInHand.store(0, std::memory_order_release);
    }
};

// Whether the link owes the peer an answer to a request it received: one being handled, one
// waiting for the scheduler, or answers queued or on their way out. False once each is written.
bool answersOwed(Scheduler* curr) {
    // In this order: a request leaves the reader's hands only after its answer is queued, or it
    // is queued for the scheduler, which counts it until its answer is sent. The caller has taken
    // the request's data after its mark, through the stream's guard, so it sees the mark or its
    // clear, never an older value.
    const auto owedNow = [curr] {
        return curr->requestInHand.load(std::memory_order_acquire) != 0 ||
               curr->remotePending.load(std::memory_order_seq_cst) != 0 ||
               curr->answersPending.load(std::memory_order_seq_cst);
    };
    if (owedNow()) return true;
    // Answers taken from the queue are written under the send lock: taking it once lets a write
    // under way finish.
    { std::lock_guard<std::mutex> lock(curr->sendMutex); }
    return owedNow();
}
}  // namespace

void initReadEvent(Scheduler* curr, ZiprailEvent_t* event) {
    std::memset(event, 0, sizeof *event);
    event->header.id = -1;
    event->deviceHandle = curr->deviceHandle;
}

ReadEnd receiveOne(Scheduler* curr, ZiprailEvent_t* event) {
    const Receiving receiving(curr);
    const int rc = glControlFunc->eventReceive(event);
    if (rc == ZIPRAIL_RECEIVE_LINK_FAILED) {
        // End of stream, transport failure or a byte stream out of step: the link ends.
        zDebug("Failed to receive event (err %d)", rc);
        return READ_FAILED;
    }
    zDebug("Reading %s (scheduler %d, fd %p, event id %d, event stream_id %u, event size %u)\n",
           ZiprailEventTypeName(event->header.type), curr->schedulerId, event->deviceHandle.zipRailFD, event->header.id,
           event->header.streamId, event->header.size);
    if (!isEventTypeRequest(event->header.type)) {
        if (changesStreamTable(event->header.type)) {
            queueRemoteEvent(curr, event);  // refused only when the link ends
            return READ_GOING;
        }
        serveResponse(curr, event);
        // The answer to the host's reset: its reader reads no more (see ReaderThread.cpp).
        if (event->header.type == ZIPRAIL_RESET_RESP && curr->resetAnswerAwaited.exchange(false) && curr->wakeFd >= 0)
            signalEventFd(curr->wakeFd);
        return READ_GOING;
    }
    QueueElement* wake = nullptr;
    if (rc == 0 && event->header.type == ZIPRAIL_WRITE_REQ) wake = serveBlockedRead(curr, event->header.streamId);
    const bool answered = answerOnReader(curr, event);
    if (wake != nullptr) finishWake(curr, wake);
    if (answered) return READ_GOING;
    if (event->header.type == ZIPRAIL_RESET_REQ && curr->serverRole) {
        // The device's reset notifier lets the device's reads leave the link before it ends; run
        // inside one of them it would wait for its own read, which the reset then fails. A
        // caller leading the reading hands the reset to the reader thread instead, which takes
        // it up once that caller has left: nobody reads the link after a reset meanwhile.
        if (leadingHere == curr) {
            curr->resetReadByCaller = *event;
            curr->resetHandedOver.store(true, std::memory_order_release);
            return READ_RESET;
        }
        return takeUpReset(curr, event) ? READ_RESET : READ_FAILED;
    }
    const bool added = queueRemoteEvent(curr, event);
    if (event->header.type == ZIPRAIL_RESET_REQ) {
        zDebug("Read ZIPRAIL_RESET_REQ, stopping eventReader thread.");
        return added ? READ_RESET : READ_FAILED;  // the scheduler answers it and then stops
    }
    return READ_GOING;
}

}  // namespace zdispatch

void dispatcherRequestInHand() {
    if (zdispatch::receivingFor != nullptr) zdispatch::receivingFor->requestInHand.store(1, std::memory_order_relaxed);
}

int DispatcherAnswersOwed(void* fd) {
    const zdispatch::SlotRef slot = zdispatch::findCorrespondingScheduler(fd);
    zdispatch::Scheduler* curr = slot.get();
    if (curr == nullptr) return -1;
    return zdispatch::answersOwed(curr) ? 1 : 0;
}
