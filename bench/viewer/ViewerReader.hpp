#pragma once
// A viewer's reading side in the viewer benchmarks: reads into one buffer, allocated and touched
// before any clock starts as the raw baseline's is, and counts the whole frames that came in. A
// publisher that keeps a window of frames waits on that count instead of polling: a poll loop's
// sleeps and wake-ups would land on the websocket side only.

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace viewerbench {

class ViewerReader {
public:
    /// `bufferBytes`: what one receive may take, as the baseline's reader takes.
    ViewerReader(std::size_t frameBytes, std::size_t bufferBytes) : _frameBytes(frameBytes), _buffer(bufferBytes, 0) {}

    /// Reads `frames` frames; throws when the peer closes. Call reset() before the reading thread starts.
    void read(int fd, std::size_t frames) {
        const std::size_t total = frames * _frameBytes;
        std::size_t got = 0;
        while (got < total) {
            const auto n = ::recv(fd, _buffer.data(), std::min(_buffer.size(), total - got), 0);
            if (n <= 0) throw std::runtime_error("reader lost its connection");
            const auto before = got / _frameBytes;
            got += static_cast<std::size_t>(n);
            if (got / _frameBytes != before) {
                _frames.store(static_cast<std::uint32_t>(got / _frameBytes), std::memory_order_release);
                _frames.notify_all();
            }
        }
    }

    /// Blocks until at least `frames` frames of the current round have arrived.
    void waitFor(std::uint32_t frames) const {
        for (auto seen = _frames.load(std::memory_order_acquire); seen < frames;
             seen = _frames.load(std::memory_order_acquire))
            _frames.wait(seen, std::memory_order_acquire);
    }

    /// Before a round's reader starts, so a publisher never sees the last round's count.
    void reset() { _frames.store(0, std::memory_order_release); }

private:
    std::size_t _frameBytes;
    std::vector<std::uint8_t> _buffer;
    std::atomic<std::uint32_t> _frames{0};
};

}  // namespace viewerbench
