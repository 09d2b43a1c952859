/*
 * Wraps a POSIX semaphore with a count of the threads inside it, so that destroying it waits until
 * they have left. A post or wait raises the count, works on psem, then lowers the count again;
 * once the count is -1 it fails before touching psem. The time helpers build and measure deadlines
 * on the monotonic clock that the timed wait sleeps on, so a wall clock change does not move them.
 */
#include "link/ZiprailSem.hpp"

#include <errno.h>


#include "link/ZiprailLog.hpp"

namespace {
int semInc(Ziprail_sem_t* sem) {
    int refs = sem->refs.load(std::memory_order_acquire);
    do {
        // Tested again on every pass, since a failed exchange reloads refs: a destroy that gets in
        // first is seen here.
        if (refs < 0) return -1;
    } while (!sem->refs.compare_exchange_weak(refs, refs + 1, std::memory_order_acq_rel, std::memory_order_acquire));
    return 0;
}

int semDec(Ziprail_sem_t* sem) {
    int refs = sem->refs.load(std::memory_order_acquire);
    do {
        // Reached when Ziprail_sem_set_refs lowered the count while this thread was inside; the
        // waits then return -1 even if psem was taken.
        if (refs <= 0) return -1;
    } while (!sem->refs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel, std::memory_order_acquire));
    // Only a destroy waits, and only for the count to reach zero.
    if (refs == 1) sem->refs.notify_all();
    return 0;
}
}  // namespace

int Ziprail_sem_init(Ziprail_sem_t* sem, int pshared, unsigned int value) {
    if (sem == nullptr) {
        zConditionFailed("sem == NULL");
        return -1;
    }
    if (sem_init(&sem->psem, pshared, value) != 0) {
        zError(" %s method call failed with an error: %d", "sem_init(&sem->psem, pshared, value)", -1);
        return -1;
    }
    sem->refs.store(0, std::memory_order_release);
    return 0;
}

int Ziprail_sem_destroy(Ziprail_sem_t* sem) {
    if (sem == nullptr) {
        zConditionFailed("sem == NULL");
        return -1;
    }
    // Waits until no thread is inside the semaphore, then marks it destroyed in the same step, so
    // no wait can start in between. A semaphore destroyed meanwhile is not destroyed twice.
    int refs = sem->refs.load(std::memory_order_acquire);
    while (true) {
        if (refs < 0) return -1;
        if (refs == 0) {
            if (sem->refs.compare_exchange_weak(refs, -1, std::memory_order_acq_rel, std::memory_order_acquire)) break;
            // The failed exchange has reloaded refs: if a thread entered meanwhile it is now 1,
            // and the next pass sleeps.
            continue;
        }
        sem->refs.wait(refs, std::memory_order_acquire);
        refs = sem->refs.load(std::memory_order_acquire);
    }
    return sem_destroy(&sem->psem);
}

int Ziprail_sem_post(Ziprail_sem_t* sem) {
    if (sem == nullptr) {
        zConditionFailed("sem == NULL");
        return -1;
    }
    // Counted like a wait so that a destroy cannot pull the semaphore away mid-post.
    if (semInc(sem) != 0) return -1;
    const int rc = sem_post(&sem->psem);
    semDec(sem);
    return rc;
}

int Ziprail_sem_wait(Ziprail_sem_t* sem) {
    if (sem == nullptr) {
        zConditionFailed("sem == NULL");
        return -1;
    }
    if (semInc(sem) != 0) return -1;
    int rc;
    do {
        rc = sem_wait(&sem->psem);
    } while (rc != 0 && errno == EINTR);
    if (semDec(sem) != 0) return -1;
    // 1 means the wait itself failed, -1 a null or destroyed semaphore.
    return rc == 0 ? 0 : 1;
}

int Ziprail_sem_timedwait(Ziprail_sem_t* sem, const struct timespec* abstime) {
    if (sem == nullptr) {
        zConditionFailed("sem == NULL");
        return -1;
    }
    if (abstime == nullptr) {
        zConditionFailed("abstime == NULL");
        return -1;
    }
    if (semInc(sem) != 0) return -1;
    int rc;
    int err = 0;
    do {
        // The deadline is absolute, so a retry after a signal does not lengthen the wait.
        rc = sem_clockwait(&sem->psem, CLOCK_MONOTONIC, abstime);
        err = rc != 0 ? errno : 0;
    } while (rc != 0 && err == EINTR);
    if (semDec(sem) != 0) return -1;
    // Restored because semDec may change errno, which tells the caller a time-out (ETIMEDOUT) from
    // other failures.
    errno = err;
    return rc;
}

int Ziprail_sem_trywait(Ziprail_sem_t* sem) {
    if (sem == nullptr) {
        zConditionFailed("sem == NULL");
        return -1;
    }
    if (semInc(sem) != 0) return -1;
    const int rc = sem_trywait(&sem->psem);
    if (semDec(sem) != 0) return -1;
    return rc;
}

int Ziprail_sem_get_refs(Ziprail_sem_t* sem, int* out_refs) {
    if (sem == nullptr || out_refs == nullptr) {
        zConditionFailed("sem == NULL");
        return -1;
    }
    *out_refs = sem->refs.load(std::memory_order_acquire);
    return 0;
}

int Ziprail_sem_set_refs(Ziprail_sem_t* sem, int refs) {
    if (sem == nullptr) {
        zConditionFailed("sem == NULL");
        return -1;
    }
    // -1 is accepted and marks the semaphore destroyed without calling sem_destroy.
    if (refs < -1) {
        zConditionFailed("refs < -1");
        return -1;
    }
    sem->refs.store(refs, std::memory_order_release);
    // Wakes a destroy sleeping on the old count so that it looks at the new one.
    sem->refs.notify_all();
    return 0;
}

int platformGetWallClock(int, struct timespec* ts) {
    return clock_gettime(CLOCK_REALTIME, ts);
}

void platformGetMonotonicTime(ZiprailTimespec* ts) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    ts->tv_sec = now.tv_sec;
    ts->tv_nsec = static_cast<int32_t>(now.tv_nsec);
}

struct timespec ziprailDeadlineAfterMs(int64_t ms) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000;
    // Both parts are below one second, so one carry is enough: 1500 ms after 10.7 s gives 11 s and
    // 1200000000 ns, which becomes 12.2 s.
    if (t.tv_nsec >= 1000000000) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000;
    }
    return t;
}

double ziprailSecondsSince(const struct timespec& start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative and still adds up: from 1.9 s to 3.1 s is 2 - 0.8
    // = 1.2.
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}
