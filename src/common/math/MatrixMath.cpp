/*
 * Turns camera socket and camera model values into display names held in static storage, so
 * callers do not free them. A value without a name gets a fallback string instead of an error.
 */
#include "common/math/MatrixMath.hpp"

namespace tavk::impl::mat {

const char* socketName(CameraBoardSocket socket) {
    static constexpr const char* names[] = {"CAM_A", "CAM_B", "CAM_C", "CAM_D", "CAM_E", "CAM_F",
                                            "CAM_G", "CAM_H", "CAM_I", "CAM_J", "CBA"};
    const auto value = static_cast<int>(socket);
    if (value == -1) return "AUTO";
    // The value is the index, so the order of names must follow the socket values: 2 gives CAM_C
    // and 10 gives CBA.
    if (value >= 0 && value <= 10) return names[value];
    return "UNKNOWN";
}

const char* modelName(CameraModel model) {
    switch (model) {
        case CameraModel::Perspective:
            return "Perspective";
        case CameraModel::Fisheye:
            return "Fisheye";
        case CameraModel::Equirectangular:
            return "Equirectangular";
        case CameraModel::RadialDivision:
            return "RadialDivision";
        case CameraModel::Cylindrical:
            return "Cylindrical";
    }
    return "Unknown";
}

}  // namespace tavk::impl::mat
