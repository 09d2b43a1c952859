#pragma once

#include <cstdint>

namespace tavk {

/// Models built into the device.
enum class DeviceModelZoo : std::int32_t {
    NEURAL_DEPTH_EXTRA_LARGE = 0,    ///< neural stereo depth, largest network
    NEURAL_DEPTH_LARGE = 1,          ///< neural stereo depth, large network
    NEURAL_DEPTH_MEDIUM = 2,         ///< neural stereo depth, medium network
    NEURAL_DEPTH_SMALL = 3,          ///< neural stereo depth, small network
    NEURAL_DEPTH_NANO = 4,           ///< neural stereo depth, smallest network
    NEURAL_DEPTH_1056X660 = 5,       ///< neural stereo depth at 1056 x 660
    NEURAL_DEPTH_960X600 = 6,        ///< neural stereo depth at 960 x 600
    NEURAL_DEPTH_864X540 = 7,        ///< neural stereo depth at 864 x 540
    NEURAL_DEPTH_288X180 = 8,        ///< neural stereo depth at 288 x 180
    NEURAL_DEPTH_192X120 = 9,        ///< neural stereo depth at 192 x 120
    TOF_NEURAL_FUSION_672X804 = 10,  ///< the ToF and stereo fusion network at 672 x 804
};

}  // namespace tavk
