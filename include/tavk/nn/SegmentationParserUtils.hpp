#pragma once

#include "tavk/utility/Export.hpp"
// Class-index maps from semantic-segmentation outputs: each cell holds the channel with the
// highest score strictly above the threshold, or 255 when none qualifies. Cells sample the
// tensor every `stepSize` rows and columns.
//
// Every function checks that the tensor lies inside the payload (64-bit extents, read through
// its byte strides) and throws std::invalid_argument for a step size of 0, a quantisation scale
// of 0 under a threshold, a NaN threshold, more than 255 channels, and element types it cannot
// read; std::runtime_error for a tensor that overruns its payload.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/pipeline/datatype/SegmentationMask.hpp"
#include "tavk/pipeline/datatype/SegmentationParserConfig.hpp"
#include "tavk/pipeline/datatype/TensorInfo.hpp"

namespace spdlog {
class logger;
}

namespace tavk::utilities::SegmentationParserUtils {

using Logger = std::shared_ptr<spdlog::logger>;

/// Sizes `mask` to (width / step) × (height / step) and fills it from the tensor `info` of `data`.
/// With `backgroundClass` channel 0 competes but is never written.
TAVK_API void computeSegmentationMask(SegmentationMask& mask, const NNData& data, const TensorInfo& info,
                             const SegmentationParserConfig& config, bool backgroundClass, const Logger& logger);

/// The map of a tensor that already holds one signed 32-bit class index per pixel (channel 0),
/// clamped to 0 … 255. The tensor must be of type INT.
TAVK_API void copySingleLayerMaskData(SegmentationMask& mask, const NNData& data, const TensorInfo& info,
                             const SegmentationParserConfig& config, const Logger& logger);

// Building blocks. `output` is the map (one byte per cell, already 255), `input` the payload
// from the tensor's first byte on.

/// The threshold in the tensor's raw element type: saturated to T's range.
template <class T>
TAVK_API T getQuantizedThreshold(const SegmentationParserConfig& config, const TensorInfo& info);

template <class T, bool Background>
TAVK_API void tensorArgmax(std::span<std::uint8_t> output, std::span<const std::uint8_t> input, const TensorInfo& info,
                  const SegmentationParserConfig& config, const Logger& logger);
template <bool Background>
TAVK_API void tensorArgmaxFP16(std::span<std::uint8_t> output, std::span<const std::uint8_t> input, const TensorInfo& info,
                      const SegmentationParserConfig& config, const Logger& logger);
template <class T, bool Background>
TAVK_API void parseNCHWTensor(std::span<std::uint8_t> output, std::span<const std::uint8_t> input, const TensorInfo& info,
                     const SegmentationParserConfig& config);
template <class T, bool Background>
TAVK_API void parseNHWCTensor(std::span<std::uint8_t> output, std::span<const std::uint8_t> input, const TensorInfo& info,
                     const SegmentationParserConfig& config);
/// First step of the channel-major traversal: `best` (sized to the map) gets max(channel 0,
/// threshold) with the background class, else the threshold.
template <class T, bool Background>
TAVK_API void fillBestVals(std::vector<T>& best, const std::uint8_t* tensor, const TensorInfo& info,
                  const SegmentationParserConfig& config);
template <bool Background>
TAVK_API void fillFP16BestVals(std::vector<float>& best, const std::uint8_t* tensor, const TensorInfo& info,
                      const SegmentationParserConfig& config);

}  // namespace tavk::utilities::SegmentationParserUtils
