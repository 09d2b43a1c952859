#pragma once

#include "utility/InternalApi.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <memory>

#include "tavk/pipeline/datatype/Memory.hpp"
#include "tavk/pipeline/datatype/TensorInfo.hpp"

namespace spdlog {
class logger;
}

namespace tavk {

/// Random-access reader of one tensor of an NNData payload: get(c, h, w) returns the element
/// at channel c, row h, column w, dequantised as (raw - qpZp) * qpScale, read through the
/// tensor's byte strides without copying it.
///
/// build() validates the tensor once (order, batch, strides and that every element get() can
/// address lies inside the payload); it logs one error line and returns false on refusal.
/// After a successful build, get() does no range checks: callers keep c, h and w below
/// channels(), height() and width().
class TAVK_INTERNAL_API NNDataViewer {
public:
    NNDataViewer(TensorInfo info, std::shared_ptr<Memory> payload, std::shared_ptr<spdlog::logger> logger);

    bool build();
    bool sanity_check();

    float get(std::int32_t c, std::int32_t h, std::int32_t w) const {
        const std::int64_t p = base + c * channelStride + h * heightStride + w * widthStride;
        return (readRaw(p) - info.qpZp) * info.qpScale;
    }

    const TensorInfo& tensorInfo() const { return info; }
    std::int32_t channels() const { return channelCount; }
    std::int32_t height() const { return heightCount; }
    std::int32_t width() const { return widthCount; }

private:
    float readRaw(std::int64_t position) const {
        // Elements are addressed by index: a position inside an element reads that element.
        const std::uint8_t* at = bytes + (position & ~static_cast<std::int64_t>(elementSize - 1));
        switch (info.dataType) {
            case TensorInfo::DataType::FP16: return halfToFloat(load<std::uint16_t>(at));
            case TensorInfo::DataType::U8F: return static_cast<float>(*at);
            case TensorInfo::DataType::INT: return static_cast<float>(load<std::int32_t>(at));
            case TensorInfo::DataType::FP32: return load<float>(at);
            case TensorInfo::DataType::I8: return static_cast<float>(static_cast<std::int8_t>(*at));
            case TensorInfo::DataType::FP64: return static_cast<float>(load<double>(at));
            case TensorInfo::DataType::U16F: return static_cast<float>(load<std::uint16_t>(at));
        }
        return 0.0f;
    }
    template <class T>
    static T load(const std::uint8_t* at) {
        T value;
        std::memcpy(&value, at, sizeof(T));
        return value;
    }
    static float halfToFloat(std::uint16_t bits);
    bool logRefusal(const std::string& text) const;

    std::shared_ptr<Memory> payload;
    TensorInfo info;
    std::shared_ptr<spdlog::logger> logger;
    std::int64_t heightStride = 0;
    std::int64_t widthStride = 0;
    std::int64_t channelStride = 0;
    // Set by build: the first byte of the tensor and the bytes it may read from.
    std::int64_t base = 0;
    const std::uint8_t* bytes = nullptr;
    std::int64_t elementSize = 1;
    std::int32_t channelCount = 0;
    std::int32_t heightCount = 0;
    std::int32_t widthCount = 0;
};

}  // namespace tavk
