#pragma once

#include <cstdint>

namespace tavk {

/// Models built into the device.
enum class DeviceModelZoo : std::int32_t {
    NEURAL_DEPTH_EXTRA_LARGE = 0,
    NEURAL_DEPTH_LARGE = 1,
    NEURAL_DEPTH_MEDIUM = 2,
    NEURAL_DEPTH_SMALL = 3,
    NEURAL_DEPTH_NANO = 4,
    NEURAL_DEPTH_1056X660 = 5,
    NEURAL_DEPTH_960X600 = 6,
    NEURAL_DEPTH_864X540 = 7,
    NEURAL_DEPTH_288X180 = 8,
    NEURAL_DEPTH_192X120 = 9,
    TOF_NEURAL_FUSION_672X804 = 10,
};

}  // namespace tavk
