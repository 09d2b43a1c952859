// The scheduler thread of a link ("Scheduler%.2dThr"): starts the link's reader, runs what the
// queues hold (the peer's requests, the requests that waited, the sends left to it), and ends and
// resets the link.
#include "link/dispatcher/SchedulerLoop.hpp"

#include <errno.h>
#include <pthread.h>

#include <cstdio>

#include "link/ZiprailErrorText.hpp"
#include "link/ZiprailLog.hpp"
#include "link/ZiprailRegistry.hpp"
#include "link/dispatcher/Answers.hpp"
#include "link/dispatcher/CallerSend.hpp"
#include "link/dispatcher/Queue.hpp"
#include "link/dispatcher/ReadRole.hpp"
#include "link/dispatcher/ReaderThread.hpp"

using namespace zdispatch;

namespace {
std::mutex startMutex;
std::mutex cleanMutex;

QueueElement* dispatcherGetNextEvent(Scheduler* curr) {
    Ziprail_sem_wait(&curr->workSem);
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    for (auto& element : curr->lQueue.q) {
        if (element.isServed == EVENT_READY) {
            zDebug("ready %s %d \n", ZiprailEventTypeName(element.packet.header.type), element.packet.header.id);
            return &element;
        }
    }
    EventQueue* first = curr->priorityToggle == 0 ? &curr->remoteQueue : &curr->lQueue;
    EventQueue* second = first == &curr->lQueue ? &curr->remoteQueue : &curr->lQueue;
    curr->priorityToggle = !curr->priorityToggle;
    QueueElement* element = nextQueued(first);
    return element ? element : nextQueued(second);
}

// A peer request the scheduler took is answered (or dropped) when this goes out of scope.
struct RemoteDone {
    Scheduler* curr;
    bool remote;
    ~RemoteDone() {
        if (remote) curr->remotePending.fetch_sub(1, std::memory_order_release);
    }
};

// Runs one element on the scheduler thread. Returns false when the link must stop.
bool serveElement(Scheduler* curr, QueueElement* element) {
    ZiprailEvent_t response;
    ZiprailEvent_t* toSend;
    int rc = 0;
    const bool local = element->origin == EVENT_LOCAL;
    const RemoteDone remoteDone{curr, !local};
    if (element->packet.deviceHandle.zipRailFD != curr->deviceHandle.zipRailFD) {
        zFatal(
            "The file descriptor mismatch between the event and the scheduler.\n    Event: id=%d, fd=%p    Scheduler "
            "fd=%p",
            element->packet.header.id, element->packet.deviceHandle.zipRailFD, curr->deviceHandle.zipRailFD);
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        element->packet.header.flags.bitField.ack = 0;
        element->packet.header.flags.bitField.nack = 1;
        if (local)
            postAndMarkEventServed(curr, element);
        else
            moveElement(element->isServed, EVENT_SERVED);
        return true;
    }
    const bool decideLocked = local && decidedUnderQueueLock(element->packet.header.type);
    if (local) {
        if (!decideLocked) rc = glControlFunc->localGetResponse(&element->packet, nullptr, curr->serverRole);
        toSend = &element->packet;
    } else {
        rc = glControlFunc->remoteGetResponse(&element->packet, &response, curr->serverRole);
        toSend = &response;
    }
    if (!local && !isEventTypeRequest(element->packet.header.type)) {
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        dispatcherResponseServe(curr, &element->packet);
        moveElement(element->isServed, EVENT_SERVED);
        return true;
    }
    bool send;
    bool stopAfterSend = false;
    ZiprailEvent_t copy;  // taken under the lock: once pending, the element may be completed and reused
    ZiprailTimespec* outTSend = nullptr;
    {
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        if (local) {
            if (decideLocked) rc = glControlFunc->localGetResponse(&element->packet, nullptr, curr->serverRole);
            if (rc != 0 || !serveLocalRequest(curr, element)) {
                // Refused here (or no local answer): complete at once so the caller does not wait.
                element->packet.header.flags.bitField.ack = 0;
                element->packet.header.flags.bitField.nack = 1;
                if (element->isServed != EVENT_SERVED) postAndMarkEventServed(curr, element);
                return true;
            }
        }
        send = rc == 0 &&
               !(local ? toSend->header.flags.bitField.localServe : element->packet.header.flags.bitField.localServe);
        if (!local) moveElement(element->isServed, EVENT_SERVED);
        if (send && toSend->header.type == ZIPRAIL_RESET_REQ && !curr->serverRole) {
            // The device answers the reset or drops the link: the reader reads on until then.
            if (toSend->deviceHandle.protocol != ZIP_RAIL_PCIE) curr->resetAnswerAwaited = true;
            curr->stopRequested = 1;
            zDebug("Send ZIPRAIL_RESET_REQ, stopping sendEvents thread.");
            // A PCIe device is not rebooted by its host's link: it only gets a ping, whose answer
            // then completes the request.
            if (toSend->deviceHandle.protocol == ZIP_RAIL_PCIE) {
                toSend->header.type = ZIPRAIL_PING_REQ;
                zDebug("Request for reboot not sent, only ping event");
            }
        }
        // The device's reset is answered, then this side stops too.
        if (!local && element->packet.header.type == ZIPRAIL_RESET_REQ) stopAfterSend = true;
        if (send) {
            copy = *toSend;
            outTSend = local ? element->outTSend : nullptr;
            if (local) moveSend(element->send, SEND_GOING);
        }
    }
    if (send) {
        const int sendRc = sendEvent(curr, &copy, outTSend);
        if (local) {
            std::lock_guard<std::mutex> lock(curr->queueMutex);
            // Unless it was cancelled (and its slot perhaps reused) meanwhile.
            finishSend(curr, element, copy.header.id);
        }
        if (sendRc != 0) {
            zError("Event sending failed");
            curr->resetAnswerAwaited = false;
            curr->stopRequested = 1;
            return false;
        }
    }
    if (stopAfterSend) curr->stopRequested = 1;
    return true;
}

int dispatcherClean(Scheduler* curr) {
    std::lock_guard<std::mutex> cleanLock(cleanMutex);
    if (curr->cleaned) {
        zWarn("Scheduler has already been reset or cleaned");
        return 1;
    }
    curr->cleaned = true;
    zInfo("Start Clean Dispatcher...");
    {
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        curr->stopRequested = 1;
        for (auto& element : curr->remoteQueue.q) {
            if (element.isServed == EVENT_SERVED) continue;
            zInfo("dropped event is %s, status %d\n", ZiprailEventTypeName(element.packet.header.type),
                  element.isServed);
            moveElement(element.isServed, EVENT_SERVED);
        }
        dropHandedSends(curr);
        failEvents(curr, EVENT_QUEUED);
        failEvents(curr, EVENT_READY);
        // A device that its host reset ends as asked: its writes sent or held by flow control and
        // its releases report what their local answer gave them, as the link's rules have a
        // link's end report them; only its reads still waiting for data fail.
        const bool resetByHost = curr->serverRole && curr->readEnd.load(std::memory_order_acquire) == READ_RESET;
        failEvents(curr, EVENT_PENDING, resetByHost);
        failEvents(curr, EVENT_BLOCKED, resetByHost);
        failEvents(curr, EVENT_CALLER);
        for (auto& element : curr->lQueue.q)  // answered already: only the wake is left
            if (element.isServed == EVENT_WAKING) postAndMarkEventServed(curr, &element);
        curr->remotePending.store(0, std::memory_order_relaxed);
        for (auto& entry : curr->threadSemaphores) {
            int refs = -1;
            Ziprail_sem_get_refs(&entry.sem, &refs);
            if (refs < 0) continue;
            Ziprail_sem_post(&entry.sem);
            Ziprail_sem_destroy(&entry.sem);
            entry.owner = 0;
        }
        curr->semaphores = 0;
    }
    Ziprail_sem_destroy(&curr->workSem);
    zInfo("Clean Dispatcher Successfully...");
    return 0;
}

int dispatcherReset(Scheduler* curr) {
    std::lock_guard<std::mutex> lock(resetMutex);
    if (curr->resetDone) {
        zWarn("Scheduler has already been reset");
        return 1;
    }
    if (!curr->deviceFdDown) {
        glControlFunc->closeDeviceFd(&curr->deviceHandle);
        curr->deviceFdDown = 1;
    }
    if (dispatcherClean(curr) != 0) zInfo("Failed to clean dispatcher");
    ZiprailLink_t* link = getLink(curr->deviceHandle.zipRailFD);
    if (link == nullptr || Ziprail_sem_post(&link->dispatcherClosedSem) != 0)
        zDebug("can't post dispatcherClosedSem\n");
    glControlFunc->closeLink(curr->deviceHandle.zipRailFD, 1);
    curr->resetDone = 1;
    zDebug("Reset Successfully\n");
    // No new call finds the slot from here on; it is let go once the last one inside leaves.
    curr->activeFd.store(nullptr, std::memory_order_seq_cst);
    curr->ended.store(true, std::memory_order_release);
    return 0;
}

// The scheduler loop, until the link stops: what the reader left to send, what callers handed over
// and left, and the next element of the queues. A failed send ends it with
// ZIP_RAIL_COMMUNICATION_FAIL.
ZiprailError_t sendEvents(Scheduler* curr) {
    while (!curr->stopRequested) {
        QueueElement* element = dispatcherGetNextEvent(curr);
        bool sentLeft = false;
        if (curr->answersPending.load(std::memory_order_seq_cst)) {
            sentLeft = true;
            if (drainAnswers(curr) != 0) {
                zError("Event sending failed");
                curr->stopRequested = 1;
                return ZIP_RAIL_COMMUNICATION_FAIL;
            }
        }
        if (curr->handedLeft.exchange(false, std::memory_order_acq_rel)) {
            sentLeft = true;
            sendLeftHanded(curr);
        }
        if (element == nullptr) {
            // Wake-ups for the sends above, or for the link's end, come without an element; and a
            // sender may have taken the work of a wake-up before it came.
            if (!sentLeft && !curr->stopRequested) zDebug("Dispatcher received NULL event!");
            continue;
        }
        if (!serveElement(curr, element)) return ZIP_RAIL_COMMUNICATION_FAIL;
    }
    return ZIP_RAIL_SUCCESS;
}

void* eventSchedulerRun(void* arg) {
    auto* curr = static_cast<Scheduler*>(arg);
    const int slot = static_cast<int>(curr - schedulers().data());
    zDebug("%s() schedulerId %d\n", __func__, slot);
    pthread_t reader;
    bool readerStarted = pthread_create(&reader, nullptr, eventReader, curr) == 0;
    if (readerStarted) {
        char name[16];
        std::snprintf(name, sizeof name, "EventRead%.2dThr", slot);
        if (pthread_setname_np(reader, name) != 0) std::fprintf(stderr, "Setting name for event reader thread failed");
    } else {
        zError("Thread creation failed");
        curr->stopRequested = 1;
    }
    zInfo("Scheduler thread started");
    const ZiprailError_t rc = sendEvents(curr);
    if (rc != ZIP_RAIL_SUCCESS) zError("sendEvents method finished with an error: %s", ziprailErrorText(rc));
    // A failed send ends the link: shut the transport so the reader leaves its receive. After a
    // sent reset the reader leaves on the device's answer or its end instead.
    if (rc != ZIP_RAIL_SUCCESS || !curr->resetAnswerAwaited) {
        {
            std::lock_guard<std::mutex> lock(resetMutex);
            if (!curr->deviceFdDown) {
                glControlFunc->closeDeviceFd(&curr->deviceHandle);
                curr->deviceFdDown = 1;
            }
        }
        wakeReaderThread(curr);
    }
    if (readerStarted && pthread_join(reader, nullptr) != 0) zError("Waiting for thread failed");
    linkDownNotify(static_cast<linkId_t>(curr->linkId));
    if (dispatcherReset(curr) != 0) zWarn("Failed to reset or was already reset");
    zInfo("Scheduler thread stopped");
    leaveSlot(curr);  // the run's own hold, taken at its start
    return nullptr;
}
}  // namespace

ZiprailError_t DispatcherInitialize(ZiprailControlFunctions_t* controlFunc) {
    if (controlFunc == nullptr) {
        zAssertFailed("controlFunc != NULL");
        return ZIP_RAIL_ERROR;
    }
    if (!controlFunc->eventReceive || !controlFunc->eventSend || !controlFunc->localGetResponse ||
        !controlFunc->remoteGetResponse)
        return ZIP_RAIL_ERROR;
    glControlFunc = controlFunc;
    std::lock_guard<std::mutex> lock(numSchedulersMutex);
    numSchedulers = 0;
    for (auto& s : schedulers()) {
        s.activeFd.store(nullptr, std::memory_order_release);
        s.schedulerId = -1;
    }
    return ZIP_RAIL_SUCCESS;
}

ZiprailError_t DispatcherStart(ZiprailLink_t* link) {
    return DispatcherStartImpl(link, false);
}

ZiprailError_t DispatcherStartImpl(ZiprailLink_t* link, bool serverRole) {
    if (link == nullptr) {
        zAssertFailed("link");
        return ZIP_RAIL_ERROR;
    }
    if (link->deviceHandle.zipRailFD == nullptr) {
        zAssertFailed("link->deviceHandle.zipRailFD != NULL");
        return ZIP_RAIL_ERROR;
    }
    std::lock_guard<std::mutex> startLock(startMutex);
    Scheduler* curr = nullptr;
    {
        std::lock_guard<std::mutex> lock(numSchedulersMutex);
        for (auto& s : schedulers()) {
            // A slot is reused only once the last thread of its previous link has left it.
            if (s.schedulerId == -1) {
                curr = &s;
                break;
            }
        }
        if (numSchedulers >= MAX_SCHEDULERS || curr == nullptr) {
            zError("Max number Schedulers reached!\n");
            return static_cast<ZiprailError_t>(-1);
        }
    }
    const int slot = static_cast<int>(curr - schedulers().data());
    curr->priorityToggle = 0;
    curr->stopRequested = 0;
    curr->semaphores = 0;
    curr->resetDone = 0;
    curr->cleaned = false;
    curr->deviceFdDown = 0;
    curr->serverRole = serverRole;
    curr->linkId = link->id;
    curr->cancelledNext = 0;
    for (int& id : curr->cancelledIds) id = -1;
    curr->answerBegin = curr->answerEnd = 0;
    curr->answersPending = false;
    curr->remotePending = 0;
    curr->requestInHand = 0;
    curr->handedFirst = curr->handedCount = 0;
    curr->handedSending = false;
    curr->handedLeft = false;
    for (EventQueue* queue : {&curr->lQueue, &curr->remoteQueue}) {
        queue->insert = queue->process = 0;
        for (auto& element : queue->q) element.isServed = EVENT_SERVED;  // a new run: every element free
    }
    for (auto& entry : curr->threadSemaphores) {
        Ziprail_sem_set_refs(&entry.sem, -1);
        entry.owner = 0;
    }
    if (Ziprail_sem_init(&curr->workSem, 0, 0) != 0) {
        std::fprintf(stderr, "Can't create semaphore\n");
        return static_cast<ZiprailError_t>(-1);
    }
    curr->deviceHandle = link->deviceHandle;
    spinBeforeSleeping(curr->queueMutex);
    spinBeforeSleeping(curr->sendMutex);
    openReading(curr);
    curr->users.fetch_add(1, std::memory_order_seq_cst);  // the run's own hold, let go as it ends
    {
        std::lock_guard<std::mutex> lock(numSchedulersMutex);
        curr->schedulerId = slot;
        curr->activeFd.store(link->deviceHandle.zipRailFD, std::memory_order_seq_cst);
        numSchedulers++;
    }
    zDebug("%s() starting a new thread - schedulerId %d \n", __func__, slot);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, eventSchedulerRun, curr) != 0) {
        zError("Thread creation failed with error: %d", errno);
        curr->activeFd.store(nullptr, std::memory_order_seq_cst);
        Ziprail_sem_destroy(&curr->workSem);
        curr->ended.store(true, std::memory_order_release);
        leaveSlot(curr);
        return ZIP_RAIL_ERROR;
    }
    char name[16];
    std::snprintf(name, sizeof name, "Scheduler%.2dThr", slot);
    if (pthread_setname_np(thread, name) != 0) std::fprintf(stderr, "Setting name for indexed scheduler thread failed");
    pthread_detach(thread);
    return ZIP_RAIL_SUCCESS;
}
