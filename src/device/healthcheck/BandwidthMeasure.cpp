// The link bandwidth: one 1 MiB frame sent to the device, which sends it back again and again;
// the rate at which copies arrive on the host, in megabits per second.
#include <atomic>
#include <mutex>

#include "device/healthcheck/HealthCheckSteps.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/BenchmarkReport.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/BenchmarkIn.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"

namespace tavk {

using Clock = std::chrono::steady_clock;
using Stage = HealthCheckIssueStage;
using Type = HealthCheckIssueType;
using healthcheck::addIssue;

namespace {

constexpr std::uint32_t kFrameSide = 1024;
constexpr std::size_t kFrameBytes = 1048576;

// Arrival times of the frames that came back: the first and the latest, and how many.
class Arrivals {
public:
    void add() {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        if (count == 0) first = now;
        last = now;
        ++count;
    }
    // Frames per second between the first and the latest arrival; 0 with fewer than two.
    float fps() const {
        std::lock_guard<std::mutex> lock(mutex);
        if (count < 2 || last <= first) return 0.0f;
        return static_cast<float>(static_cast<double>(count - 1) / std::chrono::duration<double>(last - first).count());
    }

private:
    mutable std::mutex mutex;
    std::uint64_t count = 0;
    Clock::time_point first;
    Clock::time_point last;
};

}  // namespace

namespace healthcheck {

float bandwidthMbpsOf(float fps) {
    return fps * 1048576.0f * 8.0f / 1000000.0f;
}

}  // namespace healthcheck

void measureBandwidth(const std::shared_ptr<Device>& device, HealthCheckMetrics& metrics,
                      const HealthCheckStopCallback& stopRequested) {
    Pipeline pipeline(device);
    auto out = pipeline.create<node::BenchmarkOut>();
    out->setRunOnHost(false);
    out->setFps(0.0f);
    auto in = pipeline.create<node::BenchmarkIn>();
    in->setRunOnHost(true);
    in->sendReportEveryNMessages(128);
    in->logReportsAsWarnings(false);
    out->out.link(in->input);
    auto input = out->input.createInputQueue(16, false);
    auto reports = in->report.createOutputQueue(2, false);
    // Every copy that arrives is counted as it passes, so a link too slow for a whole report
    // within the wait is still measured by what arrived in it.
    auto arrivals = std::make_shared<Arrivals>();
    auto passed = in->passthrough.createOutputQueue(1, false);
    passed->addCallback([arrivals]() { arrivals->add(); });

    try {
        pipeline.start();
        auto frame = std::make_shared<ImgFrame>();
        frame->setType(ImgFrame::Type::RAW8);
        frame->setSize(kFrameSide, kFrameSide);
        frame->setData(std::vector<std::uint8_t>(kFrameBytes, 0xAA));
        input->send(frame);

        bool timedOut = false;
        const auto report =
            getUntil<BenchmarkReport>(reports, Clock::now() + healthcheck::waits().stream, timedOut, stopRequested);
        float fps = (!timedOut && report) ? report->fps : 0.0f;
        if (!(fps > 0.0f)) fps = arrivals->fps();
        if (!(fps > 0.0f)) {
            metrics.bandwidthMbps = 0.0f;
            addIssue(metrics, Type::ERROR, Stage::BANDWIDTH, "Timed out waiting for bandwidth benchmark report.");
        } else {
            metrics.bandwidthMbps = healthcheck::bandwidthMbpsOf(fps);
        }
        pipeline.stop();
        pipeline.wait();
    } catch (const std::exception& e) {
        metrics.bandwidthMbps = 0.0f;
        addIssue(metrics, Type::ERROR, Stage::BANDWIDTH, e.what());
        pipeline.stop();
        pipeline.wait();
    }
}

}  // namespace tavk
