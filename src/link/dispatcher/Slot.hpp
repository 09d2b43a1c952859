// A dispatcher slot: the record of one running link's dispatcher, the table of slots, and a
// call's hold on a slot from its look-up to its return.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "link/ZiprailPrivateDefines.hpp"
#include "link/dispatcher/States.hpp"
#include "link/platform/ZiprailPlatform.hpp"

#define EVENT_LOCAL 0
#define EVENT_REMOTE 1

namespace zdispatch {

constexpr int kCancelledIds = 16;
constexpr size_t kHeaderBytes = sizeof(ZiprailEventHeader_t);
constexpr size_t kAnswerBytes = 64 * kHeaderBytes;
// A small event: a header alone, or a write whose payload is at most this.
constexpr size_t kSmallEventBytes = 4096;

struct QueueElement {
    ZiprailEvent_t packet;
    ZiprailEvent_t* callerEvent;
    int isServed;  // ElementState
    int origin;
    ZiprailTimespec* outTSend;
    Ziprail_sem_t* sem;
    int send;  // SendState
};

// A caller request handed over for sending: a copy of its event (the caller's own copy is
// written back on completion), and its element, known by id once it was sent.
struct HandedSend {
    ZiprailEvent_t event;
    ZiprailTimespec* outTSend;
    QueueElement* element;
    int id;
};

struct EventQueue {
    QueueElement q[MAX_EVENTS];
    int insert;   // where the search for a free element starts
    int process;  // next element the scheduler looks at
};

struct ThreadSemaphore {
    Ziprail_sem_t sem;
    pid_t owner;
};

struct Scheduler {
    ZiprailDeviceHandle_t deviceHandle;
    int schedulerId;
    // The transport key of the link this scheduler serves while it runs, null otherwise: every
    // request finds its scheduler by it without a process-wide lock. Set once the rest is ready.
    std::atomic<void*> activeFd;
    int linkId;
    int priorityToggle;
    // The one lock of the queues, their elements and the thread-semaphore cache.
    std::mutex queueMutex;
    Ziprail_sem_t workSem;
    std::atomic<int> stopRequested;
    int semaphores;
    EventQueue lQueue;
    EventQueue remoteQueue;
    ThreadSemaphore threadSemaphores[MAXIMUM_SEMAPHORES];
    int resetDone;
    bool cleaned;  // its queues were completed and its semaphores destroyed, once per run
    int deviceFdDown;
    bool serverRole;
    // Ids of cancelled requests whose late responses are dropped quietly.
    int cancelledIds[kCancelledIds];
    int cancelledNext;
    // One event at a time on the wire: callers, the scheduler and the reader all send. Taken
    // before queueMutex where both are held, never while holding it.
    std::mutex sendMutex;
    // Caller requests handed over for sending (TCP/IP links), in the order their local answers
    // were decided, under queueMutex. A caller that finds nobody sending them becomes their
    // sender: it writes its own request and those handed over meanwhile, several in one gathered
    // write, so callers of one link never wait on each other for a whole write (see sendHanded).
    HandedSend handed[MAX_EVENTS];
    int handedFirst;
    int handedCount;
    bool handedSending;            // someone sends the handed-over requests
    std::atomic<bool> handedLeft;  // a sender left some for the scheduler
    // Answer headers the reader made for the peer's writes and releases, in order, not yet sent.
    // Only the reader adds; whoever holds sendMutex sends them first, and looks again after
    // letting the lock go, so an answer added while the lock was busy is never left behind.
    std::mutex answerMutex;
    uint8_t answers[kAnswerBytes];
    size_t answerBegin;
    size_t answerEnd;
    std::atomic<bool> answersPending;
    // Peer requests queued for the scheduler and not yet answered; only the reader adds them, so
    // when it reads zero it may answer the next one itself without overtaking an earlier answer.
    std::atomic<int> remotePending;
    // 1 from the moment a request's header is in until that request is answered or queued for
    // the scheduler: a write's payload is stored (and may be read) before its answer is made.
    std::atomic<int> requestInHand;
    // Leader and follower reading (TCP/IP links): a caller that waits for its answer reads the
    // socket itself while no other thread does, so its answer costs it one wake-up and nobody
    // else any. The reader thread waits for readiness of the socket only while nobody reads:
    // whoever takes the role disarms the wait, whoever lets it go arms it again, so bytes that
    // arrive after a caller has left are read by the reader thread. One role holder at a time
    // touches the transport's inbox and the answer queue's producer side.
    std::shared_ptr<ZiprailTransportHandle> socket;
    int epollFd;
    int wakeFd;                 // tells the reader thread that reading ended or the link stops
    std::atomic<int> readRole;  // ReadRole
    std::atomic<int> readEnd;   // ReadEnd
    // A leading caller whose request another thread may complete (the scheduler after its send,
    // say) waits on this beside the socket, which wakes it to look at its semaphore; one whose
    // request only its own reading can complete waits in its receive alone.
    int leaderWakeFd;
    // The leading caller's semaphore, null while no caller leads: a post of any other one wakes
    // nobody.
    std::atomic<Ziprail_sem_t*> leaderSem;
    // A timed wait leads too, but its stream may stay quiet until its deadline while another
    // caller waits for an answer that comes at once: each such answer would wake the timed
    // waiter first and then be handed on. A timed leader says so here; a caller without a
    // deadline that finds it leading asks it to give way, which it does between whole events
    // (see giveWayUntil in ReadRole.cpp).
    std::atomic<bool> leaderGivesWay;
    std::atomic<bool> leadWanted;
    // A reset request from the host that a caller leading the device's reading read: the reader
    // thread takes it up once that caller has left (see receiveOne), so the device's reset
    // notifier, which lets the device's reads leave first, never runs inside one of them.
    ZiprailEvent_t resetReadByCaller;
    std::atomic<bool> resetHandedOver;
    // The host sent its reset and reads on until the device answers it or drops the link.
    std::atomic<bool> resetAnswerAwaited;
    // Threads inside this slot: its scheduler thread (for the whole run, its reader included) and
    // every call that found it by its link's key. The slot, its socket and its waits are let go
    // by the last one out once its link has ended, so nothing of a link ever sees the slot
    // reset for the next one, however long a caller of it is held up.
    std::atomic<int> users;
    std::atomic<bool> ended;
};

// Never destroyed, like the packet-buffer pool: scheduler threads are detached, and one may still
// be finishing its link while the process exits. Value-initialised, as static storage was.
std::array<Scheduler, MAX_SCHEDULERS>& schedulers();

// The table of the event protocol's functions the dispatcher calls, kept by DispatcherInitialize.
extern ZiprailControlFunctions_t* glControlFunc;
// Slot set-up and look-up: the count of running slots and their ids.
extern int numSchedulers;
extern std::mutex numSchedulersMutex;
// A link's reset, and the forcing down of its transport, one at a time.
extern std::mutex resetMutex;

pid_t currentThreadId();

// Leaves the slot; the last one out of an ended link's slot retires it.
void leaveSlot(Scheduler* curr);

// A call's hold on the slot serving its link, from the look-up to its return.
class SlotRef {
public:
    SlotRef() = default;
    explicit SlotRef(Scheduler* held) : curr(held) {}
    SlotRef(const SlotRef&) = delete;
    SlotRef& operator=(const SlotRef&) = delete;
    ~SlotRef() {
        if (curr) leaveSlot(curr);
    }
    Scheduler* operator->() const { return curr; }
    Scheduler* get() const { return curr; }
    explicit operator bool() const { return curr != nullptr; }

private:
    Scheduler* curr = nullptr;
};

// The running slot of the link whose transport key is `fd`, held; empty when there is none.
SlotRef findCorrespondingScheduler(void* fd);

// Makes a lock spin a little before it sleeps; run while nobody uses the lock.
void spinBeforeSleeping(std::mutex& lock);

// Sets the link's socket up for leader and follower reading; without it (other transports, or
// no epoll), the reader thread reads alone.
void openReading(Scheduler* curr);

}  // namespace zdispatch
