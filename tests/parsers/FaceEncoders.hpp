#pragma once
// Network outputs written by inverting the face, palm and RF-DETR decoders: known faces, palms
// and objects become the logits, distances and offsets that decode back to them, stored as
// FP32, FP16 or quantised U8 tensors.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/NNDataBuilder.hpp"
#include "tavk/beta/utilities/MediaPipeUtils.hpp"
#include "tavk/beta/utilities/SCRFDUtils.hpp"
#include "tavk/beta/utilities/YuNetUtils.hpp"

namespace facetest {

using tavk::TensorInfo;
using DT = TensorInfo::DataType;

inline float logit(double p) {
    return static_cast<float>(std::log(p / (1.0 - p)));
}

/// Adds `values` (row-major over `dims`) in the element type; U8 is quantised over the values'
/// own range, as a quantised network's output would be.
inline void addTensor(tavk::test::NNDataBuilder& builder, const std::string& name, const std::vector<std::uint32_t>& dims,
                      const std::vector<float>& values, DT type) {
    const auto order = dims.size() == 4 ? TensorInfo::StorageOrder::NCHW
                       : dims.size() == 3 ? TensorInfo::StorageOrder::CHW
                       : dims.size() == 2 ? TensorInfo::StorageOrder::NC
                                          : TensorInfo::StorageOrder::C;
    if (type != DT::U8F) {
        builder.addRaw(name, dims, tavk::test::TensorLayout{order, type}, std::vector<double>(values.begin(), values.end()));
        return;
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double lowest = std::min(0.0, static_cast<double>(*low));
    const double highest = std::max(lowest + 1e-3, static_cast<double>(*high));
    const double scale = (highest - lowest) / 255.0;
    const double zeroPoint = std::round(-lowest / scale);
    std::vector<double> raw(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) raw[i] = std::clamp(std::round(values[i] / scale + zeroPoint), 0.0, 255.0);
    tavk::test::TensorLayout layout{order, type, true, static_cast<float>(scale), static_cast<float>(zeroPoint)};
    builder.addRaw(name, dims, layout, raw);
}

/// A face in input pixels: box and five landmarks.
struct Face {
    float left, top, width, height;
    float score;
    std::array<std::array<float, 2>, 5> landmarks;
};

/// A face with landmarks spread over its box, at half pixels (so truncation is unambiguous).
inline Face faceAt(float left, float top, float size, float score) {
    Face face{left, top, size, size, score, {}};
    const float fractions[5][2] = {{0.3f, 0.35f}, {0.7f, 0.35f}, {0.5f, 0.55f}, {0.35f, 0.75f}, {0.65f, 0.75f}};
    for (int k = 0; k < 5; ++k) {
        face.landmarks[k] = {std::floor(left + size * fractions[k][0]) + 0.5f, std::floor(top + size * fractions[k][1]) + 0.5f};
    }
    return face;
}

/// YuNet "loc", "conf" and "iou" for an input size: each face on the prior that fits it best,
/// every other prior scoring 0.
struct YuNetOutputs {
    std::vector<float> loc, conf, iou;
};

inline YuNetOutputs encodeYuNet(const std::vector<Face>& faces, std::uint32_t width, std::uint32_t height) {
    const auto priors = tavk::beta::utilities::YuNetUtils::generateAnchors(width, height);
    const std::size_t n = priors.size();
    YuNetOutputs out{std::vector<float>(14 * n, 0.0f), std::vector<float>(2 * n, 0.0f), std::vector<float>(n, 0.0f)};
    for (std::size_t i = 0; i < n; ++i) out.conf[2 * i] = 1.0f;
    const double w = width, h = height;
    for (const auto& face : faces) {
        const double cx = (face.left + face.width / 2.0) / w, cy = (face.top + face.height / 2.0) / h;
        std::size_t best = 0;
        double bestCost = std::numeric_limits<double>::max();
        for (std::size_t i = 0; i < n; ++i) {
            const auto& [px, py, pw, ph] = priors[i];
            const double cost = std::abs(std::log(face.width / w / pw)) + std::abs(cx - px) / pw + std::abs(cy - py) / ph;
            if (cost < bestCost) bestCost = cost, best = i;
        }
        const auto& [px, py, pw, ph] = priors[best];
        float* l = out.loc.data() + 14 * best;
        l[0] = static_cast<float>((cx - px) / (0.1 * pw));
        l[1] = static_cast<float>((cy - py) / (0.1 * ph));
        l[2] = static_cast<float>(std::log(face.width / w / pw) / 0.2);
        l[3] = static_cast<float>(std::log(face.height / h / ph) / 0.2);
        for (std::size_t k = 0; k < 5; ++k) {
            l[4 + 2 * k] = static_cast<float>((face.landmarks[k][0] / w - px) / (0.1 * pw));
            l[5 + 2 * k] = static_cast<float>((face.landmarks[k][1] / h - py) / (0.1 * ph));
        }
        out.conf[2 * best] = 0.0f;
        out.conf[2 * best + 1] = face.score * face.score;
        out.iou[best] = 1.0f;
    }
    return out;
}

/// SCRFD outputs of strides 8, 16, 32 with two anchors per cell: each face on the first anchor of
/// the cell nearest its centre in the stride given for it.
struct ScrfdOutputs {
    std::vector<std::int64_t> strides{8, 16, 32};
    std::vector<std::vector<float>> scores, boxes, points;
};

inline ScrfdOutputs encodeScrfd(const std::vector<std::pair<Face, std::int64_t>>& faces, std::uint32_t width,
                                std::uint32_t height) {
    ScrfdOutputs out;
    for (const auto stride : out.strides) {
        const std::size_t n = (height / stride) * (width / stride) * 2;
        out.scores.emplace_back(n, 0.0f);
        out.boxes.emplace_back(4 * n, 1.0f);
        out.points.emplace_back(10 * n, 0.0f);
    }
    for (const auto& [face, stride] : faces) {
        const auto level = static_cast<std::size_t>(std::find(out.strides.begin(), out.strides.end(), stride) - out.strides.begin());
        const std::int64_t columns = width / stride;
        const auto column = static_cast<std::int64_t>(std::lround((face.left + face.width / 2) / stride));
        const auto row = static_cast<std::int64_t>(std::lround((face.top + face.height / 2) / stride));
        const std::size_t anchor = static_cast<std::size_t>((row * columns + column) * 2);
        const float ax = static_cast<float>(column * stride), ay = static_cast<float>(row * stride);
        const float s = static_cast<float>(stride);
        out.scores[level][anchor] = face.score;
        float* d = out.boxes[level].data() + 4 * anchor;
        d[0] = (ax - face.left) / s;
        d[1] = (ay - face.top) / s;
        d[2] = (face.left + face.width - ax) / s;
        d[3] = (face.top + face.height - ay) / s;
        float* k = out.points[level].data() + 10 * anchor;
        for (std::size_t p = 0; p < 5; ++p) {
            k[2 * p] = (face.landmarks[p][0] - ax) / s;
            k[2 * p + 1] = (face.landmarks[p][1] - ay) / s;
        }
    }
    return out;
}

/// A palm in input pixels: centre, box size, rotation in degrees and score.
struct Palm {
    float cx, cy, width, height, degrees, score;
};

/// Palm regressions (18 per anchor) and score logits for the hand-tracker anchors of `scale`.
struct PalmOutputs {
    std::vector<float> boxes, scores;
};

inline PalmOutputs encodePalms(const std::vector<std::pair<Palm, std::size_t>>& palms, std::int32_t scale) {
    const auto anchors = tavk::beta::utilities::MediaPipeUtils::generateHandtrackerAnchors(scale, scale);
    PalmOutputs out{std::vector<float>(18 * anchors.size(), 0.0f), std::vector<float>(anchors.size(), -12.0f)};
    const double s = scale;
    for (const auto& [palm, anchor] : palms) {
        const auto& [ax, ay, aw, ah] = anchors[anchor];
        float* r = out.boxes.data() + 18 * anchor;
        r[0] = static_cast<float>((palm.cx / s - ax) * s / aw);
        r[1] = static_cast<float>((palm.cy / s - ay) * s / ah);
        r[2] = static_cast<float>(palm.width / aw);
        r[3] = static_cast<float>(palm.height / ah);
        // Keypoint 2 lies from keypoint 0 in the palm's "up" direction turned by the rotation.
        const double theta = palm.degrees * 3.14159265358979323846 / 180.0;
        const double kx0 = palm.cx, ky0 = palm.cy + palm.height / 4;
        const double kx2 = kx0 + 20 * std::sin(theta), ky2 = ky0 - 20 * std::cos(theta);
        for (std::size_t k = 0; k < 7; ++k) {
            const double kx = k == 2 ? kx2 : kx0, ky = k == 2 ? ky2 : ky0;
            r[4 + 2 * k] = static_cast<float>((kx / s - ax) * s / aw);
            r[5 + 2 * k] = static_cast<float>((ky / s - ay) * s / ah);
        }
        out.scores[anchor] = logit(palm.score);
    }
    return out;
}

}  // namespace facetest
