#pragma once
// The per-stream state of the PointCloud node and the helpers of its run loop.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pipeline/node/PointCloudImpl.hpp"
#include "tavk/common/Extrinsics.hpp"
#include "tavk/common/ImgTransformation.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::node {

namespace pointcloud {
/// The stream name of a depth key ("depth" or "depth/<name>"), or nothing for other keys.
std::optional<std::string> depthStreamName(const std::string& key);
}  // namespace pointcloud

struct PointCloud::State {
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
    std::set<std::string> syncKeys;
    bool targetMismatchWarned = false;
    bool initFailureLogged = false;
    bool partialColorWarned = false;
    bool organizedWidthWarned = false;
    double computeMs = 0.0;
    std::uint32_t computeGroups = 0;

    Impl& implOf(DepthStream& stream) { return stream.impl ? *stream.impl : defaultImpl; }
};

}  // namespace tavk::node
