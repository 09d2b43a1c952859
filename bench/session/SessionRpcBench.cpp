// Device-call round trips against raw ping-pongs of the same sizes, over the link and over
// loopback TCP, with 1 and 8 calling threads on every side, in rounds of interleaved slices of
// the same run. Goals: a call within 1.5x of a raw ping-pong of the same bytes over the same link
// (what a caller could do by hand: the call adds only its encoding and the device's dispatch);
// against loopback TCP within 4.5x, that and the link's own goal for a round trip (3x raw TCP).
// Usage: bench_session_rpc [calls per slice, default 100, shared by the calling threads]
//                          [slices a side and round, default 8]
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "../support/Rules.hpp"
#include "device/session/DeviceBaseImpl.hpp"
#include "device/session/rpc/RpcFunctionId.hpp"
#include "tavk/device/Device.hpp"
#include "../support/LoopbackTcp.hpp"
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

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 && argv[1][0] != '-' ? std::atoi(argv[1]) : 100;
    const int slices = argc > 2 && argv[2][0] != '-' ? std::atoi(argv[2]) : 8;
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
    const auto answer =
        nlohmann::json::to_msgpack(nlohmann::json::array({1, 2, 1, tavk::emulator::ok(argument)}));

    // Raw ping-pong over the same link: a host stream and a device thread that answers each
    // packet with a packet of the answer's size.
    tavk::ZiprailStream ping(device.getConnection(), "__bench_pingpong", 1024);
    std::thread echo([&] {
        const streamId_t id = tavk::emulator::waitForHostStream(deviceLink, "__bench_pingpong", 2000);
        const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(deviceLink), "__bench_pingpong", 1024);
        if (id == INVALID_STREAM_ID || out == INVALID_STREAM_ID) return;
        for (;;) {
            streamPacketDesc_t* packet = nullptr;
            if (ZiprailReadData(id, &packet) != ZIP_RAIL_SUCCESS) return;
            const bool last = packet->length == 0;
            ZiprailReleaseData(id);
            if (last) return;
            if (ZiprailWriteData(out, answer.data(), static_cast<int32_t>(answer.size())) != ZIP_RAIL_SUCCESS) return;
        }
    });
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
        one.perRoundTrip(200, linkRoundTrip);
        one.perRoundTrip(200, tcpRoundTrip);
    }

    bench.note("request %zu B, answer %zu B, %d interleaved slices of %d calls a side and round", request.size(),
               answer.size(), slices, calls);
    for (int threads : {1, 8}) {
        const int perThread = std::max(1, calls / threads);
        CallingThreads callers(threads);
        const std::string on = ", " + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        double rpcSeconds = 0;
        bench.interleavedCost("device call round trip" + on, "raw ping-pong over the same link" + on, slices,
                              [&] { return rpcSeconds = callers.perRoundTrip(perThread, rpcRoundTrip); },
                              [&] { return callers.perRoundTrip(perThread, linkRoundTrip); },
                              benchsupport::atMost(1.5));
        bench.interleavedCost("device call round trip" + on, "raw ping-pong over loopback TCP" + on, slices,
                              [&] { return callers.perRoundTrip(perThread, rpcRoundTrip); },
                              [&] { return callers.perRoundTrip(perThread, tcpRoundTrip); },
                              benchsupport::atMost(4.5));
        bench.note("%s: %.1f us per device call (last round)", on.c_str() + 2, rpcSeconds * 1e6);
    }

    const std::uint8_t none = 0;
    ping.write(&none, 0);  // ends the device's echo
    echo.join();
    shutdown(client, SHUT_RDWR);
    tcpEcho.join();
    close(client);
    close(server);
    return bench.finish();
}
