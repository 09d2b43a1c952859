/*
 * Builds calibrations from scene cameras, sets up a two-camera rig for either lens model and
 * renders a textured scene through it. calibrationOf picks the distortion type from the camera's
 * fisheye flag and leaves the matrix reordering to makeCalibration. renderedPair joins makeRig and
 * makeDepthScene and keeps the result in function-local statics, so its callers in one process
 * read the same images through const references.
 */
#pragma once
// Calibrations, factories and rendered stereo rigs the feature and geometry tests share.

#include <array>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include <opencv2/calib3d.hpp>

#include "core/model/Calibration.hpp"
#include "core/model/World.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "tavk/emulator/scene/SyntheticScene.hpp"

namespace vrnf::test {

namespace scene = tavk::emulator::scene;

// Each call makes a new World, so two factories from here share no stored data.
inline std::shared_ptr<ProcessFactory> makeFactory() {
    return std::make_shared<ProcessFactory>(std::make_shared<World>());
}

/// A calibration from a row-major camera matrix (stored column-major inside).
inline std::shared_ptr<const CameraCalibration> makeCalibration(const cv::Matx33d& k, const Distortion& distortion,
                                                                const cv::Vec3d& rvec = {},
                                                                const cv::Vec3d& tvec = {}) {
    // Element (row, column) goes to index column * 3 + row: the principal point's x, k(0, 2),
    // lands at index 6, where a row-major copy would put it at 2.
    std::array<double, 9> columnMajor{};
    for(int row = 0; row < 3; ++row)
        for(int column = 0; column < 3; ++column) columnMajor[column * 3 + row] = k(row, column);
    return std::make_shared<const CameraCalibration>(std::array<double, 3>{rvec[0], rvec[1], rvec[2]},
                                                     std::array<double, 3>{tvec[0], tvec[1], tvec[2]}, columnMajor,
                                                     distortion);
}

inline std::shared_ptr<const CameraCalibration> calibrationOf(const scene::Camera& camera) {
    if(camera.fisheye) {
        FisheyeDistortion fisheye;
        // Stops at the shorter of the two lists; coefficients the camera lacks keep the value
        // FisheyeDistortion starts with.
        for(std::size_t i = 0; i < 4 && i < camera.distortion.size(); ++i) fisheye.coefficients[i] = camera.distortion[i];
        return makeCalibration(camera.cameraMatrix, fisheye, camera.rvec, camera.tvec);
    }
    PerspectiveDistortion perspective;
    // A perspective camera from makeRig has five coefficients, so indices 5 to 13 stay at their
    // initial values.
    for(std::size_t i = 0; i < 14 && i < camera.distortion.size(); ++i) perspective.coefficients[i] = camera.distortion[i];
    return makeCalibration(camera.cameraMatrix, perspective, camera.rvec, camera.tvec);
}

/// Two cameras 7.5 cm apart along x, the second slightly turned, 1280 x 800.
struct StereoRig {
    scene::Camera left;
    scene::Camera right;
};

inline StereoRig makeRig(bool fisheye) {
    StereoRig rig;
    rig.left.fisheye = rig.right.fisheye = fisheye;
    if(fisheye) {
        rig.left.cameraMatrix = cv::Matx33d(600, 0, 640.5, 0, 600, 399.5, 0, 0, 1);
        rig.left.distortion = {0.02, -0.005, 0.001, 0.0};
    } else {
        rig.left.cameraMatrix = cv::Matx33d(820, 0, 640.5, 0, 820, 400.3, 0, 0, 1);
        rig.left.distortion = {-0.12, 0.03, 0.0005, -0.0003, 0.0};
    }
    rig.right.cameraMatrix = rig.left.cameraMatrix;
    rig.right.distortion = rig.left.distortion;
    rig.right.rvec = cv::Vec3d(0.002, -0.01, 0.001);
    cv::Matx33d rotation;
    cv::Rodrigues(rig.right.rvec, rotation);
    // The camera centre C must map to zero in R * C + t, hence t = -(R * C). With this small turn
    // t is roughly (-0.075, -0.0001, -0.0008), not exactly the negated baseline.
    rig.right.tvec = -(rotation * cv::Vec3d(0.075, 0, 0));
    return rig;
}

/// Textured surfaces from 1.2 m to 9 m: a far wall, a slanted plane and two boxes.
inline scene::SyntheticScene makeDepthScene() {
    scene::SyntheticScene world;
    world.addPlane({{-30, -22, 9}, {60, 0, 0}, {0, 44, 0}, scene::SyntheticScene::noiseTexture({2400, 1760}, 11)});
    // The plane runs from z = 2 to z = 5 while x goes from -3.2 to -0.8, a slanted edge of about
    // 3.84 m. 900 texels along it and 930 along the 4 m height give about 233 per metre both ways,
    // so the texture is not stretched.
    world.addPlane({{-3.2, -2.0, 2.0}, {2.4, 0, 3.0}, {0, 4.0, 0}, scene::SyntheticScene::noiseTexture({900, 930}, 12)});
    world.addBox({0.55, 0.2, 1.5}, {0.5, 0.5, 0.5}, 13, 700);
    world.addBox({-0.3, -0.45, 3.0}, {0.8, 0.6, 0.8}, 14, 350);
    return world;
}

/// The depth scene rendered through a rig, made once per process and shared by the tests.
struct RenderedPair {
    StereoRig rig;
    scene::SyntheticScene world;
    cv::Mat left;
    cv::Mat right;
};

// Each lens model has its own static, filled on the first call that asks for it. A single static
// would keep the first caller's choice for good, and a run that needs one model does not pay for
// rendering the other.
inline const RenderedPair& renderedPair(bool fisheye) {
    static const auto make = [](bool withFisheye) {
        RenderedPair pair{makeRig(withFisheye), makeDepthScene(), {}, {}};
        pair.left = pair.world.render(pair.rig.left);
        pair.right = pair.world.render(pair.rig.right);
        return pair;
    };
    if(fisheye) {
        static const RenderedPair fisheyePair = make(true);
        return fisheyePair;
    }
    static const RenderedPair perspectivePair = make(false);
    return perspectivePair;
}

}  // namespace vrnf::test
