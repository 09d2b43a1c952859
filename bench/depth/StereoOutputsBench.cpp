// StereoDepth's depth, disparity and both rectified 1280 x 800 outputs into four host queues at
// once from an emulated QRNC4 stereo device, against the same bytes over four raw loopback TCP
// connections measured in the same run. The emulated scene is still, so the device repeats its
// stereo result and the figure is what the outputs' path to the application carries.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "../support/LinkBaselines.hpp"
#include "../support/LoopbackTcp.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/StereoDepth.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kWidth = 1280, kHeight = 800;

// Bytes per second of `sets` output sets (after a warm-up) read from the four queues.
double pipelineRate(const std::shared_ptr<tavk::Device>& device, int sets) {
    constexpr int kWarmup = 3;
    tavk::Pipeline p(device);
    auto stereo = p.create<tavk::node::StereoDepth>()->build(true, tavk::node::StereoDepth::PresetMode::DEFAULT,
                                                             {static_cast<std::int32_t>(kWidth), static_cast<std::int32_t>(kHeight)},
                                                             200.0f);
    stereo->setExtendedDisparity(false);
    std::vector<std::shared_ptr<tavk::MessageQueue>> queues;
    for (auto* output : {&stereo->depth, &stereo->disparity, &stereo->rectifiedLeft, &stereo->rectifiedRight})
        queues.push_back(output->createOutputQueue(4, true));
    p.start();
    for (int i = 0; i < kWarmup; ++i)
        for (auto& q : queues) q->get();
    std::atomic<std::size_t> bytes{0};
    const auto start = Clock::now();
    std::vector<std::thread> readers;
    for (auto& q : queues) {
        readers.emplace_back([&, q] {
            for (int i = 0; i < sets; ++i) bytes += q->get<tavk::ImgFrame>()->getData().size();
        });
    }
    for (auto& t : readers) t.join();
    const double seconds = benchsupport::secondsSince(start);
    p.stop();
    return static_cast<double>(bytes.load()) / seconds;
}

// The same packets over four loopback TCP connections at once, one sender and one reader each.
double rawRate(const std::vector<std::size_t>& packets, int sets) {
    std::vector<std::thread> threads;
    std::vector<std::pair<int, int>> pairs;
    for (std::size_t i = 0; i < packets.size(); ++i) pairs.push_back(benchsupport::tcpPair());
    const auto start = Clock::now();
    std::atomic<std::size_t> bytes{0};
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto size = packets[i];
        const int client = pairs[i].first, server = pairs[i].second;  // not bindings: the lambdas capture them
        threads.emplace_back([=] {
            std::vector<std::uint8_t> buffer(size, 0x5A);
            for (int k = 0; k < sets; ++k) benchsupport::sendAll(server, buffer.data(), size);
        });
        threads.emplace_back([=, &bytes] {
            std::vector<std::uint8_t> buffer(size);
            for (int k = 0; k < sets; ++k)
                if (benchsupport::recvAll(client, buffer.data(), size)) bytes += size;
        });
    }
    for (auto& t : threads) t.join();
    const double seconds = benchsupport::secondsSince(start);
    for (const auto& [a, b] : pairs) {
        close(a);
        close(b);
    }
    return static_cast<double>(bytes.load()) / seconds;
}

}  // namespace

int main() {
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc4-stereo");
    constexpr int kSets = 60;
    constexpr int kRounds = 3;  // the machine may be shared: medians of rounds that alternate
    // depth and disparity are 16-bit, the rectified images 8-bit.
    const std::vector<std::size_t> packets{kWidth * kHeight * 2, kWidth * kHeight * 2, kWidth * kHeight, kWidth * kHeight};
    std::vector<double> queue, raw, one;
    for (int r = 0; r < kRounds; ++r) {
        tavk::emulator::EmulatedDevice emulated(options);
        auto device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated.address()));
        queue.push_back(pipelineRate(device, kSets));
        device.reset();
        raw.push_back(rawRate(packets, kSets));
        // The same packets in turn over one connection, as the device's link carries them.
        one.push_back(benchsupport::rawPacketsThroughput(packets, kSets));
    }
    std::sort(queue.begin(), queue.end());
    std::sort(raw.begin(), raw.end());
    std::sort(one.begin(), one.end());
    const double q = queue[kRounds / 2], t = raw[kRounds / 2], o = one[kRounds / 2], mib = 1024.0 * 1024.0;
    std::printf("%14s %14s %16s %9s %9s   (four outputs of 1280 x 800, median of %d rounds)\n", "queues MiB/s",
                "raw MiB/s", "one conn. MiB/s", "q/raw", "q/one", kRounds);
    std::printf("%14.1f %14.1f %16.1f %9.2f %9.2f\n", q / mib, t / mib, o / mib, q / t, q / o);
    std::printf("goal: 0.7 or more of four raw loopback TCP connections (q/raw)\n");
    std::printf("one conn.: the same packets over one connection, as the device's link carries them (its ceiling)\n");
    return 0;
}
