#pragma once

#include "utility/InternalApi.hpp"
// The AutoCalibration node's private record, its calibration cycle and telemetry aggregates,
// shared by its source files, and the seams its tests use (clock, pause, telemetry, answer wait).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/async_logger.h>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/pipeline/datatype/VernierFitControl.hpp"
#include "tavk/pipeline/node/AutoCalibration.hpp"

namespace tavk {
class CalibrationMetrics;
class CoverageData;
class VernierFitResult;
class DeviceBase;
}  // namespace tavk

namespace tavk::node {

/// What the node takes from outside, replaceable by tests. Read on every use.
struct TAVK_INTERNAL_API AutoCalibrationSeams {
    using Clock = std::chrono::steady_clock;
    std::function<Clock::time_point()> now;
    /// One step of the pause between continuous cycles (one second unless a test shortens it).
    std::function<void(std::chrono::seconds)> pauseStep;
    /// Whether usage telemetry is on: no aggregate registration when it is off.
    std::function<bool()> telemetryEnabled;
    std::function<std::uint64_t(std::function<void(nlohmann::json&)>)> addAggregateMetrics;
    std::function<void(std::uint64_t)> removeAggregateMetrics;
    std::function<void(const DeviceBase&, const std::string&, nlohmann::json)> event;
    /// Longest wait for one answer of the VernierFit child (coverage, metrics or a result) before
    /// the cycle gives up. Longer than the child's own wait for an image set.
    std::chrono::milliseconds answerWait{120000};
};

/// The process-wide seams (defaults: the steady clock, a real one-second pause, the telemetry
/// client).
TAVK_INTERNAL_API AutoCalibrationSeams& autoCalibrationSeams();
/// Puts the defaults back.
TAVK_INTERNAL_API void resetAutoCalibrationSeams();

using SocketPair = std::pair<CameraBoardSocket, CameraBoardSocket>;

struct TAVK_INTERNAL_API AutoCalibration::TelemetryAggregateState {
    std::mutex mutex;
    std::uint64_t cyclesCompleted = 0;
    std::uint64_t recalibrationsTriggered = 0;
    std::uint64_t recalibrationsSucceeded = 0;
    std::uint64_t recalibrationsFailed = 0;
    std::uint64_t calibrationsUpdated = 0;
    std::uint64_t outputsSent = 0;
    double cycleDurationSumS = 0.0;
    double recalibrationDurationSumS = 0.0;
    double cycleDurationLatestS = 0.0;
    double dataConfidenceSum = 0.0;
    std::uint64_t dataConfidenceSamples = 0;
    double calibrationConfidenceSum = 0.0;
    std::uint64_t calibrationConfidenceSamples = 0;
    std::map<SocketPair, std::array<double, 3>> rotationDifferenceSums;

    void recordCycle(double seconds);
    void recordRecalibration(bool succeeded, double seconds);
    void recordValidationMetrics(double dataConfidence, double calibrationConfidence);
    void recordRotationDifference(const std::map<SocketPair, std::vector<float>>& differences);
    void countRecalibrationTriggered();
    void countCalibrationUpdated();
    void countOutputSent();
    /// Writes the ping properties; the caller holds the mutex.
    static void appendProperties(nlohmann::json& properties, const TelemetryAggregateState& state);
};

/// A wait for the VernierFit child that ran out: the cycle ends with this reason.
class TAVK_INTERNAL_API ChildGaveNoAnswer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TAVK_INTERNAL_API AutoCalibration::Impl {
public:
    using Clock = std::chrono::steady_clock;

    /// One iteration of a cycle, logged at its end.
    struct Report {
        double dataConfidence = 0.0;
        double calibrationConfidence = 0.0;
        double dataQuality = 0.0;
        std::uint32_t recalibrationIterations = 0;
        bool recalibrationTriggered = false;
        bool recalibrationPassed = false;
        bool calibrationUpdated = false;
        double iterationTime = 0.0;
        double recalibrationTime = 0.0;
        std::vector<std::pair<double, double>> coveragePerAttempt;
        std::map<SocketPair, std::vector<float>> pairwiseRotationDifference;
    };

    explicit Impl(AutoCalibration& node) : node(node) {}

    AutoCalibration& node;
    std::shared_ptr<spdlog::async_logger> logger;
    bool hostRun = true;
    std::shared_ptr<TelemetryAggregateState> telemetry;
    std::uint64_t telemetryAggregateId = 0;
    /// The outcome of the cycle that runs, for its telemetry event and its result.
    bool lastCyclePassed = false;

    const AutoCalibrationConfig& config() const { return *node.initialConfig; }
    static Clock::time_point now();
    static double secondsSince(Clock::time_point start);

    // Run loop and cycle.
    bool validateIncomingData();
    void runOnStartMode();
    void runContinuousMode();
    void runCycle();
    bool updateCalibrationProcess(std::shared_ptr<CalibrationHandler> current);
    std::shared_ptr<CalibrationHandler> getNewCalibration(std::uint32_t maxAttempts, Report& report);
    void loadData(std::uint32_t count);
    std::shared_ptr<CalibrationMetrics> getMetrics(const std::shared_ptr<CalibrationHandler>& calibration);
    void accept(const CalibrationHandler& calibration, double dataConfidence, double calibrationConfidence,
                bool validated, Report& report, std::uint32_t iteration, Clock::time_point iterationStart);
    void giveUp(const std::shared_ptr<CalibrationHandler>& current, const std::string& reason);
    void logConfig();
    void logReport(const Report& report, std::uint32_t iteration);

    // Exchanges with the children.
    void sendGate(bool open, std::int32_t numMessages, std::int32_t fps);
    void sendOnePair();
    void sendOpen();
    void sendClosed();
    std::int32_t gateRate() const;
    void sendCommand(VernierFitControl::Command command);
    std::shared_ptr<VernierFitResult> nextResult();
    std::shared_ptr<CoverageData> nextCoverage();
    std::shared_ptr<CalibrationMetrics> nextMetrics();
    void drain(Node::Input& input);
    void drainInSync();

    // Telemetry, each a no-op without a record.
    template <class F>
    void withTelemetry(F&& update) {
        if (telemetry) update(*telemetry);
    }
};

}  // namespace tavk::node
