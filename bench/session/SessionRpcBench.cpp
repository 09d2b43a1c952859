// Device-call round trips against raw ping-pongs of the same sizes, over the link and over
// loopback TCP, with 1 and 8 calling threads on every side, in rounds of interleaved slices of
// the same run. Goals: a call within 1.5x of a raw ping-pong of the same bytes over the same link
// (what a caller could do by hand: the call adds only its encoding and the device's dispatch);
// against loopback TCP within 4.5x, that and the link's own goal for a round trip (3x raw TCP).
// System calls and context switches per round trip of each side are the kernel's counts for the
// whole process (host, emulated device and both ends of the TCP pair live in it) over counted
// slices of each side one after the other, with the sends, receives, waits and wait set-ups among
// them by name, as bench_link counts its round trip.
// Usage: bench_session_rpc [calls per slice, default 100, shared by the calling threads]
//                          [slices a side and round, default 8]
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/LoopbackTcp.hpp"
#include "../support/Rules.hpp"
#include "../support/SystemCallCount.hpp"
#include "device/session/DeviceBaseImpl.hpp"
#include "device/session/rpc/RpcFunctionId.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/link/Ziprail.h"

namespace {

using Clock = std::chrono::steady_clock;

using benchsupport::recvAll;
using benchsupport::sendAll;
using benchsupport::tcpPair;

// Calling threads started once, before any clock, and blocked between slices: a slice times the
// calls alone, not the threads' start and end.
class CallingThreads {
public:
    explicit CallingThreads(int threads) {
        for (int t = 0; t < threads; ++t) workers.emplace_back([this] { work(); });
    }
    ~CallingThreads() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (auto& worker : workers) worker.join();
    }
    // Seconds per round trip of `calls` round trips on each thread.
    double perRoundTrip(int calls, const std::function<void()>& roundTrip) {
        std::unique_lock<std::mutex> lock(mutex);
        job = &roundTrip;
        callsEach = calls;
        running = static_cast<int>(workers.size());
        const auto start = Clock::now();
        ++generation;
        wake.notify_all();
        finished.wait(lock, [&] { return running == 0; });
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        return s / (static_cast<double>(workers.size()) * calls);
    }

private:
    void work() {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
            const auto* roundTrip = job;
            const int calls = callsEach;
            lock.unlock();
            for (int i = 0; i < calls; ++i) (*roundTrip)();
            lock.lock();
            if (--running == 0) finished.notify_one();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, finished;
    std::vector<std::thread> workers;
    const std::function<void()>* job = nullptr;
    int callsEach = 0;
    int running = 0;
    std::uint64_t generation = 0;
    bool stopping = false;
};

// The device's side of the raw ping-pong over the link: a device thread that answers each packet
// of the host's stream with `answer` once it has released the packet, as the device's call
// server does. It reads the link only while a slice of the ping-pong runs and is parked,
// outside any link read, between them: a thread waiting in a read of an idle stream reads the
// link for every other waiter on it, so an echo left waiting would also read the device calls'
// requests and hand each one over to the call server, a cost of the bench and not of the call.
class LinkEcho {
public:
    LinkEcho(tavk::ZiprailStream& ping, int deviceLink, const std::vector<std::uint8_t>& answer)
        : ping(ping), answer(answer), thread([this, deviceLink] { serve(deviceLink); }) {}
    ~LinkEcho() {
        resume();
        const std::uint8_t none = 0;
        ping.write(&none, 0);  // ends the echo
        thread.join();
    }

    /// Runs `slice` (returning its seconds) with the echo answering, and parks the echo after it.
    template <class Slice>
    double during(Slice slice) {
        resume();
        const double seconds = slice();
        const std::uint8_t park = 0;
        ping.write(&park, 1);
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return parked || ended; });
        return seconds;
    }

private:
    void resume() {
        std::lock_guard<std::mutex> lock(mutex);
        parked = false;
        changed.notify_all();
    }
    void serve(int deviceLink) {
        const streamId_t id = tavk::emulator::waitForHostStream(deviceLink, "__bench_pingpong", 2000);
        const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(deviceLink), "__bench_pingpong", 1024);
        for (bool going = id != INVALID_STREAM_ID && out != INVALID_STREAM_ID; going;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return !parked; });
            }
            // Answers until a packet of 1 byte (park) or 0 bytes (end), or a failure (end).
            for (;;) {
                streamPacketDesc_t* packet = nullptr;
                if (ZiprailReadData(id, &packet) != ZIP_RAIL_SUCCESS) {
                    going = false;
                    break;
                }
                const std::uint32_t length = packet->length;
                if (ZiprailReleaseData(id) != ZIP_RAIL_SUCCESS) {
                    going = false;
                    break;
                }
                if (length <= 1) {
                    going = length == 1;
                    break;
                }
                if (ZiprailWriteData(out, answer.data(), static_cast<int32_t>(answer.size())) != ZIP_RAIL_SUCCESS) {
                    going = false;
                    break;
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            parked = true;
            ended = !going;
            changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        changed.notify_all();
    }

    tavk::ZiprailStream& ping;
    const std::vector<std::uint8_t>& answer;
    std::mutex mutex;
    std::condition_variable changed;
    bool parked = true;
    bool ended = false;
    std::thread thread;
};

// Per round trip of one side over counted slices: system calls, context switches, calls by name.
struct PerCall {
    std::vector<double> micros, calls, switches;  // micros: the counted slices' own time
    std::array<std::vector<double>, benchsupport::SystemCallCount::kNames.size()> named;
};

// `slice` makes `trips` round trips; `around` runs it (and whatever a side needs around it,
// uncounted) and calls back into the counted part.
PerCall countPerCall(
    const benchsupport::SystemCallCount& counter, double trips, int slices, const std::function<void()>& slice,
    const std::function<void(const std::function<void()>&)>& around = [](const std::function<void()>& s) { s(); }) {
    PerCall out;
    for (int s = 0; s < slices; ++s) {
        around([&] {
            const benchsupport::SystemCallCount::Counting counting(counter);
            const auto before = counter.now();
            out.micros.push_back(benchsupport::timed(slice) * 1e6 / trips);
            const auto after = counter.now();
            out.calls.push_back(static_cast<double>(after.calls - before.calls) / trips);
            out.switches.push_back(static_cast<double>(after.switches - before.switches) / trips);
            for (std::size_t i = 0; i < out.named.size(); ++i)
                out.named[i].push_back(static_cast<double>(after.named[i] - before.named[i]) / trips);
        });
    }
    return out;
}

std::string range(const std::vector<double>& values) {
    const auto r = benchsupport::summarize(values);
    char text[64];
    std::snprintf(text, sizeof text, "%.1f [%.1f-%.1f]", r.median, r.min, r.max);
    return text;
}

// "readv 7.1, ...": the named calls of one side per round trip, medians above zero.
std::string named(const PerCall& counts) {
    std::string text;
    for (std::size_t i = 0; i < counts.named.size(); ++i) {
        const double median = benchsupport::summarize(counts.named[i]).median;
        if (median < 0.05) continue;
        char part[48];
        std::snprintf(part, sizeof part, " %s %.1f", benchsupport::SystemCallCount::kNames[i], median);
        text += part;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 && argv[1][0] != '-' ? std::atoi(argv[1]) : 100;
    const int slices = argc > 2 && argv[2][0] != '-' ? std::atoi(argv[2]) : 8;
    // Before any thread starts: the counters follow the threads created after them.
    const benchsupport::SystemCallCount counter;
    benchsupport::Bench bench(argc, argv, "bench_session_rpc", 4);
    setenv("TARVIK_WATCHDOG", "0", 1);  // no keep-alive packets between the measured ones
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
    tavk::emulator::EmulatedDevice emulated(options);
    emulated.firmware().setHandler("echo", [](const nlohmann::json& args, tavk::emulator::CallContext&) {
        return tavk::emulator::ok(args.at(0));
    });
    tavk::Device device(tavk::DeviceInfo(emulated.address()));
    const int deviceLink = emulated.waitForLink(1000);
    auto& session = device.getImpl();

    // The sizes of one call: request and answer bytes of "echo" with a 64-bit argument.
    const std::int64_t argument = 1234567890123;
    const auto request = tavk::rpc::encodeRequest(tavk::rpc::functionId("echo"), tavk::rpc::arguments(argument));
    const auto answer = nlohmann::json::to_msgpack(nlohmann::json::array({1, 2, 1, tavk::emulator::ok(argument)}));

    // Raw ping-pong over the same link: a host stream and a device thread that answers each
    // packet with a packet of the answer's size.
    tavk::ZiprailStream ping(device.getConnection(), "__bench_pingpong", 1024);
    LinkEcho echo(ping, deviceLink, answer);
    std::mutex linkMutex;
    auto linkRoundTrip = [&] {
        std::lock_guard<std::mutex> lock(linkMutex);
        ping.write(request.data(), request.size());
        ping.read();
    };

    auto [client, server] = tcpPair();
    std::thread tcpEcho([&, server = server] {
        std::vector<std::uint8_t> in(request.size());
        while (recvAll(server, in.data(), in.size())) sendAll(server, answer.data(), answer.size());
    });
    std::mutex tcpMutex;
    auto tcpRoundTrip = [&, client = client] {
        std::lock_guard<std::mutex> lock(tcpMutex);
        std::vector<std::uint8_t> in(answer.size());
        sendAll(client, request.data(), request.size());
        recvAll(client, in.data(), in.size());
    };
    auto rpcRoundTrip = [&] { session.rpcCallChecked<std::int64_t>("echo", argument); };

    // Warm-up of all three.
    {
        CallingThreads one(1);
        one.perRoundTrip(200, rpcRoundTrip);
        echo.during([&] { return one.perRoundTrip(200, linkRoundTrip); });
        one.perRoundTrip(200, tcpRoundTrip);
    }

    bench.note("request %zu B, answer %zu B, %d interleaved slices of %d calls a side and round", request.size(),
               answer.size(), slices, calls);
    for (int threads : {1, 8}) {
        const int perThread = std::max(1, calls / threads);
        CallingThreads callers(threads);
        const std::string on = ", " + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        double rpcSeconds = 0;
        bench.interleavedCost(
            "device call round trip" + on, "raw ping-pong over the same link" + on, slices,
            [&] { return rpcSeconds = callers.perRoundTrip(perThread, rpcRoundTrip); },
            [&] { return echo.during([&] { return callers.perRoundTrip(perThread, linkRoundTrip); }); },
            benchsupport::atMost(1.5));
        bench.interleavedCost(
            "device call round trip" + on, "raw ping-pong over loopback TCP" + on, slices,
            [&] { return callers.perRoundTrip(perThread, rpcRoundTrip); },
            [&] { return callers.perRoundTrip(perThread, tcpRoundTrip); }, benchsupport::atMost(4.5));
        bench.note("%s: %.1f us per device call (last round)", on.c_str() + 2, rpcSeconds * 1e6);
        if (!counter.available()) {
            bench.note("system calls per round trip: unavailable (%s)", counter.why().c_str());
            continue;
        }
        const double trips = static_cast<double>(threads) * perThread;
        const auto rpcCounts =
            countPerCall(counter, trips, slices, [&] { callers.perRoundTrip(perThread, rpcRoundTrip); });
        // The echo starts and parks outside the counted window.
        const auto linkCounts = countPerCall(
            counter, trips, slices, [&] { callers.perRoundTrip(perThread, linkRoundTrip); },
            [&](const std::function<void()>& slice) { echo.during([&] { return slice(), 0.0; }); });
        const auto tcpCounts =
            countPerCall(counter, trips, slices, [&] { callers.perRoundTrip(perThread, tcpRoundTrip); });
        bench.note("%s, per round trip, whole process, both ends, over %d slices a side:", on.c_str() + 2, slices);
        bench.note("  system calls: device call %s, link ping-pong %s, TCP ping-pong %s",
                   range(rpcCounts.calls).c_str(), range(linkCounts.calls).c_str(), range(tcpCounts.calls).c_str());
        bench.note("  context switches: device call %s, link ping-pong %s, TCP ping-pong %s",
                   range(rpcCounts.switches).c_str(), range(linkCounts.switches).c_str(),
                   range(tcpCounts.switches).c_str());
        bench.note("  microseconds: device call %s, link ping-pong %s, TCP ping-pong %s",
                   range(rpcCounts.micros).c_str(), range(linkCounts.micros).c_str(), range(tcpCounts.micros).c_str());
        bench.note("  device call:%s", named(rpcCounts).c_str());
        bench.note("  link ping-pong:%s", named(linkCounts).c_str());
        bench.note("  TCP ping-pong:%s", named(tcpCounts).c_str());
    }

    shutdown(client, SHUT_RDWR);
    tcpEcho.join();
    close(client);
    close(server);
    return bench.finish();
}
