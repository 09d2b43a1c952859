// NV12 frames (1080p and 4K) from an emulated device into an application queue through a
// started pipeline, against the link library's own device-to-host throughput and raw loopback
// TCP for packets of the same size, all measured in the same run.
// The device's BenchmarkOut node sends the frame it was given again and again, as fast as the
// link takes it; the figure is payload bytes per second arriving at the host queue.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../support/LinkBaselines.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"
#include "tavk/serialization/StreamMessageReader.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<tavk::ImgFrame> nv12Frame(unsigned width, unsigned height) {
    auto frame = std::make_shared<tavk::ImgFrame>();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 3 / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    frame->setData(std::move(bytes));
    frame->setType(tavk::ImgFrame::Type::NV12);
    frame->setSize(width, height);
    return frame;
}

// Payload bytes per second of `count` frames through device -> host queue (after a warm-up),
// and the size of one whole stream packet (payload, metadata and trailer).
std::pair<double, std::size_t> pipelineThroughput(const std::shared_ptr<tavk::Device>& device, unsigned width,
                                                  unsigned height, int count) {
    constexpr int kWarmup = 5;
    tavk::Pipeline p(device);
    auto relay = p.create<tavk::node::BenchmarkOut>();
    relay->setNumMessagesToSend(count + kWarmup);
    relay->setFps(0.0f);
    auto input = relay->input.createInputQueue();
    auto output = relay->out.createOutputQueue(8, true);
    p.start();
    const auto frame = nv12Frame(width, height);
    std::size_t packet = 0;
    tavk::writeStreamMessage(*frame, [&](std::span<const std::uint8_t> payload, const std::vector<std::uint8_t>& trailer) {
        packet = payload.size() + trailer.size();
    });
    input->send(frame);
    for (int i = 0; i < kWarmup; ++i) output->get();
    std::size_t bytes = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) bytes += output->get<tavk::ImgFrame>()->getData().size();
    const double seconds = benchsupport::secondsSince(start);
    p.stop();
    return {static_cast<double>(bytes) / seconds, packet};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc4-poe");
    benchsupport::Link link;  // the link library alone, on a device of its own
    struct Case {
        const char* name;
        unsigned width, height;
        int count;
    };
    const Case cases[] = {{"1080p", 1920, 1080, 300}, {"4K", 3840, 2160, 100}};
    constexpr int kRounds = 3;  // the machine may be shared: medians of rounds that alternate
    std::printf("%-6s %10s %14s %14s %14s %9s %9s   (median of %d rounds)\n", "frame", "packet", "queue MiB/s",
                "link MiB/s", "raw MiB/s", "q/link", "q/raw", kRounds);
    for (const auto& c : cases) {
        std::vector<double> queue, linkOnly, raw;
        std::size_t packet = 0;
        for (int r = 0; r < kRounds; ++r) {
            tavk::emulator::EmulatedDevice emulated(options);
            auto device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated.address()));
            const auto [rate, size] = pipelineThroughput(device, c.width, c.height, c.count);
            device.reset();
            packet = size;
            queue.push_back(rate);
            // The same payload share of the same packets, so the ratios compare like with like.
            const double payloadShare = static_cast<double>(c.width) * c.height * 1.5 / static_cast<double>(size);
            linkOnly.push_back(benchsupport::linkToHost(link, size, static_cast<std::size_t>(c.count), false) * payloadShare);
            raw.push_back(benchsupport::rawThroughput(size, static_cast<std::size_t>(c.count)) * payloadShare);
        }
        const double mib = 1024.0 * 1024.0;
        const double q = median(queue), l = median(linkOnly), t = median(raw);
        std::printf("%-6s %10zu %14.1f %14.1f %14.1f %9.2f %9.2f\n", c.name, packet, q / mib, l / mib, t / mib, q / l,
                    q / t);
    }
    std::printf("goal: queue at 0.9 or more of the link library alone (q/link)\n");
    return 0;
}
