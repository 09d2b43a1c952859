// v5AB decoding and suppression of a 640 × 640 three-layer output (80 classes, 3 anchors,
// FP16, NHWC), next to its limit measured in the same run: one read of every tensor value
// plus cv::dnn::NMSBoxes alone on the same candidates, one thread each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <opencv2/dnn.hpp>
#include <random>
#include <vector>

#include "../support/Rules.hpp"
#include "tavk/nn/DetectionParserUtils.hpp"

using Clock = std::chrono::steady_clock;
namespace yolo = tavk::utilities::DetectionParserUtils;

namespace {

// Compares full decoding of one synthetic output with a lower bound on that work, at a confidence
// threshold of 0.25 and again at 0.001. For each threshold main first decodes without suppression
// to collect the candidate boxes, converts them for NMSBoxes, and then times both sides. The
// output is built once and only read afterwards, so the rounds see the same values. The timed
// lambdas leave their box counts in locals of the loop, which the closing note prints.
constexpr int input = 640;
constexpr int classes = 80;
constexpr int anchorsPerLayer = 3;
// 3 * (80 + 5) = 255 values for each grid cell: per anchor four box terms, one objectness and 80
// class scores.
constexpr int channels = anchorsPerLayer * (classes + 5);
// The position in this list is the layer number in the tensor names. For an input of 640 the grids
// are 80, 40 and 20 cells wide.
const std::vector<int> strides{8, 16, 32};

// Network-like values: most objectness small, box terms around their anchors.
tavk::NNData makeOutput() {
    tavk::NNData output;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::size_t l = 0; l < strides.size(); ++l) {
        const auto grid = static_cast<std::size_t>(input / strides[l]);
        auto [info, bytes] = output.reserveTensor("out" + std::to_string(l) + "_yolo", {1, grid, grid, channels},
                                                  tavk::TensorInfo::DataType::FP16, tavk::TensorInfo::StorageOrder::NHWC);
        for (std::size_t i = 0; i < bytes.size() / 2; ++i) {
            // Channels vary fastest in NHWC, so i % 255 is the channel and the second remainder is
            // the place within one anchor. For i = 90 that is 5, the first class score of the
            // second anchor.
            const auto c = static_cast<int>(i % channels) % (classes + 5);
            const float u = unit(random);
            // Box terms fall between 0.3 and 0.7. The fourth power pushes objectness towards zero:
            // it exceeds 0.25 only when u is above about 0.71, so for some 29% of the anchors.
            const float value = c < 4 ? 0.3f + 0.4f * u : c == 4 ? u * u * u * u : u * u;
            const std::uint16_t half = tavk::NNData::fp32_to_fp16(value);
            std::memcpy(bytes.data() + 2 * i, &half, 2);
        }
        output.commitTensor(info);
    }
    output.transformation = tavk::ImgTransformation(input, input);
    return output;
}

tavk::DetectionParserProperties properties(float confidence, float iou) {
    tavk::DetectionParserProperties p;
    p.parser.decodingFamily = YoloDecodingFamily::v5AB;
    p.parser.classes = classes;
    p.parser.coordinates = 4;
    p.parser.strides = {8, 16, 32};
    // One group of three width and height pairs per layer, in the order of the strides: the
    // smallest anchors go with stride 8. Reordering one list means reordering the other.
    p.parser.anchorsV2 = {{{10, 13}, {16, 30}, {33, 23}}, {{30, 61}, {62, 45}, {59, 119}}, {{116, 90}, {156, 198}, {373, 326}}};
    p.parser.confidenceThreshold = confidence;
    p.parser.iouThreshold = iou;
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "nn_yolo_bench", 2);
    cv::setNumThreads(1);
    const auto output = makeOutput();
    const auto payload = std::as_const(*output.data).getData();
    for (const float confidence : {0.25f, 0.001f}) {
        // The candidates NMSBoxes gets: every decoded box, none suppressed.
        auto unsuppressed = properties(confidence, 2.0f);
        tavk::ImgDetections all;
        // An overlap ratio is at most 1, so the limit of 2.0 is out of reach. This pass stays
        // outside the timing.
        yolo::decodeV5AB(output, all, unsuppressed, nullptr);
        std::vector<cv::Rect2d> rects;
        std::vector<float> scores;
        for (const auto& d : all.detections) {
            // Scales corners given as fractions of the input to a pixel corner and size: xmin 0.25
            // and xmax 0.5 become x = 160 and width 160.
            rects.emplace_back(d.xmin * input, d.ymin * input, (d.xmax - d.xmin) * input, (d.ymax - d.ymin) * input);
            scores.push_back(d.confidence);
        }

        auto decodeProperties = properties(confidence, 0.45f);
        std::size_t kept = 0;
        float sink = 0;
        std::size_t cvKept = 0;
        const auto decode = [&] {
            return benchsupport::timed([&] {
                tavk::ImgDetections detections;
                yolo::decodeV5AB(output, detections, decodeProperties, nullptr);
                kept = detections.detections.size();
            });
        };
        // The limit: one read of every tensor value, then NMSBoxes alone.
        const auto limit = [&] {
            return benchsupport::timed([&] {
                for (std::size_t i = 0; i + 1 < payload.size(); i += 2) {
                    std::uint16_t half;
                    std::memcpy(&half, payload.data() + i, 2);
                    // The sum gives the reads a result; the note's comparison with it keeps them
                    // from being dropped.
                    sink += tavk::NNData::fp16_to_fp32(half);
                }
                std::vector<int> indices;
                // NMSBoxes gets no class labels, so a box can suppress one of another class and
                // its count may differ from the decoder's.
                cv::dnn::NMSBoxes(rects, scores, confidence, 0.45f, indices);
                cvKept = indices.size();
            });
        };
        char figure[96];
        std::snprintf(figure, sizeof figure, "YOLO v5AB decode + suppression 640x640, confidence %.3f",
                      static_cast<double>(confidence));
        bench.cost(figure, "tensor read + cv::dnn::NMSBoxes", decode, limit, benchsupport::atMost(2.0));
        bench.note("%zu candidates, %zu kept (NMSBoxes %zu)%s", rects.size(), kept, cvKept, sink == 12345.0f ? " " : "");
    }
    return bench.finish();
}
