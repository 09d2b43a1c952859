// Completion semaphores, found by the thread that owns them; an idle one may go to another thread.
#include "link/dispatcher/Semaphores.hpp"

#include <semaphore.h>

#include "link/ZiprailLog.hpp"

namespace zdispatch {

Ziprail_sem_t* getSem(Scheduler* curr) {
    const pid_t self = currentThreadId();
    for (auto& entry : curr->threadSemaphores) {
        if (entry.owner != self) continue;  // the owner is cheap to test; the reference count takes a lock
        int refs = -1;
        Ziprail_sem_get_refs(&entry.sem, &refs);
        if (refs >= 0) return &entry.sem;
    }
    return nullptr;
}

namespace {
// Caller holds queueMutex. A cached semaphore may go to another thread only while its own has no
// request in flight: none of the queue's requests will post it, no post waits in it, and no
// thread is inside it. Nothing inside alone is not enough: a caller that is reading the socket,
// or that has queued its request and not yet waited, is not inside its semaphore either.
bool semaphoreIdle(Scheduler* curr, ThreadSemaphore& entry) {
    int refs = -1;
    if (Ziprail_sem_get_refs(&entry.sem, &refs) != 0 || refs != 0) return false;
    for (const auto& element : curr->lQueue.q)
        if (element.isServed != EVENT_SERVED && element.sem == &entry.sem) return false;
    int posts = 0;
    return sem_getvalue(&entry.sem.psem, &posts) == 0 && posts == 0;
}
}  // namespace

Ziprail_sem_t* createSem(Scheduler* curr) {
    if (curr->semaphores > MAXIMUM_SEMAPHORES) {
        zError("Error: cached semaphores %d exceeds the MAXIMUM_SEMAPHORES %d", curr->semaphores, MAXIMUM_SEMAPHORES);
        return nullptr;
    }
    if (curr->semaphores == MAXIMUM_SEMAPHORES) {
        for (auto& entry : curr->threadSemaphores) {
            if (semaphoreIdle(curr, entry)) {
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

}  // namespace zdispatch
