// Whole-tensor reads of NNData as float arrays and storage-order conversion.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <xtensor/xadapt.hpp>
#include <xtensor/xmanipulation.hpp>

#include "nn/TensorExtent.hpp"
#include "tavk/pipeline/datatype/NNDataXtensor.hpp"

namespace tavk::detail {

namespace {
using nn::saturatingMultiply;
using Order = TensorInfo::StorageOrder;

// Reads one element with memcpy because `at` need not be aligned for its type: stored strides can
// be any byte count. Integers beyond float's 24-bit significand are rounded, so an INT of 16777217
// comes back as 16777216. The final return serves a type value without a case here.
float readElement(const std::uint8_t* at, TensorInfo::DataType type) {
    switch (type) {
        case TensorInfo::DataType::FP16: {
            std::uint16_t v;
            std::memcpy(&v, at, 2);
            return NNData::fp16_to_fp32(v);
        }
        case TensorInfo::DataType::U8F: return static_cast<float>(*at);
        case TensorInfo::DataType::INT: {
            std::int32_t v;
            std::memcpy(&v, at, 4);
            return static_cast<float>(v);
        }
        case TensorInfo::DataType::FP32: {
            float v;
            std::memcpy(&v, at, 4);
            return v;
        }
        // The inner cast gives the byte its sign before it is widened: 0xFF reads as -1, where U8F
        // would read 255.
        case TensorInfo::DataType::I8: return static_cast<float>(static_cast<std::int8_t>(*at));
        case TensorInfo::DataType::FP64: {
            double v;
            std::memcpy(&v, at, 8);
            return static_cast<float>(v);
        }
        case TensorInfo::DataType::U16F: {
            std::uint16_t v;
            std::memcpy(&v, at, 2);
            return static_cast<float>(v);
        }
    }
    return 0.0f;
}
}  // namespace

// Checks the type, the shape and the reach in the payload before it allocates the array, so a
// shape that claims more than the message holds throws early. The result keeps the tensor's own
// axis order; changeStorageOrderOfFloats rearranges it when another order is needed.
xt::xarray<float> readTensorAsFloat(const NNData& message, const std::string& name, bool dequantize) {
    const auto found = message.getTensorInfo(name);
    if (!found) throw std::runtime_error("Tensor does not exist");
    const TensorInfo& info = *found;
    const std::uint64_t elementSize = TensorInfo::getDataTypeSize(info.dataType);
    // The size is a divisor in the computation of `base` below, so zero has to be turned away
    // here.
    if (elementSize == 0) throw std::runtime_error(fmt::format("Tensor {} has an unknown data type", name));

    std::vector<std::size_t> shape(info.dims.begin(), info.dims.end());
    // Starting from 1 gives a tensor without axes one element, where nn::elementCount would report
    // 0. The product saturates, so a huge shape fails the size checks below instead of wrapping to
    // a small count.
    std::uint64_t count = 1;
    // The array's own strides are products of the axes after each, empty axis or not: they must
    // stay within its signed index type even when an empty axis leaves nothing to read.
    std::uint64_t strideReach = 1;
    for (const auto d : info.dims) {
        count = saturatingMultiply(count, d);
        // Zero axes are left out of this product. For dims {0, 65536, 65536, 65536, 65536} the
        // count is 0, yet strideReach saturates and the tensor is refused.
        if (d != 0) strideReach = saturatingMultiply(strideReach, d);
    }
    if (strideReach > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
        throw std::runtime_error(fmt::format("Tensor {} has more elements per axis than an array can index", name));
    }
    // A message without data gives an empty span, so a tensor with elements then fails the fit
    // check below rather than reading through a null pointer.
    const auto payload = message.data ? std::as_const(*message.data).getData() : std::span<const std::uint8_t>{};
    const auto strides = nn::byteStrides(info, elementSize);
    // Rounds the offset down to a whole number of elements: offset 10 with 4-byte elements starts
    // at byte 8.
    const std::uint64_t base = info.offset / elementSize * elementSize;
    if (count > 0) {
        // A tensor without axes holds one element.
        const std::uint64_t last = nn::farthestElementEnd(info, strides, base, elementSize);
        // With dims {2, 3}, 4-byte elements, strides {16, 4} and base 0, the end is 4 + 1·16 + 2·4
        // = 28. The padding after the last row need not be present in the payload.
        if (last > payload.size()) {
            throw std::runtime_error(fmt::format(
                "Tensor {} does not fit its payload: it reaches byte {}, the payload holds {}", name, last,
                payload.size()));
        }
        // Strides that overlap reach few bytes for any number of elements; no producer lays a
        // tensor out so, and the array of that many elements could not be made.
        if (saturatingMultiply(count, elementSize) > payload.size() - base) {
            // The subtraction in the condition cannot wrap, because the check before it has shown
            // that base plus one element lies within the payload.
            throw std::runtime_error(fmt::format(
                "Tensor {} does not fit its payload: {} elements of {} bytes, the payload holds {} from byte {}", name,
                count, elementSize, payload.size() - base, base));
        }
    }

    xt::xarray<float> tensor = xt::xarray<float>::from_shape(shape);
    // An empty axis means nothing to read; its offset was never checked against the payload.
    if (count == 0) return tensor;
    const std::size_t n = tensor.size();
    float* out = tensor.data();
    const std::uint8_t* start = payload.data() + base;
    // Tells whether the elements lie packed in row-major order. Axes of length 1 are ignored since
    // their stride is never stepped. The plain multiplication cannot overflow, as the total byte
    // size was checked against the payload above.
    const bool dense = [&] {
        std::uint64_t running = elementSize;
        for (std::size_t k = strides.size(); k-- > 0;) {
            if (info.dims[k] > 1 && strides[k] != running) return false;
            running *= info.dims[k];
        }
        return true;
    }();
    if (dense) {
        for (std::size_t i = 0; i < n; ++i) out[i] = readElement(start + i * elementSize, info.dataType);
    } else {
        // Walks the tensor like an odometer: `index` holds the coordinates and `position` their
        // byte offset from `start`, with the last axis moving fastest.
        std::vector<std::uint32_t> index(shape.size(), 0);
        std::uint64_t position = 0;
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = readElement(start + position, info.dataType);
            for (std::size_t k = shape.size(); k-- > 0;) {
                if (++index[k] < info.dims[k]) {
                    position += strides[k];
                    break;
                }
                // The index has already been raised to the axis length, so index - 1 steps are
                // taken back before the carry moves to the axis in front. With dims {2, 3} and
                // strides {16, 4} the positions run 0, 4, 8, then 8 - 2·4 + 16 = 16, 20, 24.
                position -= static_cast<std::uint64_t>(index[k] - 1) * strides[k];
                index[k] = 0;
            }
        }
    }
    // Applied after the conversion to float, so the subtraction cannot wrap for unsigned types.
    // With zero point 128 and scale 0.5, a stored 130 becomes 1.0.
    if (dequantize && info.quantization) {
        for (std::size_t i = 0; i < n; ++i) out[i] = (out[i] - info.qpZp) * info.qpScale;
    }
    return tensor;
}

namespace {
// Entry i of the result is the place in `source` of target axis i, the form xt::transpose expects:
// source {1, 2, 3} and target {3, 1, 2} give {2, 0, 1}. A target axis missing from `source`
// throws, and `step` serves just to name the failing case in that message.
std::vector<std::size_t> permutationOnto(const std::vector<std::int64_t>& source,
                                         const std::vector<std::int64_t>& target, const char* step) {
    std::vector<std::size_t> permutation;
    for (const auto axis : target) {
        const auto it = std::find(source.begin(), source.end(), axis);
        if (it == source.end()) throw std::runtime_error(fmt::format("Cannot change storage order. Dimension not found [{}]", step));
        permutation.push_back(static_cast<std::size_t>(it - source.begin()));
    }
    return permutation;
}

// Evaluates the transposed view into an array of its own and then moves that in, so no element is
// overwritten while the view still reads it.
void transposeInPlace(xt::xarray<float>& tensor, const std::vector<std::size_t>& permutation) {
    xt::xarray<float> moved = xt::transpose(tensor, permutation);
    tensor = std::move(moved);
}
}  // namespace

// Picks one of three routes by the number of axes in the two orders: permute, add axes and
// permute, or drop axes and permute. Reshaping merely renames the axes over the same element
// sequence; the elements move in transposeInPlace.
void changeStorageOrderOfFloats(xt::xarray<float>& tensor, Order from, Order to) {
    const auto source = TensorInfo::storageOrderAxes(from);
    const auto target = TensorInfo::storageOrderAxes(to);
    if (tensor.dimension() != source.size()) {
        throw std::runtime_error(fmt::format(
            "Cannot change storage order. The tensor has {} axes but its storage order names {}", tensor.dimension(),
            source.size()));
    }
    if (source.size() == target.size()) {
        transposeInPlace(tensor, permutationOnto(source, target, "Permute"));
    } else if (source.size() < target.size()) {
        // With source {1, 2}, target {3, 1, 2} and shape {5, 7}, the expanded axes are {1, 2, 3},
        // the shape becomes {5, 7, 1}, and the permutation {2, 0, 1} yields {1, 5, 7}.
        auto expanded = source;
        for (const auto axis : target) {
            if (std::find(source.begin(), source.end(), axis) == source.end()) expanded.push_back(axis);
        }
        // The new axes of length 1 go after the existing ones, so the data do not move.
        std::vector<std::size_t> shape(tensor.shape().begin(), tensor.shape().end());
        shape.resize(expanded.size(), 1);
        tensor.reshape(shape);
        transposeInPlace(tensor, permutationOnto(expanded, target, "Expand and Permute"));
    } else {
        std::vector<std::int64_t> remaining;
        std::vector<std::size_t> shape;
        for (std::size_t i = 0; i < source.size(); ++i) {
            if (std::find(target.begin(), target.end(), source[i]) == target.end()) {
                // Dropping an axis of length 1 keeps the element count and sequence; a longer axis
                // would leave elements with no place in the target.
                if (tensor.shape()[i] != 1) throw std::runtime_error("Cannot change storage order. Squeeze dimension is not 1");
            } else {
                remaining.push_back(source[i]);
                shape.push_back(tensor.shape()[i]);
            }
        }
        // Computed before the reshape, so a target axis missing from the source throws while the
        // caller's tensor is still unchanged.
        const auto permutation = permutationOnto(remaining, target, "Squeeze and Permute");
        tensor.reshape(shape);
        transposeInPlace(tensor, permutation);
    }
}

}  // namespace tavk::detail
