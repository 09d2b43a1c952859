#pragma once
// Where a tensor's elements lie in its payload: the byte stride of each axis and the end of the
// last element, in 64 bits so that large dimensions cannot wrap a bounds check.

#include <cstdint>
#include <vector>

#include "tavk/pipeline/datatype/TensorInfo.hpp"

namespace tavk::nn {

inline std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

inline std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

/// The stored byte strides when they describe every axis that has more than one element (a
/// padded tensor is read through them), otherwise the dense row-major layout of `dims`.
inline std::vector<std::uint64_t> byteStrides(const TensorInfo& info, std::uint64_t elementSize) {
    std::vector<std::uint64_t> strides(info.dims.size());
    bool stored = info.strides.size() == info.dims.size();
    for (std::size_t k = 0; stored && k < info.dims.size(); ++k) {
        if (info.dims[k] > 1 && info.strides[k] == 0) stored = false;
    }
    std::uint64_t running = elementSize;
    for (std::size_t k = info.dims.size(); k-- > 0;) {
        strides[k] = stored ? info.strides[k] : running;
        running = saturatingMultiply(running, info.dims[k]);
    }
    return strides;
}

/// Number of elements (saturating).
inline std::uint64_t elementCount(const TensorInfo& info) {
    if (info.dims.empty()) return 0;
    std::uint64_t count = 1;
    for (const auto d : info.dims) count = saturatingMultiply(count, d);
    return count;
}

/// One past the last byte of the element farthest from `base` along every axis; only for a
/// tensor that has elements (a zero dimension would wrap).
inline std::uint64_t farthestElementEnd(const TensorInfo& info, const std::vector<std::uint64_t>& strides,
                                        std::uint64_t base, std::uint64_t elementSize) {
    std::uint64_t end = saturatingAdd(base, elementSize);
    for (std::size_t k = 0; k < strides.size(); ++k) {
        end = saturatingAdd(end, saturatingMultiply(info.dims[k] - 1u, strides[k]));
    }
    return end;
}

/// One past the last payload byte the tensor reaches when it starts at `base`; `base` itself
/// for a tensor without elements.
inline std::uint64_t tensorEnd(const TensorInfo& info, const std::vector<std::uint64_t>& strides, std::uint64_t base,
                               std::uint64_t elementSize) {
    if (elementCount(info) == 0) return base;
    return farthestElementEnd(info, strides, base, elementSize);
}

}  // namespace tavk::nn
