#pragma once
// Records the World tests build their measurements from.

#include <memory>

#include "core/model/World.hpp"

namespace vrnf::test {

/// A sensor of its own with an identity camera matrix.
inline SensorPtr makeSensor() {
    const auto calibration = std::make_shared<const CameraCalibration>(
        std::array<double, 3>{}, std::array<double, 3>{}, std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1},
        FisheyeDistortion{});
    return std::make_shared<const CameraSensor>(calibration, Resolution{640, 480});
}

}  // namespace vrnf::test
