#pragma once

#include "vrnf/Export.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace vrnf {

/// A wanted distance between the camera centres of sensors `a` and `b` (positions in the
/// sensor list), in metres.
struct VRNF_API EdgeBaseline {
    uint64_t a = 0;
    uint64_t b = 0;
    double baseline = 0.0;
};

/// One edge of the tree of sensor pairs that the multi-sensor calls solve along; a < b.
struct VRNF_API PairwiseTreeEdge {
    uint64_t a = 0;
    uint64_t b = 0;
};

/// A world point seen by one sensor: (x, y, 1) is its viewing ray in that sensor's frame.
struct VRNF_API ResolvedObservation {
    uint64_t sensorIndex = 0;
    double x = 0.0;
    double y = 0.0;
};

/// A known distance between two world points (indices into the point list), in metres.
struct VRNF_API PointPairDistance {
    uint64_t pointA = 0;
    uint64_t pointB = 0;
    double distance = 0.0;
};

/// A known distance between a world point and a sensor's camera centre, in metres.
struct VRNF_API ResolvedSensorDistance {
    uint64_t point = 0;
    uint64_t sensorIndex = 0;
    double distance = 0.0;
};

/// World constraints in index form. Sensor indices 0 .. n-1 are the sensors being solved;
/// n + k is the sensor whose (never adjusted) pose is fixedPoses[k], a world-to-camera 4 x 4
/// transform stored column-major.
struct VRNF_API ResolvedWorldConstraints {
    std::vector<std::vector<ResolvedObservation>> points;
    std::vector<PointPairDistance> pointDistances;
    std::vector<ResolvedSensorDistance> sensorDistances;
    std::vector<std::array<double, 16>> fixedPoses;
};

/// Whether world point `point` can be triangulated: it exists, every observation names a
/// sensor below `sensorBound` with finite coordinates, and two distinct sensors see it.
VRNF_API bool isWorldPointObservable(const ResolvedWorldConstraints& constraints, uint64_t sensorBound, uint64_t point);

}  // namespace vrnf
