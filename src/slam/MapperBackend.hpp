#pragma once

#include "utility/InternalApi.hpp"
// The mapping engine behind the SLAM node: keyframes from image, depth and odometry pose, loop
// closures, an optimised pose graph, the local occupancy cells of every keyframe, and a map
// database on disk. Every call comes from one thread at a time (the node's own).

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/slam/OdometryTypes.hpp"

namespace tavk::impl {

/// The sensor data of one map update.
struct TAVK_INTERNAL_API MapperFrame {
    cv::Mat image;  ///< 8-bit grey or BGR, rectified
    cv::Mat depth;  ///< aligned to `image`: 16-bit millimetres or 32-bit float metres; 0 = none
    /// `localTransform` is the camera's pose in the body frame (optical to body coordinates).
    OdometryCameraModel camera;
    std::int32_t id = 0;
    double stamp = 0;                    ///< seconds
    std::vector<cv::KeyPoint> features;  ///< when given, described in place of detected corners

    bool empty() const { return image.empty() || depth.empty(); }
};

/// One occupancy cell's point in the keyframe's body frame with the image grey level it came from.
struct TAVK_INTERNAL_API GridCell {
    float x = 0, y = 0, z = 0;
    std::uint8_t grey = 0;
};

/// The local occupancy of one keyframe, in its body frame (x forward, y left, z up).
struct TAVK_INTERNAL_API LocalGrid {
    std::vector<GridCell> ground;
    std::vector<GridCell> obstacles;
    std::vector<GridCell> empty;
    float cellSize = 0.05f;
    std::array<float, 3> viewPoint{};  ///< the camera centre
};

/// 6x6 covariance of an odometry pose (x, y, z, roll, pitch, yaw), row-major.
using PoseCovariance = std::array<double, 36>;

class TAVK_INTERNAL_API MapperBackend {
public:
    virtual ~MapperBackend();
    /// Said in logs, so a user knows which engine made the map.
    virtual std::string name() const = 0;
    /// Starts the mapper. A database file at `databasePath` that holds a map is loaded and the
    /// map goes on from it (the next keyframe starts a new session, joined to the loaded graph by
    /// loop closures). An empty path keeps the map in memory only. Throws std::runtime_error
    /// when the file exists but cannot be read as a map, std::invalid_argument on a bad parameter.
    virtual void init(const std::map<std::string, std::string>& parameters, const std::string& databasePath) = 0;
    /// One update: true when the frame became a keyframe (and the graph, correction and
    /// statistics changed); false when it was refused (no motion, no pose, no image).
    virtual bool process(const MapperFrame& frame, const OdometryTransform& odometryPose,
                         const PoseCovariance& covariance) = 0;
    /// map = correction * odometry; the identity before the first keyframe.
    virtual OdometryTransform mapCorrection() const = 0;
    /// The keyframe the last update closed a loop with, 0 when it did not.
    virtual int loopClosureId() const = 0;
    /// The id of the last keyframe made, 0 before any.
    virtual int lastKeyframeId() const = 0;
    /// The optimised body poses of the current graph by keyframe id.
    virtual std::map<int, OdometryTransform> optimizedPoses() const = 0;
    /// The local occupancy of keyframe `id`, when it is in the map.
    virtual std::optional<LocalGrid> localGrid(int id) const = 0;
    /// The next keyframe starts a new map, unconnected to the old one until a loop closure.
    virtual void triggerNewMap() = 0;
    /// Ends the mapper. With `save`, the map is written to `outputPath`, or to the database path of
    /// init when `outputPath` is empty; a failed write throws std::runtime_error (the map stays
    /// in memory, so a later call can retry). Saving with no path at all throws std::runtime_error.
    virtual void close(bool save, const std::string& outputPath = "") = 0;
};

/// Parameter keys the back-end understands, with their defaults and meaning.
struct TAVK_INTERNAL_API MapperParameter {
    const char* key;
    const char* defaultValue;
    const char* description;
};
TAVK_INTERNAL_API const std::vector<MapperParameter>& mapperParameters();
/// The grid cell side of `parameters` ("Grid/CellSize", metres), as the mapper reads it; throws
/// std::invalid_argument when it is not a positive number within float.
TAVK_INTERNAL_API float mapperCellSize(const std::map<std::string, std::string>& parameters);

/// The mapper of this library (ORB loop closures verified by PnP, an SE(3) pose graph solved with
/// Ceres, local grids from depth, an SQLite map database).
TAVK_INTERNAL_API std::unique_ptr<MapperBackend> createMapperBackend();

}  // namespace tavk::impl
