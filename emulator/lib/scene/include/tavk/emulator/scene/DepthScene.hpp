#pragma once
// The world the emulated depth sensors see (stereo pairs, time-of-flight and thermal cameras):
// textured planes at known depths, a slanted floor and a far wall, each with a surface
// temperature. World frame: the device calibration's origin camera, metres, x right, y down,
// z forward. Tests compute the truth from the same description.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tavk/emulator/scene/SyntheticScene.hpp"

namespace tavk::emulator::scene {

struct DepthSurface {
    std::string name;
    double temperatureC = 20.0;
};

class DepthScene {
public:
    /// "near" (z 1.0), "mid" (z 1.8) facing the cameras, a slanted "floor" and the "wall" at 3.0.
    static const DepthScene& standard();

    const SyntheticScene& geometry() const { return scene; }
    /// In the order of geometry().planes().
    const std::vector<DepthSurface>& surfaces() const { return named; }
    /// Index of the surface of this name; throws std::out_of_range for an unknown name.
    int surfaceIndex(const std::string& name) const;

    /// Grey image as `camera` sees the scene (2 x 2 samples per pixel).
    cv::Mat render(const Camera& camera) const;
    /// Per pixel: depth along the camera's optical axis (metres, CV_32F, 0 where nothing is hit)
    /// and the surface index (CV_32S, -1 for none).
    cv::Mat depthMap(const Camera& camera, cv::Mat* surface = nullptr) const;
    /// Per pixel: the surface temperature (degrees Celsius, CV_32F; `ambientC` where nothing is hit).
    cv::Mat temperatureMap(const Camera& camera) const;

    double ambientC = 20.0;

private:
    SyntheticScene scene;
    std::vector<DepthSurface> named;
};

}  // namespace tavk::emulator::scene
