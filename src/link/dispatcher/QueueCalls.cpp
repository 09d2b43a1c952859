// Look-ups and changes of a link's local queue by request type and stream.
#include "link/dispatcher/QueueCalls.hpp"

#include "link/ZiprailLog.hpp"
#include "link/dispatcher/Slot.hpp"

using namespace zdispatch;

// Any state but served counts, so a read that is ready or being woken is still reported.
bool DispatcherReadQueued(streamId_t stream, void* fd) {
    const SlotRef slot = findCorrespondingScheduler(fd);
    Scheduler* curr = slot.get();
    // With no scheduler found for fd the answer is true, where the two calls below return 0.
    if (curr == nullptr) return true;
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    for (auto& element : curr->lQueue.q) {
        if (element.isServed != EVENT_SERVED && element.packet.header.type == ZIPRAIL_READ_REQ &&
            element.packet.header.streamId == stream)
            return true;
    }
    return false;
}

// An id of -1 matches any id: with reads 4 and 5 of one stream queued in that order, a first call
// serves 4 and a second serves 5.
int DispatcherServeEvent(int id, int type, streamId_t stream, void* fd) {
    const SlotRef slot = findCorrespondingScheduler(fd);
    Scheduler* curr = slot.get();
    if (curr == nullptr) return 0;
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    for (auto& element : curr->lQueue.q) {
        if (element.isServed != EVENT_SERVED && element.packet.header.type == type &&
            element.packet.header.streamId == stream && (id == -1 || element.packet.header.id == id)) {
            zDebug("served**************** %d %s\n", element.packet.header.id, ZiprailEventTypeName(type));
            // Only the state changes: the element's semaphore is not posted here, so a thread
            // waiting on it is not woken by this call. A served read no longer matches
            // serveBlockedRead, so a later write is not handed to it.
            moveElement(element.isServed, EVENT_SERVED);
            return 1;
        }
    }
    return 0;
}

// Only a blocked request matches; one in another state is left as it is and gives 0.
int DispatcherUnblockEvent(int id, int type, streamId_t stream, void* fd) {
    zDebug("unblock\n");
    const SlotRef slot = findCorrespondingScheduler(fd);
    Scheduler* curr = slot.get();
    if (curr == nullptr) return 0;
    {
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        const bool logPassed = zDebugEnabled();
        bool found = false;
        for (auto& element : curr->lQueue.q) {
            if (element.isServed == EVENT_BLOCKED && element.packet.header.type == type &&
                element.packet.header.streamId == stream && (id == -1 || element.packet.header.id == id)) {
                zDebug("unblocked**************** %d %s\n", element.packet.header.id, ZiprailEventTypeName(type));
                // Once ready, the reading thread's serveBlockedRead passes it over.
                moveElement(element.isServed, EVENT_READY);
                found = true;
                break;
            }
            if (logPassed)
                zDebug("%d %s\n", element.packet.header.id, ZiprailEventTypeName(element.packet.header.type));
        }
        if (!found) return 0;
    }
    // Posted after the state change, so the woken scheduler can see the ready request, and outside
    // the lock, so it need not wait for this thread to let the queue go.
    Ziprail_sem_post(&curr->workSem);
    return 1;
}
