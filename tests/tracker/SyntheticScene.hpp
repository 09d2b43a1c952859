#pragma once
// Seeded synthetic tracking scenes with ground truth: moving boxes that cross, occlusion gaps,
// missed detections, false positives, box jitter, 3D points with depth-dependent noise and
// irregular frame intervals.

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/common/Point3f.hpp"
#include "tavk/common/Rect.hpp"

namespace tavk::test {

/// Frames in which an object is hidden (it stays in the ground truth, without detections).
struct Occlusion {
    int object = 0;
    int firstFrame = 0;
    int length = 0;
    bool stopsWhileHidden = false;  ///< the object halts when it disappears
};

struct SceneSettings {
    std::uint32_t seed = 1;
    int frames = 300;
    int objects = 8;
    float width = 1280.0f;
    float height = 720.0f;
    float missRate = 0.05f;           ///< chance that a visible object is not detected
    float falsePositivesPerFrame = 0.3f;
    float jitter = 2.0f;              ///< pixels, uniform in ±jitter on every corner
    float minSpeed = 40.0f;           ///< pixels per second
    float maxSpeed = 160.0f;
    bool crossing = true;             ///< pairs of objects move towards each other
    std::vector<Occlusion> occlusions;
};

struct SceneTruth {
    int id = 0;
    Rect box;
};

struct SceneDetection {
    Rect box;
    std::uint32_t label = 0;
    float confidence = 0.0f;
    Point3f point;     ///< millimetres
    int truthId = -1;  ///< -1 for a false positive
};

struct SceneFrame {
    double time = 0.0;  ///< seconds
    std::vector<SceneTruth> truth;
    std::vector<SceneDetection> detections;
};

std::vector<SceneFrame> generateScene(const SceneSettings& settings);

}  // namespace tavk::test
