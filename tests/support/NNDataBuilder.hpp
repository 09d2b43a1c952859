#pragma once
// Builds NNData messages for decoder tests: tensors in any storage order and element type,
// quantised or not, with padded rows and gaps before the tensor (non-zero, unaligned offsets).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"

namespace tavk::test {

struct TensorLayout {
    TensorInfo::StorageOrder order = TensorInfo::StorageOrder::NCHW;
    TensorInfo::DataType type = TensorInfo::DataType::FP32;
    bool quantized = false;
    float scale = 1.0f;      ///< stored raw = value / scale + zeroPoint (rounded for integer types)
    float zeroPoint = 0.0f;
    std::uint32_t rowPadding = 0;  ///< extra bytes after each run of the innermost axis
    std::uint32_t leadingGap = 0;  ///< bytes between the previous tensor's end and this one
};

/// Quantisation that covers [low, high] with the full range of an 8-bit or 16-bit type.
inline TensorLayout quantizedLayout(TensorInfo::StorageOrder order, TensorInfo::DataType type, float low,
                                    float high) {
    TensorLayout layout{order, type, true};
    const double levels = type == TensorInfo::DataType::U16F ? 65535.0 : 255.0;
    layout.scale = static_cast<float>((high - low) / levels);
    const double lowest = type == TensorInfo::DataType::I8 ? -128.0 : 0.0;
    layout.zeroPoint = static_cast<float>(std::round(lowest - low / layout.scale));
    return layout;
}

class NNDataBuilder {
public:
    /// Stores `values` (row-major over `dims`, which follow the order's letters) as given:
    /// integers are truncated, FP16 rounded; no quantisation is applied to them.
    NNDataBuilder& addRaw(const std::string& name, const std::vector<std::uint32_t>& dims, const TensorLayout& layout,
                          const std::vector<double>& values) {
        TensorInfo info = place(name, dims, layout);
        std::vector<std::uint32_t> index(dims.size(), 0);
        for (const double value : values) {
            std::uint64_t position = info.offset;
            for (std::size_t k = 0; k < dims.size(); ++k) position += static_cast<std::uint64_t>(index[k]) * info.strides[k];
            store(bytes.data() + position, layout.type, value);
            for (std::size_t k = dims.size(); k-- > 0;) {
                if (++index[k] < dims[k]) break;
                index[k] = 0;
            }
        }
        tensors.push_back(std::move(info));
        return *this;
    }

    /// A tensor of C channels of H × W values (N = 1 for four-letter orders) given by
    /// value(c, h, w); quantised by the layout when it says so.
    NNDataBuilder& addPlanes(const std::string& name, std::uint32_t channels, std::uint32_t height, std::uint32_t width,
                             const TensorLayout& layout, const std::function<float(int, int, int)>& value) {
        const auto axes = TensorInfo::storageOrderAxes(layout.order);
        std::vector<std::uint32_t> dims;
        for (const auto axis : axes) dims.push_back(axis == 0 ? width : axis == 1 ? height : axis == 2 ? channels : 1);
        TensorInfo info = place(name, dims, layout);
        std::uint64_t strideOf[4] = {0, 0, 0, 0};
        for (std::size_t k = 0; k < axes.size(); ++k) strideOf[axes[k]] = info.strides[k];
        for (std::uint32_t c = 0; c < channels; ++c) {
            for (std::uint32_t h = 0; h < height; ++h) {
                for (std::uint32_t w = 0; w < width; ++w) {
                    double v = value(static_cast<int>(c), static_cast<int>(h), static_cast<int>(w));
                    if (layout.quantized) v = v / layout.scale + layout.zeroPoint;
                    const std::uint64_t position = info.offset + c * strideOf[2] + h * strideOf[1] + w * strideOf[0];
                    store(bytes.data() + position, layout.type, v, layout.quantized);
                }
            }
        }
        tensors.push_back(std::move(info));
        return *this;
    }

    /// The network input size, carried by the message's image transformation.
    NNDataBuilder& inputSize(std::uint64_t width, std::uint64_t height) {
        transformation = ImgTransformation(width, height);
        return *this;
    }

    /// Appends bytes after the last tensor (or cuts the payload short with a negative count).
    NNDataBuilder& resizePayloadBy(std::int64_t delta) {
        bytes.resize(static_cast<std::size_t>(static_cast<std::int64_t>(bytes.size()) + delta));
        return *this;
    }

    std::shared_ptr<NNData> build() const {
        auto message = std::make_shared<NNData>();
        message->setData(std::vector<std::uint8_t>(bytes));
        message->tensors = tensors;
        message->transformation = transformation;
        return message;
    }

    std::vector<TensorInfo>& infos() { return tensors; }

private:
    TensorInfo place(const std::string& name, const std::vector<std::uint32_t>& dims, const TensorLayout& layout) {
        TensorInfo info;
        info.name = name;
        info.order = layout.order;
        info.dataType = layout.type;
        info.numDimensions = static_cast<std::uint32_t>(dims.size());
        info.dims = dims;
        info.quantization = layout.quantized;
        info.qpScale = layout.quantized ? layout.scale : 1.0f;
        info.qpZp = layout.quantized ? layout.zeroPoint : 0.0f;
        const std::uint64_t element = TensorInfo::getDataTypeSize(layout.type);
        info.strides.assign(dims.size(), 0);
        std::uint64_t running = element;
        for (std::size_t k = dims.size(); k-- > 0;) {
            info.strides[k] = static_cast<std::uint32_t>(running);
            running *= dims[k];
            if (k + 1 == dims.size()) running += layout.rowPadding;
        }
        std::uint64_t start = (bytes.size() + 63) / 64 * 64 + layout.leadingGap;
        info.offset = static_cast<std::uint32_t>(start);
        const std::uint64_t size = dims.empty() ? 0 : static_cast<std::uint64_t>(info.strides[0]) * dims[0];
        bytes.resize(start + size, 0xCD);  // filler that decodes to nonsense if it is ever read
        return info;
    }

    template <class T>
    static void put(std::uint8_t* at, double value, bool round) {
        if constexpr (std::is_integral_v<T>) {
            if (round) value = std::nearbyint(value);
            value = std::clamp(value, static_cast<double>(std::numeric_limits<T>::lowest()),
                               static_cast<double>(std::numeric_limits<T>::max()));
        }
        const T stored = static_cast<T>(value);
        std::memcpy(at, &stored, sizeof(T));
    }

    static void store(std::uint8_t* at, TensorInfo::DataType type, double value, bool round = false) {
        switch (type) {
            case TensorInfo::DataType::FP16: {
                const std::uint16_t half = NNData::fp32_to_fp16(static_cast<float>(value));
                std::memcpy(at, &half, 2);
                break;
            }
            case TensorInfo::DataType::U8F: put<std::uint8_t>(at, value, round); break;
            case TensorInfo::DataType::INT: put<std::int32_t>(at, value, round); break;
            case TensorInfo::DataType::FP32: put<float>(at, value, round); break;
            case TensorInfo::DataType::I8: put<std::int8_t>(at, value, round); break;
            case TensorInfo::DataType::FP64: put<double>(at, value, round); break;
            case TensorInfo::DataType::U16F: put<std::uint16_t>(at, value, round); break;
        }
    }

    std::vector<std::uint8_t> bytes;
    std::vector<TensorInfo> tensors;
    std::optional<ImgTransformation> transformation;
};

}  // namespace tavk::test
