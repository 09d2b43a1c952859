// One detections-filter round over 10, 100 and 1000 detections from three inputs (one shared
// reference, suppression across inputs) next to OpenCV's NMSBoxes over the same boxes, one
// thread each, in paired rounds. The filter's boxes are rotated and its overlap is the rotated
// boxes' intersection, so the baseline that carries the goal is NMSBoxes over the same boxes as
// cv::RotatedRect; the axis-aligned NMSBoxes is shown beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <opencv2/dnn.hpp>

#include "../support/Rules.hpp"
#include "imageproc/detfilter/FilterRound.hpp"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int ROUNDS = 10;
constexpr std::uint32_t W = 1280, H = 720;

// Seconds for ROUNDS calls of `f`: one side of a paired round.
template <class F>
std::function<double()> repeated(F f) {
    return [f] {
        return benchsupport::timed([&] {
            for (int i = 0; i < ROUNDS; ++i) f();
        });
    };
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "detfilter_bench", 6);
    cv::setNumThreads(1);
    const tavk::ImgTransformation reference(W, H);
    tavk::ImgDetectionsFilterConfig config;
    config.overlapMode = tavk::ImgDetectionsFilterConfig::OverlapMode::SUPPRESS;
    config.overlapIouThreshold = 0.4f;
    for (const std::size_t total : {10u, 100u, 1000u}) {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> position(0.05f, 0.95f), size(0.02f, 0.1f), confidence(0.0f, 1.0f);
        std::vector<std::shared_ptr<tavk::ImgDetections>> inputs;
        std::vector<cv::Rect2d> boxes;
        std::vector<cv::RotatedRect> rotated;
        std::vector<float> scores;
        for (int in = 0; in < 3; ++in) {
            auto message = std::make_shared<tavk::ImgDetections>();
            message->setTransformation(reference);
            for (std::size_t i = in; i < total; i += 3) {
                const float cx = position(random), cy = position(random), w = size(random), h = size(random);
                const float score = confidence(random);
                message->detections.emplace_back(
                    tavk::RotatedRect(tavk::Point2f(cx, cy, true), tavk::Size2f(w, h, true), 0.0f), score, 0);
                boxes.emplace_back((cx - w / 2) * W, (cy - h / 2) * H, w * W, h * H);
                rotated.emplace_back(cv::Point2f(cx * W, cy * H), cv::Size2f(w * W, h * H), 0.0f);
                scores.push_back(score);
            }
            inputs.push_back(std::move(message));
        }
        std::vector<tavk::impl::MaskRemapCache> caches;
        std::size_t kept = 0;
        std::vector<int> indices;
        const auto filter = repeated([&] {
            kept = tavk::impl::filterDetectionRound(inputs, config, reference, {}, &caches)->detections.size();
        });
        const std::string figure = "detections filter round, " + std::to_string(total) + " detections from 3 inputs";
        bench.cost(figure, "cv::dnn::NMSBoxes alone, same boxes", filter,
                   repeated([&] { cv::dnn::NMSBoxes(boxes, scores, 0.0f, 0.4f, indices); }), benchsupport::noGoal());
        bench.note("%zu kept by the filter, %zu by NMSBoxes", kept, indices.size());
        bench.cost(figure, "cv::dnn::NMSBoxes alone, same boxes rotated", filter,
                   repeated([&] { cv::dnn::NMSBoxes(rotated, scores, 0.0f, 0.4f, indices); }),
                   benchsupport::atMost(1.2));
    }
    return bench.finish();
}
