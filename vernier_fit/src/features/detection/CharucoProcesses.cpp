/*
 * Finds the corners of a ChArUco board in one image, or in two images whose corners it then pairs
 * by id. The pair process runs the single-board process once per image, turns each outcome into a
 * feature record and joins the two records into index lists. Corner ids do all the work of
 * matching; no descriptors are compared by distance.
 */
#include "features/detection/CharucoProcesses.hpp"

#include <map>

#include "core/math/Utils.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "features/detection/ArucoDictionary.hpp"
#include "features/detection/OpenCvCompat.hpp"

namespace vrnf {

DetectCharucoBoardProcess::DetectCharucoBoardProcess(const cv::Mat& image, const CharucoBoardParameters& parameters)
    : image(image), parameters(parameters) {}

Task DetectCharucoBoardProcess::run() {
    // Looked up first, so an unsupported dictionary value fails before any image work.
    const cv::aruco::Dictionary dictionary = getArucoDictionary(parameters.dictionary);
    // A grey input is copied so the detection never works on the caller's pixels.
    const cv::Mat grey = utils->toGrayscale(image.channels() == 3 ? image : image.clone());
    compat::CharucoDetection detection = compat::detectCharucoBoard(grey, parameters, dictionary);
    markerIds = std::move(detection.markerIds);
    markerCorners = std::move(detection.markerCorners);
    charucoIds = std::move(detection.charucoIds);
    charucoCorners = std::move(detection.charucoCorners);
    objectPoints.reserve(charucoIds.size());
    // A corner id is its index in the board's corner list. On a board of 5 by 4 squares there are
    // 4 * 3 = 12 inner corners, ids 0 to 11; at() throws for an id beyond them.
    for(const int id : charucoIds) objectPoints.push_back(detection.chessboardCorners.at(static_cast<std::size_t>(id)));
    co_return Result<void>{};
}

// The outputs start as empty records rather than null, so they can be read before a run.
DetectCharucoPairProcess::DetectCharucoPairProcess(std::shared_ptr<IProcessFactory> factory, const cv::Mat& image1,
                                                   const cv::Mat& image2, const CharucoBoardParameters& parameters)
    : image1(image1),
      image2(image2),
      parameters(parameters),
      factory(std::move(factory)),
      features1(std::make_shared<const FeatureStorage>()),
      features2(std::make_shared<const FeatureStorage>()),
      matches(std::make_shared<const MatchStorage>()) {}

// The slot is a reference held across a suspension, so it must outlive the task; run() passes its
// own members and awaits at once.
Task DetectCharucoPairProcess::detectCorners(cv::Mat image, std::shared_ptr<const FeatureStorage>& slot) {
    const std::unique_ptr<DetectCharucoBoardProcess> board = factory->createDetectCharucoBoard(image, parameters);
    co_await board->run();
    const std::size_t count = board->charucoIds.size();
    auto descriptors = std::make_shared<std::vector<CharucoDescriptor>>();
    auto positions = std::make_shared<std::vector<cv::Point2d>>();
    descriptors->reserve(count);
    positions->reserve(count);
    // Descriptor i and position i describe the same corner; the index lists built later depend on
    // this shared order.
    for(std::size_t i = 0; i < count; ++i) {
        const cv::Point3f& position = board->objectPoints[i];
        descriptors->emplace_back(cv::Point3d(position.x, position.y, position.z), board->charucoIds[i]);
        positions->emplace_back(board->charucoCorners[i].x, board->charucoCorners[i].y);
    }
    auto features = std::make_shared<FeatureStorage>();
    features->setCharucoFeatures(std::move(descriptors), std::move(positions));
    // Assigned last, so the slot never shows a half-filled record.
    slot = std::move(features);
    co_return Result<void>{};
}

std::shared_ptr<const MatchStorage> DetectCharucoPairProcess::matchCornerIds(
    const std::shared_ptr<const FeatureStorage>& features1, const std::shared_ptr<const FeatureStorage>& features2) {
    // Static because the lambda returns a reference: a record without ChArUco corners needs an
    // empty list that outlives the call.
    static const std::vector<CharucoDescriptor> none;
    const auto cornersOf = [](const std::shared_ptr<const FeatureStorage>& features) -> const std::vector<CharucoDescriptor>& {
        if(!features || !features->descriptors || !features->descriptors->charuco) return none;
        return *features->descriptors->charuco;
    };
    std::map<uint32_t, uint64_t> indexById;
    const auto& corners1 = cornersOf(features1);
    for(std::size_t i = 0; i < corners1.size(); ++i) indexById[static_cast<uint32_t>(corners1[i].id)] = i;
    auto list1 = std::make_shared<std::vector<uint64_t>>();
    auto list2 = std::make_shared<std::vector<uint64_t>>();
    const auto& corners2 = cornersOf(features2);
    // Ids {4, 7, 9} in image 1 and {7, 2, 4} in image 2 give list1 = {1, 0} and list2 = {0, 2}: id
    // 7 pairs 1 with 0, id 2 has no partner, id 4 pairs 0 with 2. Matches come out in the order of
    // image 2.
    for(std::size_t j = 0; j < corners2.size(); ++j) {
        const auto found = indexById.find(static_cast<uint32_t>(corners2[j].id));
        if(found == indexById.end()) continue;
        list1->push_back(found->second);
        list2->push_back(j);
    }
    auto indices1 = std::make_shared<IndexStorage>();
    indices1->charuco = std::move(list1);
    indices1->updateContainerList();
    auto indices2 = std::make_shared<IndexStorage>();
    indices2->charuco = std::move(list2);
    indices2->updateContainerList();
    // The point storages stay empty; matched positions are reached through the indices into the
    // feature records.
    return std::make_shared<const MatchStorage>(features1, features2, std::make_shared<const PointStorage>(),
                                                std::make_shared<const PointStorage>(), std::move(indices1),
                                                std::move(indices2));
}

Task DetectCharucoPairProcess::run() {
    // Results of an earlier run are dropped first, so they cannot be mistaken for this one's.
    code = 0;
    features1 = std::make_shared<const FeatureStorage>();
    features2 = std::make_shared<const FeatureStorage>();
    matches = std::make_shared<const MatchStorage>();
    co_await detectCorners(image1, features1);
    co_await detectCorners(image2, features2);
    matches = matchCornerIds(features1, features2);
    // No common corner is reported through the code alone; the task itself still returns a plain
    // success, so callers have to read both.
    if(matches->indices1->totalSize() == 0 && matches->points1->totalSize() == 0) code = 0xEA000;
    co_return Result<void>{};
}

}  // namespace vrnf
