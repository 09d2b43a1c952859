#pragma once

#include "core/InternalApi.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "core/model/Calibration.hpp"
#include "core/tasks/Process.hpp"
#include "features/storage/FeatureParameters.hpp"
#include "features/storage/FeatureStorage.hpp"
#include "features/storage/ResultStorage.hpp"

namespace vrnf {

class IProcessFactory;

/// The SIFT features of several images taken at one moment, and the matches of the listed
/// image pairs. `code` is 0xEB001 until a run completes, and again for a pair index past the
/// images.
class VRNF_INTERNAL_API LoadImagesProcess : public Process {
public:
    LoadImagesProcess(std::shared_ptr<IProcessFactory> factory, const std::vector<cv::Mat>& images,
                      const std::vector<std::pair<uint32_t, uint32_t>>& pairs, uint32_t timestamp,
                      const ImageLoadingSettings& settings);
    Task run() override;

    uint32_t code = 0xEB001;
    std::shared_ptr<IProcessFactory> factory;
    std::vector<cv::Mat> images;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    uint32_t timestamp;
    ImageLoadingSettings settings;
    /// One record per image, in image order.
    std::shared_ptr<const std::vector<std::shared_ptr<const FeatureStorage>>> features;
    /// One record per pair, in pair order.
    std::vector<std::shared_ptr<ResultStorage>> results;

private:
    static Task matchPair(std::shared_ptr<IProcessFactory> factory, std::shared_ptr<const FeatureStorage> features1,
                          std::shared_ptr<const FeatureStorage> features2, const ImageLoadingSettings& settings,
                          std::shared_ptr<ResultStorage> result);
};

/// A calibrated stereo pair in one run: features, matches, undistorted normalized matched
/// points, 3D points and each image's pixel reprojection errors, all into `result`.
class VRNF_INTERNAL_API LoadStereoImagePairProcess : public Process {
public:
    LoadStereoImagePairProcess(std::shared_ptr<IProcessFactory> factory, const cv::Mat& image1, const cv::Mat& image2,
                               std::shared_ptr<const CameraSensor> sensor1, std::shared_ptr<const CameraSensor> sensor2,
                               std::shared_ptr<const CameraCalibration> calibration1,
                               std::shared_ptr<const CameraCalibration> calibration2, uint32_t timestamp,
                               std::shared_ptr<ResultStorage> result, const ImageLoadingSettings& settings);
    Task run() override;

    std::shared_ptr<IProcessFactory> factory;
    ImageLoadingSettings settings;
    cv::Mat image1;
    cv::Mat image2;
    std::shared_ptr<const CameraSensor> sensor1;
    std::shared_ptr<const CameraSensor> sensor2;
    std::shared_ptr<const CameraCalibration> calibration1;
    std::shared_ptr<const CameraCalibration> calibration2;
    uint32_t timestamp;
    std::shared_ptr<ResultStorage> result;
};

}  // namespace vrnf
