/*
 * Turns a tensor description into one byte stride per axis and checks once that the reachable
 * elements lie in the payload, so that the inline reads need no range checks. build() refuses
 * unusable strides, orders, batches and data types, assigns the strides to height, width and
 * channel, and ends in sanity_check(), which sets the data pointer and base offset and compares
 * the farthest reachable byte with the payload size. A refusal logs one line and returns false.
 * Reads are valid only after build() has returned true.
 */
#include "nn/NNDataViewer.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "tavk/pipeline/datatype/NNData.hpp"

namespace tavk {

namespace {
using Order = TensorInfo::StorageOrder;

// Letters named by an order this reader supports; 0 for the others.
std::size_t supportedLetters(Order order) {
    switch (order) {
        case Order::HWC:
        case Order::HCW:
        case Order::WHC:
        case Order::WCH:
        case Order::CHW:
        case Order::CWH:
            return 3;
        case Order::NHWC:
        case Order::NCHW:
            return 4;
        default:
            return 0;
    }
}
}  // namespace

// Only stores its arguments; `bytes` stays null until sanity_check() runs. The viewer shares
// ownership of the payload because `bytes` points into it.
NNDataViewer::NNDataViewer(TensorInfo info, std::shared_ptr<Memory> payload, std::shared_ptr<spdlog::logger> logger)
    : payload(std::move(payload)), info(std::move(info)), logger(std::move(logger)) {}

float NNDataViewer::halfToFloat(std::uint16_t bits) {
    return NNData::fp16_to_fp32(bits);
}

// Returns false in every case, so a check can log and leave in one statement. Without a logger
// only the message is lost.
bool NNDataViewer::logRefusal(const std::string& text) const {
    if (logger) logger->error(text);
    return false;
}

bool NNDataViewer::build() {
    const auto& strides = info.strides;
    // Entries 0 and 1 are read for every supported order, so they must exist before anything else
    // is looked at.
    if (strides.size() < 2) {
        return logRefusal(
            fmt::format("Tensor doesn't have enough strides. Number of strides: {}, expected: {}", strides.size(), 2));
    }
    if (strides[0] == 0 || strides[1] == 0) {
        return logRefusal(
            fmt::format("Tensor strides should not be set to zero. Strides are {} {}", strides[0], strides[1]));
    }
    const std::size_t letters = supportedLetters(info.order);
    if (letters == 0) return logRefusal("Storage order not supported in NNDataViewer");
    if (info.dims.size() < letters) {
        return logRefusal(fmt::format("Tensor {} has {} dimensions but its storage order names {}", info.name,
                                      info.dims.size(), letters));
    }
    if (letters == 4) {
        const char* name = info.order == Order::NHWC ? "NHWC" : "NCHW";
        // get() has no batch term, so only a batch of one can be addressed.
        if (info.dims[0] != 1) {
            return logRefusal(
                fmt::format("{} is only supported in Detection Parser if N is 1. It is {}", name, info.dims[0]));
        }
        // The four-letter cases below index strides[2] directly. A zero there is accepted and
        // derived later.
        if (strides.size() != 4) {
            return logRefusal(fmt::format("Invalid number of strides: {}, expected: {}", strides.size(), 4));
        }
    }
    elementSize = static_cast<std::int64_t>(TensorInfo::getDataTypeSize(info.dataType));
    // sanity_check() takes a remainder by the element size, so zero has to stop here.
    if (elementSize == 0) return logRefusal(fmt::format("Tensor {} has an unknown data type", info.name));
    // The innermost axis is read through its stored stride when one is given (a padded
    // innermost axis), else one element apart.
    const auto innermost = [&](std::size_t position) -> std::int64_t {
        // With U8F data in HWC order and strides {15, 3}, position 2 is absent and the channel
        // stride becomes 1.
        return position < strides.size() && strides[position] != 0 ? strides[position] : elementSize;
    };
    const std::int64_t s0 = strides[0];
    const std::int64_t s1 = strides[1];
    // For the four-letter orders s0 is the batch stride and takes no part in addressing.
    switch (info.order) {
        case Order::HWC: heightStride = s0, widthStride = s1, channelStride = innermost(2); break;
        case Order::HCW: heightStride = s0, widthStride = innermost(2), channelStride = s1; break;
        case Order::WHC: heightStride = s1, widthStride = s0, channelStride = innermost(2); break;
        case Order::WCH: heightStride = innermost(2), widthStride = s0, channelStride = s1; break;
        case Order::CHW: heightStride = s1, widthStride = innermost(2), channelStride = s0; break;
        case Order::CWH: heightStride = innermost(2), widthStride = s1, channelStride = s0; break;
        case Order::NHWC: heightStride = s1, widthStride = strides[2], channelStride = innermost(3); break;
        case Order::NCHW: heightStride = strides[2], widthStride = innermost(3), channelStride = s1; break;
        default: break;
    }
    if (info.order == Order::NHWC || info.order == Order::NCHW) {
        // A zero strides[2] is replaced by the packed size of the axis inside it: NHWC FP16 with 3
        // channels gives 2 * 3 = 6 bytes per column, NCHW FP32 of width 10 gives 4 * 10 = 40 bytes
        // per row.
        if (widthStride == 0 && info.order == Order::NHWC) widthStride = channelStride * info.getChannels();
        if (heightStride == 0 && info.order == Order::NCHW) heightStride = widthStride * info.getWidth();
    }
    channelCount = info.getChannels();
    heightCount = info.getHeight();
    widthCount = info.getWidth();
    return sanity_check();
}

// Relies on the strides, counts and element size that build() sets first. A null payload counts as
// zero bytes.
bool NNDataViewer::sanity_check() {
    const auto data = payload ? std::as_const(*payload).getData() : std::span<const std::uint8_t>{};
    const std::uint64_t size = data.size();
    bytes = data.data();
    if (!info.dims.empty()) {
        // Outermost extent: 4 rows with a stride of 15 take 60 bytes, so an offset of 10 calls for
        // a payload of 70.
        const std::uint64_t tensorSize = static_cast<std::uint64_t>(info.strides.empty() ? 0 : info.strides[0]) *
                                         info.dims[0];
        if (size < tensorSize + info.offset) {
            return logRefusal(fmt::format(
                "Underlying data does not hold enough data for the tensor to be contained.                Tensor size: "
                "{}, Tensor offset: {}, Data type size: {}, Data size: {} ",
                tensorSize, info.offset, TensorInfo::getDataTypeSize(info.dataType), size));
        }
    }
    if (info.dims.size() < 2) {
        return logRefusal(fmt::format("Number of dimensions for the input tensor is expected to be at least 2. It is {}",
                                      info.dims.size()));
    }
    // Every element get() can address, not only the outermost extent, must lie in the payload.
    base = static_cast<std::int64_t>(info.offset);
    // With an empty axis, count - 1 would be -1 and wrap to a huge unsigned value, so the reach is
    // computed only when all counts are positive.
    if (channelCount > 0 && heightCount > 0 && widthCount > 0) {
        // The farthest element read starts at the last position rounded down to an element.
        const std::uint64_t farthest = static_cast<std::uint64_t>(base) +
                                       static_cast<std::uint64_t>(channelCount - 1) * channelStride +
                                       static_cast<std::uint64_t>(heightCount - 1) * heightStride +
                                       static_cast<std::uint64_t>(widthCount - 1) * widthStride;
        // Rounds down as readRaw() does, then adds one element. For U16F a farthest position of 58
        // or 59 reads bytes 58 and 59, so `last` is 60.
        const std::uint64_t last = farthest - farthest % static_cast<std::uint64_t>(elementSize) + elementSize;
        if (last > size) {
            return logRefusal(fmt::format("Tensor {} reaches byte {} but the payload holds {} bytes", info.name, last,
                                          size));
        }
    }
    return true;
}

}  // namespace tavk
