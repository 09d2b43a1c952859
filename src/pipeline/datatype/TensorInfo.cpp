/*
 * Checks a tensor's storage order against its dimensions, gives the byte size of a data type and
 * unpacks a storage order into axis numbers. The order is an enum whose value itself encodes the
 * axes as hexadecimal digits.
 */
#include "tavk/pipeline/datatype/TensorInfo.hpp"

#include <algorithm>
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
    // Reached for a value outside the listed orders, for example one cast from an integer;
    // validateStorageOrder() turns the 0 into an error.
    return 0;
}
}  // namespace

void TensorInfo::validateStorageOrder() const {
    const auto needed = axesNamed(order);
    if (needed == 0) throw std::runtime_error("Invalid storage order type in TensorInfo");
    // Only a minimum is required: a three-axis order such as HWC accepts four dimensions but not
    // two.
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
    // An unlisted type has size 0, so a caller that divides by the result has to check it first.
    return 0;
}

std::vector<std::int64_t> TensorInfo::storageOrderAxes(StorageOrder order) {
    std::vector<std::int64_t> axes;
    auto v = static_cast<std::uint32_t>(order);
    while (v != 0) {
        // Digits hold the axis number plus one, which leaves zero free to end the loop. They come
        // out lowest first, hence the reversal below: 0x213 gives 2, 0, 1 and then 1, 0, 2.
        axes.push_back(static_cast<std::int64_t>(v % 16) - 1);
        v /= 16;
    }
    std::reverse(axes.begin(), axes.end());
    return axes;
}

}  // namespace tavk
