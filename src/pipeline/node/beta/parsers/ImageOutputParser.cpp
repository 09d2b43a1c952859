#include "tavk/pipeline/node/beta/ImageOutputParser.hpp"

#include <fmt/format.h>
#include <spdlog/async_logger.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "pipeline/node/beta/KeypointHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::beta::node {

namespace {

// The tensor stretched to 0..255 by its own range (NaN gives 0), as (C, H, W) with the bytes
// in the tensor's own order.
struct Image {
    std::vector<std::uint8_t> bytes;
    std::uint64_t channels = 0, height = 0, width = 0;
    bool channelFirst = true;
};

Image toImage(utilities::ClassificationUtils::ShapedTensorData tensor) {
    auto& shape = tensor.shape;
    if (shape.size() == 4 && shape[0] == 1) shape.erase(shape.begin());
    if (shape.size() != 3) throw std::runtime_error(fmt::format("Expected 3D output tensor, got {}D.", shape.size()));
    if (tensor.values.empty()) throw std::runtime_error("Expected a non-empty output tensor.");
    Image image;
    if (shape[0] == 1 || shape[0] == 3) {
        image = {{}, shape[0], shape[1], shape[2], true};
    } else if (shape[2] == 1 || shape[2] == 3) {
        image = {{}, shape[2], shape[0], shape[1], false};
    } else {
        throw std::runtime_error(
            fmt::format("Unexpected image shape. Expected CHW or HWC, got ({}, {}, {}).", shape[0], shape[1], shape[2]));
    }
    float low = std::numeric_limits<float>::infinity(), high = -low;
    for (const float v : tensor.values) {
        if (std::isnan(v)) continue;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    const float range = high - low;
    image.bytes.resize(tensor.values.size());
    std::transform(tensor.values.begin(), tensor.values.end(), image.bytes.begin(), [&](float v) -> std::uint8_t {
        const float scaled = range != 0.0f ? 255.0f * (v - low) / range : 255.0f * (v - low);
        if (!(scaled > 0.0f)) return 0;  // also NaN
        return static_cast<std::uint8_t>(std::min(scaled, 255.0f));
    });
    return image;
}

std::shared_ptr<ImgFrame> toFrame(const Image& image, bool sourceBGR, bool planar) {
    const auto w = static_cast<std::uint32_t>(image.width), h = static_cast<std::uint32_t>(image.height);
    const std::size_t plane = static_cast<std::size_t>(w) * h;
    auto frame = std::make_shared<ImgFrame>();
    const auto at = [&](std::uint64_t c, std::size_t pixel) {
        return image.channelFirst ? image.bytes[c * plane + pixel] : image.bytes[pixel * image.channels + c];
    };
    std::vector<std::uint8_t> bytes(image.bytes.size());
    if (image.channels == 1) {
        for (std::size_t i = 0; i < plane; ++i) bytes[i] = at(0, i);
        frame->setType(ImgFrame::Type::GRAY8).setSize(w, h).setStride(w);
    } else {
        // Output channels are always B, G, R.
        const std::uint64_t source[3] = {sourceBGR ? 0u : 2u, 1u, sourceBGR ? 2u : 0u};
        for (int c = 0; c < 3; ++c) {
            for (std::size_t i = 0; i < plane; ++i) (planar ? bytes[c * plane + i] : bytes[i * 3 + c]) = at(source[c], i);
        }
        frame->setType(planar ? ImgFrame::Type::BGR888p : ImgFrame::Type::BGR888i).setSize(w, h).setStride(planar ? w : 3 * w);
        if (planar) {
            frame->fb.p1Offset = 0;
            frame->fb.p2Offset = static_cast<std::uint32_t>(plane);
            frame->fb.p3Offset = static_cast<std::uint32_t>(2 * plane);
        }
    }
    frame->setData(std::move(bytes));
    return frame;
}

}  // namespace

ImageOutputParser::~ImageOutputParser() = default;

void ImageOutputParser::setConfig(const nn_archive::v1::Head& head) {
    properties.outputLayerName =
        parser::singleOutputLayer(head, NAME, "ImageOutputParser expects exactly 1 output layer, got {} layers.");
    if (const auto* bgr = parser::metadataValue(head.metadata.metadataJson, "output_is_bgr")) {
        if (!bgr->is_boolean()) throw std::runtime_error("output_is_bgr must be a boolean.");
        properties.outputIsBGR = bgr->get<bool>();
    }
}

void ImageOutputParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    const auto device = getParentPipeline().getDefaultDevice();
    const bool planar = device && device->getPlatformAsString() == "QRNC2";
    std::string outputLayer = properties.outputLayerName;
    parser::runParserLoop(*this, input, out, logger, [&](const std::shared_ptr<NNData>& data) {
        const auto& layerName = parser::layerNameOf(outputLayer, *data, NAME);
        const auto image = toImage(utilities::ClassificationUtils::getShapedTensorData(*data, layerName));
        auto frame = toFrame(image, properties.outputIsBGR, planar);
        logger.debug("ImageOutputParser created image message with size {}x{}", image.width, image.height);
        return frame;
    });
}

}  // namespace tavk::beta::node
