// The bandwidth the health check reports for an emulated device on loopback, next to raw
// loopback TCP (connected and warmed once) moving the same 1 MiB frames in the same run:
// streaming, under the link's whole rule done by hand (one frame in flight, each released by the
// reader), one frame in flight alone, and the link library alone (no pipeline on either end).
// The health check measures and reports its own rate: a round's ratio is its rate over the other's.
// The check reads the first report of a pipeline made afresh on a device session made afresh;
// the same pipeline built here and left to run past that report shows what the first 128
// frames cost over the frames after them, and what the pipeline carries once running.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/LinkBaselines.hpp"
#include "../support/Rules.hpp"
#include "../support/WarmTcp.hpp"
#include "device/healthcheck/HealthCheckSteps.hpp"
#include "link/platform/ZiprailBufferPool.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/device/DeviceBase.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/BenchmarkReport.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/BenchmarkIn.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"

namespace {

constexpr std::uint32_t kSide = 1024;
constexpr int kLaterReports = 3;

struct Reports {
    double firstMbps = 0;  // the one the check reads
    double laterMbps = 0;  // the mean rate of the next kLaterReports
};

// Takes from the link's pool, touches and gives back as many buffers of a frame's packet size as
// the pipeline's first frames are received into: what a process that has streamed such frames
// on an open link has. With no link open the pool is empty (closing the last link frees it), so
// the check's first frames otherwise land in fresh memory, a page fault per 4 KiB.
void touchPacketBuffers() {
    constexpr int kBuffers = 8;
    constexpr std::uint64_t kPacket = std::uint64_t{kSide} * kSide + 1;  // the frame and its metadata's size class
    void* taken[kBuffers];
    for (auto& buffer : taken) {
        buffer = ziprailBufferTake(kPacket);
        if (buffer != nullptr) std::memset(buffer, 0, kPacket);
    }
    for (auto* buffer : taken) ziprailBufferGive(buffer, kPacket);
}

// The pipeline the health check builds for its bandwidth step, on a device session of its own as
// the check's is, read for its first report and the three after it. Each report's rate is over
// its own 128 frames, so the later rate is their frames over their summed seconds. With
// `touchedBuffers`, the packet buffers are touched once the session is open, before the start.
Reports checkPipelineReports(const std::string& address, bool touchedBuffers) {
    auto device = std::make_shared<tavk::Device>(tavk::DeviceInfo(address));
    if (touchedBuffers) touchPacketBuffers();
    tavk::Pipeline pipeline(device);
    auto out = pipeline.create<tavk::node::BenchmarkOut>();
    out->setRunOnHost(false);
    out->setFps(0.0f);
    auto in = pipeline.create<tavk::node::BenchmarkIn>();
    in->setRunOnHost(true);
    in->sendReportEveryNMessages(128);
    in->logReportsAsWarnings(false);
    out->out.link(in->input);
    auto input = out->input.createInputQueue(16, false);
    auto reports = in->report.createOutputQueue(kLaterReports + 1, true);
    pipeline.start();
    auto frame = std::make_shared<tavk::ImgFrame>();
    frame->setType(tavk::ImgFrame::Type::RAW8);
    frame->setSize(kSide, kSide);
    frame->setData(std::vector<std::uint8_t>(static_cast<std::size_t>(kSide) * kSide, 0xAA));
    input->send(frame);
    // The check's own wait for its report.
    const auto nextMbps = [&] {
        bool timedOut = false;
        const auto report = reports->get<tavk::BenchmarkReport>(std::chrono::seconds(10), timedOut);
        if (timedOut || !report || !(report->fps > 0.0f)) throw std::runtime_error("no bandwidth report within 10 s");
        return static_cast<double>(tavk::healthcheck::bandwidthMbpsOf(report->fps));  // as the check converts
    };
    Reports result;
    result.firstMbps = nextMbps();
    double laterSecondsPerMegabit = 0;
    for (int i = 0; i < kLaterReports; ++i) laterSecondsPerMegabit += 1.0 / nextMbps();
    result.laterMbps = kLaterReports / laterSecondsPerMegabit;
    pipeline.stop();
    pipeline.wait();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "bench_health_bandwidth", 3);
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    constexpr std::size_t kFrame = 1048576;
    constexpr std::size_t kFrames = 512;

    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
    tavk::emulator::EmulatedDevice device(options);
    tavk::HealthCheckConfig config;
    config.usbGeneration = config.cameraFunctionality = config.cameraCalibration = false;
    config.imuFunctionality = config.imuCalibration = config.powerSupply = false;
    config.bandwidth = true;
    benchsupport::WarmTcp raw(kFrame);

    double check = 0, rawMbps = 0, oneInFlightMbps = 0;
    const auto healthCheck = [&] {
        return check = tavk::DeviceBase::performHealthCheck(tavk::DeviceInfo(device.address()), config).bandwidthMbps;
    };
    const auto mbps = [&](double seconds) { return static_cast<double>(kFrame * kFrames) * 8.0 / 1e6 / seconds; };
    bench.compare(
        "health check bandwidth, 1 MiB frames", "warm raw loopback TCP, same frames", healthCheck,
        [&] { return rawMbps = mbps(raw.seconds({kFrame}, kFrames)); }, benchsupport::noGoal(),
        benchsupport::costRatio);
    // The device's frames cross the link one in flight (a link write completes on the host's
    // answer), and the host's reader releases each frame with a request that waits for its own
    // answer: the goal is set against raw TCP under that whole rule, the answers and releases
    // done by hand and read as the link reads. Beside it, the same with one thread a side (the
    // releases answered late, which a link may not do), one in flight without the releases, and
    // the link library alone.
    double byHandMbps = 0;
    // Each by-hand round's first 128 frames against its later ones, windowed as the check's
    // reports are: what a fresh exchange's start costs the same window by hand.
    std::vector<double> takenAt;
    std::vector<double> byHandFirstOverLater;
    const auto byHand = [&] {
        byHandMbps = mbps(raw.secondsWithReleasesPerStream(1, kFrame, kFrames, &takenAt));
        constexpr std::size_t kWindow = 128;
        if (takenAt.size() == kFrames) {
            const double first = kWindow / (takenAt[kWindow] - takenAt[0]);
            const double later = static_cast<double>(kFrames - 1 - kWindow) / (takenAt[kFrames - 1] - takenAt[kWindow]);
            byHandFirstOverLater.push_back(first / later);
        }
        return byHandMbps;
    };
    bench.compare("health check bandwidth, 1 MiB frames", "warm raw TCP, the same answers and releases by hand",
                  healthCheck, byHand, benchsupport::atLeast(0.9), benchsupport::costRatio);
    // The check's pipeline past its first report, against the same baseline: what the pipeline
    // carries once running. Each round's first report against the later ones of the same
    // pipeline is what the check's reading of the first report costs; every other round touches
    // the packet buffers first (touchPacketBuffers), which shows how much of that is the fresh
    // memory the first frames land in.
    std::vector<double> firstOverLater;
    std::vector<double> touchedFirstOverLater;
    bool touchedRound = true;
    bench.compare(
        "the health check's pipeline past its first report, 1 MiB frames",
        "warm raw TCP, the same answers and releases by hand",
        [&] {
            touchedRound = !touchedRound;
            const auto reports = checkPipelineReports(device.address(), touchedRound);
            (touchedRound ? touchedFirstOverLater : firstOverLater).push_back(reports.firstMbps / reports.laterMbps);
            return reports.laterMbps;
        },
        byHand, benchsupport::atLeast(0.9), benchsupport::costRatio);
    // Each comparison's warm-up is its sides' first call: the first untouched round, and the
    // first by-hand exchange. The touched rounds have none.
    if (!firstOverLater.empty()) firstOverLater.erase(firstOverLater.begin());
    if (!byHandFirstOverLater.empty()) byHandFirstOverLater.erase(byHandFirstOverLater.begin());
    const auto reportFirstOverLater = [&](const std::vector<double>& ratios, const char* figure, const char* baseline) {
        if (!ratios.empty()) bench.report(figure, baseline, benchsupport::summarize(ratios), benchsupport::noGoal());
    };
    const char* laterReports = "the same pipeline's next three reports";
    reportFirstOverLater(firstOverLater, "the health check's pipeline, its first report (the one the check reads)",
                         laterReports);
    reportFirstOverLater(touchedFirstOverLater,
                         "the health check's pipeline, its first report, its packet buffers touched before it starts",
                         laterReports);
    reportFirstOverLater(byHandFirstOverLater,
                         "warm raw TCP, the same answers and releases by hand, its first 128 frames (the check's window)",
                         "the same exchange's later 383 frames");
    bench.compare(
        "health check bandwidth, 1 MiB frames", "warm raw TCP, the releases by hand, one thread a side", healthCheck,
        [&] { return mbps(raw.secondsOneThreadASideWithReleases(kFrame, kFrames)); }, benchsupport::noGoal(),
        benchsupport::costRatio);
    bench.compare(
        "health check bandwidth, 1 MiB frames", "warm raw loopback TCP, same frames, one in flight", healthCheck,
        [&] { return oneInFlightMbps = mbps(raw.secondsOneInFlight({kFrame}, kFrames)); }, benchsupport::noGoal(),
        benchsupport::costRatio);
    benchsupport::Link link;  // the link library alone, on a device of its own
    bench.compare(
        "health check bandwidth, 1 MiB frames", "the link library alone, same frames", healthCheck,
        [&] { return benchsupport::linkToHost(link, kFrame, kFrames, false) * 8.0 / 1e6; }, benchsupport::noGoal(),
        benchsupport::costRatio);
    bench.note(
        "last round: health check %.1f Mbit/s, raw loopback TCP %.1f Mbit/s, by hand %.1f Mbit/s, one in flight %.1f "
        "Mbit/s",
        check, rawMbps, byHandMbps, oneInFlightMbps);
    return bench.finish();
}
