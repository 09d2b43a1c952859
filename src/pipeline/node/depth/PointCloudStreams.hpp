#pragma once

#include "utility/InternalApi.hpp"
// The per-stream state of the PointCloud node and the helpers of its run loop.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pipeline/node/depth/PointCloudImpl.hpp"
#include "tavk/common/Extrinsics.hpp"
#include "tavk/common/ImgTransformation.hpp"
#include "tavk/common/MultiDeviceExtrinsics.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/datatype/PointCloudConfig.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"

namespace tavk::node {

namespace pointcloud {
/// The stream name of a depth key ("depth" or "depth/<name>"), or nothing for other keys.
TAVK_INTERNAL_API std::optional<std::string> depthStreamName(const std::string& key);
}  // namespace pointcloud

struct TAVK_INTERNAL_API PointCloud::State {
    struct DepthStream {
        std::unique_ptr<Impl> impl;  ///< absent for the default stream
        bool initialized = false;
        std::optional<ImgTransformation> lastTransformation;
        std::optional<Extrinsics> resultExtrinsics;
        Extrinsics targetCoordinateSystem;
        std::vector<Point3f> points;
        std::vector<Point3fRGBA> coloredPoints;
    };
    struct StreamFrames {
        std::string name;
        std::shared_ptr<ImgFrame> depth;
        std::shared_ptr<ImgFrame> color;
    };

    Impl defaultImpl;
    std::map<std::string, DepthStream> streams;
    std::map<std::string, CalibrationHandler> calibrations;
    // Calibrations given on the application's thread (setDeviceCalibration) wait here until the
    // node's thread takes them before its next group: the streams are the node thread's alone.
    std::mutex pendingMutex;
    std::map<std::string, CalibrationHandler> pendingCalibrations;
    std::set<std::string> syncKeys;
    bool targetMismatchWarned = false;
    bool initFailureLogged = false;
    bool partialColorWarned = false;
    bool organizedWidthWarned = false;
    double computeMs = 0.0;
    std::uint32_t computeGroups = 0;

    Impl& implOf(DepthStream& stream) { return stream.impl ? *stream.impl : defaultImpl; }
};

/// What the per-group work needs of the place it runs in: the host node (its device and
/// pipeline) or a device's own pipeline runtime. Empty functions count as "none".
struct TAVK_INTERNAL_API PointCloudSurroundings {
    /// The id of the device the node is assigned to; empty without one.
    std::function<std::string()> deviceId;
    /// The calibration of a device id (empty: the node's own), when no setDeviceCalibration
    /// entry names it.
    std::function<CalibrationHandler(const std::string&)> calibration;
    std::function<std::optional<std::vector<MultiDeviceExtrinsics>>()> multiDeviceCalibration;
    /// The calibration id; a larger one re-initialises every stream.
    std::function<std::uint32_t()> calibrationId;
    std::function<std::shared_ptr<PointCloudGpuBackend>(std::uint32_t)> makeGpu;

    /// The host node's lookup: its device, then the pipeline's devices, then its own calibration.
    static CalibrationHandler calibrationOfNode(PointCloud& node, const std::string& id);
};

/// One group of depth (and colour) frames in, one merged cloud out, with the streams' state
/// kept between groups. Used by the host node's loop and by a device running the node.
class TAVK_INTERNAL_API PointCloudProcessor {
public:
    struct Context;

    PointCloudProcessor(PointCloud::State& state, spdlog::logger& log, const PointCloudProperties& props,
                        const PointCloudConfig& config, PointCloudSurroundings env);
    ~PointCloudProcessor();

    /// Applies the compute settings to every stream and reads the calibration id.
    void start();
    /// The cloud of a group, or null when the group is dropped (with its log line).
    /// `pendingConfig` is asked once the group has depth frames; `depthFrames` gets the
    /// streams' depth frames in stream order.
    std::shared_ptr<PointCloudData> process(MessageGroup& group,
                                            const std::function<std::shared_ptr<PointCloudConfig>()>& pendingConfig,
                                            std::vector<std::shared_ptr<ImgFrame>>& depthFrames);
    /// When the last group's inputs were all taken.
    std::chrono::steady_clock::time_point afterInputs;

private:
    std::unique_ptr<Context> c;
};

}  // namespace tavk::node
