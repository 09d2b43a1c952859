#pragma once
// The ToF-stereo fusion network of the device zoo (TOF_NEURAL_FUSION_672X804) as this emulator
// plays it. No zoo network can run here, so a stand-in computes what the network is for: the
// neural depth and the ToF depth of one view, fused pixel by pixel by their confidences,
// deterministically. The fusion node and the network runner meet through the tensors below.

#include <memory>
#include <vector>

#include "tavk/pipeline/datatype/NNData.hpp"

namespace tavk::emulator::fusion {

// Input tensors, each [1, 1, H, W] FP32 in one view: depths in millimetres along the view's
// optical axis (0: none), confidences from 0 (none) to 1 (certain).
inline constexpr const char* kNeuralDepth = "neural_depth";
inline constexpr const char* kNeuralConfidence = "neural_confidence";
inline constexpr const char* kToFDepth = "tof_depth";
inline constexpr const char* kToFConfidence = "tof_confidence";
// Output tensors of the same shape.
inline constexpr const char* kDepth = "depth";
inline constexpr const char* kConfidence = "confidence";

/// One plane of a [1, 1, H, W] FP32 tensor, with its size; throws std::runtime_error when the
/// tensor is missing or not such a plane.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<float> values;
};
Plane plane(const NNData& data, const char* name);

/// Appends a [1, 1, height, width] FP32 tensor.
void addPlane(NNData& data, const char* name, int width, int height, const float* values);

/// The stand-in network: where both depths are present they are averaged with their
/// confidences as weights and the confidence is their mean, lowered as the two disagree
/// (none left at 10 % apart); where one is present it is taken with half its confidence.
std::shared_ptr<NNData> fuse(const NNData& input);

}  // namespace tavk::emulator::fusion
