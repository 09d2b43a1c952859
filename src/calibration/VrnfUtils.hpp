#pragma once

#include "utility/InternalApi.hpp"
// Conversions between the core library's calibration types and the calibration library's:
// camera poses and lens models, images, settings enums, and world constraints with the marker
// observations they are measured from. Stateless and silent: failures are exceptions.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <variant>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraModel.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/common/HousingCoordinateSystem.hpp"
#include "tavk/common/MarkerObservationSet.hpp"
#include "tavk/common/WorldConstraints.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/device/DevicePlatform.hpp"
#include "tavk/pipeline/datatype/CoverageData.hpp"
#include "tavk/pipeline/datatype/StereoDepthConfig.hpp"
#include "tavk/pipeline/datatype/VernierFitControl.hpp"
#include "vrnf/VernierFit.hpp"

namespace cv {
class Mat;
}

namespace tavk::node {

using CalibrationBase = std::variant<CameraBoardSocket, HousingCoordinateSystem>;
/// 4x4 rigid transform, rows of floats, metres.
using Transform = std::vector<std::vector<float>>;
using SensorResolver = std::function<std::shared_ptr<vrnf::CameraSensorHandle>(CameraBoardSocket)>;

/// Smallest apparent marker size (pixels) whose detection is trusted.
constexpr double kMinMarkerSizePx = 25.0;

class TAVK_INTERNAL_API VrnfUtils {
public:
    VrnfUtils() = delete;

    struct WorldConstraintsSummary {
        std::uint64_t usedObservationSets = 0;
        std::uint64_t worldPoints = 0;
        std::uint64_t pointPairDistances = 0;
        std::uint64_t pointSensorDistances = 0;
        std::uint64_t markerSizeObservations = 0;
    };

    // ---- calibrations ----

    /// The sockets in extrinsics-chain order, head first; the last one links to AUTO.
    static std::vector<CameraBoardSocket> buildSocketConnection(const EepromData& data);
    /// Maps points of the base frame into the socket camera's frame (metres).
    static Transform computeBaseToSocketTransform(const CalibrationHandler& handler, const CalibrationBase& base,
                                                  CameraBoardSocket socket);
    static std::shared_ptr<vrnf::CameraCalibrationHandle> convertTavkCalibrationToVrnf(
        const CalibrationHandler& handler, CalibrationBase base, CameraBoardSocket socket,
        const std::vector<std::vector<float>>& intrinsics, const std::vector<float>& distortion, CameraModel model);
    /// Coefficients beyond the given ones count as zero; more than the model holds are refused.
    static std::shared_ptr<vrnf::CameraCalibrationHandle> createVrnfCalibration(
        const std::array<std::array<float, 3>, 3>& cameraMatrix, const std::vector<float>& distortion,
        const std::vector<std::vector<float>>& rotation, const std::array<float, 3>& translation, CameraModel model);
    static Transform calibrationHandleToTransform(const std::shared_ptr<const vrnf::CameraCalibrationHandle>& handle);
    /// Writes the transform (metres) as the housing-to-housing-origin extrinsics.
    static void setHousingToTavk(CalibrationHandler& handler, const Transform& transform);

    // ---- images and enums ----

    /// 8-bit grey or BGR pixels, rows packed.
    static vrnf::ImageData cvMatToImageData(const cv::Mat& mat);
    static vrnf::PerformanceMode tavkPerformanceModeToVrnfPerformanceMode(VernierFitControl::PerformanceMode mode);
    static vrnf::ArucoDictionary toVrnfArucoDictionary(ArucoDictionary dictionary);

    // ---- world constraints and markers ----

    static vrnf::MarkerSpec toVrnfMarkerSpec(const WorldConstraints& constraints);
    /// The configured markers found once and large enough, by id; the ignored small ones go to
    /// `tooSmall` (largest size per id).
    static vrnf::Result<std::map<int, vrnf::MarkerDetection>> detectConfiguredMarkers(
        const vrnf::ImageData& image, const WorldConstraints& constraints, std::map<int, double>* tooSmall);
    static double markerSizePx(MarkerType type, const vrnf::MarkerDetection& detection);
    static CoverageData::MarkerCoverage markerCoverage(const WorldConstraints& constraints,
                                                       const MarkerObservationSet& set,
                                                       const std::map<int, float>& tooSmall,
                                                       std::uint64_t observationSets);
    static MarkerOutline toMarkerOutline(const vrnf::MarkerDetection& detection);
    static vrnf::WorldConstraints buildWorldConstraints(const WorldConstraints& constraints,
                                                        const std::deque<MarkerObservationSet>& sets,
                                                        const SensorResolver& resolve,
                                                        WorldConstraintsSummary* summary);
};

/// The distortion as host coefficients: 4 (fisheye) or 14 (perspective).
TAVK_INTERNAL_API std::vector<float> distortionToVector(const vrnf::Distortion& distortion);
/// Pixels per unit of normalised image coordinate: the mean focal length at `size`.
TAVK_INTERNAL_API float sampsonErrorScalePx(const CalibrationHandler& handler, CameraBoardSocket socket, std::pair<int, int> size);
TAVK_INTERNAL_API float sampsonErrorToPixels(float error, float scale);

namespace detail {
/// 1 (the right camera is the depth reference) or 2 (the left one); 2 whenever unsure.
TAVK_INTERNAL_API StereoDepthConfig::AlgorithmControl::DepthAlign defaultStereoDepthAlignment(const StereoPair& pair,
                                                                            const CalibrationHandler& handler,
                                                                            Platform platform);
}  // namespace detail

}  // namespace tavk::node
