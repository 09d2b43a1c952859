#pragma once

#include "utility/InternalApi.hpp"
// One round of the detections filter: the detections of every input (one message each, in
// input order) become one ImgDetections message. Shared by the host node and the emulated
// device node, so both placements give the same result.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgDetectionsFilterConfig.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::impl {

/// Per input: which pixel of the input's segmentation mask each output pixel reads, kept
/// between rounds and rebuilt only when its key (both transformations and the four sizes)
/// changes.
struct TAVK_INTERNAL_API MaskRemapCache {
    static constexpr std::uint64_t NO_SOURCE = ~std::uint64_t{0};

    std::vector<std::uint8_t> referenceKey;
    std::vector<std::uint8_t> inputKey;
    std::uint64_t outputWidth = 0;
    std::uint64_t outputHeight = 0;
    std::uint64_t maskWidth = 0;
    std::uint64_t maskHeight = 0;
    /// One entry per output pixel, row by row: source offset, or NO_SOURCE.
    std::vector<std::uint64_t> lookup;
};

/// Filters, remaps, weights, resolves overlaps, limits and orders the detections of one
/// round. `masks` is empty or holds one slot per input (null: that input has no source
/// mask). `caches` may be null (a temporary list serves the call). Throws on invalid input;
/// a failure produces no message.
TAVK_INTERNAL_API std::shared_ptr<ImgDetections> filterDetectionRound(const std::vector<std::shared_ptr<ImgDetections>>& inputs,
                                                    const ImgDetectionsFilterConfig& config,
                                                    const std::optional<ImgTransformation>& reference,
                                                    const std::vector<std::shared_ptr<ImgFrame>>& masks,
                                                    std::vector<MaskRemapCache>* caches);

}  // namespace tavk::impl
