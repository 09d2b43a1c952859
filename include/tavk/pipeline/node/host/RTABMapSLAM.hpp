#pragma once

#include "tavk/utility/Export.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/node/Sync.hpp"

namespace tavk {
class TransformData;
class Pipeline;
}  // namespace tavk

namespace tavk::node {

/// Graph SLAM on the host: a rectified image with depth aligned to it (and optionally tracked
/// features) and an odometry pose stream become a map. Every pose on `odom` is answered at once
/// with the map-corrected pose on `transform` and the map-to-odometry correction on
/// `odomCorrection`; at the update frequency the latest fresh group and pose update the map, and
/// each accepted update publishes the occupancy grid and the obstacle and ground clouds.
///
/// The map is made by the library's own mapper (keyframes on motion, ORB loop closures verified
/// by PnP, an SE(3) pose graph solved with Ceres, an SQLite map database); the node logs its name
/// at start. All mapper work runs on the node's thread; `triggerNewMap` and `saveDatabase` from
/// other threads are handed to it and wait for it.
///
/// Parameters honoured by setParams (any other key draws one warning and is ignored):
///   "RGBD/LinearUpdate" 0.1, "RGBD/AngularUpdate" 0.1   motion (m, rad) that makes a keyframe
///   "RGBD/LoopClosureIgnoreRecent" 10                   recent keyframes not tried as loops
///   "RGBD/LoopClosureInformation" 10000                 weight of a loop closure
///   "RGBD/OptimizeMaxIterations" 100                    Ceres iterations
///   "Kp/DetectLoopClosures" true, "Kp/MaxFeatures" 500
///   "Vis/MinInliers" 20, "Vis/PnPReprojError" 2, "Vis/Iterations" 300, "Vis/CorNNDR" 0.8
///   "Grid/CellSize" 0.05, "Grid/RangeMax" 5, "Grid/DepthDecimation" 4
///   "Grid/MinGroundHeight" -100, "Grid/MaxGroundHeight" 0 (ground band in the body frame, z up)
///   "Grid/MaxObstacleHeight" 0 (obstacles above the ground band up to it; 0: no limit)
///   "Grid/RayTracing" true
/// A value that does not parse ends the node's loop with std::invalid_argument naming the key.
class TAVK_API RTABMapSLAM : public NodeCRTP<ThreadedHostNode, RTABMapSLAM, 1> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "RTABMapSLAM";
    /// The clock the node reads for its update period and periodic saves.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    RTABMapSLAM();
    /// Stops and joins the node's thread first; with save-on-close set, then saves the map.
    ~RTABMapSLAM() override;

    Subnode<Sync> sync{*this, "sync"};  ///< pairs the rectified image with its depth
    InputMap& inputs;                   ///< the Sync subnode's inputs

private:
    std::string rectInputName = "rect";
    std::string depthInputName = "depth";
    std::string featuresInputName = "features";

public:
    /// The rectified image and its aligned depth (RAW16 millimetres): inputs of the Sync subnode.
    Input& rect;
    Input& depth;  ///< see rect
    Input features{*this,
                   {"features",
                    "",
                    true,
                    15,
                    {{DatatypeEnum::TrackedFeatures, true}},
                    false}};  ///< tracked features, read when setUseFeatures(true)
    Input odom{
        *this,
        {"odom", "", true, 15, {{DatatypeEnum::TransformData, true}}, false}};  ///< the odometry poses the map corrects
    /// The map-corrected pose of every odometry pose.
    Output transform{*this, {"transform", "", {{DatatypeEnum::TransformData, true}}}};
    Output odomCorrection{
        *this,
        {"odomCorrection", "", {{DatatypeEnum::TransformData, true}}}};  ///< the correction from odometry to map frame
    Output obstaclePCL{
        *this,
        {"obstaclePCL",
         "",
         {{DatatypeEnum::PointCloudData, true}}}};  ///< obstacle points, when setPublishObstacleCloud(true)
    Output groundPCL{*this,
                     {"groundPCL",
                      "",
                      {{DatatypeEnum::PointCloudData, true}}}};  ///< ground points, when setPublishGroundCloud(true)
    /// The occupancy grid: free 255, unknown 127, occupied 0; +y up; minX, minY its lower corner.
    Output occupancyGridMap{*this, {"occupancyGridMap", "", {{DatatypeEnum::MapData, true}}}};
    Output passthroughRect{*this,
                           {"passthroughRect", "", {{DatatypeEnum::ImgFrame, true}}}};  ///< the rectified images used
    Output passthroughDepth{*this,
                            {"passthroughDepth", "", {{DatatypeEnum::ImgFrame, true}}}};  ///< the depth frames used
    Output passthroughFeatures{
        *this, {"passthroughFeatures", "", {{DatatypeEnum::TrackedFeatures, true}}}};  ///< the features used
    Output passthroughOdom{
        *this, {"passthroughOdom", "", {{DatatypeEnum::TransformData, true}}}};  ///< the odometry poses received

    /// The node's private state.
    class Impl;

private:
    std::unique_ptr<Impl> impl;

public:
    Input inSync{*this,
                 {"inSync", "", true, 15, {{DatatypeEnum::MessageGroup, true}}, false}};  ///< the Sync subnode's groups

    /// Links the Sync subnode to inSync.
    void buildInternal() override;
    /// Maps until the pipeline stops.
    void run() override;
    /// Ends the mapping loop.
    void onStop() override;

    /// Mapper parameters (keys above), read at initialisation and at every re-initialisation
    /// after a database save.
    void setParams(const std::map<std::string, std::string>& params);
    /// Takes features from the features input instead of detecting them in the image.
    void setUseFeatures(bool useFeatures);
    /// The camera's pose in the body frame (optical to body coordinates; default: the optical
    /// rotation). Shapes the camera model only before the first complete group.
    void setLocalTransform(std::shared_ptr<TransformData> transform);
    /// The camera's pose in the body frame.
    std::shared_ptr<TransformData> getLocalTransform();
    /// Sends obstacle points on obstaclePCL.
    void setPublishObstacleCloud(bool publish);
    /// Sends ground points on groundPCL.
    void setPublishGroundCloud(bool publish);
    /// Sends the occupancy grid on occupancyGridMap.
    void setPublishGrid(bool publish);
    /// The next keyframe starts a new map.
    void triggerNewMap();
    /// Writes the map to the database path and reopens it. Throws std::runtime_error when no path
    /// is set, before the first complete group, or when the file cannot be written.
    void saveDatabase();
    /// The rectification alpha of the camera model (-1: the calibration's own matrix).
    void setAlphaScaling(float alpha);
    /// The map database file (SQLite) saved to and reopened.
    void setDatabasePath(const std::string& path);
    /// Saves the map when the node is destroyed: to the database path, or when none is set to a new
    /// file of the temporary folder whose name is logged.
    void setSaveDatabaseOnClose(bool save);
    /// Saves the map every setSaveDatabasePeriod seconds while running.
    void setSaveDatabasePeriodically(bool save);
    /// The period of the periodic saves, seconds.
    void setSaveDatabasePeriod(double seconds);
    /// Map updates per second; throws std::invalid_argument unless it is positive.
    void setUpdateFrequency(float hertz);
    /// Replaces the steady clock the loop reads (replays and tests); the loop then re-reads it at
    /// least every millisecond.
    void setClock(Clock clock);

private:
    void syncCB(const std::shared_ptr<ADatatype>& data);
    void odomPoseCB(const std::shared_ptr<ADatatype>& data);
    void initialize(Pipeline& pipeline, int instanceNum, int width, int height);
};

}  // namespace tavk::node
