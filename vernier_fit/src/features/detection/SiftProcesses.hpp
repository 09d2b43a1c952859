#pragma once

#include "core/InternalApi.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "core/tasks/Process.hpp"
#include "features/storage/FeatureParameters.hpp"
#include "features/storage/FeatureStorage.hpp"

namespace vrnf {

class IProcessFactory;

/// SIFT keypoints and float descriptors of one image, used as given (no grey conversion).
class VRNF_INTERNAL_API DetectAndComputeSIFTProcess : public Process {
public:
    DetectAndComputeSIFTProcess(const cv::Mat& image, const DetectAndComputeSIFTParameters& parameters);
    Task run() override;

    cv::Mat image;
    std::vector<cv::KeyPoint> keypoints;
    /// One 1 x 128 CV_32F row per keypoint, in keypoint order.
    cv::Mat descriptors;
    DetectAndComputeSIFTParameters parameters;
};

/// One image to a feature record of its SIFT features; with no parameters, no features.
class VRNF_INTERNAL_API LoadImageProcess : public Process {
public:
    LoadImageProcess(std::shared_ptr<IProcessFactory> factory, const cv::Mat& image, uint32_t timestamp,
                     std::shared_ptr<DetectAndComputeSIFTParameters> parameters);
    Task run() override;

    std::shared_ptr<IProcessFactory> factory;
    cv::Mat image;
    uint32_t timestamp;
    std::shared_ptr<FeatureStorage> features;
    std::shared_ptr<DetectAndComputeSIFTParameters> parameters;
};

}  // namespace vrnf
