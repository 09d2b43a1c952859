// One ON_START cycle of the AutoCalibration node on an emulated calibration rig whose stored
// calibration is wrong (validation, recalibration, validation, apply) against the library time
// of the calls it caused, in the same run: the facade's virtual operations are timed in a
// subclass, its two confidence computations (plain members, called once per validation) where
// tarvik-core calls them, through this program's own definitions that forward to the library.
// Goal: the cycle's wall time is at most 1.5 times the library time. The Gate passes image
// pairs at 5 per second; when that floor is above the library time the cycle waits on the gate,
// and the benchmark says so. The VernierFit child loads no image periodically in its first 5 s
// (and a load period): when the library is fast, the recalibration's first load waits for that
// hold, which this figure then counts as the cycle's own. One cycle is one round, its ratio
// taken inside it; the figure runs the fewest rounds the rules allow, each on a new emulated
// device, since one cycle takes seconds.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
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

/// Library time of the cycle's calls. Only the outermost timed call of a thread counts, so a
/// library operation that calls another timed one is not counted twice.
std::atomic<std::int64_t> libraryNanoseconds{0};
thread_local int timedDepth = 0;

struct LibraryTimer {
    LibraryTimer() : start(Clock::now()) { ++timedDepth; }
    ~LibraryTimer() {
        if (--timedDepth == 0) {
            libraryNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        }
    }
    LibraryTimer(const LibraryTimer&) = delete;
    LibraryTimer& operator=(const LibraryTimer&) = delete;
    Clock::time_point start;
};

/// The library's own definition of a member this program also defines, found after it.
template <class Function>
Function libraryDefinition(const char* symbol) {
    void* found = dlsym(RTLD_NEXT, symbol);
    if (!found) {
        std::fprintf(stderr, "%s not found in the calibration library\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Function>(found);
}

/// The library facade with the time spent in its loading, coverage and search counted.
class TimedFacade : public vrnf::VernierFit {
public:
    std::atomic<int> loads{0};

    vrnf::Result<vrnf::CoverageData> computeCoverage(const vrnf::SensorHandleList& sensors,
                                                     vrnf::PerformanceMode mode) const override {
        const LibraryTimer timer;
        return vrnf::VernierFit::computeCoverage(sensors, mode);
    }
    vrnf::Result<void> loadImages(const std::vector<std::pair<std::shared_ptr<vrnf::CameraSensorHandle>, vrnf::ImageData>>& images,
                                  std::uint32_t timestamp) override {
        const LibraryTimer timer;
        ++loads;
        return vrnf::VernierFit::loadImages(images, timestamp);
    }
    vrnf::Result<vrnf::CameraCalibrationHandleList> findNewCalibration(
        const vrnf::SensorHandleList& sensors, vrnf::PerformanceMode mode, bool keepCenters,
        std::vector<vrnf::EdgeBaseline> baselines, bool useBaselines, const vrnf::WorldConstraints& constraints) const override {
        const LibraryTimer timer;
        return vrnf::VernierFit::findNewCalibration(sensors, mode, keepCenters, std::move(baselines), useBaselines,
                                                    constraints);
    }
};

}  // namespace

// The validation's two confidence computations are not virtual: tarvik-core's calls to them bind
// to these definitions, which time the library's own.
vrnf::Result<double> vrnf::VernierFit::computeDataConfidence(const SensorHandleList& sensors) const {
    using Library = Result<double> (*)(const VernierFit*, const SensorHandleList&);
    static const auto library = libraryDefinition<Library>(
        "_ZNK4vrnf10VernierFit21computeDataConfidenceERKSt6vectorISt10shared_ptrIKNS_18CameraSensorHandleEESaIS5_EE");
    const LibraryTimer timer;
    return library(this, sensors);
}

vrnf::Result<double> vrnf::VernierFit::computeCalibrationConfidence(
    const std::vector<std::shared_ptr<const CameraCalibrationHandle>>& calibrations,
    const SensorHandleList& sensors) const {
    using Library = Result<double> (*)(const VernierFit*, const std::vector<std::shared_ptr<const CameraCalibrationHandle>>&,
                                       const SensorHandleList&);
    static const auto library = libraryDefinition<Library>(
        "_ZNK4vrnf10VernierFit28computeCalibrationConfidenceERKSt6vectorISt10shared_ptrIKNS_23CameraCalibrationHandleEESaIS5_"
        "EERKS1_IS2_IKNS_18CameraSensorHandleEESaISC_EE");
    const LibraryTimer timer;
    return library(this, calibrations, sensors);
}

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
        libraryNanoseconds = 0;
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
        cycle.library = static_cast<double>(libraryNanoseconds.load()) / 1e9;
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
