#pragma once
// The xtensor form of NNData::addTensor. Kept apart so NNData.hpp stays light.

#include <string>
#include <vector>

#include <xtensor/xarray.hpp>

#include "tavk/pipeline/datatype/NNData.hpp"

namespace tavk {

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
