/*
 * Builds the library's processes, handing each one its inputs and, where the process makes further
 * processes, a shared reference to the factory itself. That reference comes from self(), which
 * works only once a shared pointer owns the factory. The operations just construct and return: no
 * body here starts a coroutine, checks an argument or changes a member of the factory. The process
 * headers are included here because std::make_unique needs the complete types, which the factory's
 * own header does without.
 */
#include "core/tasks/ProcessFactory.hpp"

#include "solvers/FindNewCalibrationProcess.hpp"
#include "core/model/World.hpp"
#include "features/detection/CharucoProcesses.hpp"
#include "features/metrics/ComputeMetricProcesses.hpp"
#include "features/filters/FilterProcess.hpp"
#include "solvers/CeresProcess.hpp"
#include "solvers/RecalibrateDeviceProcess.hpp"
#include "features/metrics/ComputeCoverageProcess.hpp"
#include "features/metrics/ComputeDepthDifferenceProcess.hpp"
#include "features/detection/ImageLoadingProcesses.hpp"
#include "features/detection/MatchSIFTFeatureProcess.hpp"
#include "features/projection/ProjectPointsProcess.hpp"
#include "features/projection/ReprojectionErrorProcesses.hpp"
#include "features/detection/SiftProcesses.hpp"
#include "solvers/TriangulatePointsProcess.hpp"
#include "solvers/UndistortPointsProcess.hpp"

namespace vrnf {

// Inside the parentheses `world` is the parameter, which hides the member, so the move empties the
// parameter. Code added to the body would see that emptied pointer under the plain name and would
// have to write this->world. An empty pointer is accepted and stored as it is.
IProcessFactory::IProcessFactory(std::shared_ptr<World> world) : world(std::move(world)) {}
// This is the first virtual function of the class that is neither pure nor inline, so compilers
// that follow the Itanium ABI emit the class's vtable beside this definition. Defaulting it in the
// header would spread that over the header's users.
IProcessFactory::~IProcessFactory() = default;

// self() must not be called from here: the weak reference behind it is set when a shared pointer
// takes ownership, which happens after construction has finished.
ProcessFactory::ProcessFactory(std::shared_ptr<World> world) : IProcessFactory(std::move(world)) {}
ProcessFactory::~ProcessFactory() = default;

// shared_from_this() adds an owner to the control block that already exists; wrapping `this` in a
// new shared pointer would start a second count and delete the factory twice. The result has the
// interface type, so processes that create others through it reach the overrides of a class
// derived from this one.
std::shared_ptr<IProcessFactory> ProcessFactory::self() { return shared_from_this(); }

std::unique_ptr<MatchSIFTFeatureProcess> ProcessFactory::createMatchSIFTFeature(
    const std::shared_ptr<const FeatureStorage>& features1, const std::shared_ptr<const FeatureStorage>& features2,
    const MatchSIFTFeaturesParameters& parameters) {
    // Without self() in the call, this operation works even for a factory that no shared pointer
    // owns. The same goes for SIFT detection, both point projections, coverage, the Ceres solve,
    // undistortion and the single ChArUco board.
    return std::make_unique<MatchSIFTFeatureProcess>(features1, features2, parameters);
}

std::unique_ptr<LoadImageProcess> ProcessFactory::createLoadImage(
    const cv::Mat& image, uint32_t timestamp, std::shared_ptr<DetectAndComputeSIFTParameters> parameters) {
    // self() is evaluated before make_unique is entered, so when it throws no process has been
    // built. A pointer the caller moved into a by-value parameter is gone even then, because the
    // parameter dies with the call.
    return std::make_unique<LoadImageProcess>(self(), image, timestamp, std::move(parameters));
}

std::unique_ptr<FilterProcess> ProcessFactory::createFilter(std::shared_ptr<ResultStorage> results,
                                                            std::shared_ptr<const FeatureDependentFilter> filter) {
    // The process receives the caller's own mutable result storage, not a copy, so whatever it
    // writes there is visible to every other holder of that storage.
    return std::make_unique<FilterProcess>(self(), std::move(results), filter);
}

std::unique_ptr<LoadStereoImagePairProcess> ProcessFactory::createLoadStereoImagePair(
    const cv::Mat& image1, const cv::Mat& image2, std::shared_ptr<const CameraSensor> sensor1,
    std::shared_ptr<const CameraSensor> sensor2, CalibrationPtr calibration1, CalibrationPtr calibration2,
    uint32_t timestamp, std::shared_ptr<ResultStorage> result, const ImageLoadingSettings& settings) {
    // Images, sensors and calibrations go on in twos, number 1 before number 2. The two members of
    // each group have the same type, so a swap here would still compile; keep the order in step
    // with the constructor.
    return std::make_unique<LoadStereoImagePairProcess>(self(), image1, image2, std::move(sensor1), std::move(sensor2),
                                                        std::move(calibration1), std::move(calibration2), timestamp,
                                                        std::move(result), settings);
}

std::unique_ptr<LoadImagesProcess> ProcessFactory::createLoadImages(
    const std::vector<cv::Mat>& images, const std::vector<std::pair<uint32_t, uint32_t>>& pairs, uint32_t timestamp,
    const ImageLoadingSettings& settings) {
    // Both vectors are handed on by reference. Copying a cv::Mat shares its pixels, so even a
    // copied vector would still show later writes to the caller's images.
    return std::make_unique<LoadImagesProcess>(self(), images, pairs, timestamp, settings);
}

std::unique_ptr<ComputeReprojectionErrorProcess> ProcessFactory::createComputeReprojectionError(
    CalibrationPtr calibration, PointStoragePtr measuredPoints, MatrixStoragePtr points3d, bool normalized) {
    // Moving the by-value pointers passes on their share of ownership and spares an extra atomic
    // change of the reference count; the calibration and the points themselves are not copied.
    return std::make_unique<ComputeReprojectionErrorProcess>(self(), std::move(calibration), std::move(measuredPoints),
                                                             std::move(points3d), normalized);
}

std::unique_ptr<ComputeStereoReprojectionErrorProcess> ProcessFactory::createComputeStereoReprojectionError(
    CalibrationPtr calibrationA, CalibrationPtr calibrationB, PointStoragePtr pointsA, PointStoragePtr pointsB) {
    return std::make_unique<ComputeStereoReprojectionErrorProcess>(self(), std::move(calibrationA),
                                                                   std::move(calibrationB), std::move(pointsA),
                                                                   std::move(pointsB));
}

std::unique_ptr<DetectAndComputeSIFTProcess> ProcessFactory::createDetectAndComputeSIFT(
    const cv::Mat& image, const DetectAndComputeSIFTParameters& parameters) {
    return std::make_unique<DetectAndComputeSIFTProcess>(image, parameters);
}

std::unique_ptr<ProjectPointsProcess> ProcessFactory::createProjectPoints(CalibrationPtr calibration,
                                                                          MatrixStoragePtr points) {
    return std::make_unique<ProjectPointsProcess>(calibration, std::move(points));
}

std::unique_ptr<ProjectPointsProcess> ProcessFactory::createProjectPoints(MatrixStoragePtr points, const cv::Mat& rvec,
                                                                          const cv::Mat& tvec,
                                                                          const cv::Mat& cameraMatrix,
                                                                          Distortion distortion) {
    // Pose, camera matrix and distortion come as separate values here, so points can be projected
    // without a CameraCalibration object.
    return std::make_unique<ProjectPointsProcess>(std::move(points), rvec, tvec, cameraMatrix, distortion);
}

std::unique_ptr<TriangulatePointsProcess> ProcessFactory::createTriangulatePoints(CalibrationPtr calibrationA,
                                                                                  CalibrationPtr calibrationB,
                                                                                  PointStoragePtr pointsA,
                                                                                  PointStoragePtr pointsB) {
    return std::make_unique<TriangulatePointsProcess>(self(), std::move(calibrationA), std::move(calibrationB),
                                                      std::move(pointsA), std::move(pointsB));
}

std::unique_ptr<ComputeCoverageProcess> ProcessFactory::createComputeCoverage(PointStoragePtr points,
                                                                              const Resolution& resolution,
                                                                              CalibrationPtr calibration,
                                                                              const CoverageSettings& settings) {
    return std::make_unique<ComputeCoverageProcess>(std::move(points), resolution, std::move(calibration), settings);
}

std::unique_ptr<RecalibrateDeviceProcess> ProcessFactory::createRecalibrateDevice(
    CalibrationPtr calibrationA, CalibrationPtr calibrationB, PointStoragePtr pointsA, PointStoragePtr pointsB,
    const RecalibrateDeviceParameters& parameters) {
    return std::make_unique<RecalibrateDeviceProcess>(self(), std::move(calibrationA), std::move(calibrationB),
                                                      std::move(pointsA), std::move(pointsB), parameters);
}

std::unique_ptr<CeresProcess> ProcessFactory::createCeres(const std::array<double, 3>& initialRotation,
                                                          const std::array<double, 3>& initialTranslation,
                                                          PointStoragePtr pointsA, PointStoragePtr pointsB,
                                                          CeresParameters parameters) {
    // The solver gets neither the factory nor a calibration, only the two starting vectors, the
    // points and its parameters. Rotation and translation are both arrays of three doubles, so the
    // compiler would not notice if they were exchanged.
    return std::make_unique<CeresProcess>(initialRotation, initialTranslation, std::move(pointsA), std::move(pointsB),
                                          parameters);
}

std::unique_ptr<UndistortPointsProcess> ProcessFactory::createUndistortPoints(CalibrationPtr calibration,
                                                                              PointStoragePtr points,
                                                                              UndistortPointsParameters parameters) {
    return std::make_unique<UndistortPointsProcess>(std::move(calibration), std::move(points), parameters);
}

std::unique_ptr<ComputeDepthDifferenceProcess> ProcessFactory::createComputeDepthDifference(
    CalibrationPtr currentA, CalibrationPtr currentB, CalibrationPtr newA, CalibrationPtr newB,
    const std::vector<double>& testDepths) {
    // Four pointers of one type follow each other: the current A and B, then the new A and B. Only
    // their position tells them apart.
    return std::make_unique<ComputeDepthDifferenceProcess>(self(), std::move(currentA), std::move(currentB),
                                                           std::move(newA), std::move(newB), testDepths);
}

std::unique_ptr<FindNewCalibrationProcess> ProcessFactory::createFindNewCalibration(
    const std::set<std::shared_ptr<const MeasurementPair>>& measurementPairs,
    std::shared_ptr<const CameraSensor> sensorA, std::shared_ptr<const CameraSensor> sensorB,
    CalibrationPtr calibrationA, CalibrationPtr calibrationB, const PerformanceModeParameters& parameters,
    bool solveOnly) {
    // The set is passed by reference, while sensors and calibrations are moved; `self()` stands
    // first, as in each call in this file that passes it.
    return std::make_unique<FindNewCalibrationProcess>(self(), measurementPairs, std::move(sensorA), std::move(sensorB),
                                                       std::move(calibrationA), std::move(calibrationB), parameters,
                                                       solveOnly);
}

std::unique_ptr<DetectCharucoBoardProcess> ProcessFactory::createDetectCharucoBoard(
    const cv::Mat& image, const CharucoBoardParameters& parameters) {
    return std::make_unique<DetectCharucoBoardProcess>(image, parameters);
}

std::unique_ptr<DetectCharucoPairProcess> ProcessFactory::createDetectCharucoPair(
    const cv::Mat& image1, const cv::Mat& image2, const CharucoBoardParameters& parameters) {
    // Unlike the single-board process above, the pair process is given the factory, so this
    // operation needs a factory owned by a shared pointer.
    return std::make_unique<DetectCharucoPairProcess>(self(), image1, image2, parameters);
}

std::unique_ptr<ComputeCalibrationConfidenceProcess> ProcessFactory::createComputeCalibrationConfidence(
    CalibrationPtr calibrationA, CalibrationPtr calibrationB, std::shared_ptr<ResultStorage> results,
    const ComputeMetricParameters& parameters) {
    return std::make_unique<ComputeCalibrationConfidenceProcess>(self(), std::move(calibrationA),
                                                                 std::move(calibrationB), std::move(results),
                                                                 parameters);
}

std::unique_ptr<ComputeDataConfidenceProcess> ProcessFactory::createComputeDataConfidence(
    CalibrationPtr calibrationA, CalibrationPtr calibrationB, std::shared_ptr<ResultStorage> results,
    const ComputeMetricParameters& parameters) {
    // A caller may pass one result storage to this process and to the calibration confidence
    // process above; both then refer to the same object, and the order in which they run is the
    // caller's to decide.
    return std::make_unique<ComputeDataConfidenceProcess>(self(), std::move(calibrationA), std::move(calibrationB),
                                                          std::move(results), parameters);
}

}  // namespace vrnf
