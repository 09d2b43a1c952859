// NV12 frames (1080p and 4K) from an emulated device into an application queue through a
// started pipeline, against one warm raw loopback TCP connection carrying packets of the same
// size (the goal) and, for information, the same connection with one packet in flight, the same
// connection carrying the link's answers and releases by hand, and the link library's own
// device-to-host throughput, all measured in the same run; then 720p frames from 1 and 8 devices
// at once against as many raw connections at once, with frames per second and processor time
// per carried megabyte.
// The device's BenchmarkOut node sends the frame it was given again and again, as fast as the
// link takes it; the figure is payload bytes per second arriving at the host queue.
// The frame is made before any clock starts, the pipeline is started once per frame size and
// kept running, the raw pair is connected and warmed once: a round times frames arriving and
// nothing else (what the queue held from the previous round is taken off first).
#include <time.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/LinkBaselines.hpp"
#include "../support/Rules.hpp"
#include "../support/WarmTcp.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"
#include "tavk/serialization/StreamMessageReader.hpp"

namespace {

std::shared_ptr<tavk::ImgFrame> nv12Frame(unsigned width, unsigned height) {
    auto frame = std::make_shared<tavk::ImgFrame>();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 3 / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    frame->setData(std::move(bytes));
    frame->setType(tavk::ImgFrame::Type::NV12);
    frame->setSize(width, height);
    return frame;
}

// A started pipeline whose BenchmarkOut relays one frame without end into a host queue.
struct Relay {
    tavk::emulator::EmulatedDevice emulated;
    std::shared_ptr<tavk::Device> device;
    tavk::Pipeline pipeline;
    std::shared_ptr<tavk::MessageQueue> output;
    std::size_t packet = 0;  // one whole stream packet: payload, metadata and trailer
    static constexpr int kSettleFrames = 2;

    Relay(const tavk::emulator::DeviceOptions& options, unsigned width, unsigned height)
        : emulated(options), device(std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated.address()))), pipeline(device) {
        auto relay = pipeline.create<tavk::node::BenchmarkOut>();
        relay->setNumMessagesToSend(-1);
        relay->setFps(0.0f);
        auto input = relay->input.createInputQueue();
        output = relay->out.createOutputQueue(8, true);
        pipeline.start();
        const auto frame = nv12Frame(width, height);
        tavk::writeStreamMessage(*frame, [&](std::span<const std::uint8_t> payload, const std::vector<std::uint8_t>& trailer) {
            packet = payload.size() + trailer.size();
        });
        input->send(frame);
        for (int i = 0; i < 5; ++i) output->get();
    }
    ~Relay() { pipeline.stop(); }

    // Seconds for `count` frames at the steady rate: what the queue held is dropped and the
    // frames already past the link when it filled (the one its reader holds, the one in flight)
    // are taken before the clock starts, else they came in at once and were counted as streamed.
    double seconds(int count) {
        settle();
        return benchsupport::timed([&] { take(count); });
    }
    void settle() {
        while (output->tryGet()) {
        }
        for (int i = 0; i < kSettleFrames; ++i) output->get();
    }
    void take(int count) {
        for (int i = 0; i < count; ++i) output->get<tavk::ImgFrame>();
    }
};

// Seconds from the moment all `n` threads have done `prepare` until the last has done `work`.
double concurrently(int n, const std::function<void(int)>& prepare, const std::function<void(int)>& work) {
    std::barrier ready(n + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            prepare(i);
            ready.arrive_and_wait();
            work(i);
        });
    ready.arrive_and_wait();
    const auto start = std::chrono::steady_clock::now();
    for (auto& thread : threads) thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    // Four figures for each of the two sizes and two of several devices at once; the 1080p goal
    // takes the shares of six (below), the eight devices' goal those of four: it came last, got
    // the three rounds every figure gets from what the others left, and its verdict turned from
    // one run to the next (0.87 to 0.97). So the program takes at least 16 s.
    constexpr int kGoal1080pWeight = 6;
    constexpr int kGoalEightDevicesWeight = 4;
    benchsupport::Bench bench(argc, argv, "bench_frames", 8 + kGoal1080pWeight + kGoalEightDevicesWeight, 16);
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    setenv("TARVIK_AUTOCALIBRATION", "OFF", 1);
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc4-poe");
    benchsupport::Link link;  // the link library alone, on a device of its own
    struct Case {
        const char* name;
        unsigned width, height;
        int count;
    };
    const Case cases[] = {{"1080p", 1920, 1080, 150}, {"4K", 3840, 2160, 40}};
    // The goal's rounds are interleaved slices of a third of the frames each, six of each side:
    // with the two sides' whole rounds one after the other, a change in how the relay's threads
    // shared the cores with the machine's other work fell on one side only, and the 1080p
    // rounds ranged from 0.5 to 1.8. A round of the 1080p goal takes 0.7 s or more: with an equal
    // share of the budget it got only the three rounds every figure gets, after its warm-up one,
    // and its median went from 0.75 to 0.95 from one run to the next.
    constexpr int kSlices = 6;
    for (const auto& c : cases) {
        Relay relay(options, c.width, c.height);
        const bool is1080p = c.height == 1080;
        benchsupport::WarmTcp raw(relay.packet);
        const auto count = static_cast<std::size_t>(c.count);
        const int sliceFrames = c.count / 3;
        // Both baselines move the same whole packets, so time ratios are payload-rate ratios.
        bench.interleavedThroughput(
            std::string("NV12 ") + c.name + " frames into a host queue", "warm raw loopback TCP", kSlices,
            [&] { return relay.seconds(sliceFrames); },
            [&] { return raw.seconds({relay.packet}, static_cast<std::size_t>(sliceFrames)); },
            benchsupport::atLeast(0.9), is1080p ? kGoal1080pWeight : 1);
        // What raw TCP itself reaches when each packet waits for its answer, as a link write does:
        // the part of the goal's gap that the rule, not the library, accounts for.
        bench.throughput(std::string("NV12 ") + c.name + " frames into a host queue", "warm raw TCP, one packet in flight",
                         [&] { return relay.seconds(c.count); }, [&] { return raw.secondsOneInFlight({relay.packet}, count); },
                         benchsupport::noGoal());
        bench.throughput(std::string("NV12 ") + c.name + " frames into a host queue", "the link library alone",
                         [&] { return relay.seconds(c.count); },
                         [&] {
                             const double rate = benchsupport::linkToHost(link, relay.packet, count, false);
                             return static_cast<double>(relay.packet * count) / rate;
                         },
                         benchsupport::noGoal());
        // The link's whole exchange done by hand on the same warm connection, one thread a side:
        // each packet answered, then released by the reader and the release answered, as the
        // link's stream reader does. The goal's baseline carries none of it; against this the
        // frames show what the library and the frame path add to the protocol's own cost.
        bench.throughput(
            std::string("NV12 ") + c.name + " frames into a host queue",
            "warm raw TCP, the same answers and releases by hand", [&] { return relay.seconds(c.count); },
            [&] { return raw.secondsOneThreadASideWithReleases(relay.packet, count); }, benchsupport::noGoal());
        bench.note("%s: %zu bytes per packet, %d frames a round (the goal's: %d a side)", c.name, relay.packet, c.count,
                   kSlices * sliceFrames);
    }

    // Scale: 1 and 8 devices on one host, each with its started pipeline, all streaming 720p
    // frames at once, against as many warm raw connections streaming the same packets at once.
    // Processor time is the whole process's: the host's and the emulated devices' on one side,
    // both ends of the raw connections on the other.
    for (const int devices : {1, 8}) {
        std::vector<std::unique_ptr<Relay>> relays;
        std::vector<std::unique_ptr<benchsupport::WarmTcp>> raws;
        for (int d = 0; d < devices; ++d) {
            relays.push_back(std::make_unique<Relay>(options, 1280, 720));
            raws.push_back(std::make_unique<benchsupport::WarmTcp>(relays.back()->packet));
        }
        const std::size_t packet = relays.front()->packet;
        constexpr int kFrames = 30;  // a device's frames in one slice
        double subjectCpu = 0, subjectWall = 0, rawCpu = 0;
        std::size_t subjectFrames = 0, rawFrames = 0, subjectSlices = 0;
        const auto subject = [&] {
            const double cpu = processCpuSeconds();
            const double wall = concurrently(
                devices, [&](int d) { relays[static_cast<std::size_t>(d)]->settle(); },
                [&](int d) { relays[static_cast<std::size_t>(d)]->take(kFrames); });
            subjectCpu += processCpuSeconds() - cpu;
            subjectWall += wall;
            // The processor time covers the settling frames too, so they count as carried.
            subjectFrames += static_cast<std::size_t>(devices) * (kFrames + Relay::kSettleFrames);
            ++subjectSlices;
            return wall;
        };
        const auto baseline = [&] {
            const double cpu = processCpuSeconds();
            const double wall = concurrently(
                devices, [](int) {}, [&](int d) { raws[static_cast<std::size_t>(d)]->seconds({packet}, kFrames); });
            rawCpu += processCpuSeconds() - cpu;
            rawFrames += static_cast<std::size_t>(devices) * kFrames;
            return wall;
        };
        const std::string on = std::to_string(devices) + (devices == 1 ? " device" : " devices");
        bench.interleavedThroughput("NV12 720p frames into host queues, " + on + " at once",
                                    "warm raw loopback TCP, one connection a device, at once", 4, subject, baseline,
                                    benchsupport::atLeast(0.9), devices == 8 ? kGoalEightDevicesWeight : 1);
        const double megabytes = static_cast<double>(packet) / 1e6;
        bench.note("%s: %.0f frames/s in all; processor %.2f ms per carried MB (raw TCP %.2f ms), whole process",
                   on.c_str(),
                   static_cast<double>(subjectSlices * static_cast<std::size_t>(devices * kFrames)) / subjectWall,
                   subjectCpu * 1e3 / (static_cast<double>(subjectFrames) * megabytes),
                   rawCpu * 1e3 / (static_cast<double>(rawFrames) * megabytes));
    }
    return bench.finish();
}
