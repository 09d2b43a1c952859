// The receive low-water mark a socket keeps while one large payload is read into place.
// Without it the reader wakes for every segment that lands and copies a little each time; with
// it, it sleeps until a good part of what it still waits for has arrived and copies that in one
// go, while the rest is still coming. The mark is never more than a quarter of what the read
// still waits for, so no read waits for a byte it would not have waited for anyway, and the
// copy of what has come overlaps most of the sending of the rest; the kernel wakes it below the
// mark too when the peer closes or the receive buffer runs short.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

class ReceiveLowWater {
public:
    // Payloads up to this size are read as they come.
    static constexpr size_t kFrom = 256 << 10;
    // At most this much is waited for before a copy.
    static constexpr size_t kMost = 1 << 20;
    // A mark below this saves no wakes worth a system call.
    static constexpr size_t kLeast = 64 << 10;

    ReceiveLowWater(int fd, size_t want) : fd_(fd) {
        if (want <= kFrom) return;
        int buffer = 0;
        socklen_t length = sizeof buffer;
        // A mark above about half the receive buffer makes the kernel grow the buffer and clamp
        // the connection's window to the mark for good; an eighth of the buffer stays below
        // that however the kernel counts a segment's overhead.
        if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, &length) == 0 && buffer > 0)
            bufferShare_ = static_cast<size_t>(buffer) / 8;
    }
    ReceiveLowWater(const ReceiveLowWater&) = delete;
    ReceiveLowWater& operator=(const ReceiveLowWater&) = delete;
    // Back to waking on any byte, which the link's readiness waits rely on.
    ~ReceiveLowWater() { set(1); }

    // Before a receive that still waits for `want` bytes: a quarter of them at most, so the
    // reader copies while the rest arrives rather than after it (at half, the first wait, half of
    // the payload, overlapped none of the reader's copying).
    void before(size_t want) {
        size_t mark = std::min({kMost, want / 4, bufferShare_});
        if (mark < kLeast) mark = 1;
        set(mark);
    }

private:
    void set(size_t mark) {
        if (mark == current_) return;
        const int value = static_cast<int>(mark);
        if (setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value) == 0) current_ = mark;
    }

    int fd_;
    size_t bufferShare_ = 0;
    size_t current_ = 1;
};
