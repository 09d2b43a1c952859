#pragma once
// The receiving end a host written by hand needs when it hands packets to an application through
// queues that hold them: every packet lands in a buffer of its own, taken from a free list of
// its size (the buffer given back last comes out first, so a buffer still warm in cache serves
// the next packet whenever one is free), and goes into its stream's bounded queue; a consumer
// thread per stream takes it and gives the buffer back. Buffers are made, and touched, only when
// none of the size is free, and kept for the next round: after a warm-up a round faults memory
// in only when it holds more packets at once than the rounds before it did. Receiving every
// packet into one buffer instead would keep the receive's destination hot in cache, which no
// receiver whose packets outlive the next receive can do.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace benchsupport {

class HeldPacketQueues {
public:
    using Clock = std::chrono::steady_clock;

    /// `streams` queues of `capacity` packets each; the receiver waits while its queue is full.
    HeldPacketQueues(std::size_t streams, std::size_t capacity) : capacity_(capacity), queues_(streams) {}
    HeldPacketQueues(const HeldPacketQueues&) = delete;
    HeldPacketQueues& operator=(const HeldPacketQueues&) = delete;
    ~HeldPacketQueues() { join(); }

    /// A buffer of `size` bytes to receive a packet into.
    std::uint8_t* take(std::size_t size) {
        {
            std::lock_guard<std::mutex> hold(freeLock_);
            auto& free = free_[size];
            if (!free.empty()) {
                std::uint8_t* buffer = free.back();
                free.pop_back();
                return buffer;
            }
        }
        auto made = std::make_unique<std::uint8_t[]>(size);  // zeroed: every page touched
        std::uint8_t* buffer = made.get();
        std::lock_guard<std::mutex> hold(freeLock_);
        owned_.push_back(std::move(made));
        return buffer;
    }

    /// Puts a received packet in its stream's queue.
    void hand(std::size_t stream, std::uint8_t* buffer, std::size_t size) {
        Queue& q = queues_[stream];
        std::unique_lock<std::mutex> hold(q.lock);
        q.notFull.wait(hold, [&] { return q.packets.size() < capacity_; });
        q.packets.push_back({buffer, size});
        hold.unlock();
        q.notEmpty.notify_one();
    }

    /// Starts a consumer per stream that takes `count` packets, giving each buffer back.
    void consume(std::size_t count) {
        for (std::size_t s = 0; s < queues_.size(); ++s) {
            consumers_.emplace_back([this, s, count] {
                Queue& q = queues_[s];
                for (std::size_t k = 0; k < count; ++k) {
                    std::unique_lock<std::mutex> hold(q.lock);
                    q.notEmpty.wait(hold, [&] { return !q.packets.empty(); });
                    const Packet packet = q.packets.front();
                    q.packets.pop_front();
                    hold.unlock();
                    q.notFull.notify_one();
                    give(packet);
                }
                q.done = Clock::now();
            });
        }
    }

    /// Waits for the consumers; the moment the last of them had its last packet.
    Clock::time_point join() {
        for (auto& c : consumers_) c.join();
        consumers_.clear();
        Clock::time_point last{};
        for (const auto& q : queues_) last = std::max(last, q.done);
        return last;
    }

private:
    struct Packet {
        std::uint8_t* buffer;
        std::size_t size;
    };
    struct Queue {
        std::mutex lock;
        std::condition_variable notFull, notEmpty;
        std::deque<Packet> packets;
        Clock::time_point done{};
    };

    void give(const Packet& packet) {
        std::lock_guard<std::mutex> hold(freeLock_);
        free_[packet.size].push_back(packet.buffer);
    }

    const std::size_t capacity_;
    std::vector<Queue> queues_;
    std::vector<std::thread> consumers_;
    std::mutex freeLock_;
    std::map<std::size_t, std::vector<std::uint8_t*>> free_;
    std::vector<std::unique_ptr<std::uint8_t[]>> owned_;
};

}  // namespace benchsupport
