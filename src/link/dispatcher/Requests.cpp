// A caller's request from its queuing to its completion.
#include "link/dispatcher/Requests.hpp"

#include <errno.h>

#include <chrono>
#include <thread>

#include "link/ZiprailLog.hpp"
#include "link/dispatcher/CallerSend.hpp"
#include "link/dispatcher/Queue.hpp"
#include "link/dispatcher/ReadRole.hpp"
#include "link/dispatcher/Semaphores.hpp"

using namespace zdispatch;

namespace {
std::atomic<int> uniqueId{10};

// The completion semaphore of this thread's last request and the link it was queued on: its wait
// finds it without the queue lock. While the request is in flight (or its post not taken) the
// semaphore cannot go to another thread, and link keys are never reused.
struct LastRequest {
    void* fd = nullptr;
    Ziprail_sem_t* sem = nullptr;
    bool handed = false;  // its send was handed over to whoever sends the link's requests
};
thread_local LastRequest lastRequest;
}  // namespace

bool DispatcherAddEvent(int origin, ZiprailEvent_t* event, ZiprailTimespec* outTSend) {
    const SlotRef slot = findCorrespondingScheduler(event->deviceHandle.zipRailFD);
    Scheduler* curr = slot.get();
    if (curr == nullptr) {
        zConditionFailed("curr == NULL");
        return false;
    }
    if (curr->stopRequested) return false;
    zDebug("Receiving event %s %d\n", ZiprailEventTypeName(event->header.type), origin);
    const bool callerServes = origin == EVENT_LOCAL && servedByCaller(event->header.type);
    QueueElement* element;
    int id = -1;
    std::unique_lock<std::mutex> lock(curr->queueMutex);
    {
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
            lastRequest = {event->deviceHandle.zipRailFD, sem, false};
            const uint32_t move = event->header.flags.bitField.move;
            event->header.flags.raw = 0;
            event->header.flags.bitField.move = move;
            queue = &curr->lQueue;
        }
        element = addNextQueueElemToProc(curr, queue, event, origin, outTSend, sem,
                                         callerServes ? EVENT_CALLER : EVENT_QUEUED);
        // Read now: once queued, the caller's event may be written by a failing link.
        id = event->header.id;
    }
    if (element == nullptr) return false;
    if (callerServes) {
        if (serveOnCaller(curr, element, id, lock)) lastRequest.handed = true;
        return true;
    }
    lock.unlock();
    Ziprail_sem_post(&curr->workSem);
    return true;
}

namespace {
// The semaphore the calling thread's request on this link completes.
Ziprail_sem_t* requestSemaphore(Scheduler* curr, void* fd) {
    if (lastRequest.fd == fd && lastRequest.sem != nullptr) return lastRequest.sem;
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    return getSem(curr);
}

// Takes the calling thread's last request up for its wait: its semaphore (null: none) and whether
// its send was handed over.
Ziprail_sem_t* takeRequest(Scheduler* curr, void* fd, bool* handed) {
    Ziprail_sem_t* sem = requestSemaphore(curr, fd);
    *handed = lastRequest.handed;
    lastRequest = {};
    return sem;
}

// Completed because the link ends: its send may still be going out with the others it was
// gathered with. Their sender holds the send lock until it is done with the callers' buffers.
void letHandedSendFinish(Scheduler* curr, bool handed) {
    if (handed && curr->stopRequested) {
        std::lock_guard<std::mutex> done(curr->sendMutex);
    }
}

// The calling thread's last request on the link of `deviceHandle`: `wait` (slot, semaphore) waits
// for it and gives the wait's result, which `finish` (slot, result) turns into the call's.
template <typename Wait, typename Finish>
int waitForRequest(ZiprailDeviceHandle_t* deviceHandle, Wait wait, Finish finish) {
    const SlotRef slot = findCorrespondingScheduler(deviceHandle->zipRailFD);
    Scheduler* curr = slot.get();
    if (curr == nullptr) {
        zAssertFailed("curr != NULL");
        return ZIP_RAIL_ERROR;
    }
    bool handed = false;
    Ziprail_sem_t* sem = takeRequest(curr, deviceHandle->zipRailFD, &handed);
    if (sem == nullptr) return -1;
    const int rc = wait(curr, sem);
    letHandedSendFinish(curr, handed);
    return finish(curr, rc);
}
}  // namespace

int DispatcherWaitEventComplete(ZiprailDeviceHandle_t* deviceHandle, unsigned int timeoutMs) {
    return waitForRequest(
        deviceHandle,
        [&](Scheduler* curr, Ziprail_sem_t* sem) {
            if (timeoutMs == ZIPRAIL_NO_RW_TIMEOUT)
                return leadsReadingHere() && leadUntilAnswered(curr, sem) ? 0 : Ziprail_sem_wait(sem);
            const struct timespec deadline = ziprailDeadlineAfterMs(timeoutMs);
            return Ziprail_sem_timedwait(sem, &deadline);
        },
        [&](Scheduler* curr, int rc) {
            if (rc != 0 && !curr->serverRole) {
                zError("waiting is timeout, sending reset remote event");
                DispatcherDeviceFdDown(deviceHandle);
            }
            return rc;
        });
}

int DispatcherWaitEventCompleteTimeout(ZiprailDeviceHandle_t* deviceHandle, struct timespec deadline) {
    int error = 0;
    return waitForRequest(
        deviceHandle,
        [&](Scheduler* curr, Ziprail_sem_t* sem) {
            // A timed wait leads too, until its deadline: its answer then wakes it alone, rather
            // than the reader thread first, which would post it.
            const int rc = leadsReadingHere() && leadUntilAnswered(curr, sem, &deadline)
                               ? 0
                               : Ziprail_sem_timedwait(sem, &deadline);
            error = errno;
            return rc;
        },
        [&](Scheduler*, int rc) { return rc != 0 && error == ETIMEDOUT ? static_cast<int>(ZIP_RAIL_TIMEOUT) : rc; });
}

int DispatcherCancelEvent(ZiprailDeviceHandle_t* deviceHandle, ZiprailEvent_t* event) {
    if (deviceHandle == nullptr || event == nullptr) {
        zConditionFailed(deviceHandle == nullptr ? "deviceHandle == NULL" : "event == NULL");
        return 1;
    }
    const SlotRef slot = findCorrespondingScheduler(deviceHandle->zipRailFD);
    Scheduler* curr = slot.get();
    if (curr == nullptr) return 1;
    for (;;) {
        bool toRun = false;
        bool cancelled = false;
        {
            std::lock_guard<std::mutex> lock(curr->queueMutex);
            for (auto& element : curr->lQueue.q) {
                if (element.isServed == EVENT_SERVED || element.callerEvent != event) continue;
                // One being sent is waited for too: its buffers are in use until it is out.
                if (element.isServed == EVENT_QUEUED || element.isServed == EVENT_READY ||
                    element.isServed == EVENT_CALLER || element.isServed == EVENT_WAKING ||
                    (element.isServed == EVENT_PENDING && element.send != SEND_NONE)) {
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
                moveElement(element.isServed, EVENT_SERVED);  // the slot is free again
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
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        sem = getSem(curr);
    }
    if (sem) Ziprail_sem_trywait(sem);
    return 0;
}

int DispatcherDeviceFdDown(ZiprailDeviceHandle_t* deviceHandle) {
    if (deviceHandle == nullptr) {
        zConditionFailed("(deviceHandle == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    const SlotRef slot = findCorrespondingScheduler(deviceHandle->zipRailFD);
    Scheduler* curr = slot.get();
    if (curr == nullptr) {
        zConditionFailed("(curr == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    std::lock_guard<std::mutex> lock(resetMutex);
    if (curr->deviceFdDown || curr->resetDone) return 1;
    glControlFunc->closeDeviceFd(&curr->deviceHandle);
    curr->deviceFdDown = 1;
    // A reader reading on for a reset's answer stops too, though a held caller has its socket.
    curr->resetAnswerAwaited = false;
    wakeReaderThread(curr);
    return 0;
}

int createUniqueID() {
    int current = uniqueId.load(std::memory_order_relaxed);
    int next;
    do {
        next = current >= 0x7FFFFFFE ? 10 : current + 1;
    } while (!uniqueId.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return next;
}
