#pragma once
// One side of a raw connection read as the link reads its socket. A thread that waits for what
// the connection brings leads: it takes the reading while nobody else reads, reads until it has
// what it waited for, and posts the threads whose waits the events it read change. A thread that
// finds the reading taken waits on its semaphore for the reader of the moment to post it; it is
// never asked to take the reading over. A leader that has what it waited for lets the reading go,
// and bytes that come while nobody leads wake a reader thread of the side's own, armed on the
// socket as the link's reader thread is. So the reading never waits for some particular waiting
// thread to be given a processor: beside load, handing the reading from thread to thread made
// every thread of a stream wait its turn behind the busy ones, and the streams finished one
// scheduler tick per packet apart.

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

namespace benchsupport {

class LeadReading {
public:
    /// `readOne` reads one whole event of `fd` and calls `woke` for the thread whose wait it changes.
    /// The side's reader thread starts here and waits, blocked, for bytes while nobody leads.
    LeadReading(int fd, std::size_t threads, std::function<void()> readOne)
        : fd_(fd), readOne_(std::move(readOne)), waiting_(threads) {
        for (std::size_t t = 0; t < threads; ++t) wakes_.push_back(std::make_unique<std::counting_semaphore<>>(0));
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        stop_ = eventfd(0, EFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = stop_;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_, &ev);
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.fd = fd_;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd_, &ev);
        reader_ = std::thread([this] { readWhileNobodyLeads(); });
    }
    /// Every event the side waits for has been read by now: the reader thread waits for bytes.
    ~LeadReading() {
        stopping_.store(true, std::memory_order_seq_cst);
        const std::uint64_t one = 1;
        while (write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        reader_.join();
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd_, nullptr);
        close(epoll_);
        close(stop_);
    }
    LeadReading(const LeadReading&) = delete;
    LeadReading& operator=(const LeadReading&) = delete;

    /// Returns once `done()` holds, which only what `readOne` reads makes true: leads the reading
    /// while nobody else reads, and waits to be posted otherwise. With `keep` a lead goes on into
    /// this thread's next wait, which follows at once with no wait on a lock or on the peer in
    /// between (a moved read's release), as the link keeps a lead from a read to its release.
    template <typename Done>
    void waitUntil(std::size_t self, Done done, bool keep = false) {
        for (;;) {
            if (done()) break;
            if (holder_ == self || tryLead(self)) {
                // As the link's leader, which leaves once it has its answer and nothing it has
                // received waits: what the socket holds by then is read by this running thread
                // instead of waking the reader thread for it.
                while (!done() || bytesWaiting()) readOne_();
                break;
            }
            // Said before looking again, and `woke` looks after changing what it waits for:
            // either this look sees the change, or the reader of the moment sees this thread waiting.
            waiting_[self].store(true, std::memory_order_seq_cst);
            if (!done()) wakes_[self]->acquire();
            waiting_[self].store(false, std::memory_order_seq_cst);
        }
        if (!keep) letGo(self);
    }

    /// Takes the reading for this thread's coming wait when nobody reads, as a link's writer does
    /// before its write goes out: bytes that come during the send are then read by this thread
    /// after it, not by the reader thread, which would wake it second. The reader thread's wait is
    /// set aside meanwhile.
    bool tryLead(std::size_t self) {
        if (holder_ == self) return true;
        int free = kFree;
        if (!role_.compare_exchange_strong(free, kCaller, std::memory_order_seq_cst)) return false;
        holder_ = self;
        arm(false);
        return true;
    }

    /// Lets this thread's lead go, if it leads: the reading is free, then the reader thread's wait
    /// is armed again, so bytes that came meanwhile wake it.
    void letGo(std::size_t self) {
        if (holder_ != self) return;
        holder_ = kNobody;
        role_.store(kFree, std::memory_order_seq_cst);
        arm(true);
    }

    /// Called by `readOne` after it has changed what thread `t` waits for.
    void woke(std::size_t t) {
        if (waiting_[t].load(std::memory_order_seq_cst)) wakes_[t]->release();
    }

private:
    enum Role : int { kFree, kCaller, kReader };
    static constexpr std::size_t kNobody = ~std::size_t{0};

    void arm(bool armed) {
        epoll_event ev{};
        ev.events = armed ? (EPOLLIN | EPOLLONESHOT) : EPOLLONESHOT;
        ev.data.fd = fd_;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, fd_, &ev);
    }

    bool bytesWaiting() const {
        int n = 0;
        return ioctl(fd_, FIONREAD, &n) == 0 && n > 0;
    }

    // As the link's reader thread: woken by bytes while nobody leads, it reads them unless a
    // caller has taken the reading meanwhile (which arms the wait again when it leaves). Bytes a
    // leader took before this thread got the reading leave nothing to read: it reads only what
    // the socket holds, and never waits in a receive.
    void readWhileNobodyLeads() {
        for (;;) {
            epoll_event ready[2];
            const int n = epoll_wait(epoll_, ready, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || stopping_.load(std::memory_order_seq_cst)) return;
            int free = kFree;
            if (!role_.compare_exchange_strong(free, kReader, std::memory_order_seq_cst)) continue;
            while (bytesWaiting()) readOne_();
            role_.store(kFree, std::memory_order_seq_cst);
            arm(true);
        }
    }

    int fd_;
    std::function<void()> readOne_;
    std::atomic<int> role_{kFree};
    // The caller that leads; written by it alone, and compared only with the asker's own number.
    std::atomic<std::size_t> holder_{kNobody};
    std::vector<std::atomic<bool>> waiting_;
    std::vector<std::unique_ptr<std::counting_semaphore<>>> wakes_;
    std::atomic<bool> stopping_{false};
    int epoll_ = -1;
    int stop_ = -1;
    std::thread reader_;
};

}  // namespace benchsupport
