// Instance masks of YOLO segmentation networks: each survivor's mask coefficients weight the
// prototype masks; the resulting logits, resized into the survivor's box, claim the pixels
// above 0 that no earlier survivor holds.
#include <spdlog/logger.h>

#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "nn/yolo/YoloFrame.hpp"
#include "tavk/pipeline/datatype/NNDataXtensor.hpp"

namespace tavk::utilities::DetectionParserUtils {

namespace {
// The mask byte 255 means "no detection", so indices stop at 254.
constexpr std::size_t lastPaintableIndex = 254;
}  // namespace

// Paints survivors in list order into one mask of the input's size, where a pixel's value is the
// survivor's position in `survivors`. That order decides who wins an overlap, so the list must not
// be reordered between this step and the use of the indices. Layer problems that are logged return
// without setting a mask; a survivor that cannot be painted is skipped and the others continue.
void segmentationDecode(const NNData& output, std::vector<DetectionCandidate>& survivors, ImgDetections& detections,
                        DetectionParserProperties& properties, const Logger& logger) {
    const auto& options = properties.parser;
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (output.transformation) {
        width = static_cast<std::int32_t>(output.transformation->getSize().first);
        height = static_cast<std::int32_t>(output.transformation->getSize().second);
    }
    cv::Mat mask(height, width, CV_8UC1, cv::Scalar(255));
    // Without survivors the mask of plain 255 is set before any layer is looked up, so a frame
    // with no detections does not need mask or prototype outputs.
    if (survivors.empty()) {
        detections.setCvSegmentationMask(mask);
        return;
    }

    const auto maskLayers = resolveLayerNames(output, {}, "mask");
    // Mask layer k serves the detections of layer k, so there must be one for each stride;
    // otherwise a survivor's layerIndex could point to the wrong coefficients or to none.
    if (maskLayers.size() != options.strides.size()) {
        throw std::runtime_error(fmt::format(
            "Number of strides does not match number of mask output layers. Strides size: {}, mask output layers size: "
            "{}.",
            options.strides.size(), maskLayers.size()));
    }
    const auto protoLayers = resolveLayerNames(output, {}, "proto");
    if (protoLayers.empty()) {
        if (logger) {
            logger->error(
                "Expecting proto output layer, found no layer with proto label. Skipping segmentation decoding.");
        }
        return;
    }
    const auto& protoName = protoLayers.front();
    const auto protoInfo = *output.getTensorInfo(protoName);
    NNDataViewer protoViewer(protoInfo, output.data, logger);
    if (!protoViewer.build()) {
        if (logger) logger->error("Failed to build NNDataViewer for proto layer {}. Skipping segmentation decoding.", protoName);
        return;
    }
    const std::int32_t protoWidth = protoInfo.getWidth();
    const std::int32_t protoHeight = protoInfo.getHeight();
    const std::int32_t protoChannels = protoInfo.getChannels();
    if (protoWidth < 1 || protoHeight < 1 || protoChannels < 1) {
        if (logger) {
            logger->error("Invalid proto tensor dimensions: channels {}, height {}, width {}.", protoChannels, protoHeight,
                          protoWidth);
        }
        return;
    }
    // Integer division gives the input pixels per prototype pixel: 640 / 160 = 4. An input smaller
    // than the prototypes gives 0, which is tested in the loop before anything is divided by it.
    const std::int32_t scaleX = width / protoWidth;
    const std::int32_t scaleY = height / protoHeight;

    auto prototypes = output.getTensor<float>(protoName, true);
    // The matrix below needs the channel axis to vary fastest, so that the values of one pixel lie
    // side by side and form a row.
    if (protoInfo.order != TensorInfo::StorageOrder::NHWC) {
        if (logger) logger->debug("Proto storage is not NHWC, changing order.");
        NNData::changeStorageOrder<float>(prototypes, protoInfo.order, TensorInfo::StorageOrder::NHWC);
    }
    // Rows are prototype pixels (y · Pw + x), columns prototype channels.
    const std::int32_t pixels = protoHeight * protoWidth;
    // The matrix borrows the memory of `prototypes` without copying, so that array must stay alive
    // and keep its size until the loop ends. Prototypes of 160 x 160 with 32 channels give 25600
    // rows and 32 columns.
    const cv::Mat prototypeMatrix(pixels, protoChannels, CV_32FC1, prototypes.data());

    // Readers for the mask layers are built before painting starts, so an unusable layer ends the
    // work before any pixel is claimed.
    std::map<std::int32_t, NNDataViewer> readers;
    for (std::size_t k = 0; k < maskLayers.size(); ++k) {
        auto info = *output.getTensorInfo(maskLayers[k]);
        // A mask layer must carry one coefficient per prototype channel, or the product with the
        // prototype matrix would have no matching size.
        if (!isTensorOrderValid(info, static_cast<std::uint32_t>(protoChannels), logger)) {
            if (logger) {
                logger->error(
                    "Mask output layer channels ({}) do not match proto channels ({}). Skipping segmentation decoding.",
                    info.dims.size() >= 3 ? info.getChannels() : 0, protoChannels);
            }
            return;
        }
        NNDataViewer viewer(info, output.data, logger);
        if (!viewer.build()) {
            if (logger) logger->error("Failed to build NNDataViewer for mask layer {}. Skipping segmentation decoding.", maskLayers[k]);
            return;
        }
        readers.emplace(static_cast<std::int32_t>(k), std::move(viewer));
    }

    cv::Mat coefficients(protoChannels, 1, CV_32FC1);
    cv::Mat logits;
    cv::Mat resized;
    bool warnedPastLastIndex = false;
    for (std::size_t i = 0; i < survivors.size(); ++i) {
        const auto& survivor = survivors[i];
        const auto& reader = readers.at(survivor.layerIndex);
        // Index 255 would look like the background value. With 300 survivors, indices 0 to 254 are
        // painted and 45 are left out; the flag keeps the warning to one per call.
        if (i > lastPaintableIndex) {
            if (!warnedPastLastIndex && logger) {
                logger->warn("{} detections have masks but the mask can name only the first {}; the rest are left out.",
                             survivors.size(), lastPaintableIndex + 1);
            }
            warnedPastLastIndex = true;
            continue;
        }
        // The row and column come from the detection layer, whose grid may differ from that of the
        // mask layer, so they are checked before the reader is used.
        if (survivor.row < 0 || survivor.row >= reader.height() || survivor.column < 0 ||
            survivor.column >= reader.width()) {
            if (logger) {
                logger->warn("Mask layer {} has no cell at row {}, column {}; detection {} gets no mask.",
                             maskLayers[static_cast<std::size_t>(survivor.layerIndex)], survivor.row, survivor.column, i);
            }
            continue;
        }
        for (std::int32_t c = 0; c < protoChannels; ++c) {
            coefficients.at<float>(c) = reader.get(c, survivor.row, survivor.column);
        }

        // Rounds outwards so that partly covered pixels belong to the box: xmin 10.3 becomes 10
        // and xmax 20.2 becomes 21. The upper corner is exclusive, which is why it may reach
        // `width` while the lower one stops at width - 1.
        const std::int32_t x0 = std::clamp(static_cast<std::int32_t>(std::floor(survivor.xmin)), 0, width - 1);
        const std::int32_t y0 = std::clamp(static_cast<std::int32_t>(std::floor(survivor.ymin)), 0, height - 1);
        const std::int32_t x1 = std::clamp(static_cast<std::int32_t>(std::ceil(survivor.xmax)), 0, width);
        const std::int32_t y1 = std::clamp(static_cast<std::int32_t>(std::ceil(survivor.ymax)), 0, height);
        if (x1 <= x0 || y1 <= y0) continue;
        if (scaleX == 0 || scaleY == 0) {
            if (logger) {
                logger->warn("The input ({} x {}) is smaller than the prototype masks ({} x {}); detection {} gets no mask.",
                             width, height, protoWidth, protoHeight, i);
            }
            continue;
        }
        // Both edges are divided separately and the size is their difference. At scale 4 the edges
        // 10 and 21 map to 2 and 5, a width of 3; a narrow box from 9 to 11 maps to 2 and 2, has
        // no width, and gets no mask.
        const cv::Rect protoRect(x0 / scaleX, y0 / scaleY, x1 / scaleX - x0 / scaleX, y1 / scaleY - y0 / scaleY);
        // The truncated scale can push the rectangle past the prototypes: an input width of 650
        // over 160 gives scale 4, and an edge at 650 maps to 162. Cropping with such a rectangle
        // would make OpenCV throw.
        if (protoRect.width <= 0 || protoRect.height <= 0 || protoRect.x + protoRect.width > protoWidth ||
            protoRect.y + protoRect.height > protoHeight) {
            if (logger) {
                logger->warn("Detection {} maps to the prototype rectangle ({}, {}, {} x {}) outside the {} x {} prototypes; "
                             "it gets no mask.",
                             i, protoRect.x, protoRect.y, protoRect.width, protoRect.height, protoWidth, protoHeight);
            }
            continue;
        }
        // Multiplying pixels × channels by channels × 1 gives one logit per prototype pixel, the
        // weighted sum of its channels. The reshape then views that column as an image of
        // protoHeight rows without copying it.
        logits = prototypeMatrix * coefficients;  // pixels × 1
        const cv::Mat plane = logits.reshape(1, protoHeight);
        // The logits are enlarged before the comparison with 0, so the outline is interpolated at
        // input resolution instead of following the coarse prototype grid.
        cv::resize(plane(protoRect), resized, cv::Size(x1 - x0, y1 - y0), 0, 0, cv::INTER_LINEAR);
        // `box` is a view into `mask`, so setTo below writes to the mask itself.
        cv::Mat box = mask(cv::Rect(x0, y0, x1 - x0, y1 - y0));
        // A logit above 0 equals a probability above 0.5, so no sigmoid is needed. The test
        // against 255 keeps pixels that an earlier survivor has claimed.
        box.setTo(cv::Scalar(static_cast<double>(i)), (resized > 0.0f) & (box == 255));
    }
    // Reached even when some survivors were skipped; their indices then simply do not occur in the
    // mask.
    detections.setCvSegmentationMask(mask);
}

}  // namespace tavk::utilities::DetectionParserUtils
