#pragma once
// XFeat network outputs with known content: a 64 × 64 input (8 × 8 cells) whose score map peaks
// at chosen pixels, descriptors that differ from cell to cell, and a uniform reliability map.

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/NNDataBuilder.hpp"
#include "tavk/beta/utilities/XFeatUtils.hpp"

namespace xfeattest {

using tavk::beta::utilities::XFeatUtils::XFeatResult;
using tavk::beta::utilities::XFeatUtils::XFeatTensor;

inline XFeatTensor tensor(std::uint64_t c, std::uint64_t h, std::uint64_t w, float value = 0.0f) {
    return {std::vector<float>(c * h * w, value), {1, c, h, w}};
}

/// Every logit low except the extra (65th) channel and one channel per peak.
struct Frame {
    XFeatTensor feats = tensor(8, 8, 8);
    XFeatTensor keypoints = tensor(65, 8, 8, -10.0f);
    XFeatTensor heatmaps = tensor(1, 64, 64, 1.0f);

    explicit Frame(unsigned seed = 7) {
        std::mt19937 random(seed);
        std::normal_distribution<float> normal;
        for (auto& v : feats.values) v = normal(random);
        for (std::uint64_t cell = 0; cell < 64; ++cell) keypoints.values[64 * 64 + cell] = 10.0f;
    }
    Frame& peak(int x, int y, float logit = 10.0f) {
        const int channel = (y % 8) * 8 + x % 8;
        keypoints.values[static_cast<std::size_t>(channel * 64 + (y / 8) * 8 + x / 8)] = logit;
        return *this;
    }
    std::optional<XFeatResult> detect(std::int32_t limit = 4096) const {
        return tavk::beta::utilities::XFeatUtils::detectAndCompute(feats, keypoints, heatmaps, 1.0, 1.0, 64, 64, limit);
    }
    /// As the network's NNData, layers named prefix + "feats", "keypoints", "heatmaps".
    std::shared_ptr<tavk::NNData> message(const std::string& prefix = "out_") const {
        tavk::test::NNDataBuilder builder;
        for (const auto& [name, t] : {std::pair{"feats", &feats}, {"keypoints", &keypoints}, {"heatmaps", &heatmaps}}) {
            std::vector<std::uint32_t> dims(t->shape.begin(), t->shape.end());
            builder.addRaw(prefix + name, dims, tavk::test::TensorLayout{}, std::vector<double>(t->values.begin(), t->values.end()));
        }
        return builder.build();
    }
};

}  // namespace xfeattest
