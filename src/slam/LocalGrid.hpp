#pragma once
// The local occupancy of one keyframe from its depth image: points lifted with the camera model
// into the body frame, ground by a height band, obstacles above it up to a ceiling, and free
// cells along the rays from the camera to the obstacles.

#include "slam/MapperBackend.hpp"

namespace tavk::impl {

struct GridParameters {
    float cellSize = 0.05f;          ///< metres
    float rangeMax = 5.0f;           ///< farthest depth used, metres; 0: no limit
    int depthDecimation = 4;         ///< every n-th pixel in both directions
    float minGroundHeight = -100.f;  ///< ground: minGroundHeight <= z <= maxGroundHeight (body frame)
    float maxGroundHeight = 0.0f;
    float maxObstacleHeight = 0.0f;  ///< obstacles: maxGroundHeight < z <= this; 0: no ceiling
    bool rayTracing = true;          ///< free cells along the rays to the obstacles
};

/// The local grid of a frame; an empty grid when the frame has no depth.
LocalGrid makeLocalGrid(const MapperFrame& frame, const GridParameters& parameters);

}  // namespace tavk::impl
