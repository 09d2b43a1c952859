// The reader thread: reads the link whenever no caller does.
#include "link/dispatcher/ReaderThread.hpp"

#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdint>

#include "link/ZiprailLog.hpp"
#include "link/dispatcher/ReadRole.hpp"
#include "link/dispatcher/Receive.hpp"

namespace zdispatch {

namespace {
// Until the link stops; a host that has sent its reset reads on until the device answers it or
// drops the link (its reset's wait forces the transport down when it runs out first), so the
// device's answer finds the host's end open.
bool readsOn(Scheduler* curr) {
    return curr->readEnd.load(std::memory_order_acquire) == READ_GOING &&
           (!curr->stopRequested || curr->resetAnswerAwaited.load(std::memory_order_acquire));
}

// A wake-up that did not end the reading is taken, so the next wait sleeps again.
void takeWake(Scheduler* curr, const epoll_event* ready, int n) {
    for (int i = 0; i < n; ++i) {
        if (ready[i].data.fd != curr->wakeFd) continue;
        uint64_t count;
        while (read(curr->wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
}

// On a socket: waits for readiness while nobody reads, then reads what came.
void readSocketEvents(Scheduler* curr) {
    ZiprailEvent_t event;
    initReadEvent(curr, &event);
    while (readsOn(curr)) {
        epoll_event ready[2];
        const int n = epoll_wait(curr->epollFd, ready, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            endReading(curr, READ_FAILED);
            break;
        }
        if (!readsOn(curr)) break;
        takeWake(curr, ready, n);
        if (!takeReadRole(curr, ROLE_READER)) continue;  // a caller reads; it arms again when it leaves
        do {
            const ReadEnd end = receiveOne(curr, &event);
            if (end != READ_GOING) {
                endReading(curr, end);
                break;
            }
        } while (ZiprailPlatformReadBuffered(*curr->socket) && readsOn(curr));
        releaseReadRole(curr);
    }
}
}  // namespace

void* eventReader(void* arg) {
    auto* curr = static_cast<Scheduler*>(arg);
    zInfo("eventReader thread started");
    if (curr->socket) {
        readSocketEvents(curr);
    } else {
        ZiprailEvent_t event;
        initReadEvent(curr, &event);
        while (readsOn(curr)) {
            const ReadEnd end = receiveOne(curr, &event);
            if (end != READ_GOING) {
                endReading(curr, end);
                break;
            }
        }
    }
    bool resetQueued = curr->readEnd.load(std::memory_order_acquire) == READ_RESET;
    // A reset a leading caller read (see receiveOne): nobody reads the link any more.
    if (curr->resetHandedOver.exchange(false, std::memory_order_acq_rel))
        resetQueued = takeUpReset(curr, &curr->resetReadByCaller);
    if (resetQueued) return nullptr;
    curr->stopRequested = 1;
    Ziprail_sem_post(&curr->workSem);
    return nullptr;
}

}  // namespace zdispatch
