/*
 * Declares the one place where the library's processes are created, as an abstract interface and
 * its implementation. A caller asks for a process, receives it in a unique pointer, starts its
 * run() and reads the results from the object afterwards. A process that needs others is given the
 * factory as a shared IProcessFactory pointer, through which it also reaches the World, so a
 * single reference supplies both. The process classes are only forward declared, which keeps code
 * that includes this header independent of their headers.
 */
#pragma once

#include "core/InternalApi.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/model/ParameterRecords.hpp"
#include "features/storage/FeatureDependentStorage.hpp"
#include "features/storage/FeatureParameters.hpp"
#include "vrnf/CameraHandles.hpp"

namespace cv {
// A declaration is enough for the references used below; code that creates or copies an image
// needs OpenCV's own header.
class Mat;
}

namespace vrnf {

// This group is used below only behind shared pointers. These can be copied and destroyed while
// the type is incomplete, because the deleter was stored when the pointer was first made.
class World;
class CameraCalibration;
class CameraSensor;
class MeasurementPair;
class FeatureStorage;
class FeatureDependentMatrixStorage;
class FeatureDependentFilter;
class ResultStorage;

// A unique pointer to an incomplete class can be named as a return type, but destroying it needs
// the complete class, or std::default_delete fails to compile. So a caller needs the process's
// header even if it just lets the result go out of scope. A new process takes a declaration here,
// a pure operation in the interface, an override in ProcessFactory and a body that includes its
// header.
class MatchSIFTFeatureProcess;
class LoadImageProcess;
class FilterProcess;
class LoadStereoImagePairProcess;
class LoadImagesProcess;
class ComputeReprojectionErrorProcess;
class ComputeStereoReprojectionErrorProcess;
class DetectAndComputeSIFTProcess;
class ProjectPointsProcess;
class TriangulatePointsProcess;
class ComputeCoverageProcess;
class RecalibrateDeviceProcess;
class CeresProcess;
class UndistortPointsProcess;
class ComputeDepthDifferenceProcess;
class FindNewCalibrationProcess;
class DetectCharucoBoardProcess;
class DetectCharucoPairProcess;
class ComputeCalibrationConfidenceProcess;
class ComputeDataConfidenceProcess;

using CalibrationPtr = std::shared_ptr<const CameraCalibration>;
using PointStoragePtr = std::shared_ptr<const PointStorage>;
using MatrixStoragePtr = std::shared_ptr<const FeatureDependentMatrixStorage>;

/// The catalogue of the library's processes. Each operation returns sole ownership of a new,
/// not yet started process; the caller includes the process's own header to use it.
class VRNF_INTERNAL_API IProcessFactory {
public:
    // Taking the pointer by value lets a caller move its reference in. The World is fixed from
    // then on, so working with another World takes another factory.
    explicit IProcessFactory(std::shared_ptr<World> world);
    // Deleting the copy also leaves the class without a move, so a factory remains one object with
    // one World for all the processes that refer to it.
    IProcessFactory(const IProcessFactory&) = delete;
    IProcessFactory& operator=(const IProcessFactory&) = delete;
    // Virtual, so that deleting through an interface pointer, as a
    // std::unique_ptr<IProcessFactory> does, runs the derived destructor too.
    virtual ~IProcessFactory();

    // Measurement::features has exactly this pointer type, so the features of two stored
    // measurements can be matched without copying them.
    virtual std::unique_ptr<MatchSIFTFeatureProcess> createMatchSIFTFeature(
        const std::shared_ptr<const FeatureStorage>& features1, const std::shared_ptr<const FeatureStorage>& features2,
        const MatchSIFTFeaturesParameters& parameters) = 0;
    // The detection parameters are a shared, mutable object here, whereas
    // createDetectAndComputeSIFT takes a const reference. The process receives the caller's own
    // object, so it should not be changed while the process may still read it.
    virtual std::unique_ptr<LoadImageProcess> createLoadImage(
        const cv::Mat& image, uint32_t timestamp, std::shared_ptr<DetectAndComputeSIFTParameters> parameters) = 0;
    virtual std::unique_ptr<FilterProcess> createFilter(std::shared_ptr<ResultStorage> results,
                                                        std::shared_ptr<const FeatureDependentFilter> filter) = 0;
    // The World holds one measurement per sensor and timestamp. If measurements of sensor1 made by
    // two loads with timestamp 1000 are both added, the second one collides and
    // World::addMeasurementPair throws, so give each load of a sensor its own timestamp.
    virtual std::unique_ptr<LoadStereoImagePairProcess> createLoadStereoImagePair(
        const cv::Mat& image1, const cv::Mat& image2, std::shared_ptr<const CameraSensor> sensor1,
        std::shared_ptr<const CameraSensor> sensor2, CalibrationPtr calibration1, CalibrationPtr calibration2,
        uint32_t timestamp, std::shared_ptr<ResultStorage> result, const ImageLoadingSettings& settings) = 0;
    virtual std::unique_ptr<LoadImagesProcess> createLoadImages(
        const std::vector<cv::Mat>& images, const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
        uint32_t timestamp, const ImageLoadingSettings& settings) = 0;
    virtual std::unique_ptr<ComputeReprojectionErrorProcess> createComputeReprojectionError(
        CalibrationPtr calibration, PointStoragePtr measuredPoints, MatrixStoragePtr points3d, bool normalized) = 0;
    // pointsA goes with calibrationA and pointsB with calibrationB. collectMatchedPoints delivers
    // points in this form: called with sensorA and sensorB, its first storage holds sensorA's
    // points even when sensorB has the lower address and so comes first in the stored pairs.
    virtual std::unique_ptr<ComputeStereoReprojectionErrorProcess> createComputeStereoReprojectionError(
        CalibrationPtr calibrationA, CalibrationPtr calibrationB, PointStoragePtr pointsA, PointStoragePtr pointsB) = 0;
    virtual std::unique_ptr<DetectAndComputeSIFTProcess> createDetectAndComputeSIFT(
        const cv::Mat& image, const DetectAndComputeSIFTParameters& parameters) = 0;
    virtual std::unique_ptr<ProjectPointsProcess> createProjectPoints(CalibrationPtr calibration,
                                                                      MatrixStoragePtr points) = 0;
    // The overloads are told apart by their argument lists: two arguments starting with a
    // calibration, or five starting with the points.
    virtual std::unique_ptr<ProjectPointsProcess> createProjectPoints(MatrixStoragePtr points, const cv::Mat& rvec,
                                                                      const cv::Mat& tvec, const cv::Mat& cameraMatrix,
                                                                      Distortion distortion) = 0;
    virtual std::unique_ptr<TriangulatePointsProcess> createTriangulatePoints(
        CalibrationPtr calibrationA, CalibrationPtr calibrationB, PointStoragePtr pointsA, PointStoragePtr pointsB) = 0;
    virtual std::unique_ptr<ComputeCoverageProcess> createComputeCoverage(PointStoragePtr points,
                                                                          const Resolution& resolution,
                                                                          CalibrationPtr calibration,
                                                                          const CoverageSettings& settings) = 0;
    virtual std::unique_ptr<RecalibrateDeviceProcess> createRecalibrateDevice(
        CalibrationPtr calibrationA, CalibrationPtr calibrationB, PointStoragePtr pointsA, PointStoragePtr pointsB,
        const RecalibrateDeviceParameters& parameters) = 0;
    // The parameters are taken by value, so later changes to the caller's record do not reach the
    // process; the points are shared, not copied.
    virtual std::unique_ptr<CeresProcess> createCeres(const std::array<double, 3>& initialRotation,
                                                      const std::array<double, 3>& initialTranslation,
                                                      PointStoragePtr pointsA, PointStoragePtr pointsB,
                                                      CeresParameters parameters) = 0;
    virtual std::unique_ptr<UndistortPointsProcess> createUndistortPoints(CalibrationPtr calibration,
                                                                          PointStoragePtr points,
                                                                          UndistortPointsParameters parameters) = 0;
    // The calibrations are grouped by generation, not by camera: to compare an old pair with a new
    // one, pass old A, old B, new A, new B. All four have the same type, so the compiler accepts
    // any other order.
    virtual std::unique_ptr<ComputeDepthDifferenceProcess> createComputeDepthDifference(
        CalibrationPtr currentA, CalibrationPtr currentB, CalibrationPtr newA, CalibrationPtr newB,
        const std::vector<double>& testDepths) = 0;
    // World::measurementPairs returns a set of this type. The pairs are immutable and keep their
    // measurements and matches alive, so whoever holds a copy of the set can go on reading it
    // after the World has dropped or replaced those pairs.
    virtual std::unique_ptr<FindNewCalibrationProcess> createFindNewCalibration(
        const std::set<std::shared_ptr<const MeasurementPair>>& measurementPairs,
        std::shared_ptr<const CameraSensor> sensorA, std::shared_ptr<const CameraSensor> sensorB,
        CalibrationPtr calibrationA, CalibrationPtr calibrationB, const PerformanceModeParameters& parameters,
        bool solveOnly) = 0;
    virtual std::unique_ptr<DetectCharucoBoardProcess> createDetectCharucoBoard(
        const cv::Mat& image, const CharucoBoardParameters& parameters) = 0;
    virtual std::unique_ptr<DetectCharucoPairProcess> createDetectCharucoPair(
        const cv::Mat& image1, const cv::Mat& image2, const CharucoBoardParameters& parameters) = 0;
    // `results` is shared and mutable while the calibrations are const, so the storage is the one
    // argument here through which the process can change something its caller also holds.
    virtual std::unique_ptr<ComputeCalibrationConfidenceProcess> createComputeCalibrationConfidence(
        CalibrationPtr calibrationA, CalibrationPtr calibrationB, std::shared_ptr<ResultStorage> results,
        const ComputeMetricParameters& parameters) = 0;
    virtual std::unique_ptr<ComputeDataConfidenceProcess> createComputeDataConfidence(
        CalibrationPtr calibrationA, CalibrationPtr calibrationB, std::shared_ptr<ResultStorage> results,
        const ComputeMetricParameters& parameters) = 0;

    /// Kept alive as long as the factory lives.
    const std::shared_ptr<World> world;
};

/// The factory. Processes that make sub-processes get a shared reference to it, so it must be
/// owned by a shared pointer; otherwise those operations throw std::bad_weak_ptr.
class VRNF_INTERNAL_API ProcessFactory : public IProcessFactory, public std::enable_shared_from_this<IProcessFactory> {
public:
    // Best created with std::make_shared<ProcessFactory>. Being in shared ownership is not quite
    // enough: a shared pointer built from an IProcessFactory pointer, for example by converting a
    // std::unique_ptr<IProcessFactory>, finds no enable_shared_from_this base in the interface and
    // leaves the weak reference unset, so self() throws all the same. The public inheritance
    // matters for the same reason.
    explicit ProcessFactory(std::shared_ptr<World> world);
    ~ProcessFactory() override;

    // `override` on these declarations makes the compiler reject one whose signature no longer
    // matches the interface, so a changed parameter has to be changed in both classes and in the
    // definition.
    std::unique_ptr<MatchSIFTFeatureProcess> createMatchSIFTFeature(
        const std::shared_ptr<const FeatureStorage>& features1, const std::shared_ptr<const FeatureStorage>& features2,
        const MatchSIFTFeaturesParameters& parameters) override;
    std::unique_ptr<LoadImageProcess> createLoadImage(const cv::Mat& image, uint32_t timestamp,
                                                      std::shared_ptr<DetectAndComputeSIFTParameters> parameters) override;
    std::unique_ptr<FilterProcess> createFilter(std::shared_ptr<ResultStorage> results,
                                                std::shared_ptr<const FeatureDependentFilter> filter) override;
    std::unique_ptr<LoadStereoImagePairProcess> createLoadStereoImagePair(
        const cv::Mat& image1, const cv::Mat& image2, std::shared_ptr<const CameraSensor> sensor1,
        std::shared_ptr<const CameraSensor> sensor2, CalibrationPtr calibration1, CalibrationPtr calibration2,
        uint32_t timestamp, std::shared_ptr<ResultStorage> result, const ImageLoadingSettings& settings) override;
    std::unique_ptr<LoadImagesProcess> createLoadImages(const std::vector<cv::Mat>& images,
                                                        const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                                        uint32_t timestamp,
                                                        const ImageLoadingSettings& settings) override;
    std::unique_ptr<ComputeReprojectionErrorProcess> createComputeReprojectionError(CalibrationPtr calibration,
                                                                                    PointStoragePtr measuredPoints,
                                                                                    MatrixStoragePtr points3d,
                                                                                    bool normalized) override;
    std::unique_ptr<ComputeStereoReprojectionErrorProcess> createComputeStereoReprojectionError(
        CalibrationPtr calibrationA, CalibrationPtr calibrationB, PointStoragePtr pointsA,
        PointStoragePtr pointsB) override;
    std::unique_ptr<DetectAndComputeSIFTProcess> createDetectAndComputeSIFT(
        const cv::Mat& image, const DetectAndComputeSIFTParameters& parameters) override;
    // Both overloads are declared here on purpose: a class that declares only one of them hides
    // the other from calls made through its own type.
    std::unique_ptr<ProjectPointsProcess> createProjectPoints(CalibrationPtr calibration,
                                                              MatrixStoragePtr points) override;
    std::unique_ptr<ProjectPointsProcess> createProjectPoints(MatrixStoragePtr points, const cv::Mat& rvec,
                                                              const cv::Mat& tvec, const cv::Mat& cameraMatrix,
                                                              Distortion distortion) override;
    std::unique_ptr<TriangulatePointsProcess> createTriangulatePoints(CalibrationPtr calibrationA,
                                                                      CalibrationPtr calibrationB,
                                                                      PointStoragePtr pointsA,
                                                                      PointStoragePtr pointsB) override;
    std::unique_ptr<ComputeCoverageProcess> createComputeCoverage(PointStoragePtr points, const Resolution& resolution,
                                                                  CalibrationPtr calibration,
                                                                  const CoverageSettings& settings) override;
    std::unique_ptr<RecalibrateDeviceProcess> createRecalibrateDevice(
        CalibrationPtr calibrationA, CalibrationPtr calibrationB, PointStoragePtr pointsA, PointStoragePtr pointsB,
        const RecalibrateDeviceParameters& parameters) override;
    std::unique_ptr<CeresProcess> createCeres(const std::array<double, 3>& initialRotation,
                                              const std::array<double, 3>& initialTranslation,
                                              PointStoragePtr pointsA, PointStoragePtr pointsB,
                                              CeresParameters parameters) override;
    std::unique_ptr<UndistortPointsProcess> createUndistortPoints(CalibrationPtr calibration, PointStoragePtr points,
                                                                  UndistortPointsParameters parameters) override;
    std::unique_ptr<ComputeDepthDifferenceProcess> createComputeDepthDifference(
        CalibrationPtr currentA, CalibrationPtr currentB, CalibrationPtr newA, CalibrationPtr newB,
        const std::vector<double>& testDepths) override;
    // A process made here may outlive the caller's reference to the factory. As long as it keeps
    // the shared reference it was given, the factory stays alive, and with it the World and the
    // measurements stored there.
    std::unique_ptr<FindNewCalibrationProcess> createFindNewCalibration(
        const std::set<std::shared_ptr<const MeasurementPair>>& measurementPairs,
        std::shared_ptr<const CameraSensor> sensorA, std::shared_ptr<const CameraSensor> sensorB,
        CalibrationPtr calibrationA, CalibrationPtr calibrationB, const PerformanceModeParameters& parameters,
        bool solveOnly) override;
    std::unique_ptr<DetectCharucoBoardProcess> createDetectCharucoBoard(
        const cv::Mat& image, const CharucoBoardParameters& parameters) override;
    std::unique_ptr<DetectCharucoPairProcess> createDetectCharucoPair(
        const cv::Mat& image1, const cv::Mat& image2, const CharucoBoardParameters& parameters) override;
    std::unique_ptr<ComputeCalibrationConfidenceProcess> createComputeCalibrationConfidence(
        CalibrationPtr calibrationA, CalibrationPtr calibrationB, std::shared_ptr<ResultStorage> results,
        const ComputeMetricParameters& parameters) override;
    std::unique_ptr<ComputeDataConfidenceProcess> createComputeDataConfidence(
        CalibrationPtr calibrationA, CalibrationPtr calibrationB, std::shared_ptr<ResultStorage> results,
        const ComputeMetricParameters& parameters) override;

private:
    /// A shared reference to this factory; throws std::bad_weak_ptr when none owns it.
    std::shared_ptr<IProcessFactory> self();
};

}  // namespace vrnf
