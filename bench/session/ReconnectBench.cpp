// Time from an emulated device's return (it answers discovery again) to the first frame of the
// resumed pipeline, against a fresh session open and pipeline start to the first frame on the
// same emulator, in one run.
// Usage: bench_session_reconnect [rounds, default 3]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Run {
    explicit Run(const std::string& address) {
        device = std::make_shared<tavk::Device>(tavk::DeviceInfo(address));
        pipeline = std::make_unique<tavk::Pipeline>(device);
        pipeline->setDeviceStateCallback([this](std::shared_ptr<tavk::Device>, tavk::DeviceState state) {
            if (state == tavk::DeviceState::CONNECTED) reconnectedAt = Clock::now().time_since_epoch().count();
        });
        auto camera = pipeline->create<tavk::node::Camera>()->build(tavk::CameraBoardSocket::CAM_A);
        frames = camera->requestOutput({320, 200}, tavk::ImgFrame::Type::NV12, tavk::ImgResizeMode::CROP, 30.0f)
                     ->createOutputQueue(1, false);
    }
    // The next frame's sequence number, -1 when none came.
    std::int64_t frame() {
        bool timedOut = false;
        const auto got = frames->get<tavk::ImgFrame>(std::chrono::seconds(30), timedOut);
        return timedOut || !got ? -1 : got->getSequenceNum();
    }
    std::shared_ptr<tavk::Device> device;
    std::unique_ptr<tavk::Pipeline> pipeline;
    std::shared_ptr<tavk::MessageQueue> frames;
    std::atomic<Clock::rep> reconnectedAt{0};
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    setenv("TARVIK_TELEMETRY", "0", 1);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 1);
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
    tavk::emulator::EmulatedDevice emulated(options);
    constexpr int kAwayMs = 500;

    double fresh = 0;
    double resumed = 0;
    for (int round = 0; round < rounds; ++round) {
        // Baseline: a new session and pipeline up to the first frame.
        const auto start = Clock::now();
        {
            Run run(emulated.address());
            run.pipeline->start();
            if (run.frame() < 0) {
                std::fprintf(stderr, "no frame from a fresh start\n");
                return 1;
            }
            fresh += ms(Clock::now() - start);
        }
        emulated.waitUntilBooted(10000);

        // The device goes away and returns; the pipeline resumes on its own.
        Run run(emulated.address());
        run.pipeline->start();
        if (run.frame() < 0) return 1;
        emulated.goAway(kAwayMs);
        if (!emulated.waitUntilBooted(kAwayMs + 30000)) {
            std::fprintf(stderr, "the emulator did not come back\n");
            return 1;
        }
        const auto returned = Clock::now();
        const auto deadline = returned + 60s;
        while (run.reconnectedAt == 0) {
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "no reconnection within a minute of the device's return\n");
                return 1;
            }
            std::this_thread::sleep_for(1ms);
        }
        // The pipeline runs again by the time CONNECTED is reported: whatever the queue still
        // holds came before the loss, and the next frame is the resumed run's.
        run.frames->tryGetAll<tavk::ImgFrame>();
        if (run.frame() < 0) {
            std::fprintf(stderr, "no frame after the reconnection\n");
            return 1;
        }
        resumed += ms(Clock::now() - returned);
    }
    fresh /= rounds;
    resumed /= rounds;
    std::printf("fresh open and start to first frame: %.1f ms\n", fresh);
    std::printf("device return to first frame after reconnection: %.1f ms\n", resumed);
    std::printf("ratio (reconnection / fresh start): %.2f\n", resumed / fresh);
    return 0;
}
