// Leader and follower reading: a caller that waits for its answer reads the link itself while no
// other thread does, so the answer wakes it alone.
#include "link/dispatcher/ReadRole.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <utility>

#include "link/dispatcher/LeaderWake.hpp"
#include "link/dispatcher/Receive.hpp"

std::atomic<void (*)()> ziprailLeaderReadHook{nullptr};

namespace zdispatch {

namespace {
// A caller that waits again on the same link as soon as its wait is over (a moved read, whose
// release follows its read) keeps the reading role from one lead to the next: letting it go and
// taking it again would set the reader thread's wait up twice for nothing, on the path between
// the packet's arrival and its release. keepNextLead asks it of this thread's next lead; keptLead
// is the link whose role this thread still holds between two waits (its slot held with it).
// Between them the holder never waits on a lock or the transport: nobody reads its link then.
thread_local bool keepNextLead = false;
thread_local Scheduler* keptLead = nullptr;
// With keptLead: the lead was taken at a small request's send, and its wait looks at the socket
// once more before it lets the reading go (see smallEventWaits).
thread_local bool keptAtSmallSend = false;
// False on threads that wait long on quiet streams (see DispatcherLeaveReadingToOthers).
thread_local bool leadsReading = true;
// This thread's next request, if it goes out on its own thread and alone, is sent leading (see
// DispatcherLeadFromNextSend).
thread_local bool leadFromNextSend = false;
// Until then, a thread whose timed wait gave way to a caller expecting its answer leaves the
// reading to others: that caller leads again as soon as it waits again, which a timed poll of a
// quiet stream taking the role back in between would prevent. Long enough for many answers,
// short enough that a stream whose busy callers have stopped is led again at once.
thread_local std::chrono::steady_clock::time_point giveWayUntil{};
constexpr std::chrono::milliseconds kGiveWayFor{100};

// What a leader's wait for bytes ended with.
enum LeaderWait { WAIT_READABLE, WAIT_WOKEN, WAIT_TIMED_OUT };

// The time from now to a monotonic deadline, negative seconds once it has passed.
struct timespec timeUntil(const struct timespec& deadline) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec left {
        deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec
    };
    if (left.tv_nsec < 0) {
        left.tv_sec -= 1;
        left.tv_nsec += 1000000000;
    }
    return left;
}

bool deadlinePassed(const struct timespec& deadline) {
    const struct timespec left = timeUntil(deadline);
    return left.tv_sec < 0 || (left.tv_sec == 0 && left.tv_nsec == 0);
}

// Leader only, with nothing received ahead: waits until the socket has bytes, another thread may
// have completed the leader's request, or the leader's deadline (null: none) has passed.
LeaderWait leaderWaitReadable(Scheduler* curr, const struct timespec* deadline) {
    pollfd waits[2] = {{curr->socket->fd, POLLIN, 0}, {curr->leaderWakeFd, POLLIN, 0}};
    for (;;) {
        struct timespec left {};
        if (deadline != nullptr) {
            left = timeUntil(*deadline);
            if (left.tv_sec < 0) return WAIT_TIMED_OUT;
        }
        const int n = ppoll(waits, 2, deadline != nullptr ? &left : nullptr, nullptr);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return WAIT_READABLE;  // the receive reports the failure
        if (n == 0) return WAIT_TIMED_OUT;
        if (waits[1].revents != 0) {
            // One read takes the whole count (the eventfd is not a semaphore one).
            uint64_t count;
            ssize_t rc;
            do {
                rc = read(curr->leaderWakeFd, &count, sizeof count);
            } while (rc < 0 && errno == EINTR);
            return WAIT_WOKEN;
        }
        return WAIT_READABLE;
    }
}

// Leader only, with nothing received ahead: whether its request can complete only by bytes the
// leader itself reads (or by the link's end, which shuts the socket down). Then it waits in its
// receive, as a raw socket reader does, instead of polling the socket and its wake-up first.
// Sent and not inside a send, with no event waiting for the scheduler: only its response completes
// it (an open's or a close's answer the leader read is the scheduler's to complete). A read
// waiting for data while no request the leader read waits for the scheduler: only a write the
// leader reads gives it data (a peer write answered by the scheduler makes it ready for the
// scheduler, which then completes it). Pending requests are read first: the scheduler counts one down only after
// handling it.
bool onlyTheSocketCompletes(Scheduler* curr, const Ziprail_sem_t* sem) {
    const bool nothingForScheduler = curr->remotePending.load(std::memory_order_acquire) == 0;
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    for (const auto& element : curr->lQueue.q) {
        if (element.sem != sem || element.isServed == EVENT_SERVED) continue;
        if (element.isServed == EVENT_PENDING) return element.send == SEND_NONE && nothingForScheduler;
        return element.isServed == EVENT_BLOCKED && element.packet.header.type == ZIPRAIL_READ_REQ &&
               nothingForScheduler;
    }
    return false;
}

// Leader only, with nothing received ahead: whether the socket already holds the whole header of
// a small event. The peer answers a small request at once and often sends its own next event
// right behind the answer (its release crossing this side's, its next write): a leader that let
// the reading go then would arm the reader thread's wait on bytes already there, and wake that
// thread for this one's next wait to take the reading back a moment later, a switch each time.
// A large event is left to the reader thread, so that a small request does not wait for it.
bool smallEventWaits(Scheduler* curr) {
    ZiprailEventHeader_t header;
    ssize_t n;
    do {
        n = recv(curr->socket->fd, &header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof header) && header.size <= kSmallEventBytes;
}

void armSocketWait(Scheduler* curr, bool armed) {
    epoll_event ev{};
    ev.events = armed ? (EPOLLIN | EPOLLRDHUP | EPOLLONESHOT) : EPOLLONESHOT;
    ev.data.fd = curr->socket->fd;
    epoll_ctl(curr->epollFd, EPOLL_CTL_MOD, curr->socket->fd, &ev);
}
}  // namespace

void wakeReaderThread(Scheduler* curr) {
    if (curr->wakeFd >= 0) signalEventFd(curr->wakeFd);
}

void endReading(Scheduler* curr, ReadEnd end) {
    moveReadEnd(curr->readEnd, end);
    wakeReaderThread(curr);
}

bool takeReadRole(Scheduler* curr, ReadRole role) {
    return takeRole(curr->readRole, role);
}

// The reader thread then finds the role free (or taken by a caller, who arms again when it leaves).
void releaseReadRole(Scheduler* curr) {
    moveRole(curr->readRole, ROLE_FREE);
    armSocketWait(curr, true);
}

// A caller waits for its answer by reading the socket itself while nobody else does. It leaves
// only between whole events once its answer is in and nothing already received waits in the
// inbox, or, with a deadline, once that has passed: such a caller waits for bytes in a timed
// poll, never in a receive, and its time-out comes when the reader thread's waiter's would (a
// late one only when the deadline passes while the bytes of an event are still arriving). False
// when it could not lead, its deadline passed or the link ended meanwhile: then it waits on its
// semaphore as before.
bool leadUntilAnswered(Scheduler* curr, Ziprail_sem_t* sem, const struct timespec* deadline) {
    const bool keep = keepNextLead;
    keepNextLead = false;
    // Still leading from this thread's last wait: the role is held and the reader thread's wait
    // set aside already. The slot stays held by this call.
    bool holding = false;
    // Once in a lead, so that a busy peer cannot keep this caller reading past its answer.
    bool lookAgain = false;
    // A role kept on another link is of no use here, and would stay held past this wait.
    if (keptLead != nullptr && keptLead != curr) letKeptLeadGo(keptLead);
    if (keptLead == curr) {
        keptLead = nullptr;
        leaveSlot(curr);
        holding = true;
        lookAgain = std::exchange(keptAtSmallSend, false);
    }
    // Answered already (served on this thread, or read by another): nothing to read, and the
    // reader thread's wait need not be touched.
    const bool done = Ziprail_sem_trywait(sem) == 0;
    if (done || (deadline != nullptr && deadlinePassed(*deadline))) {
        if (holding) releaseReadRole(curr);
        return done;
    }
    if (!holding) {
        if (deadline != nullptr && std::chrono::steady_clock::now() < giveWayUntil) return false;
        // Links without a socket keep the role closed: only their reader thread reads them.
        if (curr->stopRequested) return false;
        if (!takeReadRole(curr, ROLE_CALLER)) {
            // This wait goes on without reading; the asked leader's next ones leave it the role.
            if (deadline == nullptr && curr->leaderGivesWay.load(std::memory_order_acquire)) {
                curr->leadWanted.store(true, std::memory_order_release);
                signalEventFd(curr->leaderWakeFd);
            }
            return false;
        }
        armSocketWait(curr, false);
    }
    curr->leadWanted.store(false, std::memory_order_relaxed);
    if (deadline != nullptr) curr->leaderGivesWay.store(true, std::memory_order_release);
    curr->leaderSem.exchange(sem, std::memory_order_acq_rel);  // see pokeLeader
    leadingHere = curr;
    ZiprailEvent_t event;
    initReadEvent(curr, &event);
    bool answered = false;
    for (;;) {
        if (!answered && Ziprail_sem_trywait(sem) == 0) answered = true;
        bool buffered = ZiprailPlatformReadBuffered(*curr->socket);
        if (answered && !buffered) {
            if (!lookAgain || !smallEventWaits(curr)) break;
            lookAgain = false;
            buffered = true;  // read at once: its header is in
        }
        if (curr->readEnd.load(std::memory_order_acquire) != READ_GOING || curr->stopRequested) break;
        if (curr->socket->keyDestroyed.load(std::memory_order_acquire)) {
            endReading(curr, READ_FAILED);  // the link is being closed: nothing more to read
            break;
        }
        if (!buffered && !answered && (deadline != nullptr || !onlyTheSocketCompletes(curr, sem))) {
            if (deadline != nullptr && curr->leadWanted.exchange(false, std::memory_order_acq_rel)) {
                giveWayUntil = std::chrono::steady_clock::now() + kGiveWayFor;
                break;  // between whole events, nothing received ahead: anyone may read next
            }
            const LeaderWait waited = leaderWaitReadable(curr, deadline);
            if (waited == WAIT_TIMED_OUT) break;
            if (waited == WAIT_WOKEN) continue;
        }
        const ReadEnd end = receiveOne(curr, &event);
        if (end != READ_GOING) {
            endReading(curr, end);
            break;
        }
        if (auto hook = ziprailLeaderReadHook.load(std::memory_order_acquire)) hook();
    }
    curr->leaderGivesWay.store(false, std::memory_order_relaxed);
    curr->leaderSem.store(nullptr, std::memory_order_seq_cst);
    leadingHere = nullptr;
    if (keep && answered && curr->readEnd.load(std::memory_order_acquire) == READ_GOING && !curr->stopRequested) {
        curr->users.fetch_add(1, std::memory_order_seq_cst);  // this call holds it: it cannot retire
        keptLead = curr;
        return true;
    }
    releaseReadRole(curr);
    return answered;
}

// Held as a role kept between two waits is (sendHanded sends it without waiting on the peer, or
// lets the role go first). The answer then cannot reach the reader thread first, as it does when
// the sender is taken off the processor between its send and its wait.
void leadBeforeSending(Scheduler* curr, bool small) {
    if (keptLead != nullptr || !leadsReading || curr->stopRequested || !takeReadRole(curr, ROLE_CALLER)) return;
    armSocketWait(curr, false);
    curr->users.fetch_add(1, std::memory_order_seq_cst);  // as a kept lead holds the slot
    keptLead = curr;
    keptAtSmallSend = small;
}

void letKeptLeadGo(Scheduler* curr) {
    if (keptLead != curr || curr == nullptr) return;
    keptLead = nullptr;
    keptAtSmallSend = false;
    releaseReadRole(curr);
    leaveSlot(curr);
}

bool keepsLead(const Scheduler* curr) {
    return keptLead == curr;
}

bool leadsReadingHere() {
    return leadsReading;
}

bool takeLeadFromNextSend() {
    return std::exchange(leadFromNextSend, false);
}

}  // namespace zdispatch

using namespace zdispatch;

void DispatcherKeepNextLead(bool keep) {
    keepNextLead = keep;
}

void DispatcherLeadFromNextSend(bool lead) {
    leadFromNextSend = lead;
}

void DispatcherLetKeptLeadGo() {
    keepNextLead = false;
    leadFromNextSend = false;
    letKeptLeadGo(keptLead);
}

void DispatcherLeaveReadingToOthers(bool leave) {
    leadsReading = !leave;
}
