/*
 * Scores depth pixels by the amplitude measured at the same position and blanks those that score
 * below the threshold. Pixel types and frame sizes are compared first, then pixelRows checks that
 * both payloads hold their rows, so the loop indexes without tests of its own. The inputs are only
 * read; the results go into two new RAW16 frames built from the depth frame's metadata.
 */
#include "depth/ToFConfidence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "depth/filters/DepthFilter.hpp"

namespace tavk::impl {
namespace {

constexpr const char* WHO = "DepthConfidenceFilter";

float pixelAt(const PixelRows<const std::uint8_t>& rows, int bytes, int r, int u) {
    return bytes == 1 ? static_cast<float>(rows.row<std::uint8_t>(r)[u]) : static_cast<float>(rows.row<std::uint16_t>(r)[u]);
}

// Type and stride are set after the metadata, so they replace whatever it brought along. The
// payload starts zeroed and has no padding between rows.
std::shared_ptr<ImgFrame> outputLike(const ImgFrame& depth) {
    auto frame = std::make_shared<ImgFrame>();
    frame->setMetadata(depth);
    frame->setType(ImgFrame::Type::RAW16);
    // A RAW8 depth's stride is that of 1-byte pixels: the outputs get their own.
    frame->setStride(depth.getWidth() * 2);
    frame->setData(std::vector<std::uint8_t>(static_cast<std::size_t>(depth.getWidth()) * depth.getHeight() * 2));
    return frame;
}

}  // namespace

ConfidenceOutputs filterDepthByConfidence(const ImgFrame& depth, const ImgFrame& amplitude, float threshold) {
    const int depthBytes = depthPixelBytes(depth.getType());
    const int amplitudeBytes = depthPixelBytes(amplitude.getType());
    if (depthBytes == 0 || amplitudeBytes == 0) {
        throw std::runtime_error("DepthConfidenceFilter: Unsupported frame type. Supported types are RAW8 and RAW16.");
    }
    // An amplitude of another size would be read past its rows.
    if (amplitude.getWidth() != depth.getWidth() || amplitude.getHeight() != depth.getHeight()) {
        throw FrameLayoutError(fmt::format("{}: amplitude frame of {}x{} does not match depth frame of {}x{}", WHO,
                                           amplitude.getWidth(), amplitude.getHeight(), depth.getWidth(),
                                           depth.getHeight()));
    }
    const auto d = pixelRows(depth, depthBytes, WHO);
    const auto a = pixelRows(amplitude, amplitudeBytes, WHO);
    ConfidenceOutputs out{outputLike(depth), outputLike(depth)};
    auto* filtered = reinterpret_cast<std::uint16_t*>(out.filteredDepth->getData().data());
    auto* confidence = reinterpret_cast<std::uint16_t*>(out.confidence->getData().data());
    // One running index serves both packed outputs, while the inputs are addressed by row because
    // their strides may include padding.
    std::size_t i = 0;
    for (int r = 0; r < d.height; ++r) {
        for (int u = 0; u < d.width; ++u, ++i) {
            const float depthValue = pixelAt(d, depthBytes, r, u);
            const float amplitudeValue = pixelAt(a, amplitudeBytes, r, u);
            // Pixels are whole numbers, so only 0 falls under 1e-12; the test also keeps the
            // division away from a zero depth. Amplitude 200 at depth 800 gives 200 / sqrt(400) =
            // 10, scaled to 1000 below.
            float c = amplitudeValue < 1e-12f || depthValue < 1e-12f ? 65535.0f
                                                                      : amplitudeValue / std::sqrt(0.5f * depthValue);
            c = 100.0f * c;
            // Saturated: the low 16 bits of a larger value would be arbitrary.
            confidence[i] = static_cast<std::uint16_t>(std::min(c, 65535.0f));
            // The comparison uses c before saturation, and equality keeps the depth: with c =
            // 1000, threshold 1000 keeps 800 and threshold 1001 stores 0.
            filtered[i] = threshold > c ? 0 : static_cast<std::uint16_t>(depthValue);
        }
    }
    return out;
}

}  // namespace tavk::impl
