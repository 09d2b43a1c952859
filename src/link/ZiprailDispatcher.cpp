// Per-link dispatcher: a scheduler thread answers and sends events, a reader thread receives
// them; callers queue requests and block on their own completion semaphore.
#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "link/ZiprailCore.hpp"
#include "link/ZiprailLog.hpp"
#include "link/platform/ZiprailPlatform.hpp"

namespace {
enum ElementState { EVENT_QUEUED = 0, EVENT_PENDING, EVENT_BLOCKED, EVENT_READY, EVENT_SERVED };
constexpr int kCancelledIds = 16;

struct QueueElement {
    ZiprailEvent_t packet;
    ZiprailEvent_t* callerEvent;
    int isServed;
    int origin;
    ZiprailTimespec* outTSend;
    Ziprail_sem_t* sem;
};

struct EventQueue {
    QueueElement q[MAX_EVENTS];
    int insert;   // where the search for a free element starts
    int process;  // next element the scheduler looks at
};

struct ThreadSemaphore {
    Ziprail_sem_t sem;
    pid_t owner;
};

struct Scheduler {
    ZiprailDeviceHandle_t deviceHandle;
    int schedulerId;
    int linkId;
    int priorityToggle;
    std::mutex queueMutex;
    std::mutex enqueueMutex;  // serialises additions and the thread-semaphore cache
    Ziprail_sem_t workSem;
    std::atomic<int> stopRequested;
    int semaphores;
    EventQueue lQueue;
    EventQueue remoteQueue;
    ThreadSemaphore threadSemaphores[MAXIMUM_SEMAPHORES];
    int resetDone;
    int deviceFdDown;
    bool serverRole;
    // Ids of cancelled requests whose late responses are dropped quietly.
    int cancelledIds[kCancelledIds];
    int cancelledNext;
};

Scheduler schedulerState[MAX_SCHEDULERS];
int numSchedulers = 0;
std::mutex numSchedulersMutex;
std::mutex startMutex;
std::mutex uniqueIdMutex;
int uniqueId = 10;
std::mutex resetMutex;
std::mutex cleanMutex;
ZiprailControlFunctions_t* glControlFunc = nullptr;

pid_t currentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

Scheduler* findCorrespondingScheduler(void* fd) {
    std::lock_guard<std::mutex> lock(numSchedulersMutex);
    for (auto& s : schedulerState)
        if (s.schedulerId != -1 && s.deviceHandle.zipRailFD == fd) return &s;
    return nullptr;
}

// Caller holds enqueueMutex.
Ziprail_sem_t* getSem(Scheduler* curr) {
    const pid_t self = currentThreadId();
    for (auto& entry : curr->threadSemaphores) {
        int refs = -1;
        Ziprail_sem_get_refs(&entry.sem, &refs);
        if (entry.owner == self && refs >= 0) return &entry.sem;
    }
    return nullptr;
}

Ziprail_sem_t* createSem(Scheduler* curr) {
    if (curr->semaphores > MAXIMUM_SEMAPHORES) {
        zError("Error: cached semaphores %d exceeds the MAXIMUM_SEMAPHORES %d", curr->semaphores, MAXIMUM_SEMAPHORES);
        return nullptr;
    }
    if (curr->semaphores == MAXIMUM_SEMAPHORES) {
        for (auto& entry : curr->threadSemaphores) {
            int refs = -1;
            if (Ziprail_sem_get_refs(&entry.sem, &refs) != 0) {
                zConditionFailed("Ziprail_sem_get_refs(&temp->sem, &refs)");
                return nullptr;
            }
            if (refs == 0) {
                if (Ziprail_sem_destroy(&entry.sem) != 0) {
                    zConditionFailed("Ziprail_sem_destroy(&temp->sem)");
                    return nullptr;
                }
                entry.owner = 0;
                curr->semaphores--;
                break;
            }
        }
        if (curr->semaphores == MAXIMUM_SEMAPHORES) return nullptr;
    }
    for (auto& entry : curr->threadSemaphores) {
        int refs = 0;
        Ziprail_sem_get_refs(&entry.sem, &refs);
        if (refs == -1) {
            if (Ziprail_sem_init(&entry.sem, 0, 0) != 0) {
                zError("Error: Can't create semaphore\n");
                return nullptr;
            }
            curr->semaphores++;
            entry.owner = currentThreadId();
            return &entry.sem;
        }
    }
    return nullptr;
}

void postAndMarkEventServed(QueueElement* element) {
    if (element->callerEvent) *element->callerEvent = element->packet;
    if (element->sem && Ziprail_sem_post(element->sem) != 0) zError("can't post semaphore\n");
    element->isServed = EVENT_SERVED;
}

// Completes every local element in a state as failed: after a transport failure nothing that was
// sent or held back can be known to have arrived.
void failEvents(Scheduler* curr, int state) {
    for (auto& element : curr->lQueue.q) {
        if (element.isServed != state) continue;
        zDebug("Event is %s, size is %d, Mark it served\n", ZiprailEventTypeName(element.packet.header.type),
               element.packet.header.size);
        element.packet.header.flags.bitField.ack = 0;
        element.packet.header.flags.bitField.nack = 1;
        postAndMarkEventServed(&element);
    }
}

QueueElement* addNextQueueElemToProc(Scheduler* curr, EventQueue* queue, ZiprailEvent_t* event, int origin,
                                     ZiprailTimespec* outTSend, Ziprail_sem_t* sem) {
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    for (int n = 0; n < MAX_EVENTS; ++n) {
        const int index = (queue->insert + n) % MAX_EVENTS;
        QueueElement& element = queue->q[index];
        if (element.isServed != EVENT_SERVED) continue;
        zDebug("Received event %s %d", ZiprailEventTypeName(event->header.type), origin);
        element.packet = *event;
        element.origin = origin;
        element.callerEvent = origin == EVENT_LOCAL ? event : nullptr;
        element.outTSend = origin == EVENT_LOCAL ? outTSend : nullptr;
        element.sem = sem;
        element.isServed = EVENT_QUEUED;
        queue->insert = (index + 1) % MAX_EVENTS;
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

bool wasCancelled(Scheduler* curr, int id) {
    for (int& cancelled : curr->cancelledIds) {
        if (cancelled == id) {
            cancelled = -1;
            return true;
        }
    }
    return false;
}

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
            postAndMarkEventServed(&element);
            return;
        }
    }
    if (wasCancelled(curr, response->header.id)) return;
    zFatal("no request for this response: %s %d\n", ZiprailEventTypeName(response->header.type), response->header.id);
}

int dispatcherRequestServe(QueueElement* element) {
    const auto& flags = element->packet.header.flags.bitField;
    if (!isEventTypeRequest(element->packet.header.type)) {
        zConditionFailed("(!isEventTypeRequest(event))");
        return ZIP_RAIL_ERROR;
    }
    if (flags.block) {
        element->isServed = EVENT_BLOCKED;
    } else if (flags.localServe) {
        postAndMarkEventServed(element);
    } else if (flags.ack && !flags.nack) {
        element->isServed = EVENT_PENDING;
        zDebug("------------------------UNserved %s\n", ZiprailEventTypeName(element->packet.header.type));
    } else if (flags.nack && !flags.ack) {
        postAndMarkEventServed(element);
    } else {
        return 1;
    }
    return 0;
}

// Runs one element on the scheduler thread. Returns false when the link must stop.
bool serveElement(Scheduler* curr, QueueElement* element) {
    ZiprailEvent_t response;
    ZiprailEvent_t* toSend;
    int rc;
    const bool local = element->origin == EVENT_LOCAL;
    if (element->packet.deviceHandle.zipRailFD != curr->deviceHandle.zipRailFD) {
        zFatal("The file descriptor mismatch between the event and the scheduler.\n");
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        element->packet.header.flags.bitField.ack = 0;
        element->packet.header.flags.bitField.nack = 1;
        if (local)
            postAndMarkEventServed(element);
        else
            element->isServed = EVENT_SERVED;
        return true;
    }
    if (local) {
        rc = glControlFunc->localGetResponse(&element->packet, nullptr, curr->serverRole);
        toSend = &element->packet;
    } else {
        rc = glControlFunc->remoteGetResponse(&element->packet, &response, curr->serverRole);
        toSend = &response;
    }
    if (!local && !isEventTypeRequest(element->packet.header.type)) {
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        dispatcherResponseServe(curr, &element->packet);
        element->isServed = EVENT_SERVED;
        return true;
    }
    bool send;
    bool stopAfterSend = false;
    ZiprailEvent_t copy;  // taken under the lock: once pending, the element may be completed and reused
    ZiprailTimespec* outTSend = nullptr;
    {
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        if (local) {
            if (rc != 0 || dispatcherRequestServe(element) != 0) {
                // Refused here (or no local answer): complete at once so the caller does not wait.
                element->packet.header.flags.bitField.ack = 0;
                element->packet.header.flags.bitField.nack = 1;
                if (element->isServed != EVENT_SERVED) postAndMarkEventServed(element);
                return true;
            }
        }
        send = rc == 0 &&
               !(local ? toSend->header.flags.bitField.localServe : element->packet.header.flags.bitField.localServe);
        if (!local) element->isServed = EVENT_SERVED;
        if (send && toSend->header.type == ZIPRAIL_RESET_REQ && !curr->serverRole) {
            curr->stopRequested = 1;
            zDebug("Send ZIPRAIL_RESET_REQ, stopping sendEvents thread.");
        }
        // The device's reset is answered, then this side stops too.
        if (!local && element->packet.header.type == ZIPRAIL_RESET_REQ) stopAfterSend = true;
        if (send) {
            copy = *toSend;
            outTSend = local ? element->outTSend : nullptr;
        }
    }
    if (send) {
        if (glControlFunc->eventSend(&copy, outTSend) != 0) {
            zError("Event sending failed");
            curr->stopRequested = 1;
            return false;
        }
    }
    if (stopAfterSend) curr->stopRequested = 1;
    return true;
}

void* eventReader(void* arg) {
    auto* curr = static_cast<Scheduler*>(arg);
    zInfo("eventReader thread started");
    ZiprailEvent_t event;
    std::memset(&event, 0, sizeof event);
    event.header.id = -1;
    event.deviceHandle = curr->deviceHandle;
    while (!curr->stopRequested) {
        const int rc = glControlFunc->eventReceive(&event);
        if (rc == ZIPRAIL_RECEIVE_LINK_FAILED) {
            // End of stream, transport failure or a byte stream out of step: the link ends.
            zDebug("Failed to receive event (err %d)", rc);
            break;
        }
        zDebug("Reading %s (scheduler %d, fd %p, event id %d, event stream_id %u, event size %u)\n",
               ZiprailEventTypeName(event.header.type), curr->schedulerId, event.deviceHandle.zipRailFD,
               event.header.id, event.header.streamId, event.header.size);
        const bool added = DispatcherAddEvent(EVENT_REMOTE, &event, nullptr);
        if (event.header.type == ZIPRAIL_RESET_REQ) {
            zDebug("Read ZIPRAIL_RESET_REQ, stopping eventReader thread.");
            if (!added) break;
            return nullptr;  // the scheduler answers it and then stops
        }
    }
    curr->stopRequested = 1;
    Ziprail_sem_post(&curr->workSem);
    return nullptr;
}

int dispatcherClean(Scheduler* curr) {
    std::lock_guard<std::mutex> cleanLock(cleanMutex);
    zInfo("Start Clean Dispatcher...");
    std::lock_guard<std::mutex> enqueueLock(curr->enqueueMutex);
    {
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        curr->stopRequested = 1;
        for (auto& element : curr->remoteQueue.q) {
            if (element.isServed == EVENT_SERVED) continue;
            zInfo("dropped event is %s, status %d\n", ZiprailEventTypeName(element.packet.header.type),
                  element.isServed);
            element.isServed = EVENT_SERVED;
        }
        failEvents(curr, EVENT_QUEUED);
        failEvents(curr, EVENT_READY);
        failEvents(curr, EVENT_PENDING);
        failEvents(curr, EVENT_BLOCKED);
    }
    for (auto& entry : curr->threadSemaphores) {
        int refs = -1;
        Ziprail_sem_get_refs(&entry.sem, &refs);
        if (refs < 0) continue;
        Ziprail_sem_post(&entry.sem);
        Ziprail_sem_destroy(&entry.sem);
        entry.owner = 0;
    }
    curr->semaphores = 0;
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
    std::lock_guard<std::mutex> numLock(numSchedulersMutex);
    curr->schedulerId = -1;
    numSchedulers--;
    return 0;
}

void* eventSchedulerRun(void* arg) {
    auto* curr = static_cast<Scheduler*>(arg);
    const int slot = static_cast<int>(curr - schedulerState);
    zDebug("%s() schedulerId %d\n", __func__, slot);
    pthread_t reader;
    bool readerStarted = pthread_create(&reader, nullptr, eventReader, curr) == 0;
    if (readerStarted) {
        char name[16];
        std::snprintf(name, sizeof name, "EventRead%.2dThr", slot);
        pthread_setname_np(reader, name);
    } else {
        zError("Thread creation failed");
        curr->stopRequested = 1;
    }
    zInfo("Scheduler thread started");
    while (!curr->stopRequested) {
        QueueElement* element = dispatcherGetNextEvent(curr);
        if (element == nullptr) continue;
        if (!serveElement(curr, element)) break;
    }
    // A failed send ends the link: shut the transport so the reader leaves its receive.
    {
        std::lock_guard<std::mutex> lock(resetMutex);
        if (!curr->deviceFdDown) {
            glControlFunc->closeDeviceFd(&curr->deviceHandle);
            curr->deviceFdDown = 1;
        }
    }
    if (readerStarted && pthread_join(reader, nullptr) != 0) zError("Waiting for thread failed");
    linkDownNotify(static_cast<linkId_t>(curr->linkId));
    if (dispatcherReset(curr) != 0) zWarn("Failed to reset or was already reset");
    zInfo("Scheduler thread stopped");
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
    for (auto& s : schedulerState) s.schedulerId = -1;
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
        for (auto& s : schedulerState) {
            // A slot is reused only once its previous run has been fully reset.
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
    const int slot = static_cast<int>(curr - schedulerState);
    curr->priorityToggle = 0;
    curr->stopRequested = 0;
    curr->semaphores = 0;
    curr->resetDone = 0;
    curr->deviceFdDown = 0;
    curr->serverRole = serverRole;
    curr->linkId = link->id;
    curr->cancelledNext = 0;
    for (int& id : curr->cancelledIds) id = -1;
    for (EventQueue* queue : {&curr->lQueue, &curr->remoteQueue}) {
        queue->insert = queue->process = 0;
        for (auto& element : queue->q) element.isServed = EVENT_SERVED;
    }
    for (auto& entry : curr->threadSemaphores) {
        Ziprail_sem_set_refs(&entry.sem, -1);
        entry.owner = 0;
    }
    if (Ziprail_sem_init(&curr->workSem, 0, 0) != 0) {
        std::fprintf(stderr, "Can't create semaphore\n");
        return static_cast<ZiprailError_t>(-1);
    }
    {
        std::lock_guard<std::mutex> lock(numSchedulersMutex);
        curr->deviceHandle = link->deviceHandle;
        curr->schedulerId = slot;
        numSchedulers++;
    }
    zDebug("%s() starting a new thread - schedulerId %d \n", __func__, slot);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, eventSchedulerRun, curr) != 0) {
        zError("Thread creation failed with error: %d", errno);
        std::lock_guard<std::mutex> lock(numSchedulersMutex);
        curr->schedulerId = -1;
        numSchedulers--;
        Ziprail_sem_destroy(&curr->workSem);
        return ZIP_RAIL_ERROR;
    }
    char name[16];
    std::snprintf(name, sizeof name, "Scheduler%.2dThr", slot);
    if (pthread_setname_np(thread, name) != 0) std::fprintf(stderr, "Setting name for indexed scheduler thread failed");
    pthread_detach(thread);
    return ZIP_RAIL_SUCCESS;
}

bool DispatcherAddEvent(int origin, ZiprailEvent_t* event, ZiprailTimespec* outTSend) {
    Scheduler* curr = findCorrespondingScheduler(event->deviceHandle.zipRailFD);
    if (curr == nullptr) {
        zConditionFailed("curr == NULL");
        return false;
    }
    if (curr->stopRequested) return false;
    zDebug("Receiving event %s %d\n", ZiprailEventTypeName(event->header.type), origin);
    QueueElement* element;
    {
        std::lock_guard<std::mutex> lock(curr->enqueueMutex);
        if (curr->stopRequested) return false;
        Ziprail_sem_t* sem = nullptr;
        EventQueue* queue = &curr->remoteQueue;
        if (origin == EVENT_LOCAL) {
            event->header.id = createUniqueID();
            sem = getSem(curr);
            if (sem == nullptr) sem = createSem(curr);
            if (sem == nullptr) {
                zWarn("No more semaphores. Increase Ziprail or OS resources\n");
                return false;
            }
            const uint32_t move = event->header.flags.bitField.move;
            event->header.flags.raw = 0;
            event->header.flags.bitField.move = move;
            queue = &curr->lQueue;
        }
        element = addNextQueueElemToProc(curr, queue, event, origin, outTSend, sem);
    }
    if (element == nullptr) return false;
    Ziprail_sem_post(&curr->workSem);
    return true;
}

int DispatcherWaitEventComplete(ZiprailDeviceHandle_t* deviceHandle, unsigned int timeoutMs) {
    Scheduler* curr = findCorrespondingScheduler(deviceHandle->zipRailFD);
    if (curr == nullptr) {
        zAssertFailed("curr != NULL");
        return ZIP_RAIL_ERROR;
    }
    Ziprail_sem_t* sem;
    {
        std::lock_guard<std::mutex> lock(curr->enqueueMutex);
        sem = getSem(curr);
    }
    if (sem == nullptr) return -1;
    int rc;
    if (timeoutMs == ZIPRAIL_NO_RW_TIMEOUT) {
        rc = Ziprail_sem_wait(sem);
    } else {
        const struct timespec deadline = ziprailDeadlineAfterMs(timeoutMs);
        rc = Ziprail_sem_timedwait(sem, &deadline);
    }
    if (rc != 0 && !curr->serverRole) {
        zError("waiting is timeout, sending reset remote event");
        DispatcherDeviceFdDown(deviceHandle);
    }
    return rc;
}

int DispatcherWaitEventCompleteTimeout(ZiprailDeviceHandle_t* deviceHandle, struct timespec deadline) {
    Scheduler* curr = findCorrespondingScheduler(deviceHandle->zipRailFD);
    if (curr == nullptr) {
        zAssertFailed("curr != NULL");
        return ZIP_RAIL_ERROR;
    }
    Ziprail_sem_t* sem;
    {
        std::lock_guard<std::mutex> lock(curr->enqueueMutex);
        sem = getSem(curr);
    }
    if (sem == nullptr) return -1;
    const int rc = Ziprail_sem_timedwait(sem, &deadline);
    if (rc != 0 && errno == ETIMEDOUT) return ZIP_RAIL_TIMEOUT;
    return rc;
}

int DispatcherCancelEvent(ZiprailDeviceHandle_t* deviceHandle, ZiprailEvent_t* event) {
    if (deviceHandle == nullptr || event == nullptr) {
        zConditionFailed(deviceHandle == nullptr ? "deviceHandle == NULL" : "event == NULL");
        return 1;
    }
    Scheduler* curr = findCorrespondingScheduler(deviceHandle->zipRailFD);
    if (curr == nullptr) return 1;
    for (;;) {
        bool toRun = false;
        bool cancelled = false;
        {
            std::lock_guard<std::mutex> lock(curr->queueMutex);
            for (auto& element : curr->lQueue.q) {
                if (element.isServed == EVENT_SERVED || element.callerEvent != event) continue;
                if (element.isServed == EVENT_QUEUED || element.isServed == EVENT_READY) {
                    toRun = true;
                    continue;
                }
                zDebug("cancelled %d %s, status %d\n", element.packet.header.id,
                       ZiprailEventTypeName(element.packet.header.type), element.isServed);
                if (element.isServed == EVENT_PENDING) {
                    curr->cancelledIds[curr->cancelledNext] = element.packet.header.id;
                    curr->cancelledNext = (curr->cancelledNext + 1) % kCancelledIds;
                }
                element.callerEvent = nullptr;
                element.sem = nullptr;
                element.isServed = EVENT_SERVED;  // the slot is free again
                cancelled = true;
            }
        }
        if (cancelled) return 1;
        if (!toRun) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // It had completed: take its post so the next wait of this thread is not woken by it.
    Ziprail_sem_t* sem;
    {
        std::lock_guard<std::mutex> lock(curr->enqueueMutex);
        sem = getSem(curr);
    }
    if (sem) Ziprail_sem_trywait(sem);
    return 0;
}

int DispatcherServeEvent(int id, int type, streamId_t stream, void* fd) {
    Scheduler* curr = findCorrespondingScheduler(fd);
    if (curr == nullptr) return 0;
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    for (auto& element : curr->lQueue.q) {
        if (element.isServed != EVENT_SERVED && element.packet.header.type == type &&
            element.packet.header.streamId == stream && (id == -1 || element.packet.header.id == id)) {
            zDebug("served**************** %d %s\n", element.packet.header.id, ZiprailEventTypeName(type));
            element.isServed = EVENT_SERVED;
            return 1;
        }
    }
    return 0;
}

int DispatcherUnblockEvent(int id, int type, streamId_t stream, void* fd) {
    Scheduler* curr = findCorrespondingScheduler(fd);
    if (curr == nullptr) return 0;
    {
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        bool found = false;
        for (auto& element : curr->lQueue.q) {
            if (element.isServed == EVENT_BLOCKED && element.packet.header.type == type &&
                element.packet.header.streamId == stream && (id == -1 || element.packet.header.id == id)) {
                zDebug("unblocked**************** %d %s\n", element.packet.header.id, ZiprailEventTypeName(type));
                element.isServed = EVENT_READY;
                found = true;
                break;
            }
        }
        if (!found) return 0;
    }
    Ziprail_sem_post(&curr->workSem);
    return 1;
}

int DispatcherDeviceFdDown(ZiprailDeviceHandle_t* deviceHandle) {
    if (deviceHandle == nullptr) {
        zConditionFailed("(deviceHandle == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    Scheduler* curr = findCorrespondingScheduler(deviceHandle->zipRailFD);
    if (curr == nullptr) {
        zConditionFailed("(curr == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    std::lock_guard<std::mutex> lock(resetMutex);
    if (curr->deviceFdDown || curr->resetDone) return 1;
    glControlFunc->closeDeviceFd(&curr->deviceHandle);
    curr->deviceFdDown = 1;
    return 0;
}

int createUniqueID() {
    std::lock_guard<std::mutex> lock(uniqueIdMutex);
    uniqueId = uniqueId >= 0x7FFFFFFE ? 10 : uniqueId + 1;
    return uniqueId;
}
