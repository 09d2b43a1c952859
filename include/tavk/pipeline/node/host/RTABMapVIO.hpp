#pragma once

#include "tavk/utility/Export.hpp"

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

/// Visual (optionally visual-inertial) odometry on the host: a rectified image with depth aligned
/// to it (and optionally tracked features) becomes the camera's pose and velocity, one
/// tavk::Odometry per frame, in the optical frame of the first tracked frame (with the default
/// local transform). IMU messages on `imu` give the odometry a gyro rotation prior.
///
/// The odometry runs over the library's own back-end (KLT tracking of keyframe corners lifted
/// with the depth, PnP RANSAC, gyro prior); the node logs its name at start. The calibration
/// (intrinsics of the rect frame's socket, the CAM_C-CAM_B baseline, the IMU extrinsics) is read
/// from the pipeline's default device at the first complete group, which produces no output.
/// Frames whose pose cannot be tracked publish no pose (a warning opens each lost streak); the
/// passthrough outputs still carry them.
///
/// Parameters honoured by setParams (any other key draws one warning and is ignored):
///   "Vis/FeatureType"     GFTT (also "6" or "8") or ORB (also "2"); default GFTT
///   "Vis/MaxFeatures"     most corners per keyframe; default 400
///   "Vis/MinInliers"      fewest PnP inliers of a tracked frame; default 20
///   "Vis/PnPReprojError"  PnP inlier distance in pixels; default 2
///   "Vis/Iterations"      PnP RANSAC iterations; default 100
///   "Vis/CorFlowWinSize"  KLT window side in pixels; default 21
///   "Vis/CorFlowMaxLevel" KLT pyramid levels; default 3
///   "Vis/MaxDepth"        farthest usable depth in metres, 0 for none; default 0
///   "GFTT/MinDistance"    least distance between corners in pixels; default 7
///   "GFTT/QualityLevel"   corner quality relative to the best; default 0.01
///   "Odom/KeyFrameThr"    new keyframe below this share of its corners as inliers; default 0.5
/// A value that does not parse ends the node's loop with std::invalid_argument naming the key.
class TAVK_API RTABMapVIO : public NodeCRTP<ThreadedHostNode, RTABMapVIO, 1> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "RTABMapVIO";

    RTABMapVIO();
    ~RTABMapVIO() override;

private:
    std::string rectInputName = "rect";
    std::string depthInputName = "depth";
    std::string featuresInputName = "features";

public:
    Subnode<Sync> sync{*this, "sync"};  ///< pairs the rectified image with its depth
    InputMap& inputs;                   ///< the Sync subnode's inputs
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
    Input imu{*this,
              {"imu", "", true, 15, {{DatatypeEnum::IMUData, true}}, false}};  ///< IMU samples fused with the images
    Output transform{
        *this, {"transform", "", {{DatatypeEnum::Odometry, true}}}};  ///< the odometry pose of every processed group
    Output passthroughRect{*this,
                           {"passthroughRect", "", {{DatatypeEnum::ImgFrame, true}}}};  ///< the rectified images used
    Output passthroughDepth{*this,
                            {"passthroughDepth", "", {{DatatypeEnum::ImgFrame, true}}}};  ///< the depth frames used
    Output passthroughFeatures{
        *this, {"passthroughFeatures", "", {{DatatypeEnum::TrackedFeatures, true}}}};  ///< the features used

    /// The node's private state.
    class Impl;

private:
    std::unique_ptr<Impl> impl;

public:
    Input inSync{*this,
                 {"inSync", "", true, 15, {{DatatypeEnum::MessageGroup, true}}, false}};  ///< the Sync subnode's groups

    /// Links the Sync subnode to inSync.
    void buildInternal() override;
    /// Runs the odometry until the pipeline stops.
    void run() override;

    /// Odometry parameters (keys above); read when the odometry is created at the first complete
    /// group, so later calls do not change a running odometry.
    void setParams(const std::map<std::string, std::string>& params);
    /// Groups carry the tracked features of `features` under "features"; their positions are
    /// used for new keyframes in place of detected corners.
    void setUseFeatures(bool useFeatures);
    /// The camera's pose in the odometry's body frame as the transform from body to optical
    /// coordinates (default: the inverse of the optical rotation). Before the first complete
    /// group it shapes the camera model and the IMU transform; later only the output conversion.
    void setLocalTransform(std::shared_ptr<TransformData> transform);
    /// Starts the odometry again at the transform (an empty pointer: the identity). Throws
    /// std::runtime_error before the first complete group, when there is no odometry yet.
    void reset(std::shared_ptr<TransformData> transform = nullptr);
    /// Rescaling of the intrinsics with OpenCV's optimal new camera matrix (alpha); -1: none.
    void setAlphaScaling(float alpha);

private:
    void syncCB(const std::shared_ptr<ADatatype>& data);
    void imuCB(const std::shared_ptr<ADatatype>& msg);
    void initialize(Pipeline& pipeline, int instanceNum, int width, int height);
};

}  // namespace tavk::node
