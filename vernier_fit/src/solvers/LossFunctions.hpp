#pragma once

#include "core/InternalApi.hpp"

#include <cstdint>

namespace ceres {
class LossFunction;
}

namespace vrnf {

/// The robust losses the solvers choose from; there is no value 0.
enum class LossFunctionType : uint32_t {
    NONE = 1,
    HUBER = 2,
    SOFT_L_ONE = 3,
    CAUCHY = 4,
    ARCTAN = 5,
    TOLERANT = 6,
    TUKEY = 7,
};

/// A new Ceres loss of `type` with `scale` (Tolerant also with 0.01), owned by the caller until
/// handed to a problem; nullptr for NONE. Throws std::invalid_argument "Unknown
/// LossFunctionType" for any value outside 1 to 7.
VRNF_INTERNAL_API ceres::LossFunction* makeLossFunction(uint32_t type, double scale);
inline ceres::LossFunction* makeLossFunction(LossFunctionType type, double scale) {
    return makeLossFunction(static_cast<uint32_t>(type), scale);
}

}  // namespace vrnf
