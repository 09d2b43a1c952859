/*
 * Fuses two depth maps of one view, each with its own confidence map, into one depth map and one
 * confidence map. fuse() reads its four inputs through plane(), which checks type, shape and
 * payload bounds and copies the floats out, so the per-pixel loop runs on plain vectors. The
 * results go into a fresh NNData through addPlane(), depth before confidence. No state is kept
 * between calls, and input that fails a check ends in std::runtime_error.
 */
#include "nodes/depth/DepthFusion.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavk::emulator::fusion {

Plane plane(const NNData& data, const char* name) {
    const auto info = data.getTensorInfo(name);
    if (!info) throw std::runtime_error(std::string("fusion input has no tensor ") + name);
    if (info->dataType != TensorInfo::DataType::FP32 || info->dims.size() != 4 || info->dims[0] != 1 || info->dims[1] != 1)
        throw std::runtime_error(std::string("fusion tensor ") + name + " is not a [1, 1, H, W] FP32 plane");
    Plane out;
    out.height = static_cast<int>(info->dims[2]);
    out.width = static_cast<int>(info->dims[3]);
    const std::size_t bytes = static_cast<std::size_t>(out.width) * out.height * sizeof(float);
    const auto payload = data.getData();
    // The offset is compared first: the sizes are unsigned, so for an offset past the end the
    // subtraction would wrap round and let the copy read outside the payload.
    if (info->offset > payload.size() || payload.size() - info->offset < bytes)
        throw std::runtime_error(std::string("fusion tensor ") + name + " does not fit the payload");
    out.values.resize(static_cast<std::size_t>(out.width) * out.height);
    std::memcpy(out.values.data(), payload.data() + info->offset, bytes);
    return out;
}

void addPlane(NNData& data, const char* name, int width, int height, const float* values) {
    TensorInfo info;
    info.name = name;
    info.order = TensorInfo::StorageOrder::NCHW;
    info.dataType = TensorInfo::DataType::FP32;
    info.numDimensions = 4;
    info.dims = {1, 1, static_cast<std::uint32_t>(height), static_cast<std::uint32_t>(width)};
    // Byte strides, outermost dimension first: a plane 4 wide and 2 high gives 32, 32, 16, 4.
    info.strides = {static_cast<std::uint32_t>(width * height * 4), static_cast<std::uint32_t>(width * height * 4),
                    static_cast<std::uint32_t>(width * 4), 4};
    auto bytes = data.emplaceTensor(info);
    std::memcpy(bytes.data(), values, std::min(bytes.size(), static_cast<std::size_t>(width) * height * sizeof(float)));
}

std::shared_ptr<NNData> fuse(const NNData& input) {
    const Plane neuralDepth = plane(input, kNeuralDepth);
    const Plane neuralConfidence = plane(input, kNeuralConfidence);
    const Plane tofDepth = plane(input, kToFDepth);
    const Plane tofConfidence = plane(input, kToFConfidence);
    // The loop below uses one index for all four planes, so they must have the same size.
    for (const auto* p : {&neuralConfidence, &tofDepth, &tofConfidence})
        if (p->width != neuralDepth.width || p->height != neuralDepth.height)
            throw std::runtime_error("fusion input planes differ in size");
    const std::size_t area = static_cast<std::size_t>(neuralDepth.width) * neuralDepth.height;
    std::vector<float> depth(area, 0.0f), confidence(area, 0.0f);
    for (std::size_t i = 0; i < area; ++i) {
        const float dn = neuralDepth.values[i], dt = tofDepth.values[i];
        const float wn = dn > 0.0f ? std::clamp(neuralConfidence.values[i], 0.0f, 1.0f) : 0.0f;
        const float wt = dt > 0.0f ? std::clamp(tofConfidence.values[i], 0.0f, 1.0f) : 0.0f;
        // With no weight on either side the pixel keeps 0 in both outputs, and the division below
        // does not meet a zero sum.
        if (wn + wt <= 0.0f) continue;
        depth[i] = (wn * dn + wt * dt) / (wn + wt);
        float agreement = 1.0f;
        // Example: 1000 at weight 0.8 and 1050 at 0.4 fuse to 1220 / 1.2 = 1016.7. They differ by
        // 50 where 105 is the limit, so agreement is 0.52 and the confidence 0.6 * 0.52 = 0.31.
        // Positive weights imply positive depths, so the divisor is not zero.
        if (wn > 0.0f && wt > 0.0f) agreement = std::max(0.0f, 1.0f - std::fabs(dn - dt) / (0.1f * std::max(dn, dt)));
        confidence[i] = 0.5f * (wn + wt) * agreement;
    }
    auto out = std::make_shared<NNData>();
    addPlane(*out, kDepth, neuralDepth.width, neuralDepth.height, depth.data());
    addPlane(*out, kConfidence, neuralDepth.width, neuralDepth.height, confidence.data());
    out->transformation = input.transformation;
    return out;
}

}  // namespace tavk::emulator::fusion
