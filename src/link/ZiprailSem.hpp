// Reference-counted semaphore used for every wait of the link library, and its clocks.
#pragma once

#include "utility/InternalApi.hpp"

#include <semaphore.h>
#include <time.h>

#include <atomic>

#include "tavk/link/ZiprailPublicDefines.h"

typedef struct {
    sem_t psem;
    // -1 destroyed; otherwise the number of threads inside a wait or post. Atomic, so the hot
    // path of every request takes no process-wide lock.
    std::atomic<int> refs;
} Ziprail_sem_t;

TAVK_INTERNAL_API int Ziprail_sem_init(Ziprail_sem_t* sem, int pshared, unsigned int value);
TAVK_INTERNAL_API int Ziprail_sem_destroy(Ziprail_sem_t* sem);
TAVK_INTERNAL_API int Ziprail_sem_post(Ziprail_sem_t* sem);
TAVK_INTERNAL_API int Ziprail_sem_wait(Ziprail_sem_t* sem);
// Absolute deadline on the monotonic clock (platformGetMonotonicTime).
TAVK_INTERNAL_API int Ziprail_sem_timedwait(Ziprail_sem_t* sem, const struct timespec* abstime);
TAVK_INTERNAL_API int Ziprail_sem_trywait(Ziprail_sem_t* sem);
TAVK_INTERNAL_API int Ziprail_sem_get_refs(Ziprail_sem_t* sem, int* out_refs);
TAVK_INTERNAL_API int Ziprail_sem_set_refs(Ziprail_sem_t* sem, int refs);

TAVK_INTERNAL_API int platformGetWallClock(int clockId, struct timespec* ts);
TAVK_INTERNAL_API void platformGetMonotonicTime(ZiprailTimespec* ts);
// Monotonic deadline `ms` milliseconds from now.
struct timespec ziprailDeadlineAfterMs(int64_t ms);
TAVK_INTERNAL_API double ziprailSecondsSince(const struct timespec& start);
