#pragma once
// Raw loopback TCP connections as a transport benchmark's baseline: connected and warmed once
// for the whole run, with the sender's and reader's buffers allocated and touched before any
// clock starts, so a round moves bytes and nothing else.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <thread>
#include <tuple>
#include <vector>

#include "LoopbackTcp.hpp"

namespace benchsupport {

class WarmTcp {
public:
    /// `largest`: the largest packet a round sends.
    explicit WarmTcp(std::size_t largest) : out_(largest, 0x5A), in_(largest, 0) {
        std::tie(reader_, writer_) = tcpPair();
        // A fresh connection starts with small windows: move some data before any timing.
        const std::size_t chunk = std::min<std::size_t>(largest, 1 << 20);
        const std::size_t count = std::max<std::size_t>((std::size_t{64} << 20) / std::max<std::size_t>(chunk, 1), 1);
        std::thread drain([&] {
            for (std::size_t i = 0; i < count; ++i) recvAll(reader_, in_.data(), chunk);
        });
        for (std::size_t i = 0; i < count; ++i) sendAll(writer_, out_.data(), chunk);
        drain.join();
    }
    ~WarmTcp() {
        close(reader_);
        close(writer_);
    }
    WarmTcp(const WarmTcp&) = delete;
    WarmTcp& operator=(const WarmTcp&) = delete;

    /// Seconds to move `packets` in turn, `repeats` times: one sender thread, the caller reading;
    /// the clock stops when the last byte has arrived.
    double seconds(const std::vector<std::size_t>& packets, std::size_t repeats) {
        std::atomic<bool> go{false};
        std::thread sender([&] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            for (std::size_t k = 0; k < repeats; ++k)
                for (const auto size : packets) sendAll(writer_, out_.data(), size);
        });
        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        for (std::size_t k = 0; k < repeats; ++k)
            for (const auto size : packets) recvAll(reader_, in_.data(), size);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sender.join();
        return s;
    }

    /// As `seconds`, with one packet in flight (benchsupport::secondsOneInFlight): what a
    /// transport whose writes complete on the peer's answer can reach.
    double secondsOneInFlight(const std::vector<std::size_t>& packets, std::size_t repeats) {
        return benchsupport::secondsOneInFlight(writer_, reader_, out_.data(), in_.data(), packets, repeats);
    }

    /// As `secondsOneInFlight` with one writer thread per packet of `packets`, as a device writes
    /// its streams: the writers take turns at the connection under one lock and each waits for
    /// its own answer, which a thread on the writers' side reads and hands to it. One packet in
    /// flight per stream, the streams' packets in flight at once. A single writer reads its own
    /// answers, as one would write it by hand: a thread to hand them over to it would only add a
    /// wake-up to every packet.
    double secondsOneInFlightPerStream(const std::vector<std::size_t>& packets, std::size_t repeats) {
        constexpr std::size_t kHeader = 84;
        const std::size_t streams = packets.size();
        if (streams == 1) return secondsOneInFlight(packets, repeats);
        std::mutex sendLock;
        std::vector<std::unique_ptr<std::binary_semaphore>> answered;
        for (std::size_t s = 0; s < streams; ++s) answered.push_back(std::make_unique<std::binary_semaphore>(0));
        // Every thread is started and blocked (not spinning, which would take the processors the
        // running threads need) before the clock starts.
        std::atomic<bool> go{false};
        std::thread answers([&] {
            std::uint8_t header[kHeader];
            for (std::size_t i = 0; i < repeats * streams; ++i) {
                recvAll(writer_, header, kHeader);
                answered[header[0]]->release();
            }
        });
        std::vector<std::thread> writers;
        for (std::size_t s = 0; s < streams; ++s)
            writers.emplace_back([&, s] {
                std::uint8_t header[kHeader] = {};
                header[0] = static_cast<std::uint8_t>(s);
                const auto size = static_cast<std::uint32_t>(packets[s]);
                std::memcpy(header + 4, &size, sizeof size);
                go.wait(false, std::memory_order_acquire);
                for (std::size_t k = 0; k < repeats; ++k) {
                    {
                        std::lock_guard<std::mutex> hold(sendLock);
                        sendGathered(writer_, header, kHeader, out_.data(), size);
                    }
                    answered[s]->acquire();
                }
            });
        std::uint8_t header[kHeader];
        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        go.notify_all();
        for (std::size_t i = 0; i < repeats * streams; ++i) {
            recvAll(reader_, header, kHeader);
            std::uint32_t size = 0;
            std::memcpy(&size, header + 4, sizeof size);
            recvAll(reader_, in_.data(), size);
            sendAll(reader_, header, kHeader);
        }
        // The last answer is sent: the clock stops as in secondsOneInFlight, before the joins.
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (auto& w : writers) w.join();
        answers.join();
        return s;
    }

private:
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> in_;
    int reader_ = -1;
    int writer_ = -1;
};

/// Several warm connections moving their packets at once, one sender and one reader thread each.
class WarmTcpSet {
public:
    explicit WarmTcpSet(const std::vector<std::size_t>& packets) : packets_(packets) {
        for (const auto size : packets_) pairs_.emplace_back(std::make_unique<WarmTcp>(size));
    }
    double seconds(std::size_t repeats) {
        std::vector<std::thread> readers;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < pairs_.size(); ++i)
            readers.emplace_back([&, i] { pairs_[i]->seconds({packets_[i]}, repeats); });
        for (auto& t : readers) t.join();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    std::vector<std::size_t> packets_;
    std::vector<std::unique_ptr<WarmTcp>> pairs_;
};

}  // namespace benchsupport
