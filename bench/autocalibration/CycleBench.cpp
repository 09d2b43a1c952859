// One ON_START cycle of the AutoCalibration node on an emulated calibration rig whose stored
// calibration is wrong (validation, recalibration, validation, apply) against the library time
// of the calls it caused, timed inside the VernierFit child's facade, in the same run.
// Goal: the cycle's wall time is at most 1.5 times the library time. The Gate passes image
// pairs at 5 per second; when that floor is above the library time the cycle waits on the gate,
// and the benchmark says so. One cycle is one round, its ratio taken inside it; the figure runs
// the fewest rounds the rules allow, each on a new emulated device, since one cycle takes tens
// of seconds.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../support/Rules.hpp"
#include "calibration/AutoCalibrationImpl.hpp"
#include "calibration/VernierFitImpl.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/AutoCalibrationResult.hpp"
#include "tavk/pipeline/node/AutoCalibration.hpp"
#include "tavk/pipeline/node/Camera.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoal = 1.5;
constexpr double kGateRate = 5.0;

/// The library facade with the time spent in its loading, coverage and search counted.
/// (The confidence computations are not virtual and stay outside the count.)
class TimedFacade : public vrnf::VernierFit {
public:
    std::atomic<std::int64_t> nanoseconds{0};
    std::atomic<int> loads{0};

    vrnf::Result<vrnf::CoverageData> computeCoverage(const vrnf::SensorHandleList& sensors,
                                                     vrnf::PerformanceMode mode) const override {
        const Timer timer(*this);
        return vrnf::VernierFit::computeCoverage(sensors, mode);
    }
    vrnf::Result<void> loadImages(const std::vector<std::pair<std::shared_ptr<vrnf::CameraSensorHandle>, vrnf::ImageData>>& images,
                                  std::uint32_t timestamp) override {
        const Timer timer(*this);
        ++loads;
        return vrnf::VernierFit::loadImages(images, timestamp);
    }
    vrnf::Result<vrnf::CameraCalibrationHandleList> findNewCalibration(
        const vrnf::SensorHandleList& sensors, vrnf::PerformanceMode mode, bool keepCenters,
        std::vector<vrnf::EdgeBaseline> baselines, bool useBaselines, const vrnf::WorldConstraints& constraints) const override {
        const Timer timer(*this);
        return vrnf::VernierFit::findNewCalibration(sensors, mode, keepCenters, std::move(baselines), useBaselines,
                                                    constraints);
    }

private:
    struct Timer {
        explicit Timer(const TimedFacade& facade) : facade(const_cast<TimedFacade&>(facade)), start(Clock::now()) {}
        ~Timer() { facade.nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count(); }
        TimedFacade& facade;
        Clock::time_point start;
    };
};

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "autocalibration_cycle_bench", 1);
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    const auto facade = std::make_shared<TimedFacade>();
    node::vernierFitSeams().makeFacade = [facade] { return facade; };

    emulator::DeviceOptions options;
    options.profile = emulator::DeviceProfile::load("qrnc2-calibration-drifted");
    struct Cycle {
        double wall = 0.0;
        double library = 0.0;
        int loads = 0;
        bool passed = false;
    };
    const auto runCycle = [&](Cycle& cycle) {
        facade->nanoseconds = 0;
        facade->loads = 0;
        // A fresh device each round: a cycle applies the calibration it found, which would leave
        // the next round only a validation.
        emulator::EmulatedDevice emulated(options);
        auto device = std::make_shared<Device>(DeviceInfo(emulated.address()));
        Pipeline pipeline(device);
        auto calibration = pipeline.create<node::AutoCalibration>();
        calibration->build(pipeline.create<node::Camera>()->build(CameraBoardSocket::CAM_B, std::nullopt, 10.0f),
                           pipeline.create<node::Camera>()->build(CameraBoardSocket::CAM_C, std::nullopt, 10.0f));
        auto results = calibration->output.createOutputQueue(4, false);
        // The cycle's own clock: from its first command to its result.
        std::atomic<std::int64_t> cycleStart{0};
        node::autoCalibrationSeams().now = [&] {
            const auto now = Clock::now();
            std::int64_t expected = 0;
            cycleStart.compare_exchange_strong(expected, now.time_since_epoch().count());
            return now;
        };
        pipeline.start();
        bool timedOut = false;
        const auto result = results->get<AutoCalibrationResult>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(60 + 2 * bench.share())),
            timedOut);
        if (!result) return false;
        cycle.wall =
            std::chrono::duration<double>(Clock::now().time_since_epoch() - Clock::duration(cycleStart.load())).count();
        cycle.passed = result->passed;
        pipeline.stop();
        cycle.library = static_cast<double>(facade->nanoseconds.load()) / 1e9;
        cycle.loads = facade->loads.load();
        return true;
    };
    std::vector<double> ratios;
    std::vector<Cycle> cycles(static_cast<std::size_t>(benchsupport::Bench::minRounds()));
    for (Cycle& cycle : cycles) {
        if (!runCycle(cycle)) {
            std::fprintf(stderr, "no AutoCalibration result\n");
            return 1;
        }
        ratios.push_back(cycle.library > 0.0 ? cycle.wall / cycle.library : 0.0);
    }
    node::resetAutoCalibrationSeams();
    node::resetVernierFitSeams();

    bench.report("AutoCalibration ON_START cycle, wall time", "library time of the calls it made",
                 benchsupport::summarize(ratios), benchsupport::atMost(kGoal));
    bool gateDominates = false;
    for (const Cycle& cycle : cycles) {
        bench.note("passed: %s; %.2f s wall, %.2f s in the calibration library (%d image pairs loaded)",
                   cycle.passed ? "yes" : "no", cycle.wall, cycle.library, cycle.loads);
        gateDominates = gateDominates || cycle.loads / kGateRate > cycle.library;
    }
    if (gateDominates) {
        bench.note("the gate's %.0f pairs per second dominate some cycles: their pairs take longer to pass the gate "
                   "than the library takes for them",
                   kGateRate);
    }
    return bench.finish();
}
