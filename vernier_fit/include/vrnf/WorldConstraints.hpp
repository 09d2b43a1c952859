#pragma once

#include "vrnf/Export.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace vrnf {

/// A wanted distance between the camera centres of sensors `a` and `b` (positions in the
/// sensor list), in metres.
struct VRNF_API EdgeBaseline {
    uint64_t a = 0;         ///< position of the first sensor in the list
    uint64_t b = 0;         ///< position of the second sensor in the list
    double baseline = 0.0;  ///< metres
};

/// One edge of the tree of sensor pairs that the multi-sensor calls solve along; a < b.
struct VRNF_API PairwiseTreeEdge {
    uint64_t a = 0;  ///< the lower sensor position
    uint64_t b = 0;  ///< the higher sensor position
};

/// A world point seen by one sensor: (x, y, 1) is its viewing ray in that sensor's frame.
struct VRNF_API ResolvedObservation {
    uint64_t sensorIndex = 0;  ///< the observing sensor, as in ResolvedWorldConstraints
    double x = 0.0;            ///< normalised image x (undistorted, divided by the focal length)
    double y = 0.0;            ///< normalised image y
};

/// A known distance between two world points (indices into the point list), in metres.
struct VRNF_API PointPairDistance {
    uint64_t pointA = 0;    ///< index of one point
    uint64_t pointB = 0;    ///< index of the other point
    double distance = 0.0;  ///< metres, above 0
};

/// A known distance between a world point and a sensor's camera centre, in metres.
struct VRNF_API ResolvedSensorDistance {
    uint64_t point = 0;        ///< index of the point
    uint64_t sensorIndex = 0;  ///< the sensor, as in ResolvedWorldConstraints
    double distance = 0.0;     ///< metres, above 0
};

/// World constraints in index form. Sensor indices 0 .. n-1 are the sensors being solved;
/// n + k is the sensor whose (never adjusted) pose is fixedPoses[k], a world-to-camera 4 x 4
/// transform stored column-major.
struct VRNF_API ResolvedWorldConstraints {
    std::vector<std::vector<ResolvedObservation>> points;  ///< per point, its observations
    std::vector<PointPairDistance> pointDistances;         ///< distances between points
    std::vector<ResolvedSensorDistance> sensorDistances;   ///< distances from points to sensors
    std::vector<std::array<double, 16>> fixedPoses;        ///< poses of the sensors not solved
};

/// Whether world point `point` can be triangulated: it exists, every observation names a
/// sensor below `sensorBound` with finite coordinates, and two distinct sensors see it.
VRNF_API bool isWorldPointObservable(const ResolvedWorldConstraints& constraints, uint64_t sensorBound, uint64_t point);

}  // namespace vrnf
