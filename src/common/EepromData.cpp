/*
 * Applies TAVK_DEFINE_STR to the camera, stereo pair and IMU calibration types, inside the
 * namespace that the macro uses are written for.
 */
#include "tavk/common/EepromData.hpp"

#include "common/math/MatrixMath.hpp"
#include "serialization/MessageForms.hpp"

namespace tavk {
TAVK_DEFINE_STR(CameraInfo)
TAVK_DEFINE_STR(StereoPair)
TAVK_DEFINE_STR(AccelAxisNoiseParams)
TAVK_DEFINE_STR(GyroAxisNoiseParams)
TAVK_DEFINE_STR(AccelerometerNoiseParams)
TAVK_DEFINE_STR(GyroscopeNoiseParams)
TAVK_DEFINE_STR(ImuNoiseParameters)
TAVK_DEFINE_STR(ImuCalibrationParams)

}  // namespace tavk
