// The link library facing a hostile peer: the fuzz input is the byte stream the peer sends on an
// accepted connection (events with their payloads), while the peer drains every answer.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "FuzzHarness.hpp"
#include "link/EventHeader.hpp"
#include "link/ZiprailPrivateDefines.hpp"
#include "tavk/link/Ziprail.h"

namespace {

using fuzz::Bytes;

bool linkPresent(int32_t link) {
    ZiprailProfiling_t prof;
    return ZiprailGetProfilingData(static_cast<linkId_t>(link), &prof) == ZIP_RAIL_SUCCESS;
}

void run(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        static ZiprailGlobalHandler_t handler{};
        ZiprailInitialize(&handler);
        ZiprailSetGlobalLogLevel(5);
        // A host may set a small limit; it keeps each input's allocations small.
        ZiprailSetMaxIncomingPacketSize(16u << 20);
        return true;
    }();
    (void)ready;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    int32_t link = -1;
    if (ZiprailAcceptTcpLink(fds[0], &link) != ZIP_RAIL_SUCCESS) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    const int peer = fds[1];
    std::thread drain([peer] {
        char sink[4096];
        while (recv(peer, sink, sizeof sink, 0) > 0) {
        }
    });
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(peer, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    shutdown(peer, SHUT_WR);
    // The end of the byte stream ends the link; a link still up after that is a finding.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (linkPresent(link) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (linkPresent(link)) {
        std::fprintf(stderr, "link %d still up after its peer closed\n", link);
        std::abort();
    }
    shutdown(peer, SHUT_RDWR);
    drain.join();
    close(peer);
}

void append(Bytes& out, const ZiprailEventHeader_t& h, const Bytes& payload = {}) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&h);
    out.insert(out.end(), p, p + sizeof h);
    out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    // A session as a host runs it: open a stream, write twice, release, ping, close.
    Bytes session;
    append(session, linktest::eventHeader(ZIPRAIL_CREATE_STREAM_REQ, 1, 0, 1024, "in"));
    append(session, linktest::eventHeader(ZIPRAIL_WRITE_REQ, 2, 0, 8), Bytes(8, 0x42));
    append(session, linktest::eventHeader(ZIPRAIL_WRITE_REQ, 3, 0, 3), Bytes{1, 2, 3});
    append(session, linktest::eventHeader(ZIPRAIL_READ_REL_REQ, 4, 0, 8));
    append(session, linktest::eventHeader(ZIPRAIL_PING_REQ, 5, INVALID_STREAM_ID, 0));
    append(session, linktest::eventHeader(ZIPRAIL_CLOSE_STREAM_REQ, 6, 0, 0));
    out.push_back(session);
    // Reproducers: a stream announced at 4 GiB - 1, and a write of 2 GiB on an open stream.
    Bytes huge;
    append(huge, linktest::eventHeader(ZIPRAIL_CREATE_STREAM_REQ, 1, 0, 0xFFFFFFFFu, "big"));
    out.push_back(huge);
    Bytes negative;
    append(negative, linktest::eventHeader(ZIPRAIL_CREATE_STREAM_REQ, 1, 0, 1024, "in"));
    append(negative, linktest::eventHeader(ZIPRAIL_WRITE_REQ, 2, 0, 0x80000000u));
    append(negative, linktest::eventHeader(ZIPRAIL_PING_REQ, 3, INVALID_STREAM_ID, 0));
    out.push_back(negative);
    // A release of 2 GiB that was never written.
    Bytes overRelease;
    append(overRelease, linktest::eventHeader(ZIPRAIL_CREATE_STREAM_REQ, 1, 0, 1024, "in"));
    append(overRelease, linktest::eventHeader(ZIPRAIL_READ_REL_REQ, 2, 0, 0x80000000u));
    out.push_back(overRelease);
    // Empty writes still in a stream when the peer closes it.
    Bytes emptyWrites;
    append(emptyWrites, linktest::eventHeader(ZIPRAIL_CREATE_STREAM_REQ, 1, 0, 1024, "in"));
    append(emptyWrites, linktest::eventHeader(ZIPRAIL_WRITE_REQ, 2, 0, 0));
    append(emptyWrites, linktest::eventHeader(ZIPRAIL_WRITE_REQ, 3, 0, 0));
    append(emptyWrites, linktest::eventHeader(ZIPRAIL_CLOSE_STREAM_REQ, 4, 0, 0));
    out.push_back(emptyWrites);
    return out;
}

TARVIK_FUZZ_HARNESS(link_peer, run, seeds)

}  // namespace
