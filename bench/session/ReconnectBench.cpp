// Time from an emulated device's return (it answers discovery again) to the first frame of the
// resumed pipeline, against a fresh session open and pipeline start to the first frame on the
// same emulator, in paired rounds of one run; and the part of it after both the device's return
// and the host's notice of the loss (the DISCONNECTED report) to that frame.
// Goal: a reconnection is a session open and a pipeline start, as a fresh start is, plus one
// search pause of at most 100 ms: within 1.5x of a fresh start once the loss is noticed and the
// device is back. The device here drops its links and is away 500 ms; the host notices at once
// (the session threads reading the link wake the watchdog writer), so what is left from the
// return is about one pause of the search, which tries again every 100 ms while the device is
// silent, against a fresh start of a few tens of milliseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "../support/Rules.hpp"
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
            const auto now = Clock::now().time_since_epoch().count();
            if (state == tavk::DeviceState::DISCONNECTED) disconnectedAt = now;
            if (state == tavk::DeviceState::CONNECTED) reconnectedAt = now;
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
    std::atomic<Clock::rep> disconnectedAt{0};
};

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "bench_session_reconnect", 2);
    setenv("TARVIK_TELEMETRY", "0", 1);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 1);
    setenv("TARVIK_AUTOCALIBRATION", "OFF", 1);
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
    tavk::emulator::EmulatedDevice emulated(options);
    constexpr int kAwayMs = 500;
    const auto fail = [](const char* why) {
        std::fprintf(stderr, "%s\n", why);
        std::exit(1);
    };

    // Baseline: a new session and pipeline up to the first frame.
    const auto fresh = [&] {
        const auto start = Clock::now();
        double s = 0;
        {
            Run run(emulated.address());
            run.pipeline->start();
            if (run.frame() < 0) fail("no frame from a fresh start");
            s = std::chrono::duration<double>(Clock::now() - start).count();
        }
        emulated.waitUntilBooted(10000);
        return s;
    };
    // The device goes away and returns; the pipeline resumes on its own. Timed from the return;
    // `sinceNoticed` is the time from the later of the return and the loss's report to the same
    // frame.
    double sinceNoticed = 0, noticedAfterReturn = 0;
    const auto resumed = [&] {
        Run run(emulated.address());
        run.pipeline->start();
        if (run.frame() < 0) fail("no frame before the device went away");
        emulated.goAway(kAwayMs);
        if (!emulated.waitUntilBooted(kAwayMs + 30000)) fail("the emulator did not come back");
        const auto returned = Clock::now();
        const auto deadline = returned + 60s;
        while (run.reconnectedAt == 0) {
            if (Clock::now() > deadline) fail("no reconnection within a minute of the device's return");
            std::this_thread::sleep_for(1ms);
        }
        // The pipeline runs again by the time CONNECTED is reported: whatever the queue still
        // holds came before the loss, and the next frame is the resumed run's.
        run.frames->tryGetAll<tavk::ImgFrame>();
        if (run.frame() < 0) fail("no frame after the reconnection");
        const auto end = Clock::now();
        const Clock::time_point noticed{Clock::duration(run.disconnectedAt.load())};
        sinceNoticed = std::chrono::duration<double>(end - std::max(noticed, returned)).count();
        noticedAfterReturn = std::chrono::duration<double>(noticed - returned).count();
        return std::chrono::duration<double>(end - returned).count();
    };
    double freshSeconds = 0;
    const auto freshStart = [&] { return freshSeconds = fresh(); };
    bench.cost("device return to first frame after reconnection", "fresh session open + start to first frame", resumed,
               freshStart, benchsupport::atMost(1.5));
    bench.note("the loss was reported %.0f ms after the device's return (negative: before it), the first frame came "
               "%.0f ms after the later of the two; a fresh start took %.0f ms (last round)",
               noticedAfterReturn * 1e3, sinceNoticed * 1e3, freshSeconds * 1e3);
    bench.compare("loss reported and device back to first frame after reconnection",
                  "fresh session open + start to first frame",
                  resumed, freshStart, benchsupport::atMost(1.5),
                  [&](double, double) { return freshSeconds > 0 ? sinceNoticed / freshSeconds : 0; });
    return bench.finish();
}
