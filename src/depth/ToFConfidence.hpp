#pragma once

#include "utility/InternalApi.hpp"
// The ToF depth confidence filter's work on one pair of depth and amplitude frames; shared by
// the host loop and the emulated device node.

#include <memory>

#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::impl {

struct TAVK_INTERNAL_API ConfidenceOutputs {
    std::shared_ptr<ImgFrame> filteredDepth;
    std::shared_ptr<ImgFrame> confidence;
};

/// Per pixel c = 100 a / sqrt(0.5 d) (65535 x 100 where a or d is 0), stored saturated at 65535;
/// the depth is kept where c >= threshold, else 0. Both outputs are RAW16 frames with the
/// depth's metadata and rows of width x 2 bytes. Throws std::runtime_error for a type other than
/// RAW8 and RAW16, FrameLayoutError for a pair whose sizes differ or whose payloads do not hold
/// their rows.
TAVK_INTERNAL_API ConfidenceOutputs filterDepthByConfidence(const ImgFrame& depth, const ImgFrame& amplitude, float threshold);

}  // namespace tavk::impl
