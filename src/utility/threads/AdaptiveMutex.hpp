#pragma once
// A mutex whose taker, finding it held, tries it a little before it sleeps. For locks held for
// moments by threads that are mostly on a processor: there a contended take of a plain mutex
// costs a sleep and a wake-up (two system calls, and on a virtual machine an interrupt to the
// sleeper's processor) for a wait shorter than either.

#include <pthread.h>

namespace tavk::utility {

class AdaptiveMutex {
public:
    AdaptiveMutex() = default;
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;
    ~AdaptiveMutex() { pthread_mutex_destroy(&handle); }

    void lock() { pthread_mutex_lock(&handle); }
    bool try_lock() { return pthread_mutex_trylock(&handle) == 0; }
    void unlock() { pthread_mutex_unlock(&handle); }

private:
    // glibc's adaptive kind: a bounded spin (about a hundred tries) before the futex wait.
    pthread_mutex_t handle = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};

}  // namespace tavk::utility
