#pragma once

#include "tavk/utility/Export.hpp"
// Parameter records of the depth filters, shared by the stereo, neural-depth, ToF and image
// filter configurations.

#include <cstdint>
#include <string>
#include <variant>

#include "tavk/serialization/MemberList.hpp"

namespace tavk::filters::params {

/// Median filter: 0 is off, any other value is the side length of the square kernel.
enum class MedianFilter : std::int32_t { MEDIAN_OFF = 0, KERNEL_3x3 = 3, KERNEL_5x5 = 5, KERNEL_7x7 = 7 };

/// Edge-preserving spatial smoothing with optional hole filling.
struct TAVK_API SpatialFilter {
    bool enable = false;
    std::uint8_t holeFillingRadius = 2;
    float alpha = 0.5f;
    std::int32_t delta = 3;
    std::int32_t numIterations = 1;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(SpatialFilter, enable, holeFillingRadius, alpha, delta, numIterations)
};

/// Removes small blobs whose disparity differs from their neighbourhood.
struct TAVK_API SpeckleFilter {
    bool enable = false;
    std::uint32_t speckleRange = 50;
    std::uint32_t differenceThreshold = 2;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(SpeckleFilter, enable, speckleRange, differenceThreshold)
};

/// Smoothing over time, with a rule for how long a pixel's last valid value persists.
struct TAVK_API TemporalFilter {
    enum class PersistencyMode : std::int32_t {
        PERSISTENCY_OFF = 0,
        VALID_8_OUT_OF_8 = 1,
        VALID_2_IN_LAST_3 = 2,
        VALID_2_IN_LAST_4 = 3,
        VALID_2_OUT_OF_8 = 4,
        VALID_1_IN_LAST_2 = 5,
        VALID_1_IN_LAST_5 = 6,
        VALID_1_IN_LAST_8 = 7,
        PERSISTENCY_INDEFINITELY = 8,
    };

    bool enable = false;
    PersistencyMode persistencyMode = PersistencyMode::VALID_2_IN_LAST_4;
    float alpha = 0.4f;
    std::int32_t delta = 3;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(TemporalFilter, enable, persistencyMode, alpha, delta)
};

/// Keeps depth values inside [minRange, maxRange].
struct TAVK_API ThresholdFilter {
    std::int32_t minRange = 0;
    std::int32_t maxRange = 65535;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ThresholdFilter, minRange, maxRange)
};

}  // namespace tavk::filters::params

namespace tavk {

/// One filter of an image-filter pipeline; the alternative's index travels on the wire.
using FilterParams = std::variant<filters::params::MedianFilter, filters::params::SpatialFilter,
                                  filters::params::SpeckleFilter, filters::params::TemporalFilter>;

}  // namespace tavk
