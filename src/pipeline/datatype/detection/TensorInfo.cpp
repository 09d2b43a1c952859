#include "tavk/pipeline/datatype/TensorInfo.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavk {

namespace {
std::size_t axesNamed(TensorInfo::StorageOrder order) {
    using O = TensorInfo::StorageOrder;
    switch (order) {
        case O::W:
        case O::H:
        case O::C:
            return 1;
        case O::NC:
        case O::CN:
            return 2;
        case O::HWC:
        case O::CHW:
        case O::WHC:
        case O::HCW:
        case O::WCH:
        case O::CWH:
            return 3;
        case O::NHWC:
        case O::NHCW:
        case O::NCHW:
            return 4;
    }
    return 0;
}
// Position of axis `axis` (W=0, H=1, C=2) in the order's axis list, if the order names it.
std::optional<std::size_t> axisPosition(TensorInfo::StorageOrder order, std::int64_t axis) {
    const auto axes = TensorInfo::storageOrderAxes(order);
    const auto it = std::find(axes.begin(), axes.end(), axis);
    if (it == axes.end()) return std::nullopt;
    return static_cast<std::size_t>(it - axes.begin());
}

std::int32_t dimensionOf(const TensorInfo& info, std::int64_t axis) {
    info.validateStorageOrder();
    const auto position = axisPosition(info.order, axis);
    return position ? static_cast<std::int32_t>(info.dims[*position]) : 0;
}

std::uint64_t strideOf(const TensorInfo& info, std::int64_t axis) {
    info.validateStorageOrder();
    const auto position = axisPosition(info.order, axis);
    return position && *position < info.strides.size() ? info.strides[*position] : 0;
}

}  // namespace

std::int32_t TensorInfo::getWidth() const {
    return dimensionOf(*this, 0);
}
std::int32_t TensorInfo::getHeight() const {
    return dimensionOf(*this, 1);
}
std::int32_t TensorInfo::getChannels() const {
    return dimensionOf(*this, 2);
}
std::uint64_t TensorInfo::getWidthStride() const {
    return strideOf(*this, 0);
}
std::uint64_t TensorInfo::getHeightStride() const {
    return strideOf(*this, 1);
}
std::uint64_t TensorInfo::getChannelStride() const {
    return strideOf(*this, 2);
}

std::uint64_t TensorInfo::getTensorSize() const {
    const bool allOnes = std::all_of(dims.begin(), dims.end(), [](std::uint32_t d) { return d == 1; });
    if (allOnes) return getDataTypeSize(dataType);
    const std::size_t n = std::min(dims.size(), strides.size());
    for (std::size_t j = 0; j < n; ++j) {
        if (strides[j] != 0) return static_cast<std::uint64_t>(strides[j]) * dims[j];
    }
    return 0;  // extents without strides describe no bytes
}

void TensorInfo::validateStorageOrder() const {
    const auto needed = axesNamed(order);
    if (needed == 0) throw std::runtime_error("Invalid storage order type in TensorInfo");
    if (dims.size() < needed) {
        throw std::runtime_error("Not enough dimensions (needs at least " + std::to_string(needed) +
                                 ") for the storage order in TensorInfo");
    }
}

std::size_t TensorInfo::getDataTypeSize(DataType type) {
    switch (type) {
        case DataType::FP16:
        case DataType::U16F:
            return 2;
        case DataType::U8F:
        case DataType::I8:
            return 1;
        case DataType::INT:
        case DataType::FP32:
            return 4;
        case DataType::FP64:
            return 8;
    }
    return 0;
}

std::vector<std::int64_t> TensorInfo::storageOrderAxes(StorageOrder order) {
    std::vector<std::int64_t> axes;
    auto v = static_cast<std::uint32_t>(order);
    while (v != 0) {
        axes.push_back(static_cast<std::int64_t>(v % 16) - 1);
        v /= 16;
    }
    std::reverse(axes.begin(), axes.end());
    return axes;
}

}  // namespace tavk
