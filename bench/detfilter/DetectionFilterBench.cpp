// One detections-filter round over 10, 100 and 1000 detections from three inputs (one shared
// reference, suppression across inputs) next to OpenCV's NMSBoxes over the same boxes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <opencv2/dnn.hpp>

#include "imageproc/detfilter/FilterRound.hpp"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int ROUNDS = 30;
constexpr std::uint32_t W = 1280, H = 720;

// The fastest of several rounds: the least disturbed by other work on a shared machine.
template <class F>
double millisecondsPerRound(F&& f) {
    f();
    double best = 1e30;
    for (int i = 0; i < ROUNDS; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    const tavk::ImgTransformation reference(W, H);
    tavk::ImgDetectionsFilterConfig config;
    config.overlapMode = tavk::ImgDetectionsFilterConfig::OverlapMode::SUPPRESS;
    config.overlapIouThreshold = 0.4f;
    for (const std::size_t total : {10u, 100u, 1000u}) {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> position(0.05f, 0.95f), size(0.02f, 0.1f), confidence(0.0f, 1.0f);
        std::vector<std::shared_ptr<tavk::ImgDetections>> inputs;
        std::vector<cv::Rect2d> boxes;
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
                scores.push_back(score);
            }
            inputs.push_back(std::move(message));
        }
        std::vector<tavk::impl::MaskRemapCache> caches;
        std::size_t kept = 0;
        const double filterMs = millisecondsPerRound([&] {
            kept = tavk::impl::filterDetectionRound(inputs, config, reference, {}, &caches)->detections.size();
        });
        std::vector<int> indices;
        const double nmsMs = millisecondsPerRound([&] { cv::dnn::NMSBoxes(boxes, scores, 0.0f, 0.4f, indices); });
        std::printf("%5zu detections  filter round %8.3f ms (%zu kept)   NMSBoxes alone %8.3f ms (%zu kept)   ratio %.2f\n",
                    total, filterMs, kept, nmsMs, indices.size(), filterMs / nmsMs);
    }
    return 0;
}
