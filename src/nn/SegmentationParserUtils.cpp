/*
 * Reduces a tensor of per-class scores to an 8-bit map in which a cell holds the index of its
 * highest-scoring class above the threshold, or 255 for none. computeSegmentationMask() cuts the
 * payload at the tensor's offset, sizes the mask, fills it with 255 and picks a traversal by data
 * type, storage order and background flag. Scores other than FP16 are compared in raw form, so the
 * threshold is converted to raw units instead of dequantising every element. geometryOf() does the
 * bounds checking that the unchecked loops depend on, and must run before any of them.
 * copySingleLayerMaskData() handles tensors that already hold class indices.
 */
#include "tavk/nn/SegmentationParserUtils.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "nn/TensorExtent.hpp"

namespace tavk::utilities::SegmentationParserUtils {

namespace {

// Copies bytes instead of casting the pointer, because offsets and strides need not leave an
// element aligned for T.
template <class T>
inline T load(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

// Strides are in bytes and belong to the full-size tensor; the map extents are counted in cells
// after subsampling. An axis that the storage order lacks keeps extent and stride 0.
struct Geometry {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t channels = 0;
    std::uint64_t widthStride = 0;
    std::uint64_t heightStride = 0;
    std::uint64_t channelStride = 0;
    std::uint64_t step = 1;
    std::uint64_t mapWidth = 0;
    std::uint64_t mapHeight = 0;
};

// The step divides the extents in geometryOf(), so zero is refused before that.
std::uint32_t checkedStep(const SegmentationParserConfig& config) {
    if (config.stepSize == 0) throw std::invalid_argument("Segmentation step size must be at least 1.");
    return config.stepSize;
}

/// Extents and byte strides of the W, H and C axes, after checking that the whole tensor lies
/// inside the `available` bytes that start at its first byte.
Geometry geometryOf(const TensorInfo& info, const SegmentationParserConfig& config, std::uint64_t available) {
    info.validateStorageOrder();
    Geometry g;
    g.step = checkedStep(config);
    const std::uint64_t elementSize = TensorInfo::getDataTypeSize(info.dataType);
    const auto strides = nn::byteStrides(info, elementSize);
    const auto axes = TensorInfo::storageOrderAxes(info.order);
    // Axis codes 0, 1 and 2 stand for W, H and C. Other axes, such as a batch, are skipped, so
    // reads stay at index 0 along them.
    for (std::size_t k = 0; k < axes.size() && k < info.dims.size(); ++k) {
        switch (axes[k]) {
            case 0: g.width = info.dims[k], g.widthStride = strides[k]; break;
            case 1: g.height = info.dims[k], g.heightStride = strides[k]; break;
            case 2: g.channels = info.dims[k], g.channelStride = strides[k]; break;
            default: break;
        }
    }
    // Labels are stored in one byte: 255 channels use labels 0 to 254 and leave 255 free, while a
    // 256th channel would collide with it.
    if (g.channels > 255) {
        throw std::invalid_argument(
            fmt::format("Segmentation tensor has {} channels; class index 255 is reserved for no class.", g.channels));
    }
    // The end is counted from the tensor's first byte, just as `available` is, so info.offset must
    // not be added again.
    const std::uint64_t end = nn::tensorEnd(info, strides, 0, elementSize);
    if (end > available) {
        throw std::runtime_error(fmt::format("Segmentation tensor '{}' needs {} bytes from its offset, the payload holds {}.",
                                             info.name, end, available));
    }
    // Integer division drops an incomplete last step. A width of 641 with step 2 gives 320 cells,
    // the last one sampling column 638, so a sampled position never passes the checked extent. A
    // step larger than an axis gives an empty map.
    g.mapWidth = g.width / g.step;
    g.mapHeight = g.height / g.step;
    return g;
}

// Guards callers that bring their own buffer. A larger buffer is accepted, and the bytes after the
// map are left untouched.
void checkMapSize(std::span<std::uint8_t> output, const Geometry& g) {
    if (output.size() < g.mapWidth * g.mapHeight) {
        throw std::invalid_argument(fmt::format("Segmentation map holds {} bytes, {} × {} cells are needed.", output.size(),
                                                g.mapWidth, g.mapHeight));
    }
}

/// The payload from the tensor's offset on.
std::span<const std::uint8_t> tensorBytes(const NNData& data, const TensorInfo& info) {
    const auto payload = data.data ? std::as_const(*data.data).getData() : std::span<const std::uint8_t>{};
    // Must come before subspan(), whose behaviour is undefined for an offset past the end. An
    // offset equal to the size passes and yields an empty span, which geometryOf() then measures
    // the tensor against.
    if (info.offset > payload.size()) {
        throw std::runtime_error(fmt::format("Segmentation tensor '{}' starts at byte {}, the payload holds {}.", info.name,
                                             info.offset, payload.size()));
    }
    return payload.subspan(info.offset);
}

// One scratch buffer per thread, element type and background flag, reused between calls.
template <class T, bool Background>
std::vector<T>& scratch() {
    // Keeps its capacity between frames and also its old values, so a user must overwrite every
    // cell before reading it.
    thread_local std::vector<T> buffer;
    return buffer;
}

/// Raw value at channel c, row y, column x as the traversal compares it.
template <class T, bool Half>
inline auto valueAt(const std::uint8_t* at) {
    // Half floats are decoded before comparison because their bit patterns do not sort like
    // numbers: -1.0 is 0xBC00, which as an integer is above 0x3C00, the pattern of 1.0.
    if constexpr (Half) {
        return NNData::fp16_to_fp32(load<std::uint16_t>(at));
    } else {
        return load<T>(at);
    }
}

// Visits the tensor one channel plane at a time and keeps the running best value of each cell in
// `best`. Only winning cells get a label, so the output must already hold 255. With threshold 10
// and scores 12, 30, 30 the label goes to 0, then to 1, and stays 1 because a tie does not win.
// The caller must have checked the tensor and map sizes.
template <class Raw, class Value, bool Background, bool Half>
void channelMajor(std::span<std::uint8_t> output, const std::uint8_t* tensor, const Geometry& g, Value threshold,
                  std::vector<Value>& best) {
    best.resize(g.mapWidth * g.mapHeight);
    // Moving one map cell skips `step` tensor elements along that axis, so the byte strides are
    // scaled once here.
    const std::uint64_t columnStep = g.step * g.widthStride;
    const std::uint64_t rowStep = g.step * g.heightStride;
    // Channel 0 is the background: its score is what the other classes have to beat, but it never
    // writes a label. Scores 40, 30, 30 therefore leave the cell at 255. A NaN in channel 0 does
    // the same, since no comparison against it is true.
    if constexpr (Background) {
        for (std::uint64_t y = 0; y < g.mapHeight; ++y) {
            const std::uint8_t* row = tensor + y * rowStep;
            Value* cells = best.data() + y * g.mapWidth;
            for (std::uint64_t x = 0; x < g.mapWidth; ++x) cells[x] = std::max(valueAt<Raw, Half>(row + x * columnStep), threshold);
        }
    } else {
        std::fill(best.begin(), best.end(), threshold);
    }
    // The background plane was used up as the starting value, so the labels begin at 1 in that
    // case. The cast keeps its value because geometryOf() limits the channels to 255.
    for (std::uint64_t c = Background ? 1 : 0; c < g.channels; ++c) {
        const auto label = static_cast<std::uint8_t>(c);
        const std::uint8_t* plane = tensor + c * g.channelStride;
        for (std::uint64_t y = 0; y < g.mapHeight; ++y) {
            const std::uint8_t* row = plane + y * rowStep;
            Value* cells = best.data() + y * g.mapWidth;
            std::uint8_t* labels = output.data() + y * g.mapWidth;
            // Half floats take the general loop even when packed, as each one goes through a
            // conversion call. Both loops must keep the same comparison, or labels would depend on
            // the stride.
            if (!Half && columnStep == sizeof(Raw)) {
                // Dense rows: a fixed stride the compiler can vectorise.
                for (std::uint64_t x = 0; x < g.mapWidth; ++x) {
                    const Value v = valueAt<Raw, Half>(row + x * sizeof(Raw));
                    const bool wins = v > cells[x];
                    cells[x] = wins ? v : cells[x];
                    labels[x] = wins ? label : labels[x];
                }
            } else {
                for (std::uint64_t x = 0; x < g.mapWidth; ++x) {
                    const Value v = valueAt<Raw, Half>(row + x * columnStep);
                    const bool wins = v > cells[x];
                    cells[x] = wins ? v : cells[x];
                    labels[x] = wins ? label : labels[x];
                }
            }
        }
    }
}

// Inverts the dequantisation (raw - qpZp) * qpScale. A threshold of 0.5 with scale 0.25 and zero
// point 10 becomes 0.5 / 0.25 + 10 = 12; raw 13, which is 0.75, then passes the strict comparison
// and raw 12 does not.
template <class T>
T quantizedThreshold(const SegmentationParserConfig& config, const TensorInfo& info) {
    if (std::isnan(config.confidenceThreshold)) throw std::invalid_argument("Segmentation confidence threshold is NaN.");
    // Returns before the scale is looked at, so a scale of 0 is accepted together with a negative
    // threshold.
    if (config.confidenceThreshold < 0.0f) {
        return static_cast<T>(info.dataType == TensorInfo::DataType::I8 ? -128 : 0);
    }
    if (info.qpScale == 0.0f) {
        throw std::invalid_argument("Segmentation tensor has a quantisation scale of 0; its threshold cannot be expressed.");
    }
    const float raw = config.confidenceThreshold / info.qpScale + info.qpZp;
    if constexpr (std::is_integral_v<T>) {
        // Truncated toward zero, then held to T's range (a threshold above the range admits
        // nothing, one below it admits everything but the lowest value).
        if (std::isnan(raw)) throw std::invalid_argument("Segmentation threshold is not a number after quantisation.");
        // Works in double because float cannot hold the largest int exactly: 2147483647 would
        // round up to 2147483648 and overflow in the cast. For unsigned char a raw value of 300 is
        // held to 255, 12.7 becomes 12 and -3.7 ends at 0.
        const double truncated = std::trunc(static_cast<double>(raw));
        const double held = std::clamp(truncated, static_cast<double>(std::numeric_limits<T>::lowest()),
                                       static_cast<double>(std::numeric_limits<T>::max()));
        return static_cast<T>(held);
    } else {
        return static_cast<T>(raw);
    }
}

}  // namespace

template <class T>
T getQuantizedThreshold(const SegmentationParserConfig& config, const TensorInfo& info) {
    return quantizedThreshold<T>(config, info);
}

// Produces the starting values of the channel-major traversal: the threshold alone, or the larger
// of it and channel 0.
template <class T, bool Background>
void fillBestVals(std::vector<T>& best, const std::uint8_t* tensor, const TensorInfo& info,
                  const SegmentationParserConfig& config) {
    // No payload size is known here, so the limit is set to the largest value and the bounds check
    // cannot fail. The caller must pass the tensor's first byte, with the offset already applied,
    // and make sure the tensor is all there.
    Geometry g = geometryOf(info, config, std::numeric_limits<std::uint64_t>::max());
    const T threshold = quantizedThreshold<T>(config, info);
    best.resize(g.mapWidth * g.mapHeight);
    for (std::uint64_t y = 0; y < g.mapHeight; ++y) {
        for (std::uint64_t x = 0; x < g.mapWidth; ++x) {
            best[y * g.mapWidth + x] =
                Background ? std::max(load<T>(tensor + y * g.step * g.heightStride + x * g.step * g.widthStride), threshold) : threshold;
        }
    }
}

// The half-float counterpart of fillBestVals(). The threshold is compared with decoded values as
// it stands, so qpScale and qpZp play no part.
template <bool Background>
void fillFP16BestVals(std::vector<float>& best, const std::uint8_t* tensor, const TensorInfo& info,
                      const SegmentationParserConfig& config) {
    Geometry g = geometryOf(info, config, std::numeric_limits<std::uint64_t>::max());
    // Starting at minus infinity lets every finite score win when the threshold is negative.
    const float threshold = config.confidenceThreshold < 0.0f ? -std::numeric_limits<float>::infinity() : config.confidenceThreshold;
    best.resize(g.mapWidth * g.mapHeight);
    for (std::uint64_t y = 0; y < g.mapHeight; ++y) {
        for (std::uint64_t x = 0; x < g.mapWidth; ++x) {
            // The element is loaded with or without a background class, so the tensor must be
            // readable in both cases.
            const float v = NNData::fp16_to_fp32(load<std::uint16_t>(tensor + y * g.step * g.heightStride + x * g.step * g.widthStride));
            best[y * g.mapWidth + x] = Background ? std::max(v, threshold) : threshold;
        }
    }
}

// Takes `input` from the tensor's first byte. The caller fills `output` with 255 beforehand,
// because cells without a winner are not written. Planes are found through the computed strides,
// which lets it serve other storage orders too.
template <class T, bool Background>
void parseNCHWTensor(std::span<std::uint8_t> output, std::span<const std::uint8_t> input, const TensorInfo& info,
                     const SegmentationParserConfig& config) {
    // Both size checks come before the traversal, which reads and writes through bare pointers.
    const Geometry g = geometryOf(info, config, input.size());
    checkMapSize(output, g);
    channelMajor<T, T, Background, false>(output, input.data(), g, quantizedThreshold<T>(config, info), scratch<T, Background>());
}

// Finishes one cell before going to the next, which suits layouts whose channels lie side by side.
// It needs no scratch buffer and writes every cell, 255 included, so the output needs no filling
// first.
template <class T, bool Background>
void parseNHWCTensor(std::span<std::uint8_t> output, std::span<const std::uint8_t> input, const TensorInfo& info,
                     const SegmentationParserConfig& config) {
    const Geometry g = geometryOf(info, config, input.size());
    checkMapSize(output, g);
    const T threshold = quantizedThreshold<T>(config, info);
    for (std::uint64_t y = 0; y < g.mapHeight; ++y) {
        for (std::uint64_t x = 0; x < g.mapWidth; ++x) {
            const std::uint8_t* cell = input.data() + y * g.step * g.heightStride + x * g.step * g.widthStride;
            T best = threshold;
            std::uint8_t label = 255;
            std::uint64_t c = 0;
            // Background scores raise the bar without setting a label. When there are no channels
            // nothing is read and the cell becomes 255.
            if (Background && g.channels > 0) {
                best = std::max(load<T>(cell), threshold);
                c = 1;
            }
            for (; c < g.channels; ++c) {
                const T v = load<T>(cell + c * g.channelStride);
                // Strictly greater, as in channelMajor(): the lowest index wins a tie, and a score
                // equal to the threshold counts as no class.
                if (v > best) {
                    best = v;
                    label = static_cast<std::uint8_t>(c);
                }
            }
            output[y * g.mapWidth + x] = label;
        }
    }
}

// The order decides only how memory is walked. Both parsers address elements through the same
// strides and apply the same comparison.
template <class T, bool Background>
void tensorArgmax(std::span<std::uint8_t> output, std::span<const std::uint8_t> input, const TensorInfo& info,
                  const SegmentationParserConfig& config, const Logger& logger) {
    if (info.order == TensorInfo::StorageOrder::NHWC || info.order == TensorInfo::StorageOrder::HWC) {
        if (logger) logger->trace("Using NHWC segmentation mask parsing.");
        parseNHWCTensor<T, Background>(output, input, info, config);
    } else {
        if (logger) logger->trace("Defaulting to NCHW/CHW segmentation mask parsing.");
        parseNCHWTensor<T, Background>(output, input, info, config);
    }
}

// Goes channel by channel for every storage order, NHWC included, since the strides place each
// element. The output must be filled with 255 beforehand.
template <bool Background>
void tensorArgmaxFP16(std::span<std::uint8_t> output, std::span<const std::uint8_t> input, const TensorInfo& info,
                      const SegmentationParserConfig& config, const Logger& logger) {
    if (logger) logger->trace("Using FP16 NCHW segmentation mask parsing.");
    const Geometry g = geometryOf(info, config, input.size());
    checkMapSize(output, g);
    // This path bypasses quantizedThreshold(), so it repeats the NaN check. Otherwise every
    // comparison would be false and the map would stay empty without an error.
    if (std::isnan(config.confidenceThreshold)) throw std::invalid_argument("Segmentation confidence threshold is NaN.");
    const float threshold = config.confidenceThreshold < 0.0f ? -std::numeric_limits<float>::infinity() : config.confidenceThreshold;
    channelMajor<std::uint16_t, float, Background, true>(output, input.data(), g, threshold, scratch<float, Background>());
}

// Checks the tensor's extent before the mask is resized, so a tensor that does not fit its payload
// throws with the mask untouched. Threshold and data type errors surface later, when the mask
// already holds 255 throughout.
void computeSegmentationMask(SegmentationMask& mask, const NNData& data, const TensorInfo& info,
                             const SegmentationParserConfig& config, bool backgroundClass, const Logger& logger) {
    const auto input = tensorBytes(data, info);
    const Geometry g = geometryOf(info, config, input.size());
    auto output = mask.prepareMask(g.mapWidth, g.mapHeight);
    // The channel-major parsers rely on this fill, as they store only winning labels.
    std::fill(output.begin(), output.end(), 255);
    using DT = TensorInfo::DataType;
    // Templated on the flag so that the background choice is settled at compile time inside the
    // loops. The element type in each case must match the stored type, because load() reads
    // sizeof(T) bytes.
    auto run = [&]<bool Background>() {
        switch (info.dataType) {
            case DT::FP16: return tensorArgmaxFP16<Background>(output, input, info, config, logger);
            case DT::U8F: return tensorArgmax<unsigned char, Background>(output, input, info, config, logger);
            case DT::INT: return tensorArgmax<int, Background>(output, input, info, config, logger);
            case DT::FP32: return tensorArgmax<float, Background>(output, input, info, config, logger);
            case DT::I8: return tensorArgmax<signed char, Background>(output, input, info, config, logger);
            case DT::FP64: return tensorArgmax<double, Background>(output, input, info, config, logger);
            case DT::U16F: return tensorArgmax<unsigned short, Background>(output, input, info, config, logger);
        }
        // An all-255 map would read as "nothing found"; an unreadable tensor is an error.
        if (logger) logger->error("Unsupported data type for segmentation parsing: {}", static_cast<int>(info.dataType));
        throw std::invalid_argument(
            fmt::format("Unsupported data type for segmentation parsing: {}", static_cast<int>(info.dataType)));
    };
    // The lambda's template argument cannot be deduced from a call without parameters, hence the
    // explicit operator() form.
    if (backgroundClass) {
        run.template operator()<true>();
    } else {
        run.template operator()<false>();
    }
}

// Copies class indices instead of searching for the best class. Of the configuration only the step
// size matters here; threshold and quantisation are ignored. Every cell is written, so the mask is
// not filled first.
void copySingleLayerMaskData(SegmentationMask& mask, const NNData& data, const TensorInfo& info,
                             const SegmentationParserConfig& config, const Logger& logger) {
    if (logger) logger->trace("Parsing single layer segmentation mask.");
    if (info.dataType != TensorInfo::DataType::INT) {
        throw std::invalid_argument("A single-layer segmentation mask must hold INT class indices.");
    }
    const auto input = tensorBytes(data, info);
    const Geometry g = geometryOf(info, config, input.size());
    auto output = mask.prepareMask(g.mapWidth, g.mapHeight);
    for (std::uint64_t y = 0; y < g.mapHeight; ++y) {
        for (std::uint64_t x = 0; x < g.mapWidth; ++x) {
            // For a packed tensor 640 wide with step 2, cell x = 3, y = 1 is read at 1 * 2 * 2560
            // + 3 * 2 * 4 = byte 5144.
            const auto v = load<std::int32_t>(input.data() + y * g.step * g.heightStride + x * g.step * g.widthStride);
            // Clamping keeps an index from wrapping in the cast to a byte: 300 becomes 255 rather
            // than 44, and -1 becomes 0. Indices from 255 up thus share the value that the argmax
            // paths use for no class.
            output[y * g.mapWidth + x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    }
}

// The template bodies live in this source file, so other sources can link only to the instances
// named here.
#define TAVK_SEGMENTATION_INSTANCES(T)                                                                                \
    template T getQuantizedThreshold<T>(const SegmentationParserConfig&, const TensorInfo&);                         \
    template void tensorArgmax<T, false>(std::span<std::uint8_t>, std::span<const std::uint8_t>, const TensorInfo&, \
                                         const SegmentationParserConfig&, const Logger&);                            \
    template void tensorArgmax<T, true>(std::span<std::uint8_t>, std::span<const std::uint8_t>, const TensorInfo&,  \
                                        const SegmentationParserConfig&, const Logger&);                             \
    template void parseNCHWTensor<T, false>(std::span<std::uint8_t>, std::span<const std::uint8_t>, const TensorInfo&, \
                                            const SegmentationParserConfig&);                                          \
    template void parseNCHWTensor<T, true>(std::span<std::uint8_t>, std::span<const std::uint8_t>, const TensorInfo&,  \
                                           const SegmentationParserConfig&);                                           \
    template void parseNHWCTensor<T, false>(std::span<std::uint8_t>, std::span<const std::uint8_t>, const TensorInfo&, \
                                            const SegmentationParserConfig&);                                          \
    template void parseNHWCTensor<T, true>(std::span<std::uint8_t>, std::span<const std::uint8_t>, const TensorInfo&,  \
                                           const SegmentationParserConfig&);                                           \
    template void fillBestVals<T, false>(std::vector<T>&, const std::uint8_t*, const TensorInfo&,                     \
                                         const SegmentationParserConfig&);                                            \
    template void fillBestVals<T, true>(std::vector<T>&, const std::uint8_t*, const TensorInfo&,                      \
                                        const SegmentationParserConfig&);

// These six types match the non-FP16 cases of the switch in computeSegmentationMask(). A new
// element type needs an entry in both places.
TAVK_SEGMENTATION_INSTANCES(signed char)
TAVK_SEGMENTATION_INSTANCES(unsigned char)
TAVK_SEGMENTATION_INSTANCES(unsigned short)
TAVK_SEGMENTATION_INSTANCES(int)
TAVK_SEGMENTATION_INSTANCES(float)
TAVK_SEGMENTATION_INSTANCES(double)
#undef TAVK_SEGMENTATION_INSTANCES

template void tensorArgmaxFP16<false>(std::span<std::uint8_t>, std::span<const std::uint8_t>, const TensorInfo&,
                                      const SegmentationParserConfig&, const Logger&);
template void tensorArgmaxFP16<true>(std::span<std::uint8_t>, std::span<const std::uint8_t>, const TensorInfo&,
                                     const SegmentationParserConfig&, const Logger&);
// The FP16 functions are templated on the background flag alone, so they are instantiated outside
// the per-type macro.
template void fillFP16BestVals<false>(std::vector<float>&, const std::uint8_t*, const TensorInfo&,
                                      const SegmentationParserConfig&);
template void fillFP16BestVals<true>(std::vector<float>&, const std::uint8_t*, const TensorInfo&,
                                     const SegmentationParserConfig&);

}  // namespace tavk::utilities::SegmentationParserUtils
