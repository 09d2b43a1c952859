// The reader thread: reads the link whenever no caller does.
#include "link/dispatcher/ReaderThread.hpp"

#include <errno.h>
#include <sys/epoll.h>

#include "link/ZiprailLog.hpp"
#include "link/dispatcher/ReadRole.hpp"
#include "link/dispatcher/Receive.hpp"

namespace zdispatch {

namespace {
// On a socket: waits for readiness while nobody reads, then reads what came.
void readSocketEvents(Scheduler* curr) {
    ZiprailEvent_t event;
    initReadEvent(curr, &event);
    while (!curr->stopRequested && curr->readEnd.load(std::memory_order_acquire) == READ_GOING) {
        epoll_event ready[2];
        const int n = epoll_wait(curr->epollFd, ready, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            endReading(curr, READ_FAILED);
            break;
        }
        if (curr->stopRequested || curr->readEnd.load(std::memory_order_acquire) != READ_GOING) break;
        if (!takeReadRole(curr, ROLE_READER)) continue;  // a caller reads; it arms again when it leaves
        do {
            const ReadEnd end = receiveOne(curr, &event);
            if (end != READ_GOING) {
                endReading(curr, end);
                break;
            }
        } while (ZiprailPlatformReadBuffered(*curr->socket) && !curr->stopRequested);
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
        while (!curr->stopRequested) {
            const ReadEnd end = receiveOne(curr, &event);
            if (end != READ_GOING) {
                endReading(curr, end);
                break;
            }
        }
    }
    if (curr->readEnd.load(std::memory_order_acquire) == READ_RESET) return nullptr;
    curr->stopRequested = 1;
    Ziprail_sem_post(&curr->workSem);
    return nullptr;
}

}  // namespace zdispatch
