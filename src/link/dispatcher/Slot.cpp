// The slots' table, a call's hold on a slot, and what a slot's reading needs from start to end.
#include "link/dispatcher/Slot.hpp"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zdispatch {

std::array<Scheduler, MAX_SCHEDULERS>& schedulers() {
    static auto& instance = *new std::array<Scheduler, MAX_SCHEDULERS>();
    return instance;
}

ZiprailControlFunctions_t* glControlFunc = nullptr;
int numSchedulers = 0;
std::mutex numSchedulersMutex;
std::mutex resetMutex;

pid_t currentThreadId() {
    // Asked on every request: keep the system call out of the hot path.
    static thread_local const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    return self;
}

namespace {
// Lets the socket and its waits go; run by the last thread out of an ended link's slot, so no
// leading caller can still be using them, however long it was held up.
void closeReading(Scheduler* curr) {
    moveRole(curr->readRole, ROLE_CLOSED);
    if (!curr->socket) return;
    close(curr->epollFd);
    close(curr->wakeFd);
    close(curr->leaderWakeFd);
    curr->epollFd = curr->wakeFd = curr->leaderWakeFd = -1;
    curr->socket.reset();
}

// The last thread out of an ended link's slot: nothing of that link can reach it any more.
void retireSlot(Scheduler* curr) {
    closeReading(curr);
    std::lock_guard<std::mutex> lock(numSchedulersMutex);
    curr->schedulerId = -1;
    numSchedulers--;
}
}  // namespace

void leaveSlot(Scheduler* curr) {
    if (curr->users.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
        curr->ended.exchange(false, std::memory_order_acq_rel))
        retireSlot(curr);
}

// Entered first and then checked: a link's end clears the key before its scheduler leaves, so
// either the check fails here or the end sees this call inside and leaves the retiring to it.
SlotRef findCorrespondingScheduler(void* fd) {
    if (fd == nullptr) return SlotRef();
    for (auto& s : schedulers()) {
        if (s.activeFd.load(std::memory_order_acquire) != fd) continue;
        s.users.fetch_add(1, std::memory_order_seq_cst);
        if (s.activeFd.load(std::memory_order_seq_cst) == fd) return SlotRef(&s);
        leaveSlot(&s);
        return SlotRef();
    }
    return SlotRef();
}

// The queue and send locks of a link are held for moments (a queue scan, a reader's answer, a
// sender finishing) by threads that are mostly on a processor: a thread that finds one taken tries
// it a little before it sleeps, which spares a wake-up on most of the link's contended takes.
void spinBeforeSleeping(std::mutex& lock) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return;
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP) == 0 &&
        pthread_mutex_destroy(lock.native_handle()) == 0)
        pthread_mutex_init(lock.native_handle(), &attr);
    pthread_mutexattr_destroy(&attr);
}

void openReading(Scheduler* curr) {
    // A new run of the slot: its reading starts over, whatever the last run ended with.
    curr->readRole.store(ROLE_FREE);
    curr->readEnd.store(READ_GOING);
    curr->leaderSem.store(nullptr);
    curr->leaderGivesWay.store(false);
    curr->leadWanted.store(false);
    curr->resetHandedOver.store(false);
    curr->resetAnswerAwaited.store(false);
    curr->epollFd = curr->wakeFd = curr->leaderWakeFd = -1;
    curr->socket = ZiprailPlatformSocketHandle(&curr->deviceHandle);
    if (!curr->socket) {
        moveRole(curr->readRole, ROLE_CLOSED);
        return;
    }
    curr->epollFd = epoll_create1(EPOLL_CLOEXEC);
    curr->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    curr->leaderWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = curr->wakeFd;
    epoll_event sock{};
    sock.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    sock.data.fd = curr->socket->fd;
    if (curr->epollFd < 0 || curr->wakeFd < 0 || curr->leaderWakeFd < 0 ||
        epoll_ctl(curr->epollFd, EPOLL_CTL_ADD, curr->wakeFd, &wake) != 0 ||
        epoll_ctl(curr->epollFd, EPOLL_CTL_ADD, curr->socket->fd, &sock) != 0) {
        for (int fd : {curr->epollFd, curr->wakeFd, curr->leaderWakeFd})
            if (fd >= 0) close(fd);
        curr->epollFd = curr->wakeFd = curr->leaderWakeFd = -1;
        curr->socket.reset();
        moveRole(curr->readRole, ROLE_CLOSED);
    }
}

}  // namespace zdispatch
