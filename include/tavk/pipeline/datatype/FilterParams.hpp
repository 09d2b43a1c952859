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
enum class MedianFilter : std::int32_t {
    MEDIAN_OFF = 0,  ///< no median filtering
    KERNEL_3x3 = 3,  ///< 3 × 3 kernel
    KERNEL_5x5 = 5,  ///< 5 × 5 kernel
    KERNEL_7x7 = 7   ///< 7 × 7 kernel
};

/// Edge-preserving spatial smoothing with optional hole filling.
struct TAVK_API SpatialFilter {
    bool enable = false;  ///< the filter runs
    /// Hole filling along rows: up to radius - 1 empty (0) pixels next to a valid one take its value, from
    /// each side; 0 and 1 fill none.
    std::uint8_t holeFillingRadius = 2;
    /// Weight of a pixel's own value when blended with its neighbour, 0..1 (1: no smoothing).
    float alpha = 0.5f;
    /// Largest difference between neighbours, in the image's depth units, that is still smoothed (edges above it
    /// are kept).
    std::int32_t delta = 3;
    std::int32_t numIterations = 1;  ///< passes over the image (each horizontal, then vertical)

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(SpatialFilter, enable, holeFillingRadius, alpha, delta, numIterations)
};

/// Removes small blobs whose disparity differs from their neighbourhood.
struct TAVK_API SpeckleFilter {
    bool enable = false;              ///< the filter runs
    std::uint32_t speckleRange = 50;  ///< largest blob removed, pixels
    /// Largest difference between neighbouring values, in the image's depth units, that still joins them into one blob.
    std::uint32_t differenceThreshold = 2;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(SpeckleFilter, enable, speckleRange, differenceThreshold)
};

/// Smoothing over time, with a rule for how long a pixel's last valid value persists.
struct TAVK_API TemporalFilter {
    /// When a pixel that has become empty (0) keeps its last valid value: the rule on how often it was valid in
    /// the last frames.
    enum class PersistencyMode : std::int32_t {
        PERSISTENCY_OFF = 0,           ///< never: an empty pixel stays empty
        VALID_8_OUT_OF_8 = 1,          ///< when it was valid in each of the last 8 frames
        VALID_2_IN_LAST_3 = 2,         ///< when it was valid in at least 2 of the last 3 frames
        VALID_2_IN_LAST_4 = 3,         ///< when it was valid in at least 2 of the last 4 frames
        VALID_2_OUT_OF_8 = 4,          ///< when it was valid in at least 2 of the last 8 frames
        VALID_1_IN_LAST_2 = 5,         ///< when it was valid in at least 1 of the last 2 frames
        VALID_1_IN_LAST_5 = 6,         ///< when it was valid in at least 1 of the last 5 frames
        VALID_1_IN_LAST_8 = 7,         ///< when it was valid in at least 1 of the last 8 frames
        PERSISTENCY_INDEFINITELY = 8,  ///< always, however long ago it was valid
    };

    bool enable = false;                                                   ///< the filter runs
    PersistencyMode persistencyMode = PersistencyMode::VALID_2_IN_LAST_4;  ///< when an empty pixel keeps its last value
    /// Weight of the new value against the previous output, 0..1 (1: no smoothing).
    float alpha = 0.4f;
    /// Change between frames, in the image's depth units, below which a pixel is smoothed; larger changes are
    /// taken as they come.
    std::int32_t delta = 3;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(TemporalFilter, enable, persistencyMode, alpha, delta)
};

/// Keeps depth values inside [minRange, maxRange].
struct TAVK_API ThresholdFilter {
    std::int32_t minRange = 0;      ///< smallest depth kept, in the image's depth units
    std::int32_t maxRange = 65535;  ///< largest depth kept, in the image's depth units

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
