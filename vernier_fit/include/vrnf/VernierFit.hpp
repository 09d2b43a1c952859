#pragma once

#include "vrnf/Export.hpp"
// The calibration facade and every record that crosses into tarvik-core with it. The order of
// the facade's virtual operations and the member order of each record are part of the interface
// between the two libraries: append, never reorder.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "vrnf/CameraHandles.hpp"
#include "vrnf/ImageData.hpp"
#include "vrnf/Markers.hpp"
#include "vrnf/MultiDeviceCalibration.hpp"
#include "vrnf/Result.hpp"
#include "vrnf/WorldConstraints.hpp"

namespace vrnf {

class World;
class Device;
class IProcessFactory;
namespace detail {
struct FacadeAccess;
}

/// How strict a calibration check or search is; the host's enumeration has the same values.
enum class PerformanceMode : int32_t {
    DEFAULT = 0,
    STATIC_SCENERY = 1,
    OPTIMIZE_SPEED = 2,
    OPTIMIZE_PERFORMANCE = 3,
    SKIP_CHECKS = 4,
    RELAXED_COVERAGE = 5,
};

// ---- world constraints, as the caller describes them (pixels and metres) ----

/// Where a world point appears in one sensor's image, in pixels.
struct VRNF_API SensorPointObservation {
    std::shared_ptr<CameraSensorHandle> sensor;
    cv::Point_<double> imagePoint;
};

/// A point of the scene, identified by its position in WorldConstraints::points.
struct VRNF_API WorldPoint {
    std::vector<SensorPointObservation> observations;
};

/// A known distance between a world point and a sensor's camera centre, in metres.
struct VRNF_API PointSensorDistance {
    uint64_t point = 0;
    std::shared_ptr<CameraSensorHandle> sensor;
    double distance = 0.0;
};

/// A marker of known physical size (metres) at a world point, detected by one sensor in pixels.
struct VRNF_API MarkerSizeObservation {
    uint64_t point = 0;
    std::shared_ptr<CameraSensorHandle> sensor;
    MarkerType markerType = MarkerType::ARUCO;
    MarkerDetection detection;
    double markerSize = 0.0;
};

struct VRNF_API WorldConstraints {
    std::vector<WorldPoint> points;
    std::vector<PointPairDistance> pointDistances;
    std::vector<PointSensorDistance> sensorDistances;
    std::vector<MarkerSizeObservation> markerSizes;

    /// True when no distance of any kind is given: points alone constrain nothing.
    bool empty() const;
};

// ---- results ----

/// How a new calibration differs from the one in force.
struct VRNF_API CalibrationDifference {
    /// Absolute change of the pair's relative rotation about each axis, degrees.
    std::array<float, 3> rotationChange{};
    /// Mean Sampson error of the matches under the calibrations in force, normalised units.
    float sampsonErrorCurrent = 0.0f;
    /// The same under the new calibrations.
    float sampsonErrorNew = 0.0f;
    /// How far a point reconstructed at the test depths 1, 2, 5 and 10 m moves, in percent.
    std::vector<double> depthErrorDifference;
};

struct VRNF_API StereoCalibrationResult {
    std::shared_ptr<CameraCalibrationHandle> newCalibrationA;
    std::shared_ptr<CameraCalibrationHandle> newCalibrationB;
    /// The calibrations in force when the search started.
    std::shared_ptr<CameraCalibrationHandle> previousCalibrationA;
    std::shared_ptr<CameraCalibrationHandle> previousCalibrationB;
    /// Never null, also when the search failed.
    std::shared_ptr<CalibrationDifference> difference = std::make_shared<CalibrationDifference>();
    /// Data confidence under the new calibrations; 0 until rated.
    double dataConfidence = 0.0;
};

using SensorHandlePair = std::pair<std::shared_ptr<const CameraSensorHandle>, std::shared_ptr<const CameraSensorHandle>>;

struct VRNF_API CameraCalibrationHandleList {
    /// One new calibration per requested sensor, in request order.
    std::vector<std::shared_ptr<const CameraCalibrationHandle>> calibrations;
    double meanDataConfidence = 0.0;
    /// Epipolar errors in normalised image units; times the focal length gives pixels.
    double meanSampsonErrorCurrent = 0.0;
    double meanSampsonErrorNew = 0.0;
    /// For every pair of requested sensors (first before second in request order): the change
    /// of their relative rotation about each axis, degrees.
    std::map<SensorHandlePair, std::array<float, 3>> rotationChanges;
};

/// How well matched points fill the sensors' images: one grid of cell fills per sensor, the mean
/// fill and the shares of the required coverage and point count reached, all in percent.
struct VRNF_API CoverageData {
    std::vector<std::vector<std::vector<float>>> coveragePerCell;
    double meanCoverage = 0.0;
    double coverageAcquired = 0.0;
    double dataAcquired = 0.0;
};

// ---- the facade ----

using SensorHandleList = std::vector<std::shared_ptr<const CameraSensorHandle>>;

/// The one class the host drives. Copies share one measurement store: devices, sensors, images
/// and calibrations given to one copy are seen by all. Every call blocks its caller while the
/// work runs on the library's scheduler; no call changes a calibration except setCalibration.
class VRNF_API VernierFit {
public:
    VernierFit();
    VernierFit(const VernierFit& other);
    VernierFit& operator=(const VernierFit& other);
    virtual ~VernierFit();

    // Virtual operations, in the slot order tarvik-core calls them by.
    virtual Result<CoverageData> computeCoverage(const SensorHandleList& sensors, PerformanceMode mode) const;
    virtual Result<CoverageData> computeCoverage(const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                                 const std::shared_ptr<const CameraSensorHandle>& sensorB,
                                                 PerformanceMode mode) const;
    virtual Result<void> loadStereoImagePair(const ImageData& imageA, const ImageData& imageB,
                                             const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                             const std::shared_ptr<const CameraSensorHandle>& sensorB,
                                             uint32_t timestamp);
    virtual Result<void> loadImages(const std::vector<std::pair<std::shared_ptr<CameraSensorHandle>, ImageData>>& images,
                                    uint32_t timestamp);
    virtual Result<CameraCalibrationHandleList> findNewCalibration(const SensorHandleList& sensors,
                                                                   PerformanceMode mode, bool keepCameraCenters,
                                                                   std::vector<EdgeBaseline> keptBaselineEdges,
                                                                   bool realignPair,
                                                                   const WorldConstraints& constraints) const;
    virtual Result<StereoCalibrationResult> findNewCalibration(const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                                               const std::shared_ptr<const CameraSensorHandle>& sensorB,
                                                               PerformanceMode mode, bool realignPair,
                                                               const WorldConstraints& constraints) const;
    virtual Result<CalibrationDifference> checkCalibration(const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                                           const std::shared_ptr<const CameraSensorHandle>& sensorB,
                                                           PerformanceMode mode) const;

    std::shared_ptr<Device> addDevice();
    /// Throws std::runtime_error "Device not found!" for a device of another store.
    std::shared_ptr<CameraSensorHandle> addSensor(const std::shared_ptr<Device>& device,
                                                  const std::shared_ptr<const CameraCalibrationHandle>& calibration,
                                                  Resolution resolution);
    std::shared_ptr<CameraSensorHandle> addSensor(const std::shared_ptr<Device>& device,
                                                  const std::shared_ptr<const CameraCalibrationHandle>& calibration,
                                                  Resolution resolution, uint16_t sensorId);
    /// Never null; holds no calibration for an empty handle or a sensor without one.
    std::shared_ptr<const CameraCalibrationHandle> getCalibration(
        const std::shared_ptr<const CameraSensorHandle>& sensor) const;
    void setCalibration(const std::shared_ptr<CameraSensorHandle>& sensor,
                        const std::shared_ptr<const CameraCalibrationHandle>& calibration);

    Result<double> computeCalibrationConfidence(const std::shared_ptr<const CameraCalibrationHandle>& calibrationA,
                                                const std::shared_ptr<const CameraCalibrationHandle>& calibrationB,
                                                const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                                const std::shared_ptr<const CameraSensorHandle>& sensorB) const;
    Result<double> computeCalibrationConfidence(
        const std::vector<std::shared_ptr<const CameraCalibrationHandle>>& calibrations,
        const SensorHandleList& sensors) const;
    Result<double> computeDataConfidence(const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                         const std::shared_ptr<const CameraSensorHandle>& sensorB) const;
    Result<double> computeDataConfidence(const SensorHandleList& sensors) const;
    /// How far a point at `depth` moves when calibrations 1, 2 are replaced by 3, 4; NaN when
    /// nothing could be computed.
    double computeDepthDifference(std::shared_ptr<const CameraCalibration> calibration1,
                                  std::shared_ptr<const CameraCalibration> calibration2,
                                  std::shared_ptr<const CameraCalibration> calibration3,
                                  std::shared_ptr<const CameraCalibration> calibration4, double depth);

    void removeAllData(const std::shared_ptr<const CameraSensorHandle>& sensorA,
                       const std::shared_ptr<const CameraSensorHandle>& sensorB);
    void removeDeviceMeasurements(std::shared_ptr<Device> device);
    /// Removes every measurement taken at `timestamp` or earlier.
    void removeMeasurementsToTimestamp(uint32_t timestamp);

    /// Poses of several devices relative to request.referenceDevice, from the measurements
    /// stored between sensors of different devices. Runs on the caller's thread and changes
    /// nothing in the store. Codes: 0xED000 to 0xED004 for a request that cannot be solved as
    /// given, 0xED005 when the devices could not all be posed as one rig.
    Result<MultiDeviceCalibrationResult> findMultiDeviceCalibration(const MultiDeviceCalibrationRequest& request) const;

private:
    friend struct detail::FacadeAccess;
    Result<std::vector<std::shared_ptr<const CameraSensor>>> validateMultiSensorHandles(
        const SensorHandleList& handles) const;
    Result<ResolvedWorldConstraints> resolveWorldConstraints(
        const std::vector<std::shared_ptr<const CameraSensor>>& sensors, const WorldConstraints& constraints) const;

    std::shared_ptr<World> world;
    std::shared_ptr<IProcessFactory> processFactory;
};

}  // namespace vrnf
