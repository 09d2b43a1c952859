// Time from an emulated device's return (it answers discovery again) to the first frame of the
// resumed pipeline, against a fresh session open and pipeline start to the first frame on the
// same emulator, in paired rounds of one run. The device drops its links and is away for a time
// drawn at random (from a fixed seed, so runs draw the same times) over more than two cycles of
// the host's search, so it returns at every moment of that cycle: the host notices the loss at
// once (the session threads reading the link wake the watchdog writer) and searches at the
// device's address, one request, its 500 ms of listening, then the reconnection's pause of 100 ms
// before the next request. A device back in the middle of that cycle waits for the next request:
// that wait is the reconnection's own rule, printed on its own line in ms, and the figure with
// the goal starts once the device has answered.
// Goal: a reconnection is a session open and a pipeline start, as a fresh start is: within 1.5x
// of a fresh start once the device is back and asked. The figure from the return itself, wait
// included, is shown beside it. The loss is always reported before the return here, so a figure
// from the later of the two would repeat the one from the return. A note gives the timeline.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "../support/Rules.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

Clock::time_point at(const std::atomic<Clock::rep>& stamp) { return Clock::time_point(Clock::duration(stamp.load())); }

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

// One resumed round, in seconds from the device's return (negative: before it).
struct Resumed {
    double noticed = 0;    // the DISCONNECTED report
    double answered = 0;   // the first search the device answered after its return
    double connected = 0;  // the CONNECTED report: session and pipeline back
    double frame = 0;      // the first frame of the resumed pipeline
};

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "bench_session_reconnect", 1);
    setenv("TARVIK_TELEMETRY", "0", 1);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 1);
    setenv("TARVIK_AUTOCALIBRATION", "OFF", 1);
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
    tavk::emulator::EmulatedDevice emulated(options);
    // Away between 200 ms and 1400 ms: the search's cycle (500 ms listening, 100 ms pause) twice over.
    std::mt19937 draw(117);
    std::uniform_int_distribution<int> awayMs(200, 1400);
    const auto fail = [](const char* why) {
        std::fprintf(stderr, "%s\n", why);
        std::exit(1);
    };
    std::atomic<Clock::rep> answeredAt{0};
    emulated.setSearchListener([&] {
        Clock::rep none = 0;
        answeredAt.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    });

    // Baseline: a new session and pipeline up to the first frame.
    const auto fresh = [&] {
        const auto start = Clock::now();
        double s = 0;
        {
            Run run(emulated.address());
            run.pipeline->start();
            if (run.frame() < 0) fail("no frame from a fresh start");
            s = secondsBetween(start, Clock::now());
        }
        emulated.waitUntilBooted(10000);
        return s;
    };
    // The device goes away and returns; the pipeline resumes on its own. Timed from the return.
    Resumed last;
    std::vector<Resumed> resumedRounds;
    const auto resumed = [&] {
        Run run(emulated.address());
        run.pipeline->start();
        if (run.frame() < 0) fail("no frame before the device went away");
        // The emulator is silent from its goAway until this moment plus the time away, and answers
        // no search meanwhile.
        answeredAt = 0;
        const int away = awayMs(draw);
        const auto returned = Clock::now() + std::chrono::milliseconds(away);
        emulated.goAway(away);
        if (!emulated.waitUntilBooted(away + 30000)) fail("the emulator did not come back");
        // The old link ended when the device left: whatever the queue holds came before the loss,
        // and the next frame is the resumed run's.
        run.frames->tryGetAll<tavk::ImgFrame>();
        if (run.frame() < 0) fail("no frame after the reconnection");
        const auto end = Clock::now();
        // The resumed pipeline's frames may overtake the CONNECTED report by a moment.
        for (const auto deadline = end + 10s; run.reconnectedAt == 0; std::this_thread::sleep_for(1ms))
            if (Clock::now() > deadline) fail("a frame came after the loss but no CONNECTED report");
        last.noticed = secondsBetween(returned, at(run.disconnectedAt));
        last.answered = answeredAt == 0 ? 0 : secondsBetween(returned, at(answeredAt));
        last.connected = secondsBetween(returned, at(run.reconnectedAt));
        last.frame = secondsBetween(returned, end);
        return last.frame;
    };
    // One set of rounds; each figure takes its ratio from every round.
    std::vector<double> fromReturn, fromAnswer, waits;
    benchsupport::budgetedRounds(resumed, fresh, bench.share(), bench.maxRounds(), benchsupport::Bench::minRounds(),
                                 [&](double resumedSeconds, double freshSeconds) {
                                     if (freshSeconds <= 0) return 0.0;
                                     // The device answers the first request after its return.
                                     const double wait = std::max(last.answered, 0.0);
                                     fromReturn.push_back(resumedSeconds / freshSeconds);
                                     fromAnswer.push_back((resumedSeconds - wait) / freshSeconds);
                                     waits.push_back(wait * 1e3);
                                     resumedRounds.push_back(last);
                                     return 0.0;
                                 });
    const std::string fresher = "fresh session open + start to first frame";
    bench.report("device answering the search after its return to first frame after reconnection", fresher,
                 benchsupport::summarize(fromAnswer), benchsupport::atMost(1.5));
    bench.report("device return to first frame after reconnection, returns at random moments", fresher,
                 benchsupport::summarize(fromReturn), benchsupport::noGoal());
    const auto wait = benchsupport::summarize(waits);
    bench.note(
        "the search's own wait after a return (to the next request: up to 500 ms of listening and the 100 ms "
        "pause): %.0f ms [%.0f-%.0f], median [min-max] of %zu rounds",
        wait.median, wait.min, wait.max, waits.size());
    // Medians of the rounds' timelines, in ms from the device's return.
    const auto medianMs = [&](double Resumed::*field) {
        std::vector<double> values;
        for (const auto& round : resumedRounds) values.push_back(round.*field * 1e3);
        return benchsupport::summarize(values);
    };
    const auto noticed = medianMs(&Resumed::noticed), answered = medianMs(&Resumed::answered),
               connected = medianMs(&Resumed::connected), frame = medianMs(&Resumed::frame);
    bench.note("timeline in ms from the device's return, median [min-max] of %zu rounds: loss reported %.0f [%.0f-%.0f], "
               "device answered a search %.1f [%.1f-%.1f], CONNECTED %.1f [%.1f-%.1f], first frame %.1f [%.1f-%.1f]",
               resumedRounds.size(), noticed.median, noticed.min, noticed.max, answered.median, answered.min,
               answered.max, connected.median, connected.min, connected.max, frame.median, frame.min, frame.max);
    return bench.finish();
}
