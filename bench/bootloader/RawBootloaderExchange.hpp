#pragma once
// A bootloader request's whole exchange over raw loopback TCP, under the link's rule: every
// message goes behind an 84-byte header in one gathered write and is answered by an 84-byte
// header before the next goes. The host sends the request and its bulk packets; the device then
// sends its messages back (a flash write's progress and completion, each after writing its part of
// the data into a file, as the emulated flash does), each answered by the host, or ends the
// exchange as a memory boot ends its link: with one last message the host reads.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "support/LoopbackTcp.hpp"

namespace benchsupport {

struct BootloaderExchange {
    std::size_t request = 0;            // bytes of the request record (at most a header's)
    std::vector<std::size_t> bulk;      // the bulk packets that follow it
    std::vector<std::size_t> written;   // bytes the device writes into its file before each message back
    std::vector<std::size_t> messages;  // the device's messages back, each answered
    std::uint64_t writtenAt = 0;        // where in the file the bytes go
    bool endsWithDrop = false;          // the device ends the exchange as it drops a link
};

class RawBootloaderPeer {
public:
    /// `largestPacket`: the largest message either side sends; `largestBulk`: the most bulk bytes
    /// of one exchange, which the device receives one packet after another into one buffer.
    RawBootloaderPeer(std::size_t largestPacket, std::size_t largestBulk)
        : out_(largestPacket, 0x5A), deviceIn_(std::max(largestBulk, largestPacket), 0), hostIn_(largestPacket, 0) {
        std::tie(host_, device_) = tcpPair();
        // Warm, as the link's connection is by the time a request goes: windows grown, buffers touched.
        const std::size_t chunk = std::min<std::size_t>(largestPacket, 1 << 20);
        std::thread drain([&] {
            for (int i = 0; i < 64; ++i) recvAll(device_, deviceIn_.data(), chunk);
        });
        for (int i = 0; i < 64; ++i) sendAll(host_, out_.data(), chunk);
        drain.join();
        char pattern[] = "/tmp/tarvik_bench_flash_XXXXXX";
        file_ = mkostemp(pattern, O_CLOEXEC);
        if (file_ < 0) throw std::runtime_error("cannot create the benchmark's flash file");
        unlink(pattern);
    }
    ~RawBootloaderPeer() {
        close(host_);
        close(device_);
        close(file_);
    }
    RawBootloaderPeer(const RawBootloaderPeer&) = delete;
    RawBootloaderPeer& operator=(const RawBootloaderPeer&) = delete;

    /// Seconds from the host's request to the host having the device's last message.
    double seconds(const BootloaderExchange& exchange) {
        constexpr std::size_t kHeader = 84;
        std::atomic<bool> go{false};
        std::thread device([&] {
            std::uint8_t header[kHeader] = {};
            std::uint8_t request[kHeader] = {};
            go.wait(false, std::memory_order_acquire);
            recvAll(device_, header, kHeader);
            recvAll(device_, request, std::min(exchange.request, kHeader));
            sendAll(device_, header, kHeader);
            std::size_t at = 0;
            for (const auto size : exchange.bulk) {
                recvAll(device_, header, kHeader);
                recvAll(device_, deviceIn_.data() + at, size);
                sendAll(device_, header, kHeader);
                at += size;
            }
            std::size_t from = 0;
            for (std::size_t m = 0; m < exchange.messages.size(); ++m) {
                const std::size_t part = m < exchange.written.size() ? exchange.written[m] : 0;
                writeFile(deviceIn_.data() + from, part, exchange.writtenAt + from);
                from += part;
                sendGathered(device_, header, kHeader, out_.data(), exchange.messages[m]);
                recvAll(device_, header, kHeader);
            }
            if (exchange.endsWithDrop) sendAll(device_, header, kHeader);
        });
        std::uint8_t header[kHeader] = {};
        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        go.notify_all();
        sendGathered(host_, header, kHeader, out_.data(), std::min(exchange.request, kHeader));
        recvAll(host_, header, kHeader);
        for (const auto size : exchange.bulk) {
            sendGathered(host_, header, kHeader, out_.data(), size);
            recvAll(host_, header, kHeader);
        }
        for (const auto size : exchange.messages) {
            recvAll(host_, header, kHeader);
            recvAll(host_, hostIn_.data(), size);
            sendAll(host_, header, kHeader);
        }
        if (exchange.endsWithDrop) recvAll(host_, header, kHeader);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        device.join();
        return s;
    }

private:
    void writeFile(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = pwrite(file_, data + done, size - done, static_cast<off_t>(offset + done));
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> deviceIn_;
    std::vector<std::uint8_t> hostIn_;
    int host_ = -1;
    int device_ = -1;
    int file_ = -1;
};

}  // namespace benchsupport
