#pragma once
// A walk around a circle in the rendered room that comes back to where it started, seen by a
// camera pitched down on a level body; odometry of it with a heading and scale drift; where the
// room's floor and walls lie in the map; and the peers and folders the map tests need.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "SlamFixtures.hpp"

namespace slamtest {

/// Rigid transforms in the body convention (x forward, y left, z up).
inline tavk::OdometryTransform yawPose(double x, double y, double yaw) {
    const float c = float(std::cos(yaw)), s = float(std::sin(yaw));
    return {c, -s, 0, float(x), s, c, 0, float(y), 0, 0, 1, 0};
}

/// The camera's mount on the body: the optical frame pitched down by `pitch` (optical to body).
inline tavk::OdometryTransform pitchedMount(double pitch) {
    const float c = float(std::cos(pitch)), s = float(std::sin(pitch));
    const tavk::OdometryTransform down{c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0};
    return down * tavk::OdometryTransform::opticalRotation();
}

struct LoopScene {
    Pinhole cam;
    double pitch = 0.35;
    int steps = 40;  ///< frames 0 .. steps; frame `steps` is back at frame 0's pose
    double radius = 1.0;
    double centreX = 0.75, centreY = 0.0;  ///< in the room's body axes
    double cameraHeight = 1.4;            ///< above the floor

    tavk::OdometryTransform mount() const { return pitchedMount(pitch); }
    int frames() const { return steps + 1; }

    /// Ground truth: the body in the room's body axes (x = room z, y = -room x, z = -room y).
    tavk::OdometryTransform body(int i) const {
        const double phi = 2 * CV_PI * i / steps;
        return yawPose(centreX + radius * std::cos(phi), centreY + radius * std::sin(phi), phi + CV_PI / 2);
    }
    /// The body at frame i in the frame of the body at frame 0 (the map frame).
    tavk::OdometryTransform truth(int i) const { return body(0).inverse() * body(i); }

    /// The optical pose for the renderer.
    Pose cameraPose(int i) const {
        const auto O = tavk::OdometryTransform::opticalRotation();
        return toPose(O.inverse() * body(i) * mount());
    }

    Rendered render(int i) const { return slamtest::render(cam, cameraPose(i)); }

    /// Odometry from frame 0 with a heading error and a scale error on every step.
    std::vector<tavk::OdometryTransform> driftingOdometry(double yawPerStep = 0.012, double scale = 1.04) const {
        std::vector<tavk::OdometryTransform> out{tavk::OdometryTransform::getIdentity()};
        for (int i = 1; i < frames(); ++i) {
            auto step = truth(i - 1).inverse() * truth(i);
            step(0, 3) *= float(scale);
            step(1, 3) *= float(scale);
            out.push_back(out.back() * step * yawPose(0, 0, yawPerStep));
        }
        return out;
    }

    /// A point of the map frame in the room's body axes.
    cv::Vec3d toRoom(double x, double y, double z) const {
        const auto B = body(0);
        return {B(0, 0) * x + B(0, 1) * y + B(0, 2) * z + B(0, 3), B(1, 0) * x + B(1, 1) * y + B(1, 2) * z + B(1, 3),
                B(2, 0) * x + B(2, 1) * y + B(2, 2) * z + B(2, 3)};
    }
    /// Horizontal distance from a room point to the nearest wall.
    double wallDistance(const cv::Vec3d& p) const {
        const Room room;
        // Body x = room z, body y = -room x.
        return std::min({std::abs(p[0] - room.lo[2]), std::abs(p[0] - room.hi[2]), std::abs(-p[1] - room.lo[0]),
                         std::abs(-p[1] - room.hi[0])});
    }
    bool insideRoom(const cv::Vec3d& p, double margin) const {
        const Room room;
        return p[0] > room.lo[2] - margin && p[0] < room.hi[2] + margin && -p[1] > room.lo[0] - margin &&
               -p[1] < room.hi[0] + margin;
    }
    /// Height of the floor in the room's body axes (the body is at the camera).
    double floorZ() const { return -cameraHeight; }

    /// Mapper parameters for this scene: every update a keyframe, ground below 1.2 m under the
    /// camera, no ceiling.
    std::map<std::string, std::string> parameters() const {
        return {{"RGBD/LinearUpdate", "0"},     {"RGBD/AngularUpdate", "0"},      {"Grid/MaxGroundHeight", "-1.2"},
                {"Grid/MaxObstacleHeight", "1.0"}, {"Grid/RangeMax", "6"}};
    }
};

/// The translation error between two body poses.
inline double translationError(const tavk::OdometryTransform& a, const tavk::OdometryTransform& b) {
    return std::sqrt(double(a.x() - b.x()) * (a.x() - b.x()) + double(a.y() - b.y()) * (a.y() - b.y()) +
                     double(a.z() - b.z()) * (a.z() - b.z()));
}

/// The first line the sqlite3 command prints for `PRAGMA integrity_check` on `path` ("ok" when the
/// file is sound), or a message naming the install step when the command is missing.
inline std::string sqliteIntegrity(const std::string& path) {
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0)
        return "the sqlite3 command is missing: run scripts/install-deps.sh";
    const std::string command = "sqlite3 -readonly '" + path + "' 'PRAGMA integrity_check;' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    char line[512] = {};
    std::string out = fgets(line, sizeof line, pipe) ? line : "";
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

/// A scratch folder removed with its contents.
struct ScratchFolder {
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "slam-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return (std::filesystem::path(path) / name).string(); }
    std::string path;
};

/// A folder nobody can create files in: mode 0555 and, for root (whom modes do not stop), the
/// immutable attribute. `writable()` tells whether that worked.
struct ReadOnlyFolder {
    ReadOnlyFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "slam-readonly-XXXXXX").string();
        path = mkdtemp(pattern.data());
        chmod(path.c_str(), 0555);
        if (geteuid() == 0) setImmutable(true);
    }
    ~ReadOnlyFolder() {
        if (geteuid() == 0) setImmutable(false);
        chmod(path.c_str(), 0755);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    bool writable() const {
        const std::string probe = path + "/probe";
        const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0) return false;
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }
    void setImmutable(bool on) const {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return;
        int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }
    std::string path;
};

}  // namespace slamtest
