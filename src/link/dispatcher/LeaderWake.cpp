// A post reaches a leading caller that polls its socket, not its semaphore, through its eventfd.
#include "link/dispatcher/LeaderWake.hpp"

#include <errno.h>
#include <unistd.h>

#include <cstdint>

namespace zdispatch {

thread_local Scheduler* leadingHere = nullptr;

void signalEventFd(int fd) {
    const uint64_t one = 1;
    ssize_t rc;
    do {
        rc = write(fd, &one, sizeof one);
    } while (rc < 0 && errno == EINTR);
}

// Every poster is inside the slot (a call holding it, or its scheduler and reader), so the wait
// it signals is still open. Posted first, then asked (and the leader the other way round): either
// the leader's look at its semaphore sees the post, or this sees the leader and wakes it. Both
// sides use read-modify-writes of `leaderSem`, which are ordered against each other: whichever
// comes second reads the first, and the leader's acquires the post made before the poster's.
void pokeLeader(Scheduler* curr, Ziprail_sem_t* posted) {
    if (leadingHere == curr) return;
    if (curr->leaderSem.fetch_add(0, std::memory_order_acq_rel) == posted) signalEventFd(curr->leaderWakeFd);
}

}  // namespace zdispatch
