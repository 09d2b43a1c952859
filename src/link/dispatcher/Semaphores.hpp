// Completion semaphores: one per thread and link, cached in the link's slot.
#pragma once

#include "link/dispatcher/Slot.hpp"

namespace zdispatch {

// Caller holds queueMutex. The calling thread's semaphore on this link, or null.
Ziprail_sem_t* getSem(Scheduler* curr);
// Caller holds queueMutex. A semaphore for the calling thread, or null when none can be had.
Ziprail_sem_t* createSem(Scheduler* curr);

}  // namespace zdispatch
