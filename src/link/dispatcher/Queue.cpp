// Queue elements from their filling to their completion.
#include "link/dispatcher/Queue.hpp"

#include "link/ZiprailLog.hpp"
#include "link/dispatcher/LeaderWake.hpp"

namespace zdispatch {

void postAndMarkEventServed(Scheduler* curr, QueueElement* element) {
    if (element->callerEvent) *element->callerEvent = element->packet;
    Ziprail_sem_t* sem = element->sem;
    if (sem != nullptr && Ziprail_sem_post(sem) != 0) zError("can't post semaphore\n");
    moveElement(element->isServed, EVENT_SERVED);
    if (sem != nullptr) pokeLeader(curr, sem);
}

// After a transport failure nothing that was sent or held back can be known to have arrived. A
// request whose answer came in while its send was still returning did arrive: it completes with
// that answer. `resetByPeer`: the link ended as its peer asked (see dispatcherClean); a write
// completes with the flags its local answer gave it, and so does a release its local answer
// accepted: its packet has left the stream already, and the peer, which reads nothing after its
// reset, never reads an answer to it.
void failEvents(Scheduler* curr, int state, bool resetByPeer) {
    for (auto& element : curr->lQueue.q) {
        if (element.isServed != state) continue;
        zDebug("Event is %s, size is %d, Mark it served\n", ZiprailEventTypeName(element.packet.header.type),
               element.packet.header.size);
        const int type = element.packet.header.type;
        const bool write = type == ZIPRAIL_WRITE_REQ || type == ZIPRAIL_WRITE_FD_REQ;
        const bool releaseDone = (type == ZIPRAIL_READ_REL_REQ || type == ZIPRAIL_READ_REL_SPEC_REQ) &&
                                 element.packet.header.flags.bitField.ack;
        if (!(state == EVENT_PENDING && element.send == SEND_ANSWERED) && !(resetByPeer && (write || releaseDone))) {
            element.packet.header.flags.bitField.ack = 0;
            element.packet.header.flags.bitField.nack = 1;
        }
        postAndMarkEventServed(curr, &element);
    }
}

QueueElement* addNextQueueElemToProc(Scheduler* curr, EventQueue* queue, ZiprailEvent_t* event, int origin,
                                     ZiprailTimespec* outTSend, Ziprail_sem_t* sem, ElementState state) {
    for (int n = 0; n < MAX_EVENTS; ++n) {
        const int index = (queue->insert + n) % MAX_EVENTS;
        QueueElement& element = queue->q[index];
        if (element.isServed != EVENT_SERVED) continue;
        zDebug("Received event %s %d", ZiprailEventTypeName(event->header.type), origin);
        element.packet = *event;
        element.origin = origin;
        element.send = SEND_NONE;  // a new request: nothing of it is being sent
        element.callerEvent = origin == EVENT_LOCAL ? event : nullptr;
        element.outTSend = origin == EVENT_LOCAL ? outTSend : nullptr;
        element.sem = sem;
        moveElement(element.isServed, state);
        queue->insert = (index + 1) % MAX_EVENTS;
        if (origin == EVENT_REMOTE) curr->remotePending.fetch_add(1, std::memory_order_relaxed);
        return &element;
    }
    zError("getNextElementWithState returned NULL");
    return nullptr;
}

QueueElement* nextQueued(EventQueue* queue) {
    for (int n = 0; n < MAX_EVENTS; ++n) {
        const int index = (queue->process + n) % MAX_EVENTS;
        if (queue->q[index].isServed == EVENT_QUEUED) {
            queue->process = (index + 1) % MAX_EVENTS;
            return &queue->q[index];
        }
    }
    return nullptr;
}

namespace {
bool wasCancelled(Scheduler* curr, int id) {
    for (int& cancelled : curr->cancelledIds) {
        if (cancelled == id) {
            cancelled = -1;
            return true;
        }
    }
    return false;
}
}  // namespace

void dispatcherResponseServe(Scheduler* curr, ZiprailEvent_t* response) {
    for (auto& element : curr->lQueue.q) {
        const int type = element.packet.header.type;
        if (element.isServed == EVENT_PENDING && element.packet.header.id == response->header.id &&
            (type == response->header.type - 8 || type == response->header.type - 3)) {
            element.packet.header.flags = response->header.flags;
            element.packet.header.sendNsec = response->header.sendNsec;
            element.packet.header.sendSecLow = response->header.sendSecLow;
            element.packet.header.sendSecHigh = response->header.sendSecHigh;
            zDebug("----------------------ISserved %s\n", ZiprailEventTypeName(type));
            if (element.send == SEND_GOING)
                moveSend(element.send, SEND_ANSWERED);
            else if (element.send == SEND_NONE)
                postAndMarkEventServed(curr, &element);
            return;
        }
    }
    if (wasCancelled(curr, response->header.id)) return;
    zFatal("no request for this response: %s %d\n", ZiprailEventTypeName(response->header.type), response->header.id);
    if (!zDebugEnabled()) return;
    zDebug("#### (i == MAX_EVENTS) %s %d %d\n", ZiprailEventTypeName(response->header.type), response->header.id,
           MAX_EVENTS);
    for (int i = 0; i < MAX_EVENTS; ++i) {
        const QueueElement& element = curr->lQueue.q[i];
        zDebug("%d) header->id %i, header->type %s(%i), curr->lQueue.q[i].isServed %i, EVENT_PENDING %i\n", i,
               element.packet.header.id, ZiprailEventTypeName(element.packet.header.type), element.packet.header.type,
               element.isServed, EVENT_PENDING);
    }
}

int dispatcherRequestServe(Scheduler* curr, QueueElement* element) {
    const auto& flags = element->packet.header.flags.bitField;
    if (!isEventTypeRequest(element->packet.header.type)) {
        zConditionFailed("(!isEventTypeRequest(event))");
        return ZIP_RAIL_ERROR;
    }
    if (flags.block) {
        moveElement(element->isServed, EVENT_BLOCKED);
    } else if (flags.localServe) {
        postAndMarkEventServed(curr, element);
    } else if (flags.ack && !flags.nack) {
        moveElement(element->isServed, EVENT_PENDING);
        zDebug("------------------------UNserved %s\n", ZiprailEventTypeName(element->packet.header.type));
    } else if (flags.nack && !flags.ack) {
        postAndMarkEventServed(curr, element);
    } else {
        return 1;
    }
    return 0;
}

bool serveLocalRequest(Scheduler* curr, QueueElement* element) {
    if (dispatcherRequestServe(curr, element) == 0) return true;
    const ZiprailEventHeader_t& header = element->packet.header;
    zError("Failed to serve local event. Event: id=%d, type=%s, streamId=%u, streamName=%s", header.id,
           ZiprailEventTypeName(header.type), header.streamId, header.streamName);
    return false;
}

// A response that came meanwhile completes it now. False when the element is not that request
// any more (the link ended, and its slot may serve another request).
bool finishSend(Scheduler* curr, QueueElement* element, int id) {
    if (element->isServed != EVENT_PENDING || element->send == SEND_NONE || element->packet.header.id != id)
        return false;
    const bool answered = element->send == SEND_ANSWERED;
    moveSend(element->send, SEND_NONE);
    if (answered) postAndMarkEventServed(curr, element);
    return true;
}

bool queueRemoteEvent(Scheduler* curr, ZiprailEvent_t* event) {
    // As a look-up by the event's key would: a link whose end has begun takes nothing more.
    if (curr->activeFd.load(std::memory_order_seq_cst) != event->deviceHandle.zipRailFD) {
        zConditionFailed("curr == NULL");
        return false;
    }
    if (curr->stopRequested) return false;
    zDebug("Receiving event %s %d\n", ZiprailEventTypeName(event->header.type), EVENT_REMOTE);
    QueueElement* element;
    {
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        if (curr->stopRequested) return false;
        element = addNextQueueElemToProc(curr, &curr->remoteQueue, event, EVENT_REMOTE, nullptr, nullptr, EVENT_QUEUED);
    }
    if (element == nullptr) return false;
    Ziprail_sem_post(&curr->workSem);
    return true;
}

}  // namespace zdispatch
