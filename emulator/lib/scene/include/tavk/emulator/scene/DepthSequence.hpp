#pragma once
// A deterministic time-of-flight-like sequence for the depth filters to work on: a slanted
// background, a box whose left edge moves right each frame, seeded per-pixel noise, scattered
// holes (depth and amplitude 0), a dark patch that returns no depth, and small speckles of
// far-off values. Frame n is the same on every run and every machine.

#include <cstdint>

#include <opencv2/core.hpp>

namespace tavk::emulator::scene {

struct DepthAmplitude {
    cv::Mat depth;      ///< millimetres, CV_16UC1, 0 = no depth
    cv::Mat amplitude;  ///< returned signal, CV_16UC1
};

/// Frame `index` of the sequence at width x height (both at least 16).
DepthAmplitude depthSequenceFrame(std::uint32_t index, int width, int height);

/// The box's left edge in frame `index` (the moving edge), in pixels.
int depthSequenceEdge(std::uint32_t index, int width);

}  // namespace tavk::emulator::scene
