// The device form of FeatureTracker: corners from cv::goodFeaturesToTrack (Harris or
// Shi-Tomasi, spread over the configured cell grid), followed with cv::calcOpticalFlowPyrLK
// from frame to frame. A followed feature keeps its id and ages by one per frame; lost ones
// (flow failed, left the image, or an error above the maintainer's threshold) are dropped,
// features closer than the maintainer's distance to an older one are dropped, and new
// corners with new ids fill up to the target count. The hardware motion estimator is served
// by the same optical flow.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "imageproc/vision/GrayImage.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/TrackedFeatures.hpp"
#include "tavk/properties/ImageProcessingProperties.hpp"

namespace tavk::emulator {
namespace {

// Longest wait for an image, and so the longest pause before stopping() and the configuration
// queue are looked at again.
constexpr auto pollPeriod = std::chrono::milliseconds(50);

// Holds what has to survive from one frame to the next: the last grey image, the live features and
// the id counter. The features always refer to positions in previous, which is what lets follow()
// use the two together.
class Tracker {
public:
    // Works in a fixed order: follow the old features, thin them out, then top up with new
    // corners. Topping up last lets new corners use the room left by lost features and keep clear
    // of the surviving ones.
    std::vector<TrackedFeature> step(const cv::Mat& gray, const FeatureTrackerConfig& config) {
        const auto& motion = config.motionEstimator;
        const auto& maintainer = config.featureMaintainer;
        // Without motion estimation, on the first frame or after a change of image size there is
        // nothing to follow from. The old features are dropped and fillUp() starts again with new
        // ids; nextId is not reset, so the earlier ids are not handed out again.
        if (!motion.enable || previous.empty() || previous.size() != gray.size()) {
            features.clear();
        } else if (!features.empty()) {
            follow(gray, motion.opticalFlow, maintainer);
        }
        if (maintainer.enable) keepApart(maintainer.minimumDistanceBetweenFeatures);
        fillUp(gray, config);
        // The clone gives previous its own pixels, so it does not depend on the memory behind gray
        // when the next frame comes.
        previous = gray.clone();
        return features;
    }

private:
    // Moves each feature to its place in gray and removes the ones that got lost. Called only with
    // a non-empty feature list and a previous image of the same size.
    void follow(const cv::Mat& gray, const FeatureTrackerConfig::MotionEstimator::OpticalFlow& flow,
                const FeatureTrackerConfig::FeatureMaintainer& maintainer) {
        std::vector<cv::Point2f> from, to;
        for (const auto& f : features) from.emplace_back(f.position.x, f.position.y);
        std::vector<std::uint8_t> status;
        std::vector<float> error;
        // The search window is taken as reaching that far on each side of the feature; without
        // pyramid levels set, OpenCV's usual three are used, so a skipped frame stays trackable.
        const cv::Size window(2 * std::max(flow.searchWindowWidth, 1) + 1,
                              2 * std::max(flow.searchWindowHeight, 1) + 1);
        // OpenCV counts the levels from 0, so 3 means the full image and up to three successively
        // halved ones. A setting of 0 or less does not select a single level but this default.
        const int levels = flow.pyramidLevels > 0 ? flow.pyramidLevels : 3;
        const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS,
                                        std::max(flow.maxIterations, 1), flow.epsilon);
        cv::calcOpticalFlowPyrLK(previous, gray, from, to, status, error, window, levels, criteria);
        std::vector<TrackedFeature> kept;
        // Rect2f::contains() excludes the right and bottom edges, so in an image 640 wide a
        // feature survives for 0 <= x < 639.
        const cv::Rect2f inside(0.0f, 0.0f, static_cast<float>(gray.cols - 1), static_cast<float>(gray.rows - 1));
        for (std::size_t i = 0; i < features.size(); ++i) {
            // from, to, status and error share the index of features, so features must not change
            // before this loop is done. The error is compared only for features whose flow was
            // found.
            if (!status[i] || !inside.contains(to[i])) continue;
            if (maintainer.enable && error[i] > maintainer.lostFeatureErrorThreshold) continue;
            TrackedFeature f = features[i];
            f.position = Point2f(to[i].x, to[i].y);
            f.trackingError = error[i];
            ++f.age;
            kept.push_back(f);
        }
        features = std::move(kept);
    }

    // Older features win: they are sorted first.
    void keepApart(float distance) {
        if (distance <= 0.0f) return;
        // The sort is stable, so features of equal age keep their order and the same one wins from
        // frame to frame.
        std::stable_sort(features.begin(), features.end(), [](const auto& a, const auto& b) { return a.age > b.age; });
        std::vector<TrackedFeature> kept;
        // Squared distances avoid a square root, and the comparison is strict. For a distance of
        // 50, two features 30 apart in x and 40 in y give 900 + 1600 = 2500, which is not below
        // 2500, so both stay.
        const float limit = distance * distance;
        for (const auto& f : features) {
            const bool near = std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
                const float dx = k.position.x - f.position.x, dy = k.position.y - f.position.y;
                return dx * dx + dy * dy < limit;
            });
            if (!near) kept.push_back(f);
        }
        features = std::move(kept);
    }

    // Adds corners until the target count is reached. It never removes features: if the target is
    // lowered below the present count, it returns early and the surplus stays until those features
    // are lost.
    void fillUp(const cv::Mat& gray, const FeatureTrackerConfig& config) {
        const auto& corners = config.cornerDetector;
        std::int32_t target = corners.numTargetFeatures;
        // A maximum of 0 or less means no cap. A target of 320 with a maximum of 200 gives 200.
        if (corners.numMaxFeatures > 0) target = std::min(target, corners.numMaxFeatures);
        if (static_cast<std::int32_t>(features.size()) >= target || gray.empty()) return;
        const bool harris = corners.type == FeatureTrackerConfig::CornerDetector::Type::HARRIS;
        const double minDistance = config.featureMaintainer.enable
                                       ? std::max(config.featureMaintainer.minimumDistanceBetweenFeatures, 0.0f)
                                       : 0.0;

        // Zero pixels are closed to the detector. Each live feature blanks a disc of at least
        // radius 1, so its own corner is not found again even when no minimum distance is set.
        cv::Mat mask(gray.size(), CV_8U, cv::Scalar(255));
        for (const auto& f : features)
            cv::circle(mask, cv::Point(cvRound(f.position.x), cvRound(f.position.y)), std::max(cvRound(minDistance), 1),
                       cv::Scalar(0), cv::FILLED);
        const int cells = std::clamp(corners.cellGridDimension, 1, 16);
        // The missing features divided by the number of cells, rounded up. With a target of 320,
        // 100 features and a 4 x 4 grid this is (220 + 15) / 16 = 14 per cell, 224 in all. It is
        // at least 1 here, which matters because goodFeaturesToTrack takes 0 as no limit.
        const int perCell = (target - static_cast<std::int32_t>(features.size()) + cells * cells - 1) / (cells * cells);
        std::vector<std::pair<float, cv::Point2f>> found;
        for (int cy = 0; cy < cells; ++cy) {
            for (int cx = 0; cx < cells; ++cx) {
                // Each cell ends where the next begins, so rounding leaves no gaps. 100 columns in
                // 3 cells start at 0, 33 and 66, with widths of 33, 33 and 34.
                const cv::Rect cell(gray.cols * cx / cells, gray.rows * cy / cells,
                                    gray.cols * (cx + 1) / cells - gray.cols * cx / cells,
                                    gray.rows * (cy + 1) / cells - gray.rows * cy / cells);
                if (cell.width < 3 || cell.height < 3) continue;
                std::vector<cv::Point2f> points;
                std::vector<float> scores;  // the detector's response at each corner
                // The quality level of 0.01 is relative to the best corner of this cell, not of
                // the whole image, so a cell with weak contrast can still contribute. Points come
                // back in cell coordinates and are shifted to image coordinates below.
                cv::goodFeaturesToTrack(gray(cell), points, perCell, 0.01, minDistance, mask(cell), scores, 3, 3,
                                        harris, 0.04);
                for (std::size_t i = 0; i < points.size(); ++i)
                    found.emplace_back(scores[i],
                                       points[i] + cv::Point2f(static_cast<float>(cell.x), static_cast<float>(cell.y)));
            }
        }
        // Strongest first across cells, still apart from each other.
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [score, p] : found) {
            if (static_cast<std::int32_t>(features.size()) >= target) break;
            // The detector kept the distance only inside one cell, so two corners on either side
            // of a cell border can still be too close. The check covers the followed features and
            // the ones added earlier in this loop.
            const bool near = minDistance > 0.0 && std::any_of(features.begin(), features.end(), [&, p = p](const auto& f) {
                                  const double dx = f.position.x - p.x, dy = f.position.y - p.y;
                                  return dx * dx + dy * dy < minDistance * minDistance;
                              });
            if (near) continue;
            TrackedFeature f;
            f.position = Point2f(p.x, p.y);
            f.id = nextId++;
            // Holds the response of whichever detector was chosen, so with Shi-Tomasi it is not a
            // Harris value.
            f.harrisScore = score;
            features.push_back(f);
        }
    }

    cv::Mat previous;
    std::vector<TrackedFeature> features;
    std::uint32_t nextId = 1;
};

class FeatureTrackerNode : public EmulatedNode {
public:
    FeatureTrackerNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<FeatureTrackerProperties>()) {}

private:
    void run() override {
        const auto configs = input("inputConfig");
        const auto images = input("inputImage");
        const std::string counter = "FeatureTracker:" + std::to_string(id());
        FeatureTrackerConfig current = properties.initialConfig;
        // Lives as long as run(), so a new configuration does not reset it: existing features keep
        // their ids and are judged by the new settings from the next step on.
        Tracker tracker;
        while (!stopping()) {
            const auto message = images->pop(pollPeriod);
            // Empties the queue after the wait for an image, so the newest configuration already
            // applies to the image just popped. Messages of another type are ignored.
            while (auto next = configs->tryPop()) {
                if (const auto config = std::dynamic_pointer_cast<FeatureTrackerConfig>(next)) current = *config;
            }
            const auto frame = std::dynamic_pointer_cast<ImgFrame>(message);
            if (!frame) continue;
            auto result = std::make_shared<TrackedFeatures>();
            try {
                result->trackedFeatures = tracker.step(impl::grayImageOf(*frame), current);
            } catch (const std::exception&) {
                context.runtime.count(counter + ":failed");
                continue;
            }
            result->setBufferMetadataFrom(frame.get());
            send("outputFeatures", result);
            send("passthroughInputImage", frame);
        }
    }

    const FeatureTrackerProperties properties;
};

}  // namespace

// The node class is local to this source file, so this function is how other code makes it
// available under its name.
void registerFeatureTracker() {
    registerEmulatedNode<FeatureTrackerNode>("FeatureTracker");
}

}  // namespace tavk::emulator
