/*
 * Prepares decoder settings, runs the decoder that matches them and converts the result to pixels
 * for comparison with known boxes. A test starts with yoloProperties, adds anchors where its
 * family needs them, and hands the same object to decodeYolo, which picks the decoder from the
 * family stored there. pixelBox then undoes the scaling of each detection.
 */
#pragma once
// Shared pieces of the YOLO decoder tests: decoding by family and pixel boxes of detections.

#include <array>
#include <functional>

#include "support/CapturedLog.hpp"
#include "support/ErrorText.hpp"
#include "support/NNDataBuilder.hpp"
#include "tavk/nn/DetectionParserUtils.hpp"

namespace tavk::test {

namespace yolo = tavk::utilities::DetectionParserUtils;

inline ImgDetections decodeYolo(const NNData& output, DetectionParserProperties& properties,
                                const yolo::Logger& logger = nullptr) {
    ImgDetections detections;
    // A family value outside these cases runs no decoder and gives an empty result.
    switch (properties.parser.decodingFamily) {
        case YoloDecodingFamily::TLBR: yolo::decodeTLBR(output, detections, properties, logger); break;
        case YoloDecodingFamily::R1AF: yolo::decodeR1AF(output, detections, properties, logger); break;
        case YoloDecodingFamily::v5AB: yolo::decodeV5AB(output, detections, properties, logger); break;
        case YoloDecodingFamily::v3AB: yolo::decodeV3AB(output, detections, properties, logger); break;
        case YoloDecodingFamily::YOLO26: yolo::decodeEndToEnd(output, detections, properties, logger); break;
    }
    return detections;
}

/// A detection's corners back in input pixels.
inline std::array<float, 4> pixelBox(const ImgDetection& d, float width, float height) {
    // Corners are fractions of the input size: 0.171875 * 128 = 22.
    return {d.xmin * width, d.ymin * height, d.xmax * width, d.ymax * height};
}

inline DetectionParserProperties yoloProperties(YoloDecodingFamily family, std::int32_t classes,
                                                std::vector<std::int32_t> strides, float threshold = 0.5f,
                                                float iou = 0.5f) {
    // Anchors are left unset; anchor-based families need them from the caller before decoding.
    DetectionParserProperties properties;
    properties.parser.decodingFamily = family;
    properties.parser.classes = classes;
    properties.parser.coordinates = 4;
    properties.parser.strides = std::move(strides);
    properties.parser.confidenceThreshold = threshold;
    properties.parser.iouThreshold = iou;
    return properties;
}

}  // namespace tavk::test
