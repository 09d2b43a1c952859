#pragma once
// The link's round trip done by hand on the raw pair, as RawExchange does it, but with each side
// read as the link reads its socket (LeadReading.hpp): a caller that waits reads while nobody else
// does, and a reader thread of the side's own, armed on the socket while nobody leads, reads and
// answers what comes in between. So a request that arrives while its side's caller is busy is
// answered at once, as the link must, and not when that caller next waits. Each side sends one
// thread at a time (HandedSends.hpp). What the exchange costs under the link's reading rule with
// no library at all.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../support/HandedSends.hpp"
#include "../support/LeadReading.hpp"
#include "../support/LoopbackTcp.hpp"

class LeadingExchange {
public:
    enum Kind : uint8_t { kWrite = 0, kWriteAnswer, kRelease, kReleaseAnswer, kKinds };
    static constexpr size_t kEvent = 84;
    static constexpr size_t kPayload = 64;

    explicit LeadingExchange(int fd) : fd_(fd), sends_(fd), reading_(fd, 1, [this] { readOne(); }) {}

    // Sends a write (with its payload) or a release, taking the reading first when nobody reads,
    // as the link's writer does: its answer is then read by this thread, not by the reader thread.
    void send(Kind kind) {
        reading_.tryLead(kSelf);
        uint8_t event[kEvent] = {};
        event[1] = kind;
        const uint32_t size = kind == kWrite ? kPayload : 0;
        std::memcpy(event + 4, &size, sizeof size);
        sends_.send([&] {
            if (kind == kWrite) {
                benchsupport::sendGathered(fd_, event, kEvent, payload_, kPayload);
            } else {
                benchsupport::sendAll(fd_, event, kEvent);
            }
        });
    }
    // Returns once `kind` has come `count` times in all.
    void until(Kind kind, size_t count) {
        reading_.waitUntil(kSelf, [&] { return seen_[kind].load(std::memory_order_seq_cst) >= count; });
    }

private:
    static constexpr size_t kSelf = 0;

    // One whole event; the peer's writes and releases are answered as they are read.
    void readOne() {
        uint8_t event[kEvent + kPayload];
        benchsupport::recvAll(fd_, event, kEvent);
        uint32_t size = 0;
        std::memcpy(&size, event + 4, sizeof size);
        if (size > kPayload) std::abort();  // this exchange's events carry 64 bytes at most
        if (size > 0) benchsupport::recvAll(fd_, event + kEvent, size);
        const auto kind = static_cast<Kind>(event[1]);
        if (kind == kWrite || kind == kRelease) {
            uint8_t answer[kEvent] = {};
            answer[1] = kind == kWrite ? kWriteAnswer : kReleaseAnswer;
            sends_.answer(answer);
        }
        seen_[kind].fetch_add(1, std::memory_order_seq_cst);
        reading_.woke(kSelf);
    }

    int fd_;
    uint8_t payload_[kPayload] = {};
    std::atomic<size_t> seen_[kKinds] = {};
    benchsupport::HandedSends sends_;
    benchsupport::LeadReading reading_;  // last: its reader thread starts in its constructor
};
