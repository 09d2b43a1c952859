/*
 * Builds one frame, one detection list and one annotation set whose contents follow from the
 * sequence number alone, so a receiving test can build the same message again and compare. The
 * sequence number is stored in each message; it also shifts the frame's pixels and appears in the
 * annotation text, while the detection boxes stay the same.
 */
#pragma once
// Deterministic messages that the remote connection tests publish.

#include <cstdint>
#include <memory>
#include <string>

#include "tavk/pipeline/datatype/ImgAnnotations.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace viewertest {

/// An NV12 frame whose pixels depend on its sequence number.
inline std::shared_ptr<tavk::ImgFrame> nv12Frame(std::int64_t sequence, std::uint32_t width = 64,
                                                 std::uint32_t height = 48) {
    auto frame = std::make_shared<tavk::ImgFrame>();
    frame->setType(tavk::ImgFrame::Type::NV12);
    frame->setSize(width, height);
    frame->setStride(width);
    frame->setSourceSize(width, height);
    frame->setSequenceNum(sequence);
    // NV12 holds a full-size luma plane and a half-height chroma plane, so 64 x 48 needs 4608
    // bytes. The cast comes first so the product is not computed in 32 bits.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3 / 2);
    // Row plus column, times 3, plus the sequence, modulo 256: with width 64 and sequence 7, byte
    // 65 is row 1, column 1 and becomes 13.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i / width + i % width) * 3 + sequence);
    frame->setData(std::move(pixels));
    return frame;
}

inline std::shared_ptr<tavk::ImgDetections> detections(std::int64_t sequence) {
    auto message = std::make_shared<tavk::ImgDetections>();
    message->setSequenceNum(sequence);
    for (std::uint32_t i = 0; i < 3; ++i) {
        tavk::ImgDetection detection;
        detection.label = i + 1;
        detection.labelName = "object" + std::to_string(i);
        // Gives 0.5, 0.625 and 0.75, which a float holds exactly.
        detection.confidence = 0.5f + 0.125f * static_cast<float>(i);
        detection.xmin = 0.1f * static_cast<float>(i);
        detection.ymin = 0.2f;
        detection.xmax = 0.1f * static_cast<float>(i) + 0.25f;
        detection.ymax = 0.75f;
        message->detections.push_back(detection);
    }
    return message;
}

inline std::shared_ptr<tavk::ImgAnnotations> annotations(std::int64_t sequence) {
    auto message = std::make_shared<tavk::ImgAnnotations>();
    message->setSequenceNum(sequence);
    tavk::ImgAnnotation annotation;
    tavk::TextAnnotation text;
    text.text = "seq " + std::to_string(sequence);
    text.position = {10.0f, 20.0f};
    annotation.texts.push_back(text);
    tavk::CircleAnnotation circle;
    circle.position = {32.0f, 24.0f};
    circle.diameter = 8.0f;
    annotation.circles.push_back(circle);
    message->annotations.push_back(annotation);
    return message;
}

}  // namespace viewertest
