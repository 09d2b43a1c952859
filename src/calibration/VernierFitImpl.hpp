#pragma once

#include "utility/InternalApi.hpp"
// The VernierFit node's private record and steps, shared by its source files, and the seams its
// tests use (library facade, clock, telemetry, image wait).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/async_logger.h>

#include "calibration/VrnfUtils.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/pipeline/datatype/CoverageData.hpp"
#include "tavk/pipeline/datatype/VernierFitControl.hpp"
#include "tavk/pipeline/node/VernierFit.hpp"

namespace tavk {
class DeviceBase;
class Device;
}  // namespace tavk

namespace tavk::node {

/// What the node takes from outside, replaceable by tests. Read when a node is built
/// (facade, telemetry) or on every use (clock, image wait).
struct TAVK_INTERNAL_API VernierFitSeams {
    using Clock = std::chrono::steady_clock;
    std::function<std::shared_ptr<vrnf::VernierFit>()> makeFacade;
    std::function<Clock::time_point()> now;
    std::function<std::uint64_t(std::function<void(nlohmann::json&)>)> addAggregateMetrics;
    std::function<void(std::uint64_t)> removeAggregateMetrics;
    std::function<void(const DeviceBase&, const std::string&, nlohmann::json)> event;
    /// Longest wait of a waiting image load before it gives up with NO_IMAGE_SET.
    std::chrono::milliseconds imageWait{10000};
};

/// The process-wide seams (defaults: a new facade, the steady clock, the telemetry client).
TAVK_INTERNAL_API VernierFitSeams& vernierFitSeams();
/// Puts the defaults back.
TAVK_INTERNAL_API void resetVernierFitSeams();

/// Usage counters, shared with the telemetry client's thread.
struct TAVK_INTERNAL_API VernierFitUsage {
    std::mutex mutex;
    std::string telemetryDeviceId;
    std::uint64_t totalCommands = 0;
    std::map<std::string, std::uint64_t> commands;   // by command key
    std::map<std::string, std::uint64_t> callbacks;  // by callback key
    std::uint64_t successfulCalibrations = 0;
    std::uint64_t failedCalibrations = 0;
    std::uint64_t sampsonSamples = 0;
    double sampsonCurrentSum = 0.0;
    double sampsonNewSum = 0.0;
    std::map<std::pair<CameraBoardSocket, CameraBoardSocket>, std::array<double, 3>> rotationSums;
    std::map<std::pair<CameraBoardSocket, CameraBoardSocket>, std::uint64_t> rotationCounts;

    void countCommand(const std::string& key);
    void countCallback(const std::string& key);
    void countFailure();
    void countSuccess(float sampsonCurrent, float sampsonNew,
                      const std::map<std::pair<CameraBoardSocket, CameraBoardSocket>, std::vector<float>>& rotations);
    /// Adds these counters to the device's entry of a "tarvik_ping" properties document.
    void addTo(nlohmann::json& properties);
};

class TAVK_INTERNAL_API VernierFit::Impl {
public:
    using Clock = std::chrono::steady_clock;
    using ErrorCode = VernierFit::ErrorCode;

    explicit Impl(VernierFit& node);

    VernierFit& node;
    std::shared_ptr<spdlog::async_logger> logger;

    // Library side.
    std::shared_ptr<vrnf::VernierFit> facade;
    std::shared_ptr<vrnf::Device> libraryDevice;
    std::optional<CalibrationHandler> factoryCalibration;
    bool perpendicularOpticalAxis = false;
    bool perpendicularDetermined = false;
    std::shared_ptr<VernierFitUsage> usage = std::make_shared<VernierFitUsage>();
    std::uint64_t aggregateId = 0;

    // Node state, touched by the node's thread only once it runs.
    bool hostRun = true;
    std::vector<std::string> imageNames;
    std::vector<ConnectedSensor> connectedSensors;
    std::vector<ConnectedSensor> auxiliarySensors;
    std::vector<CameraBoardSocket> socketChain;
    std::deque<MarkerObservationSet> observationSets;
    std::optional<CoverageData::MarkerCoverage> markerCoverage;
    std::shared_ptr<CoverageData> lastCoverage;
    std::optional<CameraBoardSocket> leftSocket;
    std::optional<CameraBoardSocket> rightSocket;
    CalibrationHandler currentCalibration;
    CalibrationBase calibrationBase = CameraBoardSocket::CAM_A;
    VernierFitControl::PerformanceMode performanceMode = VernierFitControl::PerformanceMode::DEFAULT;
    bool skipSleep = false;
    float loadPeriod = 0.0f;
    float calibrationPeriod = 0.0f;
    bool keepCameraCenters = true;
    bool calibrationRunning = false;
    bool warnedOldCalibration = false;
    bool warnedMarkerDetection = false;
    bool warnedMetricReference = false;
    bool warnedRejected = false;
    std::set<int> tooSmallWarned;
    std::optional<Clock::time_point> markersMissingSince;
    Clock::time_point lastMarkerReport{};
    bool markersReported = false;

    static Clock::time_point now();
    const std::optional<WorldConstraints>& constraints() const { return node.properties.worldConstraints; }
    std::shared_ptr<Device> device() const { return node.getDevice(); }
    vrnf::SensorHandleList sensorList() const;

    // Run loop and commands.
    ErrorCode doWork(Clock::time_point& lastLoad);
    ErrorCode evaluateCommand(const VernierFitControl& control);
    /// After a failed initialisation: every command is answered with the reason.
    void answerAfterFailedInit(const std::string& reason);

    // Sensors and image sets.
    ErrorCode initializePipeline(const std::shared_ptr<Device>& device);
    ErrorCode initializeAuxiliarySensors(const EepromData& record);
    ErrorCode runLoadImage(bool wait);
    void trackMissingMarkers(bool accepted);
    void reportMarkersNotVisible();
    void setCalibration(const CalibrationHandler& calibration, bool flash);
    const ConnectedSensor* findConnectedSensor(CameraBoardSocket socket) const;
    std::shared_ptr<vrnf::CameraSensorHandle> resolveSensor(CameraBoardSocket socket) const;

    // Coverage, metrics and calibration runs.
    ErrorCode computeCoverage();
    void computeMetrics(const CalibrationHandler& calibration);
    ErrorCode runCalibration(const CalibrationHandler& calibration, bool force, bool keepCenters);
    ErrorCode failureReport(const std::string& text);
    void warnMetricReferenceMissing(const std::string& reason);
    void warnConstraintMismatch(const std::string& message);
};

}  // namespace tavk::node
