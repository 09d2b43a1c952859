// Link throughput and round trip against raw loopback TCP, measured side by side in one run.
//
// Every figure: a warm-up, then rounds alternating which side runs first, the same bytes on both
// sides, a ratio per round, printed as median [min-max] with the 1-minute load. The raw pair and
// the link are connected once and kept warm; each side's clock stops when its reader has the
// last byte (a thread join, never a sleep poll).
//
// Round trip: the host writes 64 bytes on one stream, the device's echo reads them, writes its
// 64-byte answer on another stream and only then releases the request; the host reads the answer
// and releases it. One blocking host thread pays four link crossings per round (its write and
// the write's response, its release and the release's response; the answer travels while the
// write's response does), where a raw TCP ping-pong pays two: the floor is 2x raw. Beside the
// ping-pong, the same exchange by hand on raw TCP, message for message (84-byte events, the
// payloads behind their headers in one gathered write), and that exchange against the ping-pong:
// what the exchange itself costs, below which no link can go. The next line is the same exchange
// with the host reading as the SDK's streams do: a moved read, which releases the packet in the same
// call.
//
// System calls and context switches per round trip are the kernel's counts for the whole process
// (host, device and both ends of the raw pair live in it) over timed runs of each side, with the
// sends, receives, waits and wait set-ups among them by name, and the link's switches by the
// threads that took them.
//
// One writer: against raw streaming, and against the raw program of the link's shape (the payload
// behind an 84-byte header in one gathered write, an 84-byte answer before the next), both threads
// started before the clock on either side.
//
// N streams: N writers on the device, one per stream, and a reader per stream on the host, 64 KiB
// packets, against one warm raw connection doing the link's whole work by hand: N writers taking
// turns at it with one packet in flight each, and every packet also released with an 84-byte
// request that waits for its answer, as a host reader must, and handed to a reader per stream.
// Beside it the same without the releases, and the releases' own cost to raw TCP. Per packet, the
// system calls and context switches of the link, the raw writers and the by-hand work, and how
// many of the link's switches its own reader and scheduler threads took (the same for the four
// big streams).
//
// Usage: bench_link [scale] [rounds] [parts]   (scale multiplies the bytes per round, default 1;
// parts: any of "roundtrip", "writer", "streams", "stereo", comma-separated, default all; "streams8"
// and the like run only the stream counts named)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../support/LinkBaselines.hpp"
#include "../support/LoopbackTcp.hpp"
#include "../support/PairedRounds.hpp"
#include "../support/SystemCallCount.hpp"
#include "../support/ThreadSwitches.hpp"
#include "../support/WarmTcp.hpp"
#include "LeadingExchange.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/link/Ziprail.h"

namespace {
using Clock = std::chrono::steady_clock;
using benchsupport::Link;
using benchsupport::recvAll;
using benchsupport::secondsSince;
using benchsupport::sendAll;

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    return data;
}

// One loopback TCP connection for the whole run.
struct RawPair {
    int a = -1;
    int b = -1;
    RawPair() {
        std::tie(a, b) = benchsupport::tcpPair();
        // A fresh connection starts with small windows: move some data before any timing.
        std::vector<uint8_t> chunk(1 << 20, 1);
        std::thread drain([&] {
            std::vector<uint8_t> sink(chunk.size());
            for (int i = 0; i < 64; ++i) recvAll(b, sink.data(), sink.size());
        });
        for (int i = 0; i < 64; ++i) sendAll(a, chunk.data(), chunk.size());
        drain.join();
    }
    ~RawPair() {
        close(a);
        close(b);
    }
};

// Both threads are started and blocked before the clock starts, on either side of every figure.
double rawOneWay(RawPair& raw, const std::vector<uint8_t>& data, size_t count) {
    std::vector<uint8_t> buffer(data.size());
    std::atomic<bool> go{false};
    std::thread reader([&] {
        go.wait(false, std::memory_order_acquire);
        for (size_t i = 0; i < count; ++i) recvAll(raw.b, buffer.data(), buffer.size());
    });
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    go.notify_all();
    for (size_t i = 0; i < count; ++i) sendAll(raw.a, data.data(), data.size());
    reader.join();
    return secondsSince(start);
}

// The link's own rule on raw TCP: a write completes on the peer's answer, so one writer has one
// packet in flight.
double rawOneInFlight(RawPair& raw, const std::vector<uint8_t>& data, size_t count) {
    std::vector<uint8_t> buffer(data.size());
    return benchsupport::secondsOneInFlight(raw.a, raw.b, data.data(), buffer.data(), {data.size()}, count);
}

double rawPingPong(RawPair& raw, size_t rounds) {
    std::thread echo([&] {
        uint8_t m[64];
        for (size_t i = 0; i < rounds; ++i) {
            recvAll(raw.b, m, sizeof m);
            sendAll(raw.b, m, sizeof m);
        }
    });
    uint8_t m[64] = {};
    const auto start = Clock::now();
    for (size_t i = 0; i < rounds; ++i) {
        sendAll(raw.a, m, sizeof m);
        recvAll(raw.a, m, sizeof m);
    }
    const double s = secondsSince(start);
    echo.join();
    return s;
}

// The link's round trip done by hand on the raw pair, message for message: the host writes 64 bytes
// behind an 84-byte header in one gathered write and waits for the 84-byte answer; the device
// reads it, writes its own 64 bytes the same way, waits for that answer, and then releases the
// request with an 84-byte request of its own and waits for its answer; the host reads the answer
// packet and releases it likewise. Each side answers the peer's writes and releases as it reads
// them, taking whatever the kernel holds in one receive. Both threads start before the clock; it
// stops when the host's last release is answered.
class RawExchange {
public:
    enum Kind : uint8_t { kWrite = 0, kWriteAnswer, kRelease, kReleaseAnswer, kKinds };
    static constexpr size_t kEvent = 84;
    static constexpr size_t kPayload = 64;

    RawExchange(int fd) : fd_(fd) {}

    // Sends a write (with its payload) or a release.
    void send(Kind kind) {
        uint8_t event[kEvent] = {};
        event[1] = kind;
        const uint32_t size = kind == kWrite ? kPayload : 0;
        std::memcpy(event + 4, &size, sizeof size);
        if (kind == kWrite) {
            benchsupport::sendGathered(fd_, event, kEvent, payload_, kPayload);
        } else {
            sendAll(fd_, event, kEvent);
        }
    }
    // Reads (answering the peer's requests) until `kind` has come `count` times in all.
    void until(Kind kind, size_t count) {
        while (seen_[kind] < count) readSome();
    }

private:
    void readSome() {
        const ssize_t n = recv(fd_, buffer_ + end_, sizeof buffer_ - end_, 0);
        if (n <= 0) std::abort();
        end_ += static_cast<size_t>(n);
        size_t at = 0;
        for (;;) {
            if (end_ - at < kEvent) break;
            uint32_t size = 0;
            std::memcpy(&size, buffer_ + at + 4, sizeof size);
            if (end_ - at < kEvent + size) break;
            const auto kind = static_cast<Kind>(buffer_[at + 1]);
            ++seen_[kind];
            if (kind == kWrite || kind == kRelease) {
                uint8_t answer[kEvent] = {};
                answer[1] = kind == kWrite ? kWriteAnswer : kReleaseAnswer;
                sendAll(fd_, answer, kEvent);
            }
            at += kEvent + size;
        }
        std::memmove(buffer_, buffer_ + at, end_ - at);
        end_ -= at;
    }

    int fd_;
    uint8_t payload_[kPayload] = {};
    uint8_t buffer_[4096];
    size_t end_ = 0;
    size_t seen_[kKinds] = {};
};

// The round trip's script, the same whichever way a side is read: the device reads the request,
// writes its answer packet and then releases the request; the host writes, reads the answer
// packet and releases it. Both threads start before the clock; it stops when the host's last
// release is answered.
template <typename Side>
double exchangeRounds(Side& host, Side& device, size_t rounds) {
    std::atomic<bool> go{false};
    std::thread echo([&] {
        go.wait(false, std::memory_order_acquire);
        for (size_t i = 1; i <= rounds; ++i) {
            device.until(Side::kWrite, i);
            device.send(Side::kWrite);
            device.until(Side::kWriteAnswer, i);
            device.send(Side::kRelease);
            device.until(Side::kReleaseAnswer, i);
        }
        device.until(Side::kRelease, rounds);  // the host's last release, answered
    });
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    go.notify_all();
    for (size_t i = 1; i <= rounds; ++i) {
        host.send(Side::kWrite);
        host.until(Side::kWriteAnswer, i);
        host.until(Side::kWrite, i);
        host.send(Side::kRelease);
        host.until(Side::kReleaseAnswer, i);
    }
    const double s = secondsSince(start);
    host.until(Side::kRelease, rounds);  // the device's last release, answered
    echo.join();
    return s;
}

double rawExchange(RawPair& raw, size_t rounds) {
    RawExchange host(raw.a);
    RawExchange device(raw.b);
    return exchangeRounds(host, device, rounds);
}

// The same exchange with each side read as the link reads (LeadingExchange.hpp).
double rawLeadingExchange(RawPair& raw, size_t rounds) {
    LeadingExchange host(raw.a);
    LeadingExchange device(raw.b);
    return exchangeRounds(host, device, rounds);
}

// A stream written on one side and read on the other, opened once and reused by every round.
std::pair<streamId_t, streamId_t> openStream(Link& link, bool hostWrites, size_t packet) {
    const std::string name = "bench" + std::to_string(link.streams++);
    const auto size = static_cast<int32_t>(std::max<size_t>(packet * 4, 1 << 20));
    const int writer = hostWrites ? link.host : link.dev;
    const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(writer), name.c_str(), size);
    streamId_t in = INVALID_STREAM_ID;
    if (hostWrites)
        in = tavk::emulator::waitForHostStream(link.dev, name, 2000);
    else
        in = ZiprailOpenStream(static_cast<linkId_t>(link.host), name.c_str(), 0);
    if (out == INVALID_STREAM_ID || in == INVALID_STREAM_ID) {
        std::fprintf(stderr, "stream open failed\n");
        std::exit(1);
    }
    return {out, in};
}

double linkOneWay(std::pair<streamId_t, streamId_t> stream, const std::vector<uint8_t>& data, size_t count) {
    std::atomic<bool> go{false};
    std::thread reader([&] {
        go.wait(false, std::memory_order_acquire);
        for (size_t i = 0; i < count; ++i) {
            streamPacketDesc_t* p = nullptr;
            if (ZiprailReadData(stream.second, &p) != ZIP_RAIL_SUCCESS) std::abort();
            ZiprailReleaseData(stream.second);
        }
    });
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    go.notify_all();
    for (size_t i = 0; i < count; ++i) {
        if (ZiprailWriteData(stream.first, data.data(), static_cast<int32_t>(data.size())) != ZIP_RAIL_SUCCESS)
            std::abort();
    }
    reader.join();
    return secondsSince(start);
}

// Context switches of callers' threads, added by each thread when done.
struct CallerSwitches {
    std::atomic<uint64_t> readers{0};
    std::atomic<uint64_t> writers{0};
};

// hostMoves: the host reads as the SDK's streams do, with a moved read, which releases the
// packet in the same call. With `switches`, the host's thread adds its context switches of the run to `readers` and the
// device's echo thread its own to `writers`.
double linkRoundTrip(std::pair<streamId_t, streamId_t> ping, std::pair<streamId_t, streamId_t> pong, size_t rounds,
                     bool hostMoves = false, CallerSwitches* switches = nullptr) {
    std::thread echo([&] {
        for (size_t i = 0; i < rounds; ++i) {
            streamPacketDesc_t* p = nullptr;
            if (ZiprailReadData(ping.second, &p) != ZIP_RAIL_SUCCESS) std::abort();
            ZiprailWriteData(pong.first, p->data, static_cast<int32_t>(p->length));
            ZiprailReleaseData(ping.second);
        }
        if (switches) switches->writers += benchsupport::ownThreadSwitches();
    });
    uint8_t m[64] = {};
    const uint64_t hostBefore = benchsupport::ownThreadSwitches();
    const auto start = Clock::now();
    for (size_t i = 0; i < rounds; ++i) {
        ZiprailWriteData(ping.first, m, sizeof m);
        if (hostMoves) {
            streamPacketDesc_t p{};
            if (ZiprailReadMoveData(pong.second, &p) != ZIP_RAIL_SUCCESS) std::abort();
            ZiprailFreeMovedPacket(p.data, p.length);
            continue;
        }
        streamPacketDesc_t* p = nullptr;
        if (ZiprailReadData(pong.second, &p) != ZIP_RAIL_SUCCESS) std::abort();
        ZiprailReleaseData(pong.second);
    }
    const double s = secondsSince(start);
    if (switches) switches->readers += benchsupport::ownThreadSwitches() - hostBefore;
    echo.join();
    return s;
}

[[noreturn]] void fail(const char* what, size_t stream, size_t packet, ZiprailError_t rc) {
    std::fprintf(stderr, "%s of packet %zu on stream %zu failed: %s\n", what, packet, stream, ZiprailErrorName(rc));
    std::fflush(stdout);
    std::abort();
}

double rawPacketsInTurn(RawPair& raw, const std::vector<std::vector<uint8_t>>& data, size_t sets) {
    size_t largest = 0;
    for (const auto& d : data) largest = std::max(largest, d.size());
    std::vector<uint8_t> buffer(largest);
    const auto start = Clock::now();
    std::thread reader([&] {
        for (size_t i = 0; i < sets; ++i)
            for (const auto& d : data) recvAll(raw.b, buffer.data(), d.size());
    });
    for (size_t i = 0; i < sets; ++i)
        for (const auto& d : data) sendAll(raw.a, d.data(), d.size());
    reader.join();
    return secondsSince(start);
}

// Streams written at once, `data[s]` on stream s, a writer and a reader thread per stream, every
// thread started and blocked before the clock starts; the clock stops when every reader has
// released its last packet. The readers take each packet as the SDK's device streams do: moved
// out of the link (read, then released) and freed once used. StereoDepth's four outputs (two 16-bit and two 8-bit 1280
// x 800 images) go device to host this way, as do the N streams of 64 KiB packets. With `switches`, each thread adds
// its context switches to it when done.
double linkStreamsAtOnce(const std::vector<std::pair<streamId_t, streamId_t>>& streams,
                         const std::vector<std::vector<uint8_t>>& data, size_t count,
                         CallerSwitches* switches = nullptr) {
    std::atomic<bool> go{false};
    std::vector<std::thread> readers;
    std::vector<std::thread> writers;
    for (size_t s = 0; s < streams.size(); ++s) {
        readers.emplace_back([&, s] {
            go.wait(false, std::memory_order_acquire);
            for (size_t i = 0; i < count; ++i) {
                streamPacketDesc_t p{};
                const ZiprailError_t rc = ZiprailReadMoveData(streams[s].second, &p);
                if (rc != ZIP_RAIL_SUCCESS) fail("read", s, i, rc);
                ZiprailFreeMovedPacket(p.data, p.length);
            }
            if (switches) switches->readers += benchsupport::ownThreadSwitches();
        });
        writers.emplace_back([&, s] {
            go.wait(false, std::memory_order_acquire);
            for (size_t i = 0; i < count; ++i) {
                const ZiprailError_t rc =
                    ZiprailWriteData(streams[s].first, data[s].data(), static_cast<int32_t>(data[s].size()));
                if (rc != ZIP_RAIL_SUCCESS) fail("write", s, i, rc);
            }
            if (switches) switches->writers += benchsupport::ownThreadSwitches();
        });
    }
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    go.notify_all();
    for (auto& t : readers) t.join();
    const double s = secondsSince(start);
    for (auto& t : writers) t.join();
    return s;
}

// Per round trip of `rounds` round trips, over `runs` runs: system calls, context switches and
// the calls by name.
struct PerRound {
    std::vector<double> micros;  // per round trip, the counted runs' own time
    std::vector<double> calls;
    std::vector<double> switches;
    std::array<std::vector<double>, benchsupport::SystemCallCount::kNames.size()> named;
};

template <typename Run>
PerRound countPerRound(const benchsupport::SystemCallCount& counter, Run run, size_t rounds, int runs) {
    PerRound out;
    for (int r = 0; r < runs; ++r) {
        const benchsupport::SystemCallCount::Counting counting(counter);
        const auto before = counter.now();
        const auto start = Clock::now();
        run();
        out.micros.push_back(secondsSince(start) * 1e6 / static_cast<double>(rounds));
        const auto after = counter.now();
        out.calls.push_back(static_cast<double>(after.calls - before.calls) / static_cast<double>(rounds));
        out.switches.push_back(static_cast<double>(after.switches - before.switches) / static_cast<double>(rounds));
        for (std::size_t i = 0; i < out.named.size(); ++i)
            out.named[i].push_back(static_cast<double>(after.named[i] - before.named[i]) / static_cast<double>(rounds));
    }
    return out;
}

// The named calls of one side per round trip, medians, those above zero: "readv 7.1, ...".
void printNamed(const char* side, const PerRound& counts) {
    std::printf("%-34s %s:", "", side);
    for (std::size_t i = 0; i < counts.named.size(); ++i) {
        const double median = benchsupport::summarize(counts.named[i]).median;
        if (median >= 0.05) std::printf(" %s %.1f", benchsupport::SystemCallCount::kNames[i], median);
    }
    std::printf("\n");
}

// Counts of one run of `streams` moving `count` packets a stream, per packet, with the switches
// among them of the host's stream readers, the device's writers, and the link's own reader and
// scheduler threads (both ends): a reader thread wakes when bytes come while no caller reads, and
// then wakes the caller they answer.
struct LinkCounts {
    PerRound counts;
    double hostReaders;
    double deviceWriters;
    double readerThreads;
    double schedulerThreads;
};

LinkCounts countLinkPerPacket(const benchsupport::SystemCallCount& counter,
                              const std::vector<std::pair<streamId_t, streamId_t>>& streams,
                              const std::vector<std::vector<uint8_t>>& data, size_t count) {
    const std::uint64_t readers = benchsupport::threadSwitches("EventRead");
    const std::uint64_t schedulers = benchsupport::threadSwitches("Scheduler");
    CallerSwitches callers;
    const size_t packets = count * streams.size();
    LinkCounts out{countPerRound(counter, [&] { linkStreamsAtOnce(streams, data, count, &callers); }, packets, 1),
                   0, 0, 0, 0};
    const auto perPacket = [&](uint64_t n) { return static_cast<double>(n) / static_cast<double>(packets); };
    out.hostReaders = perPacket(callers.readers);
    out.deviceWriters = perPacket(callers.writers);
    out.readerThreads = perPacket(benchsupport::threadSwitches("EventRead") - readers);
    out.schedulerThreads = perPacket(benchsupport::threadSwitches("Scheduler") - schedulers);
    return out;
}

void printLinkThreads(const LinkCounts& link) {
    std::printf("%-34s link: of its switches, host readers %.2f, device writers %.2f, reader threads %.2f, "
                "scheduler threads %.2f\n",
                "", link.hostReaders, link.deviceWriters, link.readerThreads, link.schedulerThreads);
}

// "streams" runs every stream count; "streams4" (or "streams1,streams8") only those named.
bool streamCountWanted(const std::string& parts, size_t n) {
    bool named = false;
    for (size_t at = parts.find("streams"); at != std::string::npos; at = parts.find("streams", at + 1)) {
        const size_t digit = at + 7;
        if (digit >= parts.size() || parts[digit] < '0' || parts[digit] > '9') continue;
        named = true;
        if (std::strtoul(parts.c_str() + digit, nullptr, 10) == n) return true;
    }
    return !named;
}

void printLine(const char* what, const benchsupport::RatioSummary& ratio, const char* goal, bool met) {
    std::printf("%-34s ", what);
    benchsupport::printRatio(ratio);
    std::printf("   goal %s: %s\n", goal, met ? "met" : "NOT met");
}

void printInfo(const char* what, const benchsupport::RatioSummary& ratio) {
    std::printf("%-34s ", what);
    benchsupport::printRatio(ratio);
    std::printf("   goal none: -\n");
}

// System calls, switches and microseconds per round trip of the link's exchange against the raw
// ping-pong and against the same exchange by hand, and the calls per event against raw's per
// message: a round trip moves 8 events (the write, the echo's write, both releases and their
// answers) where the ping-pong moves 2 messages, and a raw exchange of the same messages takes one
// send and one receive each. The link's switches are split by the threads that took them: the
// host's caller, the device's echo, and the link's own reader and scheduler threads (both ends).
template <typename LinkRun, typename RawRun, typename SameRun, typename LeadRun>
void printRoundTripCounts(const benchsupport::SystemCallCount& counter, const char* what, LinkRun linkRun,
                          RawRun rawRun, SameRun sameRun, LeadRun leadRun, size_t count, int rounds) {
    CallerSwitches callers;
    const std::uint64_t readers = benchsupport::threadSwitches("EventRead");
    const std::uint64_t schedulers = benchsupport::threadSwitches("Scheduler");
    const auto linkCounts = countPerRound(
        counter, [&] { linkRun(&callers); }, count, rounds);
    const double perRound = static_cast<double>(count) * rounds;
    const auto perRoundOf = [&](std::uint64_t n) { return static_cast<double>(n) / perRound; };
    const double readerThreads = perRoundOf(benchsupport::threadSwitches("EventRead") - readers);
    const double schedulerThreads = perRoundOf(benchsupport::threadSwitches("Scheduler") - schedulers);
    const auto rawCounts = countPerRound(counter, rawRun, count, rounds);
    const auto sameCounts = countPerRound(counter, sameRun, count, rounds);
    const auto leadCounts = countPerRound(counter, leadRun, count, rounds);
    const auto line = [](const char* name, const PerRound& l, const PerRound& r, const PerRound& h,
                         const std::vector<double> PerRound::*field, const char* unit) {
        const auto a = benchsupport::summarize(l.*field);
        const auto b = benchsupport::summarize(r.*field);
        const auto c = benchsupport::summarize(h.*field);
        std::printf(
            "%-34s link %.1f [%.1f-%.1f], raw ping-pong %.1f [%.1f-%.1f], raw same exchange %.1f [%.1f-%.1f]%s\n", name,
            a.median, a.min, a.max, b.median, b.min, b.max, c.median, c.min, c.max, unit);
    };
    line("system calls per round trip", linkCounts, rawCounts, sameCounts, &PerRound::calls,
         " (whole process, both ends)");
    line("context switches per round trip", linkCounts, rawCounts, sameCounts, &PerRound::switches,
         " (whole process, both ends)");
    std::printf("%-34s link: host caller %.2f, device caller %.2f, reader threads %.2f, scheduler threads %.2f\n",
                "  switches by thread", perRoundOf(callers.readers), perRoundOf(callers.writers), readerThreads,
                schedulerThreads);
    line("microseconds per round trip", linkCounts, rawCounts, sameCounts, &PerRound::micros,
         " (the counted runs, one after the other)");
    printNamed("link", linkCounts);
    printNamed("raw ping-pong", rawCounts);
    printNamed("raw same exchange", sameCounts);
    const auto calls = benchsupport::summarize(leadCounts.calls);
    const auto leadSwitches = benchsupport::summarize(leadCounts.switches);
    const auto micros = benchsupport::summarize(leadCounts.micros);
    std::printf("%-34s raw link-read exchange: %.1f system calls, %.1f context switches, %.1f microseconds\n", "",
                calls.median, leadSwitches.median, micros.median);
    printNamed("raw link-read exchange", leadCounts);
    std::vector<double> perEvent;
    for (size_t r = 0; r < linkCounts.calls.size(); ++r)
        perEvent.push_back((linkCounts.calls[r] / 8) / (rawCounts.calls[r] / 2));
    const auto ratio = benchsupport::summarize(perEvent);
    printLine(what, ratio, "<= 1.1x (raw's per message)", ratio.median <= 1.1);
    const auto switches = benchsupport::summarize(linkCounts.switches);
    std::printf("%-34s %.1f [%.1f-%.1f]   goal <= 3 (raw ping-pong's 2): %s\n", "  context switches per round trip",
                switches.median, switches.min, switches.max, switches.median <= 3.0 ? "met" : "NOT met");
}
}  // namespace

// Slices a side in each round of the throughput figures whose slices are short.
constexpr int kSlices = 4;

int main(int argc, char** argv) {
    // Before any thread starts: the counters follow the threads created after them.
    const benchsupport::SystemCallCount counter;
    const double scale = argc > 1 ? std::max(0.01, std::atof(argv[1])) : 1.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const std::string parts = argc > 3 ? argv[3] : "roundtrip,writer,streams,stereo";
    const auto wanted = [&](const char* part) { return parts.find(part) != std::string::npos; };
    static ZiprailGlobalHandler_t handler{};
    ZiprailInitialize(&handler);
    ZiprailSetGlobalLogLevel(4);
    RawPair raw;
    Link link;
    std::printf("link against raw loopback TCP, %d rounds alternating which goes first, median [min-max];\n"
                "1-minute load %.2f at start\n",
                rounds, benchsupport::loadAverage());

    const auto scaled = [&](size_t n) { return std::max<size_t>(1, static_cast<size_t>(n * scale)); };
    // The round trip's goal is 2.5x raw on a quiet machine and 3x beside busy loops on the same
    // cores; whoever runs it beside such load says so (TARVIK_BENCH_BESIDE_LOAD=1).
    const char* besideLoad = std::getenv("TARVIK_BENCH_BESIDE_LOAD");
    const bool loaded = besideLoad != nullptr && std::strcmp(besideLoad, "1") == 0;
    struct Goal {
        double most;
        const char* text;
    };
    const Goal roundTripGoal = loaded ? Goal{3.0, "<= 3x beside load (4 crossings, floor 2x)"}
                                      : Goal{2.5, "<= 2.5x quiet (4 crossings, floor 2x)"};
    if (wanted("roundtrip")) {
        const size_t count = scaled(2000);
        const auto ping = openStream(link, true, 64);
        const auto pong = openStream(link, false, 64);
        const auto roundTrip = [&] { return linkRoundTrip(ping, pong, count); };
        const auto pingPong = [&] { return rawPingPong(raw, count); };
        const auto sameExchange = [&] { return rawExchange(raw, count); };
        const auto linkReadExchange = [&] { return rawLeadingExchange(raw, count); };
        const auto ratio = benchsupport::pairedRounds(roundTrip, pingPong, rounds);
        printLine("64 B round trip, cost vs raw", ratio, roundTripGoal.text, ratio.median <= roundTripGoal.most);
        const auto printPaired = [&](const char* what, const auto& subject, const auto& baseline) {
            printInfo(what, benchsupport::pairedRounds(subject, baseline, rounds));
        };
        printPaired("64 B round trip, x raw same exchange", roundTrip, sameExchange);
        // What the exchange itself costs with no library at all: no link can go below it.
        printPaired("64 B raw same exchange, x raw", sameExchange, pingPong);
        // And that exchange read as the link must read, with a reader thread a side.
        printPaired("64 B round trip, x raw link-read exchange", roundTrip, linkReadExchange);
        printPaired("64 B raw link-read exchange, x raw", linkReadExchange, pingPong);
        const auto moved =
            benchsupport::pairedRounds([&] { return linkRoundTrip(ping, pong, count, true); }, pingPong, rounds);
        printLine("64 B round trip, host moved reads", moved, roundTripGoal.text, moved.median <= roundTripGoal.most);
        if (counter.available()) {
            printRoundTripCounts(
                counter, "64 B round trip, calls/event x raw",
                [&](CallerSwitches* callers) { linkRoundTrip(ping, pong, count, false, callers); },
                [&] { rawPingPong(raw, count); }, [&] { rawExchange(raw, count); },
                [&] { rawLeadingExchange(raw, count); }, count, rounds);
            std::printf("%-34s\n", "host moved reads:");
            printRoundTripCounts(
                counter, "64 B host moved reads, calls/event",
                [&](CallerSwitches* callers) { linkRoundTrip(ping, pong, count, true, callers); },
                [&] { rawPingPong(raw, count); }, [&] { rawExchange(raw, count); },
                [&] { rawLeadingExchange(raw, count); }, count, rounds);
        } else {
            std::printf("%-34s unavailable (the kernel refused its event counters)\n", "system calls per round trip");
        }
    }
    struct Case {
        size_t packet;
        size_t count;
        bool hostWrites;
        double goal;
    };
    if (wanted("streams")) {
        // 64 KiB packets on N streams of one device at once against N raw writers on one warm
        // connection, both under one packet in flight per writer.
        constexpr size_t kPacket = 64 << 10;
        const std::vector<std::vector<uint8_t>> data(8, pattern(kPacket));
        benchsupport::WarmTcp warm(kPacket);
        std::vector<std::pair<streamId_t, streamId_t>> streams;
        for (const size_t n : {1, 2, 4, 8}) {
            if (!streamCountWanted(parts, n)) continue;
            while (streams.size() < n) streams.push_back(openStream(link, false, kPacket));
            const std::vector<std::pair<streamId_t, streamId_t>> these(streams.begin(), streams.begin() + n);
            const size_t count = scaled(4096 / n);
            const std::vector<size_t> packets(n, kPacket);
            // The goal's rounds: twice the bytes, in interleaved slices. One run of each side, one
            // after the other, some 130 ms at run-all's byte scale, caught the scheduler's moments
            // on one side (rounds from 0.65 to 1.27 around the 0.9 goal). The bound is N raw
            // writers that make the releases a host reader must: each packet released with a
            // request of its own that waits for its answer.
            const size_t slice = std::max<size_t>(1, 2 * count / kSlices);
            const auto ratio = benchsupport::interleavedRounds(
                [&] { return warm.secondsWithReleasesPerStream(n, kPacket, slice); },
                [&] { return linkStreamsAtOnce(these, data, slice); }, kSlices, std::numeric_limits<double>::infinity(),
                rounds, rounds, benchsupport::costRatio);
            char what[96];
            std::snprintf(what, sizeof what, "%zu x 64 KiB device->host, x %zu raw with releases", n, n);
            printLine(what, ratio, ">= 0.9x of N raw writers with releases", ratio.median >= 0.9);
            // The same against N raw writers without the releases, one in flight each.
            const auto bare = benchsupport::interleavedRounds(
                [&] { return warm.secondsOneInFlightPerStream(packets, slice); },
                [&] { return linkStreamsAtOnce(these, data, slice); }, kSlices, std::numeric_limits<double>::infinity(),
                rounds, rounds, benchsupport::costRatio);
            std::snprintf(what, sizeof what, "%zu x 64 KiB, x raw without releases", n);
            printInfo(what, bare);
            if (n == 1) {
                // Beside it one thread a side reading only while it waits: its writer answers a
                // release after its next write, an order no link may keep (see WarmTcp).
                const auto late = benchsupport::interleavedRounds(
                    [&] { return warm.secondsOneThreadASideWithReleases(kPacket, slice); },
                    [&] { return linkStreamsAtOnce(these, data, slice); }, kSlices,
                    std::numeric_limits<double>::infinity(), rounds, rounds, benchsupport::costRatio);
                printInfo("1 x 64 KiB, x one thread a side", late);
            }
            // And that work by hand against the bound: what the releases alone leave of it, the
            // most a link that must release its packets could reach.
            const auto releasesCost = benchsupport::pairedRounds(
                [&] { return warm.secondsOneInFlightPerStream(packets, count); },
                [&] { return warm.secondsWithReleasesPerStream(n, kPacket, count); }, rounds);
            std::snprintf(what, sizeof what, "%zu x 64 KiB by hand with releases", n);
            printInfo(what, releasesCost);
            if (counter.available()) {
                // What each packet costs besides the bytes: the link moves four events per
                // packet (the write, its answer, the reader's release and its answer), the raw
                // writers two messages.
                const auto link = countLinkPerPacket(counter, these, data, count);
                const PerRound& linkCounts = link.counts;
                const auto rawCounts = countPerRound(
                    counter, [&] { warm.secondsOneInFlightPerStream(packets, count); }, count * n, 1);
                const auto handCounts = countPerRound(
                    counter, [&] { warm.secondsWithReleasesPerStream(n, kPacket, count); }, count * n, 1);
                std::printf("%-34s link %.1f, raw %.1f, by hand %.1f system calls; link %.1f, raw %.1f, by hand "
                            "%.1f context switches\n",
                            "  per packet (whole process)", linkCounts.calls[0], rawCounts.calls[0],
                            handCounts.calls[0], linkCounts.switches[0], rawCounts.switches[0],
                            handCounts.switches[0]);
                std::printf("%-34s link %.1f, raw %.1f, by hand %.1f microseconds (one counted run each)\n", "",
                            linkCounts.micros[0], rawCounts.micros[0], handCounts.micros[0]);
                printLinkThreads(link);
                printNamed("link", linkCounts);
                printNamed("raw", rawCounts);
                printNamed("by hand", handCounts);
            }
        }
    }
    const Case cases[] = {
        {64 << 10, 4096, true, 0.6},   {64 << 10, 4096, false, 0.6}, {1 << 20, 256, true, 0.9},
        {1 << 20, 256, false, 0.9},    {6 << 20, 43, true, 0.9},     {6 << 20, 43, false, 0.9},
    };
    std::unique_ptr<benchsupport::WarmTcp> releasing;  // the 64 KiB cases' by-hand form with releases
    for (const Case& c : cases) {
        if (!wanted("writer")) break;
        const auto data = pattern(c.packet);
        const size_t count = scaled(c.count);
        const auto stream = openStream(link, c.hostWrites, c.packet);
        // Throughput ratio per round: raw time over link time for the same bytes, in interleaved
        // slices (at the Show's byte scale one slice is some 20 ms, too short to stand alone).
        const auto ratio = benchsupport::interleavedRounds(
            [&] { return rawOneWay(raw, data, count); }, [&] { return linkOneWay(stream, data, count); }, kSlices,
            std::numeric_limits<double>::infinity(), rounds, rounds, benchsupport::costRatio);
        char what[96];
        std::snprintf(what, sizeof what, "%zu KiB %s, one writer, x raw", c.packet >> 10,
                      c.hostWrites ? "host->device" : "device->host");
        char goal[32];
        std::snprintf(goal, sizeof goal, ">= %.1fx", c.goal);
        printLine(what, ratio, goal, ratio.median >= c.goal);
        // Beside it the raw program of the link's own shape: the payload behind an 84-byte header in
        // one gathered write, the writer waiting for an 84-byte answer, so one packet in flight.
        // What that rule costs raw TCP, and the link against it; at 64 KiB that is the goal.
        const auto bound = benchsupport::pairedRounds([&] { return rawOneWay(raw, data, count); },
                                                      [&] { return rawOneInFlight(raw, data, count); }, rounds);
        std::snprintf(what, sizeof what, "%zu KiB, raw one in flight, x raw", c.packet >> 10);
        printInfo(what, bound);
        const auto atBound = benchsupport::interleavedRounds(
            [&] { return rawOneInFlight(raw, data, count); }, [&] { return linkOneWay(stream, data, count); }, kSlices,
            std::numeric_limits<double>::infinity(), rounds, rounds, benchsupport::costRatio);
        std::snprintf(what, sizeof what, "%zu KiB %s, x raw one in flight", c.packet >> 10,
                      c.hostWrites ? "host->device" : "device->host");
        if (c.packet == (64u << 10)) {
            printLine(what, atBound, ">= 0.9x of the one-in-flight bound", atBound.median >= 0.9);
            // The bound leaves out the release a reader makes of each packet, a request that waits
            // for its answer: beside it the same writer and reader by hand with the releases, read
            // as the link reads, and the link against that.
            if (!releasing) releasing = std::make_unique<benchsupport::WarmTcp>(c.packet);
            const auto withReleases = benchsupport::interleavedRounds(
                [&] { return releasing->secondsWithReleasesPerStream(1, c.packet, count); },
                [&] { return linkOneWay(stream, data, count); }, kSlices, std::numeric_limits<double>::infinity(),
                rounds, rounds, benchsupport::costRatio);
            std::snprintf(what, sizeof what, "%zu KiB %s, x raw with releases", c.packet >> 10,
                          c.hostWrites ? "host->device" : "device->host");
            printInfo(what, withReleases);
        } else {
            printInfo(what, atBound);
        }
    }
    if (wanted("stereo")) {
        constexpr size_t kImage = 1280 * 800;
        std::vector<std::vector<uint8_t>> data;
        std::vector<std::pair<streamId_t, streamId_t>> streams;
        for (size_t size : {kImage * 2, kImage * 2, kImage, kImage}) {
            data.push_back(pattern(size));
            streams.push_back(openStream(link, false, size));
        }
        // With one slice a side a round (some 30 ms at the Show's byte scale), where the
        // scheduler put the eight threads of the link's side swung rounds from 0.6 to 1.1 within
        // a run.
        const size_t sets = scaled(60);
        const auto ratio = benchsupport::interleavedRounds(
            [&] { return rawPacketsInTurn(raw, data, sets); }, [&] { return linkStreamsAtOnce(streams, data, sets); },
            kSlices, std::numeric_limits<double>::infinity(), rounds, rounds, benchsupport::costRatio);
        printLine("4 streams at once (1280x800 x4), x raw", ratio, ">= 0.85x of one connection", ratio.median >= 0.85);
        if (counter.available()) {
            const auto link = countLinkPerPacket(counter, streams, data, sets);
            std::printf("%-34s link %.1f system calls, %.1f context switches\n", "  per packet (whole process)",
                        link.counts.calls[0], link.counts.switches[0]);
            printLinkThreads(link);
            printNamed("link", link.counts);
        }
    }
    std::printf("1-minute load at end %.2f\n", benchsupport::loadAverage());
    return 0;
}
