#pragma once

#include "tavk/utility/Export.hpp"
// Which calibrated cameras of a device form stereo pairs, and which of two is on the left.

#include <optional>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraFeatures.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/device/CalibrationHandler.hpp"

namespace tavk::detail {

/// The offset of camera B from camera A along the horizontal (or, with `vertical`, the vertical)
/// axis of their shared view; nothing for malformed matrices, opposite optical axes, a view along
/// the vertical, or no offset. A and B are 4x4 camera-to-origin transforms, rows of 4 values.
TAVK_API std::optional<float> stereoPairPositionDeltaInView(const std::vector<std::vector<float>>& extrinsicsA,
                                                   const std::vector<std::vector<float>>& extrinsicsB, bool vertical);

/// Whether `first` is the left (or upper) camera of the pair; `fallback < 0` when the
/// calibration cannot tell (different chain origins, no offset, or any failure).
TAVK_API bool stereoPairFirstCameraIsLeft(const CalibrationHandler& calibration, CameraBoardSocket first,
                                 CameraBoardSocket second, bool vertical, float fallback);

class TAVK_API StereoPairCalculator {
public:
    /// The stereo pairs among the colour and mono cameras of `features` that the calibration
    /// links and that share a sensor, largest baseline first (ties keep their found order).
    static std::vector<StereoPair> find(const CalibrationHandler& calibration,
                                        const std::vector<CameraFeatures>& features);
};

}  // namespace tavk::detail
