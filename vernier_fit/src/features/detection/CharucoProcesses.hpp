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

/// The ChArUco corners of one board in one image. A board that is not found leaves the
/// outputs empty; it is no error.
class VRNF_INTERNAL_API DetectCharucoBoardProcess : public Process {
public:
    DetectCharucoBoardProcess(const cv::Mat& image, const CharucoBoardParameters& parameters);
    Task run() override;

    cv::Mat image;
    CharucoBoardParameters parameters;
    std::vector<int> markerIds;
    std::vector<std::vector<cv::Point2f>> markerCorners;
    std::vector<int> charucoIds;
    std::vector<cv::Point2f> charucoCorners;
    /// The board position of each corner, in the order of charucoIds.
    std::vector<cv::Point3f> objectPoints;
};

/// The corners of one board in two images, paired by corner id. `code` tells whether any
/// corner was found in both: 0 or 0xEA000.
class VRNF_INTERNAL_API DetectCharucoPairProcess : public Process {
public:
    DetectCharucoPairProcess(std::shared_ptr<IProcessFactory> factory, const cv::Mat& image1, const cv::Mat& image2,
                             const CharucoBoardParameters& parameters);
    Task run() override;

    /// The match record pairing the ChArUco corners of two feature records by id: for an id
    /// seen twice in image 1 the last one counts; each occurrence in image 2 gives a match.
    static std::shared_ptr<const MatchStorage> matchCornerIds(const std::shared_ptr<const FeatureStorage>& features1,
                                                              const std::shared_ptr<const FeatureStorage>& features2);

    cv::Mat image1;
    cv::Mat image2;
    CharucoBoardParameters parameters;
    std::shared_ptr<IProcessFactory> factory;
    uint32_t code = 0;
    std::shared_ptr<const FeatureStorage> features1;
    std::shared_ptr<const FeatureStorage> features2;
    std::shared_ptr<const MatchStorage> matches;

private:
    Task detectCorners(cv::Mat image, std::shared_ptr<const FeatureStorage>& slot);
};

}  // namespace vrnf
