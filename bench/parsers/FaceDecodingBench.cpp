// YuNet at 320 × 320 and SCRFD at 640 × 640 decoded at a low threshold (thousands of
// candidates), next to one read of the same tensors plus cv::dnn::NMSBoxes on the same
// candidates, in the same run. Goal: within 2 times.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <random>
#include <string>
#include <vector>

#include "../support/Rules.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/beta/utilities/SCRFDUtils.hpp"
#include "tavk/beta/utilities/YuNetUtils.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"

using Clock = std::chrono::steady_clock;
namespace cu = tavk::beta::utilities::ClassificationUtils;
namespace yunet = tavk::beta::utilities::YuNetUtils;
namespace scrfd = tavk::beta::utilities::SCRFDUtils;

namespace {

// Builds random output tensors for two face detectors and times the library's path from tensor
// read to final faces against a read plus NMSBoxes. Each benchmark function generates its anchors
// first, since their number sets the rows of the tensors. It then decodes the candidate rectangles
// by hand, once and untimed, so the baseline pays only for reading and suppression. Tensors are
// written and read back by name, so the names on both sides must agree.
template <class F>
std::function<double()> repeated(int repeats, F f) {
    return [repeats, f] {
        return benchsupport::timed([&] {
            for (int i = 0; i < repeats; ++i) f();
        });
    };
}

// Reserves a tensor with a leading dimension of 1, fills it and then commits it. The copy's length
// comes from values, not from the shape, so values must hold exactly rows * columns floats; more
// would write past the reserved bytes.
void addTensor(tavk::NNData& data, const std::string& name, std::uint32_t rows, std::uint32_t columns,
               const std::vector<float>& values) {
    auto [info, bytes] = data.reserveTensor(name, {1, rows, columns}, tavk::TensorInfo::DataType::FP32,
                                            tavk::TensorInfo::StorageOrder::CHW);
    std::memcpy(bytes.data(), values.data(), values.size() * sizeof(float));
    data.commitTensor(info);
}

// Draws from [low, high) and advances the caller's generator, so the order of the calls decides
// what each tensor holds.
std::vector<float> uniform(std::size_t count, float low, float high, std::mt19937& random) {
    std::uniform_real_distribution<float> value(low, high);
    std::vector<float> values(count);
    for (auto& v : values) v = value(random);
    return values;
}

void yunetAt320(benchsupport::Bench& bench) {
    std::mt19937 random(3);
    // Row i of the three tensors belongs to priors[i]; the hand decoding below relies on this.
    const auto priors = yunet::generateAnchors(320, 320);
    const auto n = static_cast<std::uint32_t>(priors.size());
    tavk::NNData data;
    // Of the 14 values in a row, the hand decoding uses only the first four, the box terms.
    addTensor(data, "loc", n, 14, uniform(14 * n, -1.0f, 1.0f, random));
    addTensor(data, "conf", n, 2, uniform(2 * n, 0.0f, 1.0f, random));
    addTensor(data, "iou", n, 1, uniform(n, 0.0f, 1.0f, random));
    const float threshold = 0.3f, overlap = 0.3f;

    std::size_t faces = 0;
    const auto ours = repeated(20, [&] {
        const auto loc = cu::getShapedTensorData(data, "loc").values;
        const auto conf = cu::getShapedTensorData(data, "conf").values;
        const auto iou = cu::getShapedTensorData(data, "iou").values;
        faces = yunet::computeYuNetDetections(loc, conf, iou, priors, 320, 320, threshold, overlap, 5000).scores.size();
    });

    // The same candidates for OpenCV, made once outside the timing.
    const auto loc = cu::getShapedTensorData(data, "loc").values;
    const auto conf = cu::getShapedTensorData(data, "conf").values;
    const auto iou = cu::getShapedTensorData(data, "iou").values;
    std::vector<cv::Rect2d> rects;
    std::vector<float> scores;
    for (std::uint32_t i = 0; i < n; ++i) {
        // The score is the geometric mean of the clamped iou value and the second conf column:
        // 0.64 and 0.25 give sqrt(0.16) = 0.4, which passes the threshold of 0.3.
        const float score = std::sqrt(std::clamp(iou[i], 0.0f, 1.0f) * conf[2 * i + 1]);
        // Written as a negated comparison so that a NaN score is dropped too. A score equal to the
        // threshold is also dropped.
        if (!(score > threshold)) continue;
        const auto& [px, py, pw, ph] = priors[i];
        const float* l = loc.data() + 14 * i;
        // The exponential keeps sizes positive. A term of 0 gives the prior's own size, and terms
        // between -1 and 1 scale it by about 0.82 to 1.22.
        const float w = std::exp(l[2] * 0.2f) * pw, h = std::exp(l[3] * 0.2f) * ph;
        // The offset moves the prior's centre by a tenth of its size per unit, then half the box
        // is subtracted to reach the corner. With px = 100, pw = 20, l[0] = 1 and w = 20 the
        // centre is 102 and x is 92.
        rects.emplace_back(l[0] * 0.1f * pw + px - w / 2, l[1] * 0.1f * ph + py - h / 2, w, h);
        scores.push_back(score);
    }
    std::vector<int> kept;
    const auto baseline = repeated(20, [&] {
        const auto a = cu::getShapedTensorData(data, "loc").values;
        const auto b = cu::getShapedTensorData(data, "conf").values;
        const auto c = cu::getShapedTensorData(data, "iou").values;
        // An eta of 1 keeps the overlap threshold constant during suppression, and 5000 caps the
        // candidates considered, best scores first. The decoder call is given the same 5000.
        cv::dnn::NMSBoxes(rects, scores, threshold, overlap, kept, 1.0f, 5000);
    });
    bench.cost("YuNet 320x320 face decoding", "tensor read + cv::dnn::NMSBoxes", ours, baseline, benchsupport::atMost(2.0));
    bench.note("YuNet: %zu candidates, %zu faces, NMSBoxes kept %zu", scores.size(), faces, kept.size());
}

void scrfdAt640(benchsupport::Bench& bench) {
    std::mt19937 random(4);
    const std::vector<std::int64_t> strides{8, 16, 32};
    std::vector<std::vector<scrfd::AnchorCenter>> centers;
    // centers[k] belongs to strides[k], and the tensors, the reads and the hand decoding all use
    // the same index.
    for (const auto s : strides) centers.push_back(scrfd::computeAnchorCenters(s, 640, 640, 2));
    tavk::NNData data;
    for (std::size_t k = 0; k < strides.size(); ++k) {
        const auto n = static_cast<std::uint32_t>(centers[k].size());
        const auto suffix = std::to_string(strides[k]);
        // Scores are uniform below 0.2 and the threshold is 0.15, so about a quarter of the
        // anchors become candidates.
        addTensor(data, "score_" + suffix, n, 1, uniform(n, 0.0f, 0.2f, random));
        // Distances are at least 0.5, so each rectangle is at least one stride wide and high.
        addTensor(data, "bbox_" + suffix, n, 4, uniform(4 * n, 0.5f, 3.0f, random));
        addTensor(data, "kps_" + suffix, n, 10, uniform(10 * n, -2.0f, 2.0f, random));
    }
    const float threshold = 0.15f, overlap = 0.4f;
    // Appends one entry per stride, so the vectors must be empty on entry for index k to match
    // strides[k]. Both timed sides use it and so pay the same for reading.
    const auto read = [&](std::vector<std::vector<float>>& scores, std::vector<std::vector<float>>& boxes,
                          std::vector<std::vector<float>>& points) {
        for (const auto s : strides) {
            const auto suffix = std::to_string(s);
            scores.push_back(cu::getShapedTensorData(data, "score_" + suffix).values);
            boxes.push_back(cu::getShapedTensorData(data, "bbox_" + suffix).values);
            points.push_back(cu::getShapedTensorData(data, "kps_" + suffix).values);
        }
    };

    std::size_t faces = 0;
    const auto ours = repeated(20, [&] {
        std::vector<std::vector<float>> scores, boxes, points;
        read(scores, boxes, points);
        // Boxes come before scores here, the reverse of read's order. Both have the same type, so
        // the compiler would not notice a swap.
        faces = scrfd::computeScrfdDetections(boxes, scores, points, strides, 640, 640, threshold, overlap, 5000, centers)
                    .scores.size();
    });

    std::vector<std::vector<float>> allScores, allBoxes, allPoints;
    read(allScores, allBoxes, allPoints);
    std::vector<cv::Rect2d> rects;
    std::vector<float> scores;
    for (std::size_t k = 0; k < strides.size(); ++k) {
        const auto s = static_cast<float>(strides[k]);
        for (std::size_t i = 0; i < allScores[k].size(); ++i) {
            // The threshold is inclusive here, unlike in the YuNet loop; NaN is still dropped.
            if (!(allScores[k][i] >= threshold)) continue;
            const auto [cx, cy] = centers[k][i];
            const float* d = allBoxes[k].data() + 4 * i;
            // The four values are distances from the centre to the left, top, right and bottom
            // edges, in strides. With cx = 100, s = 8, d[0] = 1 and d[2] = 2, x is 92 and the
            // width is 24.
            rects.emplace_back(cx - d[0] * s, cy - d[1] * s, (d[0] + d[2]) * s, (d[1] + d[3]) * s);
            scores.push_back(allScores[k][i]);
        }
    }
    std::vector<int> kept;
    const auto baseline = repeated(20, [&] {
        // New vectors on each pass, because read appends.
        std::vector<std::vector<float>> a, b, c;
        read(a, b, c);
        cv::dnn::NMSBoxes(rects, scores, threshold, overlap, kept, 1.0f, 5000);
    });
    bench.cost("SCRFD 640x640 face decoding", "tensor read + cv::dnn::NMSBoxes", ours, baseline, benchsupport::atMost(2.0));
    bench.note("SCRFD: %zu candidates, %zu faces, NMSBoxes kept %zu", scores.size(), faces, kept.size());
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "parsers_face_bench", 2);
    cv::setNumThreads(1);  // both sides on one thread
    yunetAt320(bench);
    scrfdAt640(bench);
    return bench.finish();
}
