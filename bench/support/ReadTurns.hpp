#pragma once
// Leader and follower reading of one side of a raw connection, as the link reads its socket: a
// thread that waits for something the connection brings reads it itself while no other thread
// of its side does, and hands what it reads for the others to them. When it has what it waited
// for it lets the reading go, and a thread still waiting takes it over. The hand-over wakes one
// particular waiting thread, so beside load the reading waits until the scheduler runs that
// thread: the by-hand form with releases reads as LeadReading.hpp does instead. This shape is
// left to the raw bound without releases, whose writers only read their own answers.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <semaphore>
#include <vector>

namespace benchsupport {

class ReadTurns {
public:
    /// `readOne` reads one event of the connection and calls `woke` for the thread it was for.
    ReadTurns(std::size_t threads, std::function<void()> readOne) : readOne_(std::move(readOne)), waiting_(threads) {
        for (std::size_t t = 0; t < threads; ++t) wakes_.push_back(std::make_unique<std::counting_semaphore<>>(0));
    }

    /// Returns once `done()` holds, reading the connection meanwhile whenever nobody else does.
    /// `done` must become true only through what `readOne` reads (or be true already). With
    /// `keep`, a thread that read keeps the reading for its next wait, which follows at once (as
    /// a link's caller takes the reading before its request goes out): letting it go in between
    /// would wake another thread to read for nothing. The last wait of a thread does not keep it.
    template <typename Done>
    void waitUntil(std::size_t self, Done done, bool keep = false) {
        for (;;) {
            const bool held = holder_ == self;
            if (done()) {
                if (held && !keep) letGo(self);
                if (!held) passOn(self);
                return;
            }
            // Said before trying to read, and the reader looks after letting the reading go:
            // either this thread's try finds it free, or the reader sees this thread waiting.
            if (!held) waiting_[self].store(true, std::memory_order_seq_cst);
            if (held || !reading_.exchange(true, std::memory_order_seq_cst)) {
                waiting_[self].store(false, std::memory_order_seq_cst);
                holder_ = self;
                while (!done()) readOne_();
                if (!keep) letGo(self);
                return;
            }
            if (!done()) wakes_[self]->acquire();
            waiting_[self].store(false, std::memory_order_seq_cst);
        }
    }

    /// While nobody reads, a waiting thread is woken to look again, and to read if its wait goes
    /// on. A woken thread that has what it waited for passes it on in turn, so the reading never
    /// stops while somebody waits.
    void passOn(std::size_t self) {
        if (reading_.load(std::memory_order_seq_cst)) return;
        for (std::size_t t = 0; t < waiting_.size(); ++t)
            if (t != self && waiting_[t].load(std::memory_order_seq_cst)) {
                wakes_[t]->release();
                return;
            }
    }

    void letGo(std::size_t self) {
        holder_ = kNobody;
        reading_.store(false, std::memory_order_seq_cst);
        passOn(self);
    }

    /// Called by `readOne` after it has changed what thread `t` waits for.
    void woke(std::size_t t) {
        if (waiting_[t].load(std::memory_order_seq_cst)) wakes_[t]->release();
    }

private:
    std::function<void()> readOne_;
    static constexpr std::size_t kNobody = ~std::size_t{0};
    std::atomic<bool> reading_{false};
    // The thread that reads; written by it alone, and compared only with the asker's own number.
    std::atomic<std::size_t> holder_{kNobody};
    std::vector<std::atomic<bool>> waiting_;
    std::vector<std::unique_ptr<std::counting_semaphore<>>> wakes_;
};

}  // namespace benchsupport
