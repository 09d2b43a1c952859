// Per-link dispatcher. A caller sends its own write, read and release requests on its thread and
// blocks on its own completion semaphore; the reader thread receives events, completes requests
// from their responses and answers the peer's writes and releases itself when that costs no
// wait; the scheduler thread sends everything else and whatever had to wait (flow control, a busy
// or full transport). One send lock per link keeps the events whole on the wire; on TCP/IP a
// caller that finds another caller sending hands its send over, to go out with that one's.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "link/ZiprailCore.hpp"
#include "link/ZiprailReadingRole.hpp"
#include "link/ZiprailLog.hpp"
#include "link/platform/ZiprailPlatform.hpp"

namespace {
// EVENT_CALLER: queued by a caller that serves it on its own thread; the scheduler leaves it alone.
// EVENT_WAKING: answered by the reader, whose caller is woken once the reader has sent what it
// had to send first.
enum ElementState {
    EVENT_QUEUED = 0,
    EVENT_PENDING,
    EVENT_BLOCKED,
    EVENT_READY,
    EVENT_SERVED,
    EVENT_CALLER,
    EVENT_WAKING
};
// Who reads the link's transport: nobody, the reader thread, a caller waiting for its answer, or
// nobody ever again (the link has ended and its socket is let go).
enum ReadRole { ROLE_FREE = 0, ROLE_READER, ROLE_CALLER, ROLE_CLOSED };
// How reading ended: still going, the peer's reset was read (the scheduler answers it and then
// stops), or the transport failed.
enum ReadEnd { READ_GOING = 0, READ_RESET, READ_FAILED };
constexpr int kCancelledIds = 16;
constexpr size_t kHeaderBytes = sizeof(ZiprailEventHeader_t);
constexpr size_t kAnswerBytes = 64 * kHeaderBytes;

struct QueueElement {
    ZiprailEvent_t packet;
    ZiprailEvent_t* callerEvent;
    int isServed;
    int origin;
    ZiprailTimespec* outTSend;
    Ziprail_sem_t* sem;
    // The scheduler is still inside the send of this request: the caller's buffer is in use, so a
    // response that arrives meanwhile is kept (answered) and completed when the send returns.
    bool sending;
    bool answered;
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
    bool handedSending;  // someone sends the handed-over requests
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
    // Leader and follower reading (TCP/IP links): a caller that waits for its answer reads the
    // socket itself while no other thread does, so its answer costs it one wake-up and nobody
    // else any. The reader thread waits for readiness of the socket only while nobody reads:
    // whoever takes the role disarms the wait, whoever lets it go arms it again, so bytes that
    // arrive after a caller has left are read by the reader thread. One role holder at a time
    // touches the transport's inbox and the answer queue's producer side.
    std::shared_ptr<ZiprailTransportHandle> socket;
    int epollFd;
    int wakeFd;  // tells the reader thread that reading ended or the link stops
    std::atomic<int> readRole;
    std::atomic<int> readEnd;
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
    // (see giveWayUntil).
    std::atomic<bool> leaderGivesWay;
    std::atomic<bool> leadWanted;
    // Threads inside this slot: its scheduler thread (for the whole run, its reader included) and
    // every call that found it by its link's key. The slot, its socket and its waits are let go
    // by the last one out once its link has ended, so nothing of a link ever sees the slot
    // reset for the next one, however long a caller of it is held up.
    std::atomic<int> users;
    std::atomic<bool> ended;
};

// Never destroyed, like the packet-buffer pool: scheduler threads are detached, and one may still
// be finishing its link while the process exits. Value-initialised, as static storage was.
std::array<Scheduler, MAX_SCHEDULERS>& schedulers() {
    static auto& instance = *new std::array<Scheduler, MAX_SCHEDULERS>();
    return instance;
}
// The link this thread reads as a leading caller, if any.
thread_local Scheduler* leadingHere = nullptr;
// The completion semaphore of this thread's last request and the link it was queued on: its wait
// finds it without the queue lock. While the request is in flight (or its post not taken) the
// semaphore cannot go to another thread, and link keys are never reused.
struct LastRequest {
    void* fd = nullptr;
    Ziprail_sem_t* sem = nullptr;
    bool handed = false;  // its send was handed over to whoever sends the link's requests
};
thread_local LastRequest lastRequest;
// A caller that waits again on the same link as soon as its wait is over (a moved read, whose
// release follows its read) keeps the reading role from one lead to the next: letting it go and
// taking it again would set the reader thread's wait up twice for nothing, on the path between
// the packet's arrival and its release. keepNextLead asks it of this thread's next lead; keptLead
// is the link whose role this thread still holds between two waits (its slot held with it).
// Between them the holder never waits on a lock or the transport: nobody reads its link then.
thread_local bool keepNextLead = false;
thread_local Scheduler* keptLead = nullptr;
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
int numSchedulers = 0;
std::mutex numSchedulersMutex;
std::mutex startMutex;
std::atomic<int> uniqueId{10};
std::mutex resetMutex;
std::mutex cleanMutex;
ZiprailControlFunctions_t* glControlFunc = nullptr;

pid_t currentThreadId() {
    // Asked on every request: keep the system call out of the hot path.
    static thread_local const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    return self;
}

void retireSlot(Scheduler* curr);

void leaveSlot(Scheduler* curr) {
    if (curr->users.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
        curr->ended.exchange(false, std::memory_order_acq_rel))
        retireSlot(curr);
}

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
// Run while nobody uses the lock (the slot is being started).
void spinBeforeSleeping(std::mutex& lock) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return;
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP) == 0 &&
        pthread_mutex_destroy(lock.native_handle()) == 0)
        pthread_mutex_init(lock.native_handle(), &attr);
    pthread_mutexattr_destroy(&attr);
}

// Caller holds queueMutex.
Ziprail_sem_t* getSem(Scheduler* curr) {
    const pid_t self = currentThreadId();
    for (auto& entry : curr->threadSemaphores) {
        if (entry.owner != self) continue;  // the owner is cheap to test; the reference count takes a lock
        int refs = -1;
        Ziprail_sem_get_refs(&entry.sem, &refs);
        if (refs >= 0) return &entry.sem;
    }
    return nullptr;
}

// Caller holds queueMutex. A cached semaphore may go to another thread only while its own has no
// request in flight: none of the queue's requests will post it, no post waits in it, and no
// thread is inside it. Nothing inside alone is not enough: a caller that is reading the socket,
// or that has queued its request and not yet waited, is not inside its semaphore either.
bool semaphoreIdle(Scheduler* curr, ThreadSemaphore& entry) {
    int refs = -1;
    if (Ziprail_sem_get_refs(&entry.sem, &refs) != 0 || refs != 0) return false;
    for (const auto& element : curr->lQueue.q)
        if (element.isServed != EVENT_SERVED && element.sem == &entry.sem) return false;
    int posts = 0;
    return sem_getvalue(&entry.sem.psem, &posts) == 0 && posts == 0;
}

Ziprail_sem_t* createSem(Scheduler* curr) {
    if (curr->semaphores > MAXIMUM_SEMAPHORES) {
        zError("Error: cached semaphores %d exceeds the MAXIMUM_SEMAPHORES %d", curr->semaphores, MAXIMUM_SEMAPHORES);
        return nullptr;
    }
    if (curr->semaphores == MAXIMUM_SEMAPHORES) {
        for (auto& entry : curr->threadSemaphores) {
            if (semaphoreIdle(curr, entry)) {
                if (Ziprail_sem_destroy(&entry.sem) != 0) {
                    zConditionFailed("Ziprail_sem_destroy(&temp->sem)");
                    return nullptr;
                }
                entry.owner = 0;
                curr->semaphores--;
                break;
            }
        }
        if (curr->semaphores == MAXIMUM_SEMAPHORES) return nullptr;
    }
    for (auto& entry : curr->threadSemaphores) {
        int refs = 0;
        Ziprail_sem_get_refs(&entry.sem, &refs);
        if (refs == -1) {
            if (Ziprail_sem_init(&entry.sem, 0, 0) != 0) {
                zError("Error: Can't create semaphore\n");
                return nullptr;
            }
            curr->semaphores++;
            entry.owner = currentThreadId();
            return &entry.sem;
        }
    }
    return nullptr;
}

void pokeLeader(Scheduler* curr, Ziprail_sem_t* posted);
void leadBeforeSending(Scheduler* curr);
void letKeptLeadGo(Scheduler* curr);

void postAndMarkEventServed(Scheduler* curr, QueueElement* element) {
    if (element->callerEvent) *element->callerEvent = element->packet;
    Ziprail_sem_t* sem = element->sem;
    if (sem != nullptr && Ziprail_sem_post(sem) != 0) zError("can't post semaphore\n");
    element->isServed = EVENT_SERVED;
    if (sem != nullptr) pokeLeader(curr, sem);
}

// Completes every local element in a state as failed: after a transport failure nothing that was
// sent or held back can be known to have arrived. A request whose answer came in while its send
// was still returning did arrive: it completes with that answer.
void failEvents(Scheduler* curr, int state) {
    for (auto& element : curr->lQueue.q) {
        if (element.isServed != state) continue;
        zDebug("Event is %s, size is %d, Mark it served\n", ZiprailEventTypeName(element.packet.header.type),
               element.packet.header.size);
        if (!(state == EVENT_PENDING && element.answered)) {
            element.packet.header.flags.bitField.ack = 0;
            element.packet.header.flags.bitField.nack = 1;
        }
        postAndMarkEventServed(curr, &element);
    }
}

// Caller holds queueMutex.
QueueElement* addNextQueueElemToProc(Scheduler* curr, EventQueue* queue, ZiprailEvent_t* event, int origin,
                                     ZiprailTimespec* outTSend, Ziprail_sem_t* sem, int state) {
    for (int n = 0; n < MAX_EVENTS; ++n) {
        const int index = (queue->insert + n) % MAX_EVENTS;
        QueueElement& element = queue->q[index];
        if (element.isServed != EVENT_SERVED) continue;
        zDebug("Received event %s %d", ZiprailEventTypeName(event->header.type), origin);
        element.packet = *event;
        element.origin = origin;
        element.sending = false;
        element.answered = false;
        element.callerEvent = origin == EVENT_LOCAL ? event : nullptr;
        element.outTSend = origin == EVENT_LOCAL ? outTSend : nullptr;
        element.sem = sem;
        element.isServed = state;
        queue->insert = (index + 1) % MAX_EVENTS;
        if (origin == EVENT_REMOTE) curr->remotePending.fetch_add(1, std::memory_order_relaxed);
        return &element;
    }
    zError("getNextElementWithState returned NULL");
    return nullptr;
}

QueueElement* nextQueued(EventQueue* queue) {
    for (int n = 0; n < MAX_EVENTS; ++n) {
        const int index = (queue->process + n) % MAX_EVENTS;
        if (queue->q[index].isServed == EVENT_QUEUED) {
            queue->process = (index + 1) % MAX_EVENTS;
            return &queue->q[index];
        }
    }
    return nullptr;
}

QueueElement* dispatcherGetNextEvent(Scheduler* curr) {
    Ziprail_sem_wait(&curr->workSem);
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    for (auto& element : curr->lQueue.q) {
        if (element.isServed == EVENT_READY) {
            zDebug("ready %s %d \n", ZiprailEventTypeName(element.packet.header.type), element.packet.header.id);
            return &element;
        }
    }
    EventQueue* first = curr->priorityToggle == 0 ? &curr->remoteQueue : &curr->lQueue;
    EventQueue* second = first == &curr->lQueue ? &curr->remoteQueue : &curr->lQueue;
    curr->priorityToggle = !curr->priorityToggle;
    QueueElement* element = nextQueued(first);
    return element ? element : nextQueued(second);
}

bool wasCancelled(Scheduler* curr, int id) {
    for (int& cancelled : curr->cancelledIds) {
        if (cancelled == id) {
            cancelled = -1;
            return true;
        }
    }
    return false;
}

void dispatcherResponseServe(Scheduler* curr, ZiprailEvent_t* response) {
    for (auto& element : curr->lQueue.q) {
        const int type = element.packet.header.type;
        if (element.isServed == EVENT_PENDING && element.packet.header.id == response->header.id &&
            (type == response->header.type - 8 || type == response->header.type - 3)) {
            element.packet.header.flags = response->header.flags;
            element.packet.header.sendNsec = response->header.sendNsec;
            element.packet.header.sendSecLow = response->header.sendSecLow;
            element.packet.header.sendSecHigh = response->header.sendSecHigh;
            zDebug("----------------------ISserved %s\n", ZiprailEventTypeName(type));
            if (element.sending)
                element.answered = true;
            else
                postAndMarkEventServed(curr, &element);
            return;
        }
    }
    if (wasCancelled(curr, response->header.id)) return;
    zFatal("no request for this response: %s %d\n", ZiprailEventTypeName(response->header.type), response->header.id);
}

int dispatcherRequestServe(Scheduler* curr, QueueElement* element) {
    const auto& flags = element->packet.header.flags.bitField;
    if (!isEventTypeRequest(element->packet.header.type)) {
        zConditionFailed("(!isEventTypeRequest(event))");
        return ZIP_RAIL_ERROR;
    }
    if (flags.block) {
        element->isServed = EVENT_BLOCKED;
    } else if (flags.localServe) {
        postAndMarkEventServed(curr, element);
    } else if (flags.ack && !flags.nack) {
        element->isServed = EVENT_PENDING;
        zDebug("------------------------UNserved %s\n", ZiprailEventTypeName(element->packet.header.type));
    } else if (flags.nack && !flags.ack) {
        postAndMarkEventServed(curr, element);
    } else {
        return 1;
    }
    return 0;
}

// Reader only (the one producer): true when one more answer header fits.
bool answerRoom(Scheduler* curr) {
    std::lock_guard<std::mutex> lock(curr->answerMutex);
    return curr->answerEnd - curr->answerBegin + kHeaderBytes <= kAnswerBytes;
}

// Reader only, after answerRoom said yes.
void queueAnswer(Scheduler* curr, const ZiprailEventHeader_t& header) {
    std::lock_guard<std::mutex> lock(curr->answerMutex);
    if (curr->answerEnd + kHeaderBytes > kAnswerBytes) {
        std::memmove(curr->answers, curr->answers + curr->answerBegin, curr->answerEnd - curr->answerBegin);
        curr->answerEnd -= curr->answerBegin;
        curr->answerBegin = 0;
    }
    std::memcpy(curr->answers + curr->answerEnd, &header, kHeaderBytes);
    curr->answerEnd += kHeaderBytes;
    curr->answersPending.exchange(true, std::memory_order_acq_rel);
}

// Whether queued answers wait, asked by a thread that has just let sendMutex go (or, the reader,
// has just queued one). The reader queues and then tries the lock; a sender lets the lock go and
// then asks. Both are read-modify-writes of the one flag, so in their order either the sender
// sees the answer, or the reader's step follows the sender's and so does its try of the lock.
bool answersLeft(Scheduler* curr) {
    bool none = false;
    return !curr->answersPending.compare_exchange_strong(none, false, std::memory_order_acq_rel,
                                                          std::memory_order_acquire);
}

// Caller holds sendMutex. Sends the queued answers: all of them, or (wait false, the reader)
// what fits without waiting, keeping the rest first in line. 0, or negative when the link failed.
// Caller holds sendMutex. Moves the queued answers into `bytes`; their size.
size_t takeAnswers(Scheduler* curr, uint8_t (&bytes)[kAnswerBytes]) {
    if (!curr->answersPending.load(std::memory_order_seq_cst)) return 0;
    std::lock_guard<std::mutex> lock(curr->answerMutex);
    const size_t size = curr->answerEnd - curr->answerBegin;
    std::memcpy(bytes, curr->answers + curr->answerBegin, size);
    curr->answerBegin = curr->answerEnd = 0;
    curr->answersPending.exchange(false, std::memory_order_acq_rel);
    return size;
}

int flushAnswers(Scheduler* curr, bool wait) {
    uint8_t bytes[kAnswerBytes];
    const size_t size = takeAnswers(curr, bytes);
    if (size == 0) return 0;
    ZiprailDeviceHandle_t handle = curr->deviceHandle;
    if (wait) return ZiprailPlatformWrite(&handle, bytes, size);
    const int sent = ZiprailPlatformTryWrite(&handle, bytes, size);
    if (sent < 0) return sent;
    if (static_cast<size_t>(sent) < size) {
        // Only the reader adds and only the reader flushes without waiting: nothing was added
        // meanwhile, the rest goes back as it was.
        std::lock_guard<std::mutex> lock(curr->answerMutex);
        std::memcpy(curr->answers, bytes + sent, size - static_cast<size_t>(sent));
        curr->answerBegin = 0;
        curr->answerEnd = size - static_cast<size_t>(sent);
        curr->answersPending.exchange(true, std::memory_order_acq_rel);
    }
    return 0;
}

// After letting sendMutex go: answers the reader queued while it was held are sent now, unless
// another thread holds the lock (it looks again when it lets go).
int flushAnswersAfterUnlock(Scheduler* curr) {
    while (answersLeft(curr)) {
        std::unique_lock<std::mutex> lock(curr->sendMutex, std::try_to_lock);
        if (!lock.owns_lock()) return 0;
        const int rc = flushAnswers(curr, true);
        if (rc != 0) return rc;
    }
    return 0;
}

int sendEvent(Scheduler* curr, ZiprailEvent_t* event, ZiprailTimespec* outTSend) {
    int rc;
    {
        std::lock_guard<std::mutex> lock(curr->sendMutex);
        rc = flushAnswers(curr, true);
        if (rc == 0) rc = glControlFunc->eventSend(event, outTSend);
    }
    return rc != 0 ? rc : flushAnswersAfterUnlock(curr);
}

// Caller holds queueMutex. The sender of a request has let go of its buffers: a response that
// came meanwhile completes it now. False when the element is not that request any more (the
// link ended, and its slot may serve another request).
bool finishSend(Scheduler* curr, QueueElement* element, int id) {
    if (element->isServed != EVENT_PENDING || !element->sending || element->packet.header.id != id) return false;
    element->sending = false;
    if (element->answered) postAndMarkEventServed(curr, element);
    return true;
}

// Caller holds queueMutex; the element is pending and marked sending.
void handOverSend(Scheduler* curr, QueueElement* element, int id) {
    HandedSend& entry = curr->handed[(curr->handedFirst + curr->handedCount) % MAX_EVENTS];
    entry.event = element->packet;
    entry.outTSend = element->outTSend;
    entry.element = element;
    entry.id = id;
    curr->handedCount++;  // one per pending local element at most: it never overflows
}

// Caller holds queueMutex. Drops what is still handed over (the link has ended: its requests are
// failed, and no buffer of theirs is being written).
void dropHandedSends(Scheduler* curr) {
    for (int n = 0; n < curr->handedCount; ++n) {
        HandedSend& entry = curr->handed[(curr->handedFirst + n) % MAX_EVENTS];
        finishSend(curr, entry.element, entry.id);
    }
    curr->handedFirst = curr->handedCount = 0;
}

// A handed-over request that may go out while its sender keeps the lead, copied whole into one
// buffer: its header alone or a small write, with no send time asked back.
constexpr size_t kKeptWriteBytes = 4096;
bool sendableLeading(const HandedSend& entry) {
    const ZiprailEventHeader_t& header = entry.event.header;
    return entry.outTSend == nullptr && (header.type != ZIPRAIL_WRITE_REQ || header.size <= kKeptWriteBytes);
}

// A larger write that may go out while its sender leads, gathered in place: tried without
// waiting, and what the transport cannot take at once goes out after the lead is let go. Of any
// size: while the socket is inside a send nobody can read it anyway, and a write its buffer takes
// whole then has its answer, and the peer's releases that came during the send, read by its own
// writer instead of by the reader thread, which would wake it second. A write larger than the
// buffer costs three system calls more than one sent without the lead.
bool gatherableLeading(const HandedSend& entry) {
    const ZiprailEventHeader_t& header = entry.event.header;
    return entry.outTSend == nullptr && header.type == ZIPRAIL_WRITE_REQ && header.size > kKeptWriteBytes;
}

// Caller holds sendMutex and keeps its lead: sends the answers waiting and its own request (see
// sendableLeading) without waiting. What the transport cannot take at once goes out after the
// lead is let go, so the caller never waits on the peer while nobody reads the link. The same
// bytes in the same order as a gathered write of them.
int sendKeptRequest(Scheduler* curr, ZiprailEvent_t& event, const uint8_t* answers, size_t answerSize) {
    uint8_t bytes[kAnswerBytes + kHeaderBytes + kKeptWriteBytes];
    if (answerSize > 0) std::memcpy(bytes, answers, answerSize);
    dispatcherEventStampSendTime(&event);
    std::memcpy(bytes + answerSize, &event.header, kHeaderBytes);
    size_t size = answerSize + kHeaderBytes;
    if (event.header.type == ZIPRAIL_WRITE_REQ && event.header.size > 0) {
        const size_t total = event.header.size;
        const size_t second = event.secondPayload && event.secondPayloadSize > 0 ? event.secondPayloadSize : 0;
        if (total > second) std::memcpy(bytes + size, event.payload, total - second);
        if (second > 0) std::memcpy(bytes + size + (total - second), event.secondPayload, second);
        size += total;
    }
    const int sent = ZiprailPlatformTryWrite(&event.deviceHandle, bytes, size);
    if (sent < 0) return sent;
    if (static_cast<size_t>(sent) == size) return 0;
    letKeptLeadGo(curr);
    return ZiprailPlatformWrite(&event.deviceHandle, bytes + sent, size - static_cast<size_t>(sent));
}

// As sendKeptRequest, for a write that gatherableLeading admits: the answers waiting and the
// write's header and payload in one gathered send without waiting; the rest, if any, once the
// lead is let go.
int sendKeptGathered(Scheduler* curr, ZiprailEvent_t& event, const uint8_t* answers, size_t answerSize) {
    iovec pieces[kMaxGatheredPieces];
    ZiprailEvent_t* events[1] = {&event};
    ZiprailTimespec* noSendTime[1] = {nullptr};
    int count = dispatcherEventGatherPieces(events, noSendTime, 1, answers, answerSize, pieces);
    size_t size = 0;
    for (int i = 0; i < count; ++i) size += pieces[i].iov_len;
    int64_t sent = ZiprailPlatformTryWriteGather(&event.deviceHandle, pieces, count);
    if (sent < 0) return static_cast<int>(sent);
    if (static_cast<size_t>(sent) == size) return 0;
    letKeptLeadGo(curr);
    iovec* next = pieces;
    while (count > 0 && static_cast<size_t>(sent) >= next->iov_len) {
        sent -= static_cast<int64_t>(next->iov_len);
        ++next;
        --count;
    }
    next->iov_base = static_cast<uint8_t*>(next->iov_base) + sent;
    next->iov_len -= static_cast<size_t>(sent);
    return ZiprailPlatformWriteGather(&event.deviceHandle, next, count);
}

// Sends the requests handed over, in order, as their sender (handedSending set by the caller),
// several in one gathered write behind the answers waiting to go. A caller (`own`: its request's
// element and id) sends until its own request has completed, so it sends for the others only
// while it would be waiting anyway; then, with requests still handed over, it hands the sending
// on to the scheduler thread. The scheduler (`own` null) sends a few batches at a time between
// its other work. Buffers of handed-over requests are read only while sendMutex is held: a caller
// that completes because the link ends takes that lock before it lets its buffers go.
void sendHanded(Scheduler* curr, const QueueElement* own, int ownId) {
    constexpr int kSchedulerBatches = 4;
    constexpr size_t kBatchBytes = size_t{1} << 20;
    HandedSend batch[kMaxGatheredEvents];
    int count = 0;
    int rc = 0;
    {
        // Held over all batches: answers the reader queues meanwhile go out with the next one.
        std::unique_lock<std::mutex> sending(curr->sendMutex, std::try_to_lock);
        if (!sending.owns_lock()) {
            if (own != nullptr) letKeptLeadGo(curr);  // its holder may be waiting on the peer
            sending.lock();
        }
        for (int batches = 0;; ++batches) {
            {
                // One hold of the queue lock finishes a batch and takes the next.
                std::lock_guard<std::mutex> lock(curr->queueMutex);
                for (int i = 0; i < count; ++i) finishSend(curr, batch[i].element, batch[i].id);
                count = 0;
                if (rc != 0) {
                    // The link ends: the scheduler shuts the transport and fails what is waiting.
                    zError("Event sending failed");
                    curr->stopRequested = 1;
                    curr->handedSending = false;
                    Ziprail_sem_post(&curr->workSem);
                    return;
                }
                const bool ownDone =
                    own != nullptr && !(own->isServed == EVENT_PENDING && own->packet.header.id == ownId);
                const bool enough = own == nullptr && batches >= kSchedulerBatches;
                if (curr->stopRequested || curr->handedCount == 0 || ownDone || enough) {
                    curr->handedSending = false;
                    if (curr->handedCount > 0 && !curr->stopRequested) {
                        curr->handedLeft.store(true, std::memory_order_release);
                        Ziprail_sem_post(&curr->workSem);  // the scheduler goes on with them
                    }
                    break;
                }
                // Up to about a mebibyte a batch, so a sender whose own request completed meanwhile
                // is not held up long by the others' writes, nor is a request whose answer comes in
                // while the rest of its batch is still being written (it completes once the write
                // has let go of its buffer).
                size_t bytes = 0;
                while (count < kMaxGatheredEvents && curr->handedCount > 0 && bytes < kBatchBytes) {
                    batch[count] = curr->handed[curr->handedFirst];
                    bytes += kHeaderBytes + batch[count++].event.header.size;
                    curr->handedFirst = (curr->handedFirst + 1) % MAX_EVENTS;
                    curr->handedCount--;
                }
            }
            ZiprailEvent_t* events[kMaxGatheredEvents];
            ZiprailTimespec* outTSend[kMaxGatheredEvents];
            for (int i = 0; i < count; ++i) {
                events[i] = &batch[i].event;
                outTSend[i] = batch[i].outTSend;
            }
            uint8_t answers[kAnswerBytes];
            const size_t answerSize = takeAnswers(curr, answers);
            if (own != nullptr && keptLead == curr) {
                if (count == 1 && batch[0].element == own && sendableLeading(batch[0])) {
                    rc = sendKeptRequest(curr, batch[0].event, answers, answerSize);
                    continue;
                }
                if (count == 1 && batch[0].element == own && gatherableLeading(batch[0])) {
                    rc = sendKeptGathered(curr, batch[0].event, answers, answerSize);
                    continue;
                }
                letKeptLeadGo(curr);  // others' writes may have to wait for the peer
            }
            rc = dispatcherEventSendGathered(events, outTSend, count, answers, answerSize);
        }
    }
    if (own != nullptr && curr->answersPending.load(std::memory_order_seq_cst)) letKeptLeadGo(curr);
    if (flushAnswersAfterUnlock(curr) != 0) {
        zError("Event sending failed");
        curr->stopRequested = 1;
        Ziprail_sem_post(&curr->workSem);
    }
}

// Scheduler: sends what callers handed over and left, unless someone sends them already.
void sendLeftHanded(Scheduler* curr) {
    {
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        if (curr->handedSending || curr->handedCount == 0) return;
        curr->handedSending = true;
    }
    sendHanded(curr, nullptr, 0);
}

// Scheduler: sends what the reader could not.
int drainAnswers(Scheduler* curr) {
    {
        std::lock_guard<std::mutex> lock(curr->sendMutex);
        const int rc = flushAnswers(curr, true);
        if (rc != 0) return rc;
    }
    return flushAnswersAfterUnlock(curr);
}

// Requests that may have to wait (for room in the peer's stream, for a packet, for the peer's
// releases). Their local answer and the wait are decided in one step under the queue lock, so a
// release or a packet arriving on the reader thread meanwhile finds them blocked and wakes them.
bool decidedUnderQueueLock(int type) {
    return type == ZIPRAIL_WRITE_REQ || type == ZIPRAIL_WRITE_FD_REQ || type == ZIPRAIL_READ_REQ ||
           type == ZIPRAIL_CLOSE_STREAM_REQ;
}

// Requests a caller serves on its own thread.
bool servedByCaller(int type) {
    return type == ZIPRAIL_WRITE_REQ || type == ZIPRAIL_READ_REQ || type == ZIPRAIL_READ_REL_REQ ||
           type == ZIPRAIL_READ_REL_SPEC_REQ;
}

// A peer request the scheduler took is answered (or dropped) when this goes out of scope.
struct RemoteDone {
    Scheduler* curr;
    bool remote;
    ~RemoteDone() {
        if (remote) curr->remotePending.fetch_sub(1, std::memory_order_release);
    }
};

// Runs one element on the scheduler thread. Returns false when the link must stop.
bool serveElement(Scheduler* curr, QueueElement* element) {
    ZiprailEvent_t response;
    ZiprailEvent_t* toSend;
    int rc = 0;
    const bool local = element->origin == EVENT_LOCAL;
    const RemoteDone remoteDone{curr, !local};
    if (element->packet.deviceHandle.zipRailFD != curr->deviceHandle.zipRailFD) {
        zFatal("The file descriptor mismatch between the event and the scheduler.\n    Event: id=%d, fd=%p    Scheduler fd=%p",
               element->packet.header.id, element->packet.deviceHandle.zipRailFD, curr->deviceHandle.zipRailFD);
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        element->packet.header.flags.bitField.ack = 0;
        element->packet.header.flags.bitField.nack = 1;
        if (local)
            postAndMarkEventServed(curr, element);
        else
            element->isServed = EVENT_SERVED;
        return true;
    }
    const bool decideLocked = local && decidedUnderQueueLock(element->packet.header.type);
    if (local) {
        if (!decideLocked) rc = glControlFunc->localGetResponse(&element->packet, nullptr, curr->serverRole);
        toSend = &element->packet;
    } else {
        rc = glControlFunc->remoteGetResponse(&element->packet, &response, curr->serverRole);
        toSend = &response;
    }
    if (!local && !isEventTypeRequest(element->packet.header.type)) {
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        dispatcherResponseServe(curr, &element->packet);
        element->isServed = EVENT_SERVED;
        return true;
    }
    bool send;
    bool stopAfterSend = false;
    ZiprailEvent_t copy;  // taken under the lock: once pending, the element may be completed and reused
    ZiprailTimespec* outTSend = nullptr;
    {
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        if (local) {
            if (decideLocked) rc = glControlFunc->localGetResponse(&element->packet, nullptr, curr->serverRole);
            if (rc != 0 || dispatcherRequestServe(curr, element) != 0) {
                // Refused here (or no local answer): complete at once so the caller does not wait.
                element->packet.header.flags.bitField.ack = 0;
                element->packet.header.flags.bitField.nack = 1;
                if (element->isServed != EVENT_SERVED) postAndMarkEventServed(curr, element);
                return true;
            }
        }
        send = rc == 0 &&
               !(local ? toSend->header.flags.bitField.localServe : element->packet.header.flags.bitField.localServe);
        if (!local) element->isServed = EVENT_SERVED;
        if (send && toSend->header.type == ZIPRAIL_RESET_REQ && !curr->serverRole) {
            curr->stopRequested = 1;
            zDebug("Send ZIPRAIL_RESET_REQ, stopping sendEvents thread.");
        }
        // The device's reset is answered, then this side stops too.
        if (!local && element->packet.header.type == ZIPRAIL_RESET_REQ) stopAfterSend = true;
        if (send) {
            copy = *toSend;
            outTSend = local ? element->outTSend : nullptr;
            if (local) element->sending = true;
        }
    }
    if (send) {
        const int sendRc = sendEvent(curr, &copy, outTSend);
        if (local) {
            std::lock_guard<std::mutex> lock(curr->queueMutex);
            // Unless it was cancelled (and its slot perhaps reused) meanwhile.
            if (element->isServed == EVENT_PENDING && element->sending && element->packet.header.id == copy.header.id) {
                element->sending = false;
                if (element->answered) postAndMarkEventServed(curr, element);
            }
        }
        if (sendRc != 0) {
            zError("Event sending failed");
            curr->stopRequested = 1;
            return false;
        }
    }
    if (stopAfterSend) curr->stopRequested = 1;
    return true;
}

// Serves a request on the caller's thread, entered with the queue lock held since the request was
// queued: decides its local answer, and sends it unless it waits (then the reader or the
// scheduler takes it on) or was answered locally.
void serveOnCaller(Scheduler* curr, QueueElement* element, int id, std::unique_lock<std::mutex>& lock) {
    const auto mine = [&] { return element->isServed == EVENT_CALLER && element->packet.header.id == id; };
    ZiprailEvent_t packet = element->packet;
    int rc;
    if (decidedUnderQueueLock(packet.header.type)) {
        rc = glControlFunc->localGetResponse(&packet, nullptr, curr->serverRole);
    } else {
        // A release may wake a blocked close, which takes the queue lock.
        lock.unlock();
        rc = glControlFunc->localGetResponse(&packet, nullptr, curr->serverRole);
        lock.lock();
        if (!mine()) return;
    }
    element->packet = packet;
    element->isServed = EVENT_QUEUED;  // the scheduler cannot see it: this thread holds the lock
    if (rc != 0 || dispatcherRequestServe(curr, element) != 0) {
        element->packet.header.flags.bitField.ack = 0;
        element->packet.header.flags.bitField.nack = 1;
        if (element->isServed != EVENT_SERVED) postAndMarkEventServed(curr, element);
        return;
    }
    if (element->isServed != EVENT_PENDING) return;  // blocked, or answered here
    element->sending = true;
    if (curr->socket) {
        handOverSend(curr, element, id);
        lastRequest.handed = true;
        if (curr->handedSending) return;  // its sender sends this one too
        curr->handedSending = true;
        const HandedSend& own = curr->handed[curr->handedFirst];
        const bool leadFirst = std::exchange(leadFromNextSend, false) && curr->handedCount == 1 &&
                               (sendableLeading(own) || gatherableLeading(own));
        lock.unlock();
        if (leadFirst) leadBeforeSending(curr);
        sendHanded(curr, element, id);
        return;
    }
    ZiprailEvent_t copy = element->packet;
    ZiprailTimespec* outTSend = element->outTSend;
    lock.unlock();
    const int sendRc = sendEvent(curr, &copy, outTSend);
    lock.lock();
    // Not ours any more when the link ended meanwhile (and its slot may already serve another).
    const bool ours = element->isServed == EVENT_PENDING && element->sending && element->packet.header.id == id;
    if (ours) {
        element->sending = false;
        if (element->answered) postAndMarkEventServed(curr, element);
    }
    if (sendRc != 0 && ours) {
        // The link ends: the scheduler shuts the transport and fails what is waiting, this too.
        zError("Event sending failed");
        curr->stopRequested = 1;
    }
    lock.unlock();
    if (sendRc != 0 && ours) Ziprail_sem_post(&curr->workSem);
}

// Answers the peer's write or release on the reader thread when that costs no wait: no earlier
// request of the peer waits for the scheduler and the answer queue has room. The answer goes out
// at once when nobody is sending and it fits into the transport; otherwise the thread that holds
// the send lock sends it when done, or the scheduler does. A reader never waits for the send
// lock nor in a send, so two peers whose send buffers are both full still read, and so still
// drain each other. False: nothing was done, the request goes to the scheduler.
bool answerOnReader(Scheduler* curr, ZiprailEvent_t* event) {
    const int type = event->header.type;
    if (type != ZIPRAIL_WRITE_REQ && type != ZIPRAIL_READ_REL_REQ && type != ZIPRAIL_READ_REL_SPEC_REQ) return false;
    if (event->deviceHandle.protocol != ZIP_RAIL_TCP_IP) return false;
    if (curr->remotePending.load(std::memory_order_acquire) != 0 || !answerRoom(curr)) return false;
    ZiprailEvent_t response;
    const int rc = glControlFunc->remoteGetResponse(event, &response, curr->serverRole);
    if (rc != 0 || event->header.flags.bitField.localServe) return true;  // nothing to send
    dispatcherEventStampSendTime(&response);
    queueAnswer(curr, response.header);
    while (answersLeft(curr)) {
        std::unique_lock<std::mutex> lock(curr->sendMutex, std::try_to_lock);
        if (!lock.owns_lock()) break;  // the holder sends it after letting go
        const int sent = flushAnswers(curr, false);
        const bool left = curr->answersPending.load(std::memory_order_seq_cst);
        lock.unlock();
        if (sent != 0) {
            zError("Event sending failed");
            curr->stopRequested = 1;
            Ziprail_sem_post(&curr->workSem);
            break;
        }
        if (left) {
            Ziprail_sem_post(&curr->workSem);  // the transport is full: the scheduler waits for it
            break;
        }
    }
    return true;
}

// The answer to an open or a close adds, updates or frees a stream record. The scheduler alone
// changes a link's stream table (it answers the peer's opens and closes too), so such an answer
// goes to it: answered here, the device's own open of a name the host opens at the same time would
// look the name up beside the scheduler and both would add a record of it.
bool changesStreamTable(int type) {
    return type == ZIPRAIL_CREATE_STREAM_RESP || type == ZIPRAIL_CLOSE_STREAM_RESP;
}

// Any other response sends nothing and only completes a request of ours: the reader matches it at once
// rather than queueing it for the scheduler, which saves a thread hand-off on every request.
void serveResponse(Scheduler* curr, ZiprailEvent_t* event) {
    ZiprailEvent_t unused;
    glControlFunc->remoteGetResponse(event, &unused, curr->serverRole);
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    dispatcherResponseServe(curr, event);
}

// A packet has just been stored: the first read of its stream that waits for data gets it at once
// from the reader, instead of after the scheduler has answered the write and run the read again.
// Returns the read's element, to be woken by finishWake once the write is answered (a woken
// reader often writes at once, and would only wait for the answer's send), or null.
QueueElement* serveBlockedRead(Scheduler* curr, uint32_t streamId) {
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    for (auto& element : curr->lQueue.q) {
        if (element.isServed != EVENT_BLOCKED || element.packet.header.type != ZIPRAIL_READ_REQ ||
            element.packet.header.streamId != streamId)
            continue;
        // The local answer of a read takes only the stream's guard, which is never held while
        // waiting for the queue lock.
        if (glControlFunc->localGetResponse(&element.packet, nullptr, curr->serverRole) != 0 ||
            !element.packet.header.flags.bitField.ack)
            return nullptr;
        if (element.callerEvent) *element.callerEvent = element.packet;
        element.isServed = EVENT_WAKING;
        return &element;
    }
    return nullptr;
}

// The read stays waking until its caller is posted, so a cancel racing with it waits for the post
// rather than leaving it to wake the caller's next request.
void finishWake(Scheduler* curr, QueueElement* element) {
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    if (element->isServed == EVENT_WAKING) postAndMarkEventServed(curr, element);
}

// One count on an eventfd: wakes whoever polls it.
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

// What a leader's wait for bytes ended with.
enum LeaderWait { WAIT_READABLE, WAIT_WOKEN, WAIT_TIMED_OUT };

// The time from now to a monotonic deadline, negative seconds once it has passed.
struct timespec timeUntil(const struct timespec& deadline) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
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
        struct timespec left{};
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
// scheduler, which then completes it). Pending requests are read first: the scheduler counts one down only after handling it.
bool onlyTheSocketCompletes(Scheduler* curr, const Ziprail_sem_t* sem) {
    const bool nothingForScheduler = curr->remotePending.load(std::memory_order_acquire) == 0;
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    for (const auto& element : curr->lQueue.q) {
        if (element.sem != sem || element.isServed == EVENT_SERVED) continue;
        if (element.isServed == EVENT_PENDING) return !element.sending && nothingForScheduler;
        return element.isServed == EVENT_BLOCKED && element.packet.header.type == ZIPRAIL_READ_REQ &&
               nothingForScheduler;
    }
    return false;
}

void initReadEvent(Scheduler* curr, ZiprailEvent_t* event) {
    std::memset(event, 0, sizeof *event);
    event->header.id = -1;
    event->deviceHandle = curr->deviceHandle;
}

// Receives and handles one event; READ_GOING while the link goes on.
int receiveOne(Scheduler* curr, ZiprailEvent_t* event) {
    const int rc = glControlFunc->eventReceive(event);
    if (rc == ZIPRAIL_RECEIVE_LINK_FAILED) {
        // End of stream, transport failure or a byte stream out of step: the link ends.
        zDebug("Failed to receive event (err %d)", rc);
        return READ_FAILED;
    }
    zDebug("Reading %s (scheduler %d, fd %p, event id %d, event stream_id %u, event size %u)\n",
           ZiprailEventTypeName(event->header.type), curr->schedulerId, event->deviceHandle.zipRailFD,
           event->header.id, event->header.streamId, event->header.size);
    if (!isEventTypeRequest(event->header.type)) {
        if (changesStreamTable(event->header.type)) {
            DispatcherAddEvent(EVENT_REMOTE, event, nullptr);  // refused only when the link ends
            return READ_GOING;
        }
        serveResponse(curr, event);
        return READ_GOING;
    }
    QueueElement* wake = nullptr;
    if (rc == 0 && event->header.type == ZIPRAIL_WRITE_REQ) wake = serveBlockedRead(curr, event->header.streamId);
    const bool answered = answerOnReader(curr, event);
    if (wake != nullptr) finishWake(curr, wake);
    if (answered) return READ_GOING;
    // The device resets on a reset request it received, even when its link fails before the
    // answer goes out (the host shuts its side soon after sending the request).
    if (event->header.type == ZIPRAIL_RESET_REQ && curr->serverRole)
        dispatcherRemoteResetReceived(event->deviceHandle.zipRailFD);
    const bool added = DispatcherAddEvent(EVENT_REMOTE, event, nullptr);
    if (event->header.type == ZIPRAIL_RESET_REQ) {
        zDebug("Read ZIPRAIL_RESET_REQ, stopping eventReader thread.");
        return added ? READ_RESET : READ_FAILED;  // the scheduler answers it and then stops
    }
    return READ_GOING;
}

void wakeReaderThread(Scheduler* curr) {
    if (curr->wakeFd >= 0) signalEventFd(curr->wakeFd);
}

// The first end wins; the reader thread leaves on it and finishes the link's side of it.
void endReading(Scheduler* curr, int end) {
    int going = READ_GOING;
    curr->readEnd.compare_exchange_strong(going, end, std::memory_order_acq_rel);
    wakeReaderThread(curr);
}

void armSocketWait(Scheduler* curr, bool armed) {
    epoll_event ev{};
    ev.events = armed ? (EPOLLIN | EPOLLRDHUP | EPOLLONESHOT) : EPOLLONESHOT;
    ev.data.fd = curr->socket->fd;
    epoll_ctl(curr->epollFd, EPOLL_CTL_MOD, curr->socket->fd, &ev);
}

bool takeReadRole(Scheduler* curr, int role) {
    int expected = ROLE_FREE;
    return curr->readRole.compare_exchange_strong(expected, role, std::memory_order_acq_rel);
}

// Free first, then armed: bytes that arrive meanwhile wake the reader thread, which then finds
// the role free (or taken by a caller, who arms again when it leaves).
void releaseReadRole(Scheduler* curr) {
    curr->readRole.store(ROLE_FREE, std::memory_order_seq_cst);
    armSocketWait(curr, true);
}

// A caller waits for its answer by reading the socket itself while nobody else does. It leaves
// only between whole events once its answer is in and nothing already received waits in the
// inbox, or, with a deadline, once that has passed: such a caller waits for bytes in a timed
// poll, never in a receive, and its time-out comes when the reader thread's waiter's would (a
// late one only when the deadline passes while the bytes of an event are still arriving). True
// when its request completed (its semaphore's post taken); false when it could not lead, its
// deadline passed or the link ended meanwhile: then it waits on its semaphore as before.
bool leadUntilAnswered(Scheduler* curr, Ziprail_sem_t* sem, const struct timespec* deadline = nullptr) {
    const bool keep = keepNextLead;
    keepNextLead = false;
    // Still leading from this thread's last wait: the role is held and the reader thread's wait
    // set aside already. The slot stays held by this call.
    bool holding = false;
    // A role kept on another link is of no use here, and would stay held past this wait.
    if (keptLead != nullptr && keptLead != curr) letKeptLeadGo(keptLead);
    if (keptLead == curr) {
        keptLead = nullptr;
        leaveSlot(curr);
        holding = true;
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
        const bool buffered = ZiprailPlatformReadBuffered(*curr->socket);
        if (answered && !buffered) break;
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
        const int end = receiveOne(curr, &event);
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

// Takes the reading role for this thread's coming wait before its request goes out, held as a
// role kept between two waits is (sendHanded sends it without waiting on the peer, or lets the
// role go first). The answer then cannot reach the reader thread first, as it does when the
// sender is taken off the processor between its send and its wait.
void leadBeforeSending(Scheduler* curr) {
    if (keptLead != nullptr || !leadsReading || curr->stopRequested || !takeReadRole(curr, ROLE_CALLER)) return;
    armSocketWait(curr, false);
    curr->users.fetch_add(1, std::memory_order_seq_cst);  // as a kept lead holds the slot
    keptLead = curr;
}

// Lets a role kept between two waits go, as a lead that ends does.
void letKeptLeadGo(Scheduler* curr) {
    if (keptLead != curr || curr == nullptr) return;
    keptLead = nullptr;
    releaseReadRole(curr);
    leaveSlot(curr);
}

// The reader thread on a socket: waits for readiness while nobody reads, then reads what came.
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
            const int end = receiveOne(curr, &event);
            if (end != READ_GOING) {
                endReading(curr, end);
                break;
            }
        } while (ZiprailPlatformReadBuffered(*curr->socket) && !curr->stopRequested);
        releaseReadRole(curr);
    }
}

void* eventReader(void* arg) {
    auto* curr = static_cast<Scheduler*>(arg);
    zInfo("eventReader thread started");
    if (curr->socket) {
        readSocketEvents(curr);
    } else {
        ZiprailEvent_t event;
        initReadEvent(curr, &event);
        while (!curr->stopRequested) {
            const int end = receiveOne(curr, &event);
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

// Lets the socket and its waits go; run by the last thread out of an ended link's slot, so no
// leading caller can still be using them, however long it was held up.
void closeReading(Scheduler* curr) {
    curr->readRole.store(ROLE_CLOSED, std::memory_order_relaxed);
    if (!curr->socket) return;
    close(curr->epollFd);
    close(curr->wakeFd);
    close(curr->leaderWakeFd);
    curr->epollFd = curr->wakeFd = curr->leaderWakeFd = -1;
    curr->socket.reset();
}

// Sets the link's socket up for leader and follower reading; without it (other transports, or
// no epoll), the reader thread reads alone.
void openReading(Scheduler* curr) {
    curr->readRole.store(ROLE_FREE);
    curr->readEnd.store(READ_GOING);
    curr->leaderSem.store(nullptr);
    curr->leaderGivesWay.store(false);
    curr->leadWanted.store(false);
    curr->epollFd = curr->wakeFd = curr->leaderWakeFd = -1;
    curr->socket = ZiprailPlatformSocketHandle(&curr->deviceHandle);
    if (!curr->socket) {
        curr->readRole.store(ROLE_CLOSED);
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
    if (curr->epollFd < 0 || curr->wakeFd < 0 || curr->leaderWakeFd < 0 || epoll_ctl(curr->epollFd, EPOLL_CTL_ADD, curr->wakeFd, &wake) != 0 ||
        epoll_ctl(curr->epollFd, EPOLL_CTL_ADD, curr->socket->fd, &sock) != 0) {
        for (int fd : {curr->epollFd, curr->wakeFd, curr->leaderWakeFd})
            if (fd >= 0) close(fd);
        curr->epollFd = curr->wakeFd = curr->leaderWakeFd = -1;
        curr->socket.reset();
        curr->readRole.store(ROLE_CLOSED);
    }
}

int dispatcherClean(Scheduler* curr) {
    std::lock_guard<std::mutex> cleanLock(cleanMutex);
    if (curr->cleaned) {
        zWarn("Scheduler has already been reset or cleaned");
        return 1;
    }
    curr->cleaned = true;
    zInfo("Start Clean Dispatcher...");
    {
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        curr->stopRequested = 1;
        for (auto& element : curr->remoteQueue.q) {
            if (element.isServed == EVENT_SERVED) continue;
            zInfo("dropped event is %s, status %d\n", ZiprailEventTypeName(element.packet.header.type),
                  element.isServed);
            element.isServed = EVENT_SERVED;
        }
        dropHandedSends(curr);
        failEvents(curr, EVENT_QUEUED);
        failEvents(curr, EVENT_READY);
        failEvents(curr, EVENT_PENDING);
        failEvents(curr, EVENT_BLOCKED);
        failEvents(curr, EVENT_CALLER);
        for (auto& element : curr->lQueue.q)  // answered already: only the wake is left
            if (element.isServed == EVENT_WAKING) postAndMarkEventServed(curr, &element);
        curr->remotePending.store(0, std::memory_order_relaxed);
        for (auto& entry : curr->threadSemaphores) {
            int refs = -1;
            Ziprail_sem_get_refs(&entry.sem, &refs);
            if (refs < 0) continue;
            Ziprail_sem_post(&entry.sem);
            Ziprail_sem_destroy(&entry.sem);
            entry.owner = 0;
        }
        curr->semaphores = 0;
    }
    Ziprail_sem_destroy(&curr->workSem);
    zInfo("Clean Dispatcher Successfully...");
    return 0;
}

int dispatcherReset(Scheduler* curr) {
    std::lock_guard<std::mutex> lock(resetMutex);
    if (curr->resetDone) {
        zWarn("Scheduler has already been reset");
        return 1;
    }
    if (!curr->deviceFdDown) {
        glControlFunc->closeDeviceFd(&curr->deviceHandle);
        curr->deviceFdDown = 1;
    }
    if (dispatcherClean(curr) != 0) zInfo("Failed to clean dispatcher");
    ZiprailLink_t* link = getLink(curr->deviceHandle.zipRailFD);
    if (link == nullptr || Ziprail_sem_post(&link->dispatcherClosedSem) != 0)
        zDebug("can't post dispatcherClosedSem\n");
    glControlFunc->closeLink(curr->deviceHandle.zipRailFD, 1);
    curr->resetDone = 1;
    zDebug("Reset Successfully\n");
    // No new call finds the slot from here on; it is let go once the last one inside leaves.
    curr->activeFd.store(nullptr, std::memory_order_seq_cst);
    curr->ended.store(true, std::memory_order_release);
    return 0;
}

// The last thread out of an ended link's slot: nothing of that link can reach it any more.
void retireSlot(Scheduler* curr) {
    closeReading(curr);
    std::lock_guard<std::mutex> lock(numSchedulersMutex);
    curr->schedulerId = -1;
    numSchedulers--;
}

void* eventSchedulerRun(void* arg) {
    auto* curr = static_cast<Scheduler*>(arg);
    const int slot = static_cast<int>(curr - schedulers().data());
    zDebug("%s() schedulerId %d\n", __func__, slot);
    pthread_t reader;
    bool readerStarted = pthread_create(&reader, nullptr, eventReader, curr) == 0;
    if (readerStarted) {
        char name[16];
        std::snprintf(name, sizeof name, "EventRead%.2dThr", slot);
        pthread_setname_np(reader, name);
    } else {
        zError("Thread creation failed");
        curr->stopRequested = 1;
    }
    zInfo("Scheduler thread started");
    while (!curr->stopRequested) {
        QueueElement* element = dispatcherGetNextEvent(curr);
        if (curr->answersPending.load(std::memory_order_seq_cst) && drainAnswers(curr) != 0) {
            zError("Event sending failed");
            curr->stopRequested = 1;
            break;
        }
        if (curr->handedLeft.exchange(false, std::memory_order_acq_rel)) sendLeftHanded(curr);
        if (element == nullptr) continue;
        if (!serveElement(curr, element)) break;
    }
    // A failed send ends the link: shut the transport so the reader leaves its receive.
    {
        std::lock_guard<std::mutex> lock(resetMutex);
        if (!curr->deviceFdDown) {
            glControlFunc->closeDeviceFd(&curr->deviceHandle);
            curr->deviceFdDown = 1;
        }
    }
    wakeReaderThread(curr);
    if (readerStarted && pthread_join(reader, nullptr) != 0) zError("Waiting for thread failed");
    linkDownNotify(static_cast<linkId_t>(curr->linkId));
    if (dispatcherReset(curr) != 0) zWarn("Failed to reset or was already reset");
    zInfo("Scheduler thread stopped");
    leaveSlot(curr);  // the run's own hold, taken at its start
    return nullptr;
}
}  // namespace

ZiprailError_t DispatcherInitialize(ZiprailControlFunctions_t* controlFunc) {
    if (controlFunc == nullptr) {
        zAssertFailed("controlFunc != NULL");
        return ZIP_RAIL_ERROR;
    }
    if (!controlFunc->eventReceive || !controlFunc->eventSend || !controlFunc->localGetResponse ||
        !controlFunc->remoteGetResponse)
        return ZIP_RAIL_ERROR;
    glControlFunc = controlFunc;
    std::lock_guard<std::mutex> lock(numSchedulersMutex);
    numSchedulers = 0;
    for (auto& s : schedulers()) {
        s.activeFd.store(nullptr, std::memory_order_release);
        s.schedulerId = -1;
    }
    return ZIP_RAIL_SUCCESS;
}

ZiprailError_t DispatcherStart(ZiprailLink_t* link) {
    return DispatcherStartImpl(link, false);
}

ZiprailError_t DispatcherStartImpl(ZiprailLink_t* link, bool serverRole) {
    if (link == nullptr) {
        zAssertFailed("link");
        return ZIP_RAIL_ERROR;
    }
    if (link->deviceHandle.zipRailFD == nullptr) {
        zAssertFailed("link->deviceHandle.zipRailFD != NULL");
        return ZIP_RAIL_ERROR;
    }
    std::lock_guard<std::mutex> startLock(startMutex);
    Scheduler* curr = nullptr;
    {
        std::lock_guard<std::mutex> lock(numSchedulersMutex);
        for (auto& s : schedulers()) {
            // A slot is reused only once the last thread of its previous link has left it.
            if (s.schedulerId == -1) {
                curr = &s;
                break;
            }
        }
        if (numSchedulers >= MAX_SCHEDULERS || curr == nullptr) {
            zError("Max number Schedulers reached!\n");
            return static_cast<ZiprailError_t>(-1);
        }
    }
    const int slot = static_cast<int>(curr - schedulers().data());
    curr->priorityToggle = 0;
    curr->stopRequested = 0;
    curr->semaphores = 0;
    curr->resetDone = 0;
    curr->cleaned = false;
    curr->deviceFdDown = 0;
    curr->serverRole = serverRole;
    curr->linkId = link->id;
    curr->cancelledNext = 0;
    for (int& id : curr->cancelledIds) id = -1;
    curr->answerBegin = curr->answerEnd = 0;
    curr->answersPending = false;
    curr->remotePending = 0;
    curr->handedFirst = curr->handedCount = 0;
    curr->handedSending = false;
    curr->handedLeft = false;
    for (EventQueue* queue : {&curr->lQueue, &curr->remoteQueue}) {
        queue->insert = queue->process = 0;
        for (auto& element : queue->q) element.isServed = EVENT_SERVED;
    }
    for (auto& entry : curr->threadSemaphores) {
        Ziprail_sem_set_refs(&entry.sem, -1);
        entry.owner = 0;
    }
    if (Ziprail_sem_init(&curr->workSem, 0, 0) != 0) {
        std::fprintf(stderr, "Can't create semaphore\n");
        return static_cast<ZiprailError_t>(-1);
    }
    curr->deviceHandle = link->deviceHandle;
    spinBeforeSleeping(curr->queueMutex);
    spinBeforeSleeping(curr->sendMutex);
    openReading(curr);
    curr->users.fetch_add(1, std::memory_order_seq_cst);  // the run's own hold, let go as it ends
    {
        std::lock_guard<std::mutex> lock(numSchedulersMutex);
        curr->schedulerId = slot;
        curr->activeFd.store(link->deviceHandle.zipRailFD, std::memory_order_seq_cst);
        numSchedulers++;
    }
    zDebug("%s() starting a new thread - schedulerId %d \n", __func__, slot);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, eventSchedulerRun, curr) != 0) {
        zError("Thread creation failed with error: %d", errno);
        curr->activeFd.store(nullptr, std::memory_order_seq_cst);
        Ziprail_sem_destroy(&curr->workSem);
        curr->ended.store(true, std::memory_order_release);
        leaveSlot(curr);
        return ZIP_RAIL_ERROR;
    }
    char name[16];
    std::snprintf(name, sizeof name, "Scheduler%.2dThr", slot);
    if (pthread_setname_np(thread, name) != 0) std::fprintf(stderr, "Setting name for indexed scheduler thread failed");
    pthread_detach(thread);
    return ZIP_RAIL_SUCCESS;
}

bool DispatcherAddEvent(int origin, ZiprailEvent_t* event, ZiprailTimespec* outTSend) {
    const SlotRef slot = findCorrespondingScheduler(event->deviceHandle.zipRailFD);
    Scheduler* curr = slot.get();
    if (curr == nullptr) {
        zConditionFailed("curr == NULL");
        return false;
    }
    if (curr->stopRequested) return false;
    zDebug("Receiving event %s %d\n", ZiprailEventTypeName(event->header.type), origin);
    const bool callerServes = origin == EVENT_LOCAL && servedByCaller(event->header.type);
    QueueElement* element;
    int id = -1;
    std::unique_lock<std::mutex> lock(curr->queueMutex);
    {
        if (curr->stopRequested) return false;
        Ziprail_sem_t* sem = nullptr;
        EventQueue* queue = &curr->remoteQueue;
        if (origin == EVENT_LOCAL) {
            event->header.id = createUniqueID();
            sem = getSem(curr);
            if (sem == nullptr) sem = createSem(curr);
            if (sem == nullptr) {
                zWarn("No more semaphores. Increase Ziprail or OS resources\n");
                return false;
            }
            lastRequest = {event->deviceHandle.zipRailFD, sem, false};
            const uint32_t move = event->header.flags.bitField.move;
            event->header.flags.raw = 0;
            event->header.flags.bitField.move = move;
            queue = &curr->lQueue;
        }
        element = addNextQueueElemToProc(curr, queue, event, origin, outTSend, sem,
                                         callerServes ? EVENT_CALLER : EVENT_QUEUED);
        // Read now: once queued, the caller's event may be written by a failing link.
        id = event->header.id;
    }
    if (element == nullptr) return false;
    if (callerServes) {
        serveOnCaller(curr, element, id, lock);
        return true;
    }
    lock.unlock();
    Ziprail_sem_post(&curr->workSem);
    return true;
}

namespace {
// The semaphore the calling thread's request on this link completes.
Ziprail_sem_t* requestSemaphore(Scheduler* curr, void* fd) {
    if (lastRequest.fd == fd && lastRequest.sem != nullptr) return lastRequest.sem;
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    return getSem(curr);
}
}  // namespace

int DispatcherWaitEventComplete(ZiprailDeviceHandle_t* deviceHandle, unsigned int timeoutMs) {
    const SlotRef slot = findCorrespondingScheduler(deviceHandle->zipRailFD);
    Scheduler* curr = slot.get();
    if (curr == nullptr) {
        zAssertFailed("curr != NULL");
        return ZIP_RAIL_ERROR;
    }
    Ziprail_sem_t* sem = requestSemaphore(curr, deviceHandle->zipRailFD);
    if (sem == nullptr) return -1;
    const bool handed = lastRequest.handed;
    lastRequest = {};
    int rc;
    if (timeoutMs == ZIPRAIL_NO_RW_TIMEOUT) {
        rc = leadsReading && leadUntilAnswered(curr, sem) ? 0 : Ziprail_sem_wait(sem);
    } else {
        const struct timespec deadline = ziprailDeadlineAfterMs(timeoutMs);
        rc = Ziprail_sem_timedwait(sem, &deadline);
    }
    // Completed because the link ends: its send may still be going out with the others it was
    // gathered with. Their sender holds the send lock until it is done with the callers' buffers.
    if (handed && curr->stopRequested) {
        std::lock_guard<std::mutex> done(curr->sendMutex);
    }
    if (rc != 0 && !curr->serverRole) {
        zError("waiting is timeout, sending reset remote event");
        DispatcherDeviceFdDown(deviceHandle);
    }
    return rc;
}

int DispatcherWaitEventCompleteTimeout(ZiprailDeviceHandle_t* deviceHandle, struct timespec deadline) {
    const SlotRef slot = findCorrespondingScheduler(deviceHandle->zipRailFD);
    Scheduler* curr = slot.get();
    if (curr == nullptr) {
        zAssertFailed("curr != NULL");
        return ZIP_RAIL_ERROR;
    }
    Ziprail_sem_t* sem = requestSemaphore(curr, deviceHandle->zipRailFD);
    if (sem == nullptr) return -1;
    const bool handed = lastRequest.handed;
    lastRequest = {};
    // A timed wait leads too, until its deadline: its answer then wakes it alone, rather than the
    // reader thread first, which would post it.
    int rc = leadsReading && leadUntilAnswered(curr, sem, &deadline) ? 0 : Ziprail_sem_timedwait(sem, &deadline);
    const int error = errno;
    // As for a wait without a time-out: its handed-over send may still be going out.
    if (handed && curr->stopRequested) {
        std::lock_guard<std::mutex> done(curr->sendMutex);
    }
    if (rc != 0 && error == ETIMEDOUT) return ZIP_RAIL_TIMEOUT;
    return rc;
}

int DispatcherCancelEvent(ZiprailDeviceHandle_t* deviceHandle, ZiprailEvent_t* event) {
    if (deviceHandle == nullptr || event == nullptr) {
        zConditionFailed(deviceHandle == nullptr ? "deviceHandle == NULL" : "event == NULL");
        return 1;
    }
    const SlotRef slot = findCorrespondingScheduler(deviceHandle->zipRailFD);
    Scheduler* curr = slot.get();
    if (curr == nullptr) return 1;
    for (;;) {
        bool toRun = false;
        bool cancelled = false;
        {
            std::lock_guard<std::mutex> lock(curr->queueMutex);
            for (auto& element : curr->lQueue.q) {
                if (element.isServed == EVENT_SERVED || element.callerEvent != event) continue;
                // One being sent is waited for too: its buffers are in use until it is out.
                if (element.isServed == EVENT_QUEUED || element.isServed == EVENT_READY ||
                    element.isServed == EVENT_CALLER || element.isServed == EVENT_WAKING ||
                    (element.isServed == EVENT_PENDING && element.sending)) {
                    toRun = true;
                    continue;
                }
                zDebug("cancelled %d %s, status %d\n", element.packet.header.id,
                       ZiprailEventTypeName(element.packet.header.type), element.isServed);
                if (element.isServed == EVENT_PENDING) {
                    curr->cancelledIds[curr->cancelledNext] = element.packet.header.id;
                    curr->cancelledNext = (curr->cancelledNext + 1) % kCancelledIds;
                }
                element.callerEvent = nullptr;
                element.sem = nullptr;
                element.isServed = EVENT_SERVED;  // the slot is free again
                cancelled = true;
            }
        }
        if (cancelled) return 1;
        if (!toRun) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // It had completed: take its post so the next wait of this thread is not woken by it.
    Ziprail_sem_t* sem;
    {
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        sem = getSem(curr);
    }
    if (sem) Ziprail_sem_trywait(sem);
    return 0;
}

bool DispatcherReadQueued(streamId_t stream, void* fd) {
    const SlotRef slot = findCorrespondingScheduler(fd);
    Scheduler* curr = slot.get();
    if (curr == nullptr) return true;
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    for (auto& element : curr->lQueue.q) {
        if (element.isServed != EVENT_SERVED && element.packet.header.type == ZIPRAIL_READ_REQ &&
            element.packet.header.streamId == stream)
            return true;
    }
    return false;
}

int DispatcherServeEvent(int id, int type, streamId_t stream, void* fd) {
    const SlotRef slot = findCorrespondingScheduler(fd);
    Scheduler* curr = slot.get();
    if (curr == nullptr) return 0;
    std::lock_guard<std::mutex> lock(curr->queueMutex);
    for (auto& element : curr->lQueue.q) {
        if (element.isServed != EVENT_SERVED && element.packet.header.type == type &&
            element.packet.header.streamId == stream && (id == -1 || element.packet.header.id == id)) {
            zDebug("served**************** %d %s\n", element.packet.header.id, ZiprailEventTypeName(type));
            element.isServed = EVENT_SERVED;
            return 1;
        }
    }
    return 0;
}

int DispatcherUnblockEvent(int id, int type, streamId_t stream, void* fd) {
    zDebug("unblock\n");
    const SlotRef slot = findCorrespondingScheduler(fd);
    Scheduler* curr = slot.get();
    if (curr == nullptr) return 0;
    {
        std::lock_guard<std::mutex> lock(curr->queueMutex);
        const bool logPassed = zDebugEnabled();
        bool found = false;
        for (auto& element : curr->lQueue.q) {
            if (element.isServed == EVENT_BLOCKED && element.packet.header.type == type &&
                element.packet.header.streamId == stream && (id == -1 || element.packet.header.id == id)) {
                zDebug("unblocked**************** %d %s\n", element.packet.header.id, ZiprailEventTypeName(type));
                element.isServed = EVENT_READY;
                found = true;
                break;
            }
            if (logPassed) zDebug("%d %s\n", element.packet.header.id, ZiprailEventTypeName(element.packet.header.type));
        }
        if (!found) return 0;
    }
    Ziprail_sem_post(&curr->workSem);
    return 1;
}

int DispatcherDeviceFdDown(ZiprailDeviceHandle_t* deviceHandle) {
    if (deviceHandle == nullptr) {
        zConditionFailed("(deviceHandle == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    const SlotRef slot = findCorrespondingScheduler(deviceHandle->zipRailFD);
    Scheduler* curr = slot.get();
    if (curr == nullptr) {
        zConditionFailed("(curr == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    std::lock_guard<std::mutex> lock(resetMutex);
    if (curr->deviceFdDown || curr->resetDone) return 1;
    glControlFunc->closeDeviceFd(&curr->deviceHandle);
    curr->deviceFdDown = 1;
    return 0;
}

std::atomic<void (*)()> ziprailLeaderReadHook{nullptr};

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

int createUniqueID() {
    int current = uniqueId.load(std::memory_order_relaxed);
    int next;
    do {
        next = current >= 0x7FFFFFFE ? 10 : current + 1;
    } while (!uniqueId.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return next;
}
