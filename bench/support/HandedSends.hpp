#pragma once
// The sends of one side of a raw connection, one thread at a time, as the link sends: an answer
// made while another thread is sending is left to that sender, which sends it after its own,
// so the thread that reads the connection never waits for the send lock (nor for a sender the
// scheduler has put aside) in the middle of its reading.

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "LoopbackTcp.hpp"

namespace benchsupport {

class HandedSends {
public:
    static constexpr std::size_t kAnswerBytes = 84;

    explicit HandedSends(int fd) : fd_(fd) {}

    /// Sends `answer` now if nobody sends, and leaves it to the sender of the moment otherwise.
    void answer(const std::uint8_t* answer) {
        {
            std::lock_guard<std::mutex> hold(queue_);
            std::array<std::uint8_t, kAnswerBytes> bytes;
            std::memcpy(bytes.data(), answer, kAnswerBytes);
            left_.push_back(bytes);
            any_.store(true, std::memory_order_seq_cst);
        }
        if (sending_.try_lock()) finish();
    }

    /// Runs `send` as the connection's only sender, waiting for the send lock; the answers left
    /// meanwhile go out after it.
    template <typename Send>
    void send(Send send) {
        sending_.lock();
        send();
        finish();
    }

    /// As `send`, but only when nobody sends now; false (and nothing sent) otherwise.
    template <typename Send>
    bool trySend(Send send) {
        if (!sending_.try_lock()) return false;
        send();
        finish();
        return true;
    }

private:
    // Sends the answers left, then lets the lock go; an answer left after the last look but
    // before the unlock found the lock taken, so the look after the unlock sends it.
    void finish() {
        do {
            while (any_.load(std::memory_order_seq_cst)) {
                {
                    std::lock_guard<std::mutex> hold(queue_);
                    out_.swap(left_);
                    any_.store(false, std::memory_order_seq_cst);
                }
                sendAll(fd_, out_.front().data(), out_.size() * kAnswerBytes);
                out_.clear();
            }
            sending_.unlock();
        } while (any_.load(std::memory_order_seq_cst) && sending_.try_lock());
    }

    int fd_;
    std::mutex sending_;
    std::mutex queue_;
    std::vector<std::array<std::uint8_t, kAnswerBytes>> left_;
    std::vector<std::array<std::uint8_t, kAnswerBytes>> out_;  // the sender's alone
    std::atomic<bool> any_{false};
};

}  // namespace benchsupport
