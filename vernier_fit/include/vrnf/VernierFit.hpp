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
/// The data a search needs before it runs is counted in matched points and in the share of an
/// 8 x 6 grid of each image they cover.
enum class PerformanceMode : int32_t {
    DEFAULT = 0,               ///< 2000 points covering 70 % of the image
    STATIC_SCENERY = 1,        ///< 1500 points, no coverage asked: for a camera that does not move
    OPTIMIZE_SPEED = 2,        ///< 800 points covering 60 %: sooner, less exact
    OPTIMIZE_PERFORMANCE = 3,  ///< 4000 points covering 75 %: later, more exact
    SKIP_CHECKS = 4,           ///< no data asked, and every change counts as significant
    RELAXED_COVERAGE = 5,      ///< 2000 points covering 30 %
};

// ---- world constraints, as the caller describes them (pixels and metres) ----

/// Where a world point appears in one sensor's image, in pixels.
struct VRNF_API SensorPointObservation {
    std::shared_ptr<CameraSensorHandle> sensor;  ///< the sensor whose image shows the point
    cv::Point_<double> imagePoint;               ///< its position in that image, pixels
};

/// A point of the scene, identified by its position in WorldConstraints::points.
struct VRNF_API WorldPoint {
    std::vector<SensorPointObservation> observations;  ///< one per sensor that sees the point
};

/// A known distance between a world point and a sensor's camera centre, in metres.
struct VRNF_API PointSensorDistance {
    uint64_t point = 0;                          ///< index into WorldConstraints::points
    std::shared_ptr<CameraSensorHandle> sensor;  ///< the sensor whose camera centre is measured from
    double distance = 0.0;                       ///< metres, above 0
};

/// A marker of known physical size (metres) at a world point, detected by one sensor in pixels.
struct VRNF_API MarkerSizeObservation {
    uint64_t point = 0;                          ///< index into WorldConstraints::points
    std::shared_ptr<CameraSensorHandle> sensor;  ///< the sensor that detected the marker
    MarkerType markerType = MarkerType::ARUCO;   ///< what `markerSize` measures (see MarkerType)
    MarkerDetection detection;                   ///< the marker's outline in that sensor's image
    double markerSize = 0.0;                     ///< metres, above 0
};

/// What the caller knows about the scene: points seen by several sensors and the distances
/// between them, to sensors and across markers. They fix the scale and steady a search.
struct VRNF_API WorldConstraints {
    std::vector<WorldPoint> points;                    ///< referred to by index in the other lists
    std::vector<PointPairDistance> pointDistances;     ///< known distances between two points
    std::vector<PointSensorDistance> sensorDistances;  ///< known distances from a point to a sensor
    std::vector<MarkerSizeObservation> markerSizes;    ///< markers of known size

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

/// The outcome of a search over one pair of sensors.
struct VRNF_API StereoCalibrationResult {
    std::shared_ptr<CameraCalibrationHandle> newCalibrationA;  ///< the new calibration of sensor A
    std::shared_ptr<CameraCalibrationHandle> newCalibrationB;  ///< the new calibration of sensor B
    /// The calibrations in force when the search started.
    std::shared_ptr<CameraCalibrationHandle> previousCalibrationA;
    std::shared_ptr<CameraCalibrationHandle> previousCalibrationB;  ///< as previousCalibrationA, for sensor B
    /// Never null, also when the search failed.
    std::shared_ptr<CalibrationDifference> difference = std::make_shared<CalibrationDifference>();
    /// Data confidence under the new calibrations; 0 until rated.
    double dataConfidence = 0.0;
};

/// Two sensors, first before second in the order they were requested.
using SensorHandlePair = std::pair<std::shared_ptr<const CameraSensorHandle>, std::shared_ptr<const CameraSensorHandle>>;

/// The outcome of a search over several sensors of one device.
struct VRNF_API CameraCalibrationHandleList {
    /// One new calibration per requested sensor, in request order.
    std::vector<std::shared_ptr<const CameraCalibrationHandle>> calibrations;
    double meanDataConfidence = 0.0;  ///< mean data confidence of the searched pairs, 0 to 1
    /// Epipolar errors in normalised image units; times the focal length gives pixels.
    double meanSampsonErrorCurrent = 0.0;
    double meanSampsonErrorNew = 0.0;  ///< the same under the new calibrations
    /// For every pair of requested sensors (first before second in request order): the change
    /// of their relative rotation about each axis, degrees.
    std::map<SensorHandlePair, std::array<float, 3>> rotationChanges;
};

/// How well matched points fill the sensors' images: one grid of cell fills per sensor, the mean
/// fill and the shares of the required coverage and point count reached, all in percent.
struct VRNF_API CoverageData {
    std::vector<std::vector<std::vector<float>>> coveragePerCell;  ///< [sensor][row][column], percent
    double meanCoverage = 0.0;                                     ///< mean fill of all cells, percent
    double coverageAcquired = 0.0;  ///< share of the mode's required coverage reached, percent (up to 100)
    double dataAcquired = 0.0;      ///< share of the mode's required point count reached, percent (up to 100)
};

// ---- the facade ----

/// Sensors of one call; the calls that take a list need at least two, all of one device.
using SensorHandleList = std::vector<std::shared_ptr<const CameraSensorHandle>>;

/// The one class the host drives. Copies share one measurement store: devices, sensors, images
/// and calibrations given to one copy are seen by all. Every call blocks its caller while the
/// work runs on the library's scheduler; no call changes a calibration except setCalibration.
class VRNF_API VernierFit {
public:
    /// A new, empty measurement store.
    VernierFit();
    /// Shares `other`'s measurement store and process factory.
    VernierFit(const VernierFit& other);
    /// Shares `other`'s measurement store and process factory from now on.
    VernierFit& operator=(const VernierFit& other);
    virtual ~VernierFit();

    // Virtual operations, in the slot order tarvik-core calls them by.
    /// How far the stored matches of the sensors (all of one device) fill their images against
    /// what `mode` asks; empty coverage when the sensors share no matches yet.
    virtual Result<CoverageData> computeCoverage(const SensorHandleList& sensors, PerformanceMode mode) const;
    /// The same for one pair; 0xE9004 when either handle names no sensor.
    virtual Result<CoverageData> computeCoverage(const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                                 const std::shared_ptr<const CameraSensorHandle>& sensorB,
                                                 PerformanceMode mode) const;
    /// Finds and matches features in two images taken together and stores them as measurements
    /// at `timestamp` (any increasing count, such as seconds; removeMeasurementsToTimestamp uses
    /// it). 0xE9004 when a handle names no sensor.
    virtual Result<void> loadStereoImagePair(const ImageData& imageA, const ImageData& imageB,
                                             const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                             const std::shared_ptr<const CameraSensorHandle>& sensorB,
                                             uint32_t timestamp);
    /// The same for two or more sensors at once, matching every pair; 0xEB001 for fewer than two
    /// images, a handle naming no sensor or a sensor given twice.
    virtual Result<void> loadImages(const std::vector<std::pair<std::shared_ptr<CameraSensorHandle>, ImageData>>& images,
                                    uint32_t timestamp);
    /// Searches new calibrations for the sensors (two or more of one device) from the stored
    /// measurements and `constraints`, pair by pair along a tree of connected sensors.
    /// `keepCameraCenters` holds the camera positions found by the first pair and keeps the
    /// baseline directions; `keptBaselineEdges` fixes the length of the listed baselines (the two
    /// together throw std::runtime_error); `realignPair` turns the cameras' optical axes square to
    /// their baseline. Nothing is applied: pass the results to setCalibration to use them.
    virtual Result<CameraCalibrationHandleList> findNewCalibration(const SensorHandleList& sensors,
                                                                   PerformanceMode mode, bool keepCameraCenters,
                                                                   std::vector<EdgeBaseline> keptBaselineEdges,
                                                                   bool realignPair,
                                                                   const WorldConstraints& constraints) const;
    /// The search for one pair; `realignPair` turns the optical axes square to the baseline. The
    /// result is returned with its code also when the search failed (its `difference` says what
    /// it found).
    virtual Result<StereoCalibrationResult> findNewCalibration(const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                                               const std::shared_ptr<const CameraSensorHandle>& sensorB,
                                                               PerformanceMode mode, bool realignPair,
                                                               const WorldConstraints& constraints) const;
    /// How far the calibrations in force are from the ones the stored data suggest, without
    /// proposing new ones; an error code when the data does not suffice for `mode`.
    virtual Result<CalibrationDifference> checkCalibration(const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                                           const std::shared_ptr<const CameraSensorHandle>& sensorB,
                                                           PerformanceMode mode) const;

    /// A new device of this store; sensors are added to it with addSensor.
    std::shared_ptr<Device> addDevice();
    /// Throws std::runtime_error "Device not found!" for a device of another store.
    std::shared_ptr<CameraSensorHandle> addSensor(const std::shared_ptr<Device>& device,
                                                  const std::shared_ptr<const CameraCalibrationHandle>& calibration,
                                                  Resolution resolution);
    /// The same with the sensor's id chosen by the caller (the host passes the camera socket).
    std::shared_ptr<CameraSensorHandle> addSensor(const std::shared_ptr<Device>& device,
                                                  const std::shared_ptr<const CameraCalibrationHandle>& calibration,
                                                  Resolution resolution, uint16_t sensorId);
    /// Never null; holds no calibration for an empty handle or a sensor without one.
    std::shared_ptr<const CameraCalibrationHandle> getCalibration(
        const std::shared_ptr<const CameraSensorHandle>& sensor) const;
    /// Makes `calibration` the one in force for the sensor; a handle naming no sensor is ignored.
    void setCalibration(const std::shared_ptr<CameraSensorHandle>& sensor,
                        const std::shared_ptr<const CameraCalibrationHandle>& calibration);

    /// How well two calibrations explain the pair's stored matches, 0 (not at all) to 1.
    Result<double> computeCalibrationConfidence(const std::shared_ptr<const CameraCalibrationHandle>& calibrationA,
                                                const std::shared_ptr<const CameraCalibrationHandle>& calibrationB,
                                                const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                                const std::shared_ptr<const CameraSensorHandle>& sensorB) const;
    /// The mean over the connected pairs of several sensors, `calibrations` in the order of
    /// `sensors`; 0xEC000 when the lists differ in length or a calibration is empty.
    Result<double> computeCalibrationConfidence(
        const std::vector<std::shared_ptr<const CameraCalibrationHandle>>& calibrations,
        const SensorHandleList& sensors) const;
    /// How much the pair's stored matches can be trusted to calibrate from, 0 to 1.
    Result<double> computeDataConfidence(const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                         const std::shared_ptr<const CameraSensorHandle>& sensorB) const;
    /// The mean over the connected pairs of several sensors of one device.
    Result<double> computeDataConfidence(const SensorHandleList& sensors) const;
    /// How far a point at `depth` moves when calibrations 1, 2 are replaced by 3, 4; NaN when
    /// nothing could be computed.
    double computeDepthDifference(std::shared_ptr<const CameraCalibration> calibration1,
                                  std::shared_ptr<const CameraCalibration> calibration2,
                                  std::shared_ptr<const CameraCalibration> calibration3,
                                  std::shared_ptr<const CameraCalibration> calibration4, double depth);

    /// Forgets every measurement the two sensors share; handles naming no sensor are ignored.
    void removeAllData(const std::shared_ptr<const CameraSensorHandle>& sensorA,
                       const std::shared_ptr<const CameraSensorHandle>& sensorB);
    /// Forgets every measurement of the device's sensors; the device and sensors stay.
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
