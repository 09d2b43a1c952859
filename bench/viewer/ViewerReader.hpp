#pragma once
// A viewer's reading side in the viewer benchmarks: reads into one buffer, allocated and touched
// before any clock starts as the raw baseline's is, and counts the whole frames that came in. A
// publisher that keeps a window of frames sleeps on that count until it changes, neither polling
// nor spinning: a poll loop's or a spinning wait's wake-ups would land on the websocket side only.

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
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
                {
                    std::lock_guard lock(_mutex);
                    _frames = got / _frameBytes;
                }
                _arrived.notify_all();
            }
        }
    }

    /// Blocks until at least `frames` frames of the current round have arrived.
    void waitFor(std::size_t frames) {
        std::unique_lock lock(_mutex);
        _arrived.wait(lock, [&] { return _frames >= frames; });
    }

    /// Before a round's reader starts, so a publisher never sees the last round's count.
    void reset() {
        std::lock_guard lock(_mutex);
        _frames = 0;
    }

private:
    std::size_t _frameBytes;
    std::vector<std::uint8_t> _buffer;
    std::mutex _mutex;
    std::condition_variable _arrived;
    std::size_t _frames = 0;  // whole frames of the current round
};

}  // namespace viewerbench
