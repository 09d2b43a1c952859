#pragma once

#include "core/InternalApi.hpp"
// The multi-device rig solver: relative poses of sensor pairs on different devices from their
// stored matches, metric device-to-device poses from stereo triangulation and PnP, then per
// group of connected devices a Ceres refinement of one pose per device and a spanning tree of
// device-to-device transforms. Runs on the caller's thread; reads the store under its locks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include "solvers/RigRecords.hpp"
#include "vrnf/Result.hpp"

namespace vrnf {

class World;

VRNF_INTERNAL_API Result<DetailedMultiDeviceCalibrationResult> solveRigCalibration(const std::shared_ptr<World>& world,
                                                                 const RigProblem& problem);

// ---- the solver's stages, for its tests ----

struct VRNF_INTERNAL_API RigSolverSettings {
    int32_t maxIterations = 0;
    double huberScale = 0.0;
    bool valid = false;
};

/// Iterations and Huber scale of a performance mode; not valid above 5.
VRNF_INTERNAL_API RigSolverSettings rigSolverSettings(uint32_t mode);

struct VRNF_INTERNAL_API RigSensorRecord {
    std::string deviceFrame;
    std::string sensorFrame;
    std::shared_ptr<const CameraSensorHandle> handle;
    std::shared_ptr<const CameraSensor> sensor;
    Eigen::Matrix4d extrinsics = Eigen::Matrix4d::Identity();
};

/// Relative pose of two sensors on different devices, with its inlier matches.
struct VRNF_INTERNAL_API RigPairEdge {
    uint64_t sensorA = 0;
    uint64_t sensorB = 0;
    /// Sensor-A coordinates into sensor-B coordinates; unit translation unless a known
    /// distance scaled it.
    Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
    uint64_t matchCount = 0;
    uint64_t inlierCount = 0;
    double inlierRatio = 0.0;
    std::vector<cv::Point2d> pointsA;
    std::vector<cv::Point2d> pointsB;
    std::vector<uint32_t> timestamps;
};

/// Validates the problem (codes 0xED000 to 0xED004) and lists its sensors sorted by
/// (device frame, sensor frame).
VRNF_INTERNAL_API Result<std::vector<RigSensorRecord>> validateRigProblem(World& world, const RigProblem& problem);

/// One edge per sensor pair (a < b, different devices) whose matches give a usable
/// essential matrix.
VRNF_INTERNAL_API std::vector<RigPairEdge> findRigPairEdges(World& world, const std::vector<RigSensorRecord>& sensors,
                                          const RigProblem& problem);

/// RMS Sampson distance of the edge's points under the device poses (4 x 4, reference into
/// device) and the sensors' extrinsics.
VRNF_INTERNAL_API double rigEdgeSampsonRms(const RigPairEdge& edge, const RigSensorRecord& a, const RigSensorRecord& b,
                         const Eigen::Matrix4d& poseA, const Eigen::Matrix4d& poseB);
/// Whether at least half the edge's points triangulate in front of both cameras.
VRNF_INTERNAL_API bool isRigEdgeConsistent(const RigPairEdge& edge, const RigSensorRecord& a, const RigSensorRecord& b,
                         const Eigen::Matrix4d& poseA, const Eigen::Matrix4d& poseB);

}  // namespace vrnf
