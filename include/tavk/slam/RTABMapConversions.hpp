#pragma once

#include "tavk/utility/Export.hpp"
// Conversions between the pipeline's transforms, odometry messages and device calibration and
// the odometry's own types. The odometry library these functions are named after is not
// available here, so they take and return the tarvik types of tavk/slam/OdometryTypes.hpp, in
// the same layouts: OdometryTransform for rtabmap::Transform, OdometryStereoCameraModel for
// rtabmap::StereoCameraModel.

#include <cstdint>
#include <memory>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/Point3f.hpp"
#include "tavk/slam/OdometryTypes.hpp"

namespace tavk {

class CalibrationHandler;
class TransformData;
class Odometry;
struct Transform;

/// The stereo camera model of `socket` for width x height images: intrinsics from the
/// calibration; with alphaScaling > -1 the optimal new camera matrix for that alpha (OpenCV),
/// computed with the socket's first eight distortion coefficients (zero-padded; none for
/// models other than Perspective); the baseline from `rightSocket` to `leftSocket` in metres;
/// the name is the board name. Calibration errors propagate unchanged.
TAVK_API OdometryStereoCameraModel getRTABMapCameraModel(CameraBoardSocket socket, std::int32_t width, std::int32_t height,
                                                const OdometryTransform& localTransform, float alphaScaling,
                                                CalibrationHandler calibration, CameraBoardSocket leftSocket,
                                                CameraBoardSocket rightSocket);

/// The upper three rows of the matrix, narrowed to float; the fourth row is not read.
TAVK_API OdometryTransform getRTABMapTransform(const Transform& transform);

/// A new message holding the transform widened to double, fourth row (0, 0, 0, 1); timestamps and
/// sequence number keep their defaults.
TAVK_API std::shared_ptr<TransformData> rtabmapToTransformData(const OdometryTransform& transform);

/// As rtabmapToTransformData, with the velocity.
TAVK_API std::shared_ptr<Odometry> rtabmapToOdometry(const OdometryTransform& transform, const Point3d& velocity);

}  // namespace tavk
