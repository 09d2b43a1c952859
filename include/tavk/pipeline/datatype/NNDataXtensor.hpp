#pragma once

#include "tavk/utility/Export.hpp"
// The xtensor form of NNData::addTensor. Kept apart so NNData.hpp stays light.

#include <string>
#include <type_traits>
#include <vector>

#include <xtensor/xarray.hpp>

#include "tavk/pipeline/datatype/NNData.hpp"

namespace tavk {

namespace detail {
// The float readers behind NNData::getTensor and NNData::changeStorageOrder, compiled once in
// the library.
TAVK_API xt::xarray<float> readTensorAsFloat(const NNData& message, const std::string& name, bool dequantize);
TAVK_API void changeStorageOrderOfFloats(xt::xarray<float>& tensor, TensorInfo::StorageOrder from,
                                TensorInfo::StorageOrder to);
}  // namespace detail

template <class T>
auto NNData::getTensor(const std::string& name, bool dequantize) const {
    static_assert(std::is_same_v<T, float>, "NNData::getTensor reads float tensors");
    return detail::readTensorAsFloat(*this, name, dequantize);
}

template <class T>
auto NNData::getTensor(const std::string& name, TensorInfo::StorageOrder order, bool dequantize) const {
    static_assert(std::is_same_v<T, float>, "NNData::getTensor reads float tensors");
    auto tensor = detail::readTensorAsFloat(*this, name, dequantize);
    detail::changeStorageOrderOfFloats(tensor, getTensorInfo(name)->order, order);
    return tensor;
}

template <class T, class Array>
void NNData::changeStorageOrder(Array& tensor, TensorInfo::StorageOrder from, TensorInfo::StorageOrder to) {
    static_assert(std::is_same_v<T, float> && std::is_same_v<Array, xt::xarray<float>>,
                  "NNData::changeStorageOrder converts xt::xarray<float>");
    detail::changeStorageOrderOfFloats(tensor, from, to);
}

/// Stores `tensor` (any layout) row-major with the given element type and storage order.
template <class T>
NNData& addTensor(NNData& message, const std::string& name, const xt::xarray<T>& tensor, TensorInfo::DataType dataType,
                  TensorInfo::StorageOrder order) {
    const std::vector<std::size_t> shape(tensor.shape().begin(), tensor.shape().end());
    auto [info, bytes] = message.reserveTensor(name, shape, dataType, order);
    if (tensor.layout() == xt::layout_type::row_major) {
        convertTensorElements(tensor.data(), tensor.size(), dataType, bytes.data());
    } else {
        const xt::xarray<T, xt::layout_type::row_major> rowMajor = tensor;
        convertTensorElements(rowMajor.data(), rowMajor.size(), dataType, bytes.data());
    }
    message.commitTensor(std::move(info));
    return message;
}

}  // namespace tavk
