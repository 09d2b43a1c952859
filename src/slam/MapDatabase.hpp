#pragma once

#include "utility/InternalApi.hpp"
// The mapper's map database: one SQLite file of our own layout.
//
//   Info(key TEXT PRIMARY KEY, value TEXT)       "format" = "tarvik-map", "version" = "1",
//                                                "correction" = the last map correction (12 numbers)
//   Keyframe(id INTEGER PRIMARY KEY, session INTEGER, stamp REAL,
//            odometry_pose BLOB,                 12 float32, upper three rows of the body pose
//            camera BLOB,                        fx fy cx cy (float64), width height (int32),
//                                                local transform (12 float32)
//            keypoints BLOB,                     n x (u, v) float32, pixels
//            descriptors BLOB,                   n x 32 bytes, ORB
//            points BLOB)                        n x (x, y, z) float32, camera frame, NaN = no depth
//   Pose(id INTEGER PRIMARY KEY REFERENCES Keyframe, pose BLOB)      optimised body pose, 12 float32
//   Link(from_id, to_id REFERENCES Keyframe, type INTEGER (0 neighbour, 1 loop closure),
//        transform BLOB (12 float32), information BLOB (6 float64), PRIMARY KEY (from_id, to_id))
//   Grid(id INTEGER PRIMARY KEY REFERENCES Keyframe, cell_size REAL, view_point BLOB (3 float32),
//        ground BLOB, obstacles BLOB, empty BLOB)   cells: n x (x, y, z float32, grey uint8, 3 pad)
//
// All numbers little-endian. A save writes a new file beside the target and renames it over the
// target, so a failed save leaves the previous database as it was.

#include <opencv2/core.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "slam/MapperBackend.hpp"
#include "slam/PoseGraph.hpp"

namespace tavk::impl {

struct TAVK_INTERNAL_API KeyframeRecord {
    int id = 0;
    int session = 0;
    double stamp = 0;
    OdometryTransform odometryPose;
    OdometryCameraModel camera;
    std::vector<cv::Point2f> keypoints;
    cv::Mat descriptors;             ///< CV_8UC1, one 32-byte row per key point
    std::vector<cv::Point3f> points;  ///< per key point, camera frame; NaN without depth
};

struct TAVK_INTERNAL_API MapSnapshot {
    std::vector<KeyframeRecord> keyframes;
    std::map<int, OdometryTransform> poses;
    std::vector<PoseLink> links;
    std::map<int, LocalGrid> grids;
    OdometryTransform correction = OdometryTransform::getIdentity();
};

/// Writes the map to `path`; throws std::runtime_error naming the path and SQLite's message when
/// it cannot.
TAVK_INTERNAL_API void writeMapDatabase(const std::string& path, const MapSnapshot& map);

/// Reads a map written by writeMapDatabase; nothing when no file is at `path`. Throws
/// std::runtime_error when the file is not such a map or cannot be read.
TAVK_INTERNAL_API std::optional<MapSnapshot> readMapDatabase(const std::string& path);

}  // namespace tavk::impl
