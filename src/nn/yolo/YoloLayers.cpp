// Output-layer resolution and storage-order repair shared by the YOLO decoders.
#include <fmt/format.h>
#include <spdlog/logger.h>

#include <algorithm>

#include "tavk/nn/DetectionParserUtils.hpp"

namespace tavk::utilities::DetectionParserUtils {

using Order = TensorInfo::StorageOrder;

// Keeps the names that contain the pattern anywhere, also when the caller lists names explicitly,
// so a listed name without the pattern is dropped. The result is in text order, not in the order
// given: "output10_yolo" comes before "output2_yolo". Callers use positions in this list as layer
// indices.
std::vector<std::string> resolveLayerNames(const NNData& output, const std::vector<std::string>& outputNames,
                                           const std::string& pattern) {
    const std::vector<std::string> source = outputNames.empty() ? output.getAllLayerNames() : outputNames;
    std::vector<std::string> names;
    std::copy_if(source.begin(), source.end(), std::back_inserter(names),
                 [&](const std::string& name) { return name.find(pattern) != std::string::npos; });
    std::sort(names.begin(), names.end());
    return names;
}

// Translates the declared order into the index of its channel dimension, such as 2 for HWC, and
// lets the check for that rank confirm or correct it. A true result means info.order now places
// expectedChannels on the channel dimension.
bool isTensorOrderValid(TensorInfo& info, std::uint32_t expectedChannels, const Logger& logger) {
    switch (info.order) {
        case Order::HWC: return checkAndFix3DTensorOrder(info, 2, expectedChannels, logger);
        case Order::HCW: return checkAndFix3DTensorOrder(info, 1, expectedChannels, logger);
        case Order::CHW: return checkAndFix3DTensorOrder(info, 0, expectedChannels, logger);
        case Order::NHWC: return checkAndFix4DTensorOrder(info, 3, expectedChannels, logger);
        case Order::NHCW: return checkAndFix4DTensorOrder(info, 2, expectedChannels, logger);
        case Order::NCHW: return checkAndFix4DTensorOrder(info, 1, expectedChannels, logger);
        default:
            if (logger) logger->error("Invalid storage order for the NN output tensor. Skipping.");
            return false;
    }
}

namespace {
// Looks for the channel count at the candidate positions in turn; the first match sets the order.
bool repairOrder(TensorInfo& info, std::int32_t channelIndex, std::uint32_t expectedChannels,
                 std::initializer_list<std::pair<std::size_t, Order>> candidates) {
    // The declared order wins whenever its channel dimension fits, even if another dimension has
    // the same size.
    if (channelIndex >= 0 && static_cast<std::size_t>(channelIndex) < info.dims.size() &&
        info.dims[static_cast<std::size_t>(channelIndex)] == expectedChannels) {
        return true;
    }
    // Only the order tag changes; dims and data stay as they are. For dims {85, 80, 80} tagged HWC
    // and 85 expected channels, index 2 fails, position 0 matches and the tag becomes CHW.
    for (const auto& [position, order] : candidates) {
        if (info.dims[position] == expectedChannels) {
            info.order = order;
            return true;
        }
    }
    return false;
}
}  // namespace

bool checkAndFix3DTensorOrder(TensorInfo& info, std::int32_t channelIndex, std::uint32_t expectedChannels,
                              const Logger& logger) {
    // repairOrder indexes dims at positions 0 to 2 without a check of its own, so the rank must be
    // settled first.
    if (info.dims.size() != 3) {
        if (logger) {
            logger->error(
                "Expected a three dimensional NN output tensor but got {}D. Tensor order cannot be determined. Skipping.",
                info.dims.size());
        }
        return false;
    }
    // The sequence decides ties: dims {80, 85, 85} tagged CHW with 85 expected become HWC, since
    // position 2 is tried before 1.
    return repairOrder(info, channelIndex, expectedChannels, {{0, Order::CHW}, {2, Order::HWC}, {1, Order::HCW}});
}

bool checkAndFix4DTensorOrder(TensorInfo& info, std::int32_t channelIndex, std::uint32_t expectedChannels,
                              const Logger& logger) {
    if (info.dims.size() != 4) {
        if (logger) {
            logger->error("Expected a four dimensional tensor but got {}D. Tensor order cannot be determined. Skipping.",
                          info.dims.size());
        }
        return false;
    }
    // Position 0, the batch, is not a candidate, so a batch size equal to the channel count cannot
    // be mistaken for the channels.
    return repairOrder(info, channelIndex, expectedChannels, {{1, Order::NCHW}, {3, Order::NHWC}, {2, Order::NHCW}});
}

}  // namespace tavk::utilities::DetectionParserUtils
