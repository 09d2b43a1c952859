#pragma once

#include <cstdint>

namespace tavk {

/// The unit of a length: of translations, baselines and spatial coordinates.
enum class LengthUnit : std::int32_t {
    METER = 0,       ///< metres
    CENTIMETER = 1,  ///< centimetres (the unit calibration records store)
    MILLIMETER = 2,  ///< millimetres (the unit of depth frames)
    INCH = 3,        ///< inches
    FOOT = 4,        ///< feet
    CUSTOM = 5,      ///< a unit of the caller's own; converted with factor 1, as metres are
};

}  // namespace tavk
