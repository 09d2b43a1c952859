// The receive buffer a socket has when a large payload is read into place.
// A new connection's buffer starts at the system's default (often 128 KiB) and the kernel grows it one
// round trip at a time, and only as far as the reader has kept up. A link's first large payload
// (a bootloader's bulk packet on a link opened for that one request) then comes through a window
// of a few segments that opens as it goes, and arrives long after the sender has written it. Before
// such a payload the buffer is raised once to room for several mebibytes, so it flows as on a
// link that has carried large payloads for a while.
// A buffer set by hand no longer grows by itself, so this is done only where the system lets
// the buffer be that large; else the kernel keeps growing it as before.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>

class ReceiveRoom {
public:
    // Payloads up to this size are left to the buffer the kernel grows.
    static constexpr size_t kFrom = 256 << 10;
    // What is asked for at least: what a busy link's buffer grows to on loopback.
    static constexpr size_t kLeast = 4 << 20;

    // Before a read that waits for `want` bytes of one payload. `asked` is what this socket was
    // given before (0 at first): a payload that needs no more makes no system call.
    static void before(int fd, size_t want, size_t& asked) {
        if (want <= kFrom) return;
        const size_t limit = systemLimit();
        if (limit < kLeast) return;
        const size_t ask = std::min(std::max(want, kLeast), limit);
        if (ask <= asked) return;
        asked = ask;
        int buffer = 0;
        socklen_t length = sizeof buffer;
        // The kernel keeps (and reports) twice what is asked, the half beyond for its own
        // bookkeeping; a buffer already that large is left as it is.
        if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, &length) != 0 || static_cast<size_t>(buffer) >= 2 * ask)
            return;
        const int value = static_cast<int>(ask);
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
    }

    // The largest buffer a socket may ask for (net.core.rmem_max); 0 when unknown.
    static size_t systemLimit() {
        static const size_t limit = [] {
            unsigned long value = 0;
            if (std::FILE* file = std::fopen("/proc/sys/net/core/rmem_max", "re")) {
                if (std::fscanf(file, "%lu", &value) != 1) value = 0;
                std::fclose(file);
            }
            return static_cast<size_t>(value);
        }();
        return limit;
    }
};
