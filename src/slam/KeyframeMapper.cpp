// The mapper of this library: keyframes on motion, ORB loop-closure candidates among earlier
// keyframes verified by PnP RANSAC, an SE(3) pose graph solved with Ceres, per-keyframe local
// grids, and the SQLite map database.
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>

#include "slam/HammingNearest.hpp"
#include "slam/LocalGrid.hpp"
#include "slam/MapDatabase.hpp"
#include "slam/MapperBackend.hpp"
#include "slam/ParameterNumbers.hpp"
#include "slam/PoseGraph.hpp"

namespace tavk::impl {

MapperBackend::~MapperBackend() = default;

// The one table of names and defaults. valueOf falls back on it, so a key that parse reads must
// have a row here or init throws for callers who leave it out.
const std::vector<MapperParameter>& mapperParameters() {
    static const std::vector<MapperParameter> parameters{
        {"RGBD/LinearUpdate", "0.1", "least translation since the last keyframe for a new one, metres"},
        {"RGBD/AngularUpdate", "0.1", "least rotation since the last keyframe for a new one, radians"},
        {"RGBD/LoopClosureIgnoreRecent", "10", "keyframes of the current session too recent to close a loop with"},
        {"RGBD/LoopClosureInformation", "10000", "weight of a loop closure (1/variance) against the odometry's"},
        {"RGBD/OptimizeMaxIterations", "100", "most Ceres iterations per graph optimisation"},
        {"Kp/DetectLoopClosures", "true", "look for loop closures at all"},
        {"Kp/MaxFeatures", "500", "most ORB key points per keyframe"},
        {"Vis/MinInliers", "20", "fewest PnP inliers (and descriptor matches) of a loop closure"},
        {"Vis/PnPReprojError", "2", "PnP inlier distance in pixels"},
        {"Vis/Iterations", "300", "PnP RANSAC iterations"},
        {"Vis/CorNNDR", "0.8", "nearest-neighbour distance ratio of a descriptor match"},
        {"Grid/CellSize", "0.05", "grid cell side and cloud voxel size, metres"},
        {"Grid/RangeMax", "5", "farthest depth used for the grid, metres; 0 for none"},
        {"Grid/DepthDecimation", "4", "every n-th depth pixel in both directions"},
        {"Grid/MinGroundHeight", "-100", "lowest ground point, metres in the body frame"},
        {"Grid/MaxGroundHeight", "0", "highest ground point; points above are obstacles"},
        {"Grid/MaxObstacleHeight", "0", "highest obstacle point; 0 for no limit"},
        {"Grid/RayTracing", "true", "free cells along the rays from the camera to the obstacles"},
    };
    return parameters;
}

namespace {

// The parameters in typed form. parse assigns these fields at each init, so the initialisers count
// only before the first one.
struct Settings {
    double linearUpdate = 0.1, angularUpdate = 0.1;
    int ignoreRecent = 10;
    double loopInformation = 1e4;
    int optimizeIterations = 100;
    bool detectLoops = true;
    int maxFeatures = 500;
    int minInliers = 20;
    double reprojError = 2.0;
    int iterations = 300;
    double nndr = 0.8;
    GridParameters grid;
};

// A value from the caller wins over the default. Keys in the caller's map that nobody asks for are
// ignored without an error.
std::string valueOf(const std::map<std::string, std::string>& parameters, const std::string& key) {
    const auto it = parameters.find(key);
    if (it != parameters.end()) return it->second;
    for (const auto& p : mapperParameters())
        if (key == p.key) return p.defaultValue;
    throw std::logic_error("unknown mapper parameter " + key);
}

double number(const std::map<std::string, std::string>& parameters, const std::string& key) {
    const auto text = valueOf(parameters, key);
    if (const auto v = finiteParameterNumber(text)) return *v;
    throw std::invalid_argument("Mapper parameter \"" + key + "\": \"" + text + "\" is not a number");
}

// Text that is no number already throws inside number(); the error here is for numbers that
// intParameter rejects.
int integer(const std::map<std::string, std::string>& parameters, const std::string& key) {
    if (const auto v = intParameter(number(parameters, key))) return *v;
    throw std::invalid_argument("Mapper parameter \"" + key + "\": \"" + valueOf(parameters, key) +
                                "\" is out of range");
}

// The comparison is exact, so "True" or "yes" throws instead of counting as false.
bool flag(const std::map<std::string, std::string>& parameters, const std::string& key) {
    const auto text = valueOf(parameters, key);
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    throw std::invalid_argument("Mapper parameter \"" + key + "\": \"" + text + "\" is not true or false");
}

}  // namespace

float mapperCellSize(const std::map<std::string, std::string>& parameters) {
    // Writing the test as !(size > 0) would also reject a NaN.
    const double size = number(parameters, "Grid/CellSize");
    // A size beyond float would be an infinite cell, which the grids cannot place a point in.
    if (!(size > 0) || size > std::numeric_limits<float>::max())
        throw std::invalid_argument("Mapper parameter \"Grid/CellSize\" must be positive and finite");
    return static_cast<float>(size);
}

namespace {

Settings parse(const std::map<std::string, std::string>& p) {
    Settings s;
    s.linearUpdate = number(p, "RGBD/LinearUpdate");
    s.angularUpdate = number(p, "RGBD/AngularUpdate");
    s.ignoreRecent = integer(p, "RGBD/LoopClosureIgnoreRecent");
    s.loopInformation = number(p, "RGBD/LoopClosureInformation");
    s.optimizeIterations = integer(p, "RGBD/OptimizeMaxIterations");
    s.detectLoops = flag(p, "Kp/DetectLoopClosures");
    s.maxFeatures = integer(p, "Kp/MaxFeatures");
    // PnP RANSAC needs at least four point pairs, so a setting of 2 acts as 4.
    s.minInliers = std::max(4, integer(p, "Vis/MinInliers"));
    s.reprojError = number(p, "Vis/PnPReprojError");
    s.iterations = integer(p, "Vis/Iterations");
    s.nndr = number(p, "Vis/CorNNDR");
    s.grid.cellSize = mapperCellSize(p);
    s.grid.rangeMax = static_cast<float>(number(p, "Grid/RangeMax"));
    s.grid.depthDecimation = integer(p, "Grid/DepthDecimation");
    s.grid.minGroundHeight = static_cast<float>(number(p, "Grid/MinGroundHeight"));
    s.grid.maxGroundHeight = static_cast<float>(number(p, "Grid/MaxGroundHeight"));
    s.grid.maxObstacleHeight = static_cast<float>(number(p, "Grid/MaxObstacleHeight"));
    s.grid.rayTracing = flag(p, "Grid/RayTracing");
    return s;
}

// The trace of a rotation matrix is 1 + 2 cos(angle): a trace of 1 gives a quarter turn. The clamp
// matters because rounding can push the ratio just past 1, where acos returns NaN; the motion test
// in process would then be false and a camera at rest would produce keyframes.
double rotationAngle(const OdometryTransform& t) {
    const double trace = double(t(0, 0)) + t(1, 1) + t(2, 2);
    return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0));
}

// Rodrigues turns the rotation vector into a 3x3 matrix. Both inputs must hold doubles, as
// solvePnP writes them.
OdometryTransform fromRt(const cv::Mat& rvec, const cv::Mat& tvec) {
    cv::Mat R;
    cv::Rodrigues(rvec, R);
    OdometryTransform t;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) t(r, c) = static_cast<float>(R.at<double>(r, c));
        t(r, 3) = static_cast<float>(tvec.at<double>(r));
    }
    return t;
}

/// Root of a keyframe in the union-find of graph parts.
int root(std::map<int, int>& parent, int id) {
    while (parent[id] != id) id = parent[id] = parent[parent[id]];
    // The loop also points visited nodes at their grandparents, which shortens later walks.
    return id;
}

// Holds a pose graph whose nodes are poses and whose edges are links; keyframes and grids use the
// same ids. Ids start at 1 and grow, so 0 can mean "none" in previous, loopId and bestId, and map
// order is order of age. The order of use is init, process for each frame, then close. The class
// takes no lock of its own.
class KeyframeMapper final : public MapperBackend {
public:
    std::string name() const override { return "tarvik keyframe mapper (ORB + PnP loop closures, Ceres pose graph)"; }

    // Replaces whatever map is in memory without saving it. When the database yields nothing, the
    // mapper starts with an empty map in session 1.
    void init(const std::map<std::string, std::string>& parameters, const std::string& databasePath) override {
        // Parsing comes first, so a bad parameter throws before the path or the current map is
        // touched.
        settings = parse(parameters);
        path = databasePath;
        clearMap();
        if (auto loaded = readMapDatabase(path)) {
            for (auto& k : loaded->keyframes) {
                // Loaded ids 3 and 7 make the next id 8, so new keyframes cannot collide with
                // stored ones.
                nextId = std::max(nextId, k.id + 1);
                lastSession = std::max(lastSession, k.session);
                keyframes.emplace(k.id, std::move(k));
            }
            links = std::move(loaded->links);
            poses = std::move(loaded->poses);
            grids = std::move(loaded->grids);
            correction = loaded->correction;
            // With a stored loop closure, the next new keyframe already triggers a solve.
            hasLoops = std::any_of(links.begin(), links.end(),
                                   [](const PoseLink& l) { return l.type == PoseLink::Type::LoopClosure; });
            // The same map reopened by the mapper that saved it goes on with its session; any
            // other start is a new session, anchored where the saved correction puts it.
            if (continuation && keyframes.count(continuation->keyframe) &&
                keyframes.rbegin()->first == continuation->keyframe) {
                // With previous set, the next keyframe is linked by odometry to the saved one.
                // This relies on the odometry still running in the same frame as before the close.
                session = continuation->session;
                previous = continuation->keyframe;
                previousOdometry = continuation->odometry;
            } else {
                // previous stays 0, so the first keyframe gets no odometry link. Loaded keyframes
                // belong to other sessions and can be loop candidates at once.
                session = lastSession + 1;
            }
        }
        // A continuation serves one init only, whether it matched or not.
        continuation.reset();
        initialised = true;
    }

    // Returns true only when the frame became a keyframe. An unusable frame or too little motion
    // returns false and leaves the graph as it was.
    bool process(const MapperFrame& frame, const OdometryTransform& odometryPose,
                 const PoseCovariance& covariance) override {
        if (!initialised) throw std::logic_error("the mapper is not initialised");
        // Reset ahead of the early returns, so loopClosureId() speaks of this call alone.
        loopId = 0;
        if (odometryPose.isNull() || frame.empty() || !frame.camera.isValid()) return false;
        OdometryTransform step;
        if (previous) {
            // The motion since the last keyframe, in that keyframe's own frame. It serves both the
            // motion test and the link.
            step = previousOdometry.inverse() * odometryPose;
            const double moved = std::sqrt(double(step.x()) * step.x() + double(step.y()) * step.y() +
                                           double(step.z()) * step.z());
            // Motion is measured from the last keyframe and not the last frame, so slow movement
            // adds up: at 0.03 m per frame with a 0.1 threshold, the fourth frame (0.12 m) is
            // kept. Enough of either translation or rotation suffices.
            if (moved < settings.linearUpdate && rotationAngle(step) < settings.angularUpdate) return false;
        }

        KeyframeRecord k = describe(frame);
        k.id = nextId++;
        k.session = session;
        k.odometryPose = odometryPose;
        grids[k.id] = makeLocalGrid(frame, settings.grid);

        if (previous) {
            PoseLink link;
            link.from = previous;
            link.to = k.id;
            link.transform = step;
            for (int i = 0; i < 6; ++i) {
                // Steps of 7 walk the diagonal of a row-major 6x6 matrix: 0, 7, 14 up to 35. A
                // variance of 0.01 becomes a weight of 100; zero, negative or NaN variances get
                // weight 1, which avoids a division by zero.
                const double variance = covariance[static_cast<std::size_t>(i * 7)];
                link.information[static_cast<std::size_t>(i)] = variance > 0 ? 1.0 / variance : 1.0;
            }
            links.push_back(link);
            // Chains onto the optimised pose of the previous keyframe, so earlier loop corrections
            // carry over.
            poses[k.id] = poses.at(previous) * step;
        } else {
            // The first keyframe of a session has no edge to older ones; only a loop closure can
            // join it to them.
            poses[k.id] = correction * odometryPose;
        }

        if (settings.detectLoops) {
            // The search runs before k enters keyframes, so k cannot match itself.
            if (auto loop = findLoopClosure(k)) {
                links.push_back(*loop);
                loopId = loop->from;
                hasLoops = true;
            }
        }
        keyframes.emplace(k.id, std::move(k));
        // k has been moved from; this call took exactly one id, so it is nextId - 1.
        const int id = nextId - 1;
        // Without a loop closure the poses chained from odometry already satisfy their links, so
        // there is nothing to solve. After the first one, each new keyframe solves the whole graph
        // again.
        if (hasLoops) optimise();

        // Must follow the solve to pick up the moved pose. With no rotation, odometry x = 5.0 and
        // an optimised x = 4.8 give a shift of -0.2, and a later odometry pose at 5.1 maps to 4.9.
        correction = poses.at(id) * odometryPose.inverse();
        previous = id;
        previousOdometry = odometryPose;
        return true;
    }

    OdometryTransform mapCorrection() const override { return correction; }
    int loopClosureId() const override { return loopId; }
    int lastKeyframeId() const override { return keyframes.empty() ? 0 : keyframes.rbegin()->first; }
    std::map<int, OdometryTransform> optimizedPoses() const override { return poses; }
    std::optional<LocalGrid> localGrid(int id) const override {
        const auto it = grids.find(id);
        if (it == grids.end()) return std::nullopt;
        return it->second;
    }

    // Starts a new session but keeps keyframes, links, poses and correction. With previous at 0,
    // the next usable frame becomes a keyframe whatever its motion.
    void triggerNewMap() override {
        previous = 0;
        previousOdometry = OdometryTransform();
        // Both counters are needed: after loading sessions 1 and 2, session is 3 while lastSession
        // is still 2, and the next must be 4.
        session = std::max(session, lastSession) + 1;
        lastSession = session;
    }

    // If there is no path or writing throws, the exception leaves before clearMap, so the map
    // stays in memory and the mapper stays initialised.
    void close(bool save, const std::string& outputPath) override {
        if (save) {
            const std::string target = outputPath.empty() ? path : outputPath;
            if (target.empty()) throw std::runtime_error("The map has no database path to be saved to");
            writeMapDatabase(target, snapshot());
            // Not set when the current session has no keyframe yet, as there is nothing to link
            // the next one to.
            if (previous) continuation = Continuation{previous, session, previousOdometry};
        }
        clearMap();
        initialised = false;
    }

private:
    // What a saved map needs to resume its session: it bridges a saving close and the next init in
    // the same object.
    struct Continuation {
        int keyframe;
        int session;
        OdometryTransform odometry;
    };

    // Leaves settings, path, the ORB detector and continuation alone. Continuation must survive,
    // because close sets it just before this call and init reads it just after.
    void clearMap() {
        keyframes.clear();
        links.clear();
        poses.clear();
        grids.clear();
        correction = OdometryTransform::getIdentity();
        previous = 0;
        previousOdometry = OdometryTransform();
        nextId = 1;
        session = 1;
        lastSession = 1;
        loopId = 0;
        hasLoops = false;
    }

    MapSnapshot snapshot() const {
        MapSnapshot s;
        for (const auto& [id, k] : keyframes) s.keyframes.push_back(k);
        s.poses = poses;
        s.links = links;
        s.grids = grids;
        s.correction = correction;
        return s;
    }

    /// ORB key points and descriptors of the frame (at the given features when there are some),
    /// each lifted into the camera frame with the depth.
    KeyframeRecord describe(const MapperFrame& frame) {
        // The keypoints, points and descriptor rows filled below run in parallel: index i is the
        // same feature in each.
        KeyframeRecord k;
        k.stamp = frame.stamp;
        k.camera = frame.camera;
        cv::Mat grey = frame.image;
        // The colour image is not overwritten: the one-channel result has another type, so
        // cvtColor gives grey its own buffer.
        if (grey.channels() == 3) cv::cvtColor(frame.image, grey, cv::COLOR_BGR2GRAY);
        // A later init may change the feature limit, which calls for a new detector.
        if (!orb || orbFeatures != settings.maxFeatures) {
            orb = cv::ORB::create(settings.maxFeatures);
            orbFeatures = settings.maxFeatures;
        }
        std::vector<cv::KeyPoint> keypoints;
        cv::Mat descriptors;
        if (!frame.features.empty()) {
            keypoints = frame.features;
            for (auto& kp : keypoints) kp.size = 31;  // ORB's patch
            // compute may remove key points it cannot describe, such as those near the border, so
            // the arrays are built from the list it leaves.
            orb->compute(grey, keypoints, descriptors);
        } else {
            orb->detectAndCompute(grey, cv::noArray(), keypoints, descriptors);
        }
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // 16-bit depth is scaled by 0.001, so 1500 becomes 1.5; other depth is read as float,
        // unscaled.
        const bool scaleDepth = frame.depth.type() == CV_16UC1;
        k.keypoints.reserve(keypoints.size());
        k.points.reserve(keypoints.size());
        for (int i = 0; i < static_cast<int>(keypoints.size()); ++i) {
            const cv::Point2f p = keypoints[static_cast<std::size_t>(i)].pt;
            k.keypoints.push_back(p);
            const int u = static_cast<int>(std::lround(p.x)), v = static_cast<int>(std::lround(p.y));
            // Zero stands for no depth. A key point at x = 639.7 rounds to 640, outside an image
            // 640 wide, and keeps it. Such points are stored as NaN instead of being skipped,
            // which keeps the indices aligned.
            float z = 0;
            if (u >= 0 && v >= 0 && u < frame.depth.cols && v < frame.depth.rows)
                z = scaleDepth ? frame.depth.at<std::uint16_t>(v, u) * 0.001f : frame.depth.at<float>(v, u);
            if (z > 0 && std::isfinite(z))
                k.points.emplace_back(static_cast<float>((p.x - frame.camera.cx) * z / frame.camera.fx),
                                      static_cast<float>((p.y - frame.camera.cy) * z / frame.camera.fy), z);
            else
                k.points.emplace_back(nan, nan, nan);
        }
        k.descriptors = descriptors.empty() ? cv::Mat(0, 32, CV_8UC1) : descriptors;
        return k;
    }

    /// The earlier keyframe that shares the most ORB matches with `k`, when PnP confirms it.
    std::optional<PoseLink> findLoopClosure(const KeyframeRecord& k) {
        // Each descriptor yields at most one match per candidate, so fewer rows than minInliers
        // can never pass.
        if (k.descriptors.rows < settings.minInliers) return std::nullopt;
        // Each earlier keyframe's ratio-tested matches, the candidates side by side.
        candidates.clear();
        for (const auto& [id, candidate] : keyframes) {
            // For keyframe 25 and a setting of 10 the limit is 14: keyframes 15 to 24 of this
            // session are skipped and 14 is searched.
            if (candidate.session == k.session && id > k.id - 1 - settings.ignoreRecent) continue;
            // The ratio test needs a second neighbour.
            if (candidate.descriptors.rows < 2) continue;
            candidates.push_back(&candidate);
        }
        matchesOf.resize(candidates.size());
        // Each candidate has its own slot in matchesOf, so the workers write without a lock;
        // keyframes is only read meanwhile.
        cv::parallel_for_(cv::Range(0, static_cast<int>(candidates.size())), [&](const cv::Range& range) {
            std::vector<NearestTwo> nearest;
            for (int c = range.start; c < range.end; ++c) {
                const KeyframeRecord& candidate = *candidates[static_cast<std::size_t>(c)];
                auto& good = matchesOf[static_cast<std::size_t>(c)];
                // The slot still holds matches from an earlier search.
                good.clear();
                nearestTwoHamming(k.descriptors, candidate.descriptors, nearest);
                for (int q = 0; q < static_cast<int>(nearest.size()); ++q) {
                    const NearestTwo& n = nearest[static_cast<std::size_t>(q)];
                    // At a ratio of 0.8 and a second distance of 40, a first distance of 30 passes
                    // and 32 fails. Two identical rows at distance 0 fail as well, since 0 >= 0.
                    if (n.second < 0 || n.firstDistance >= settings.nndr * n.secondDistance) continue;
                    // PnP takes its 3-D points from the candidate, so only that side needs depth;
                    // for k the pixel is enough.
                    if (std::isnan(candidate.points[static_cast<std::size_t>(n.first)].z)) continue;
                    good.emplace_back(q, n.first, static_cast<float>(n.firstDistance));
                }
            }
        });
        // The most matches wins, the earliest keyframe on a tie.
        int bestId = 0;
        // An index that means something only once bestId is non-zero.
        std::size_t best = 0;
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            if (matchesOf[c].size() > (bestId ? matchesOf[best].size() : 0)) {
                best = c;
                bestId = candidates[c]->id;
            }
        }
        if (bestId == 0 || static_cast<int>(matchesOf[best].size()) < settings.minInliers) return std::nullopt;
        const std::vector<cv::DMatch>& bestMatches = matchesOf[best];

        const auto& candidate = keyframes.at(bestId);
        std::vector<cv::Point3f> object;
        std::vector<cv::Point2f> image;
        for (const auto& m : bestMatches) {
            object.push_back(candidate.points[static_cast<std::size_t>(m.trainIdx)]);
            image.push_back(k.keypoints[static_cast<std::size_t>(m.queryIdx)]);
        }
        const cv::Matx33d K(k.camera.fx, 0, k.camera.cx, 0, k.camera.fy, k.camera.cy, 0, 0, 1);
        cv::Mat rvec, tvec;
        std::vector<int> inliers;
        if (!cv::solvePnPRansac(object, image, K, cv::noArray(), rvec, tvec, false, settings.iterations,
                                static_cast<float>(settings.reprojError), 0.99, inliers, cv::SOLVEPNP_EPNP))
            return std::nullopt;
        // Many matches may still disagree on one pose; this count is what confirms the loop.
        if (static_cast<int>(inliers.size()) < settings.minInliers) return std::nullopt;
        // Refine on the inliers alone.
        std::vector<cv::Point3f> inObject;
        std::vector<cv::Point2f> inImage;
        for (int i : inliers) {
            inObject.push_back(object[static_cast<std::size_t>(i)]);
            inImage.push_back(image[static_cast<std::size_t>(i)]);
        }
        // The true flag starts the refinement from the RANSAC pose already in rvec and tvec.
        cv::solvePnP(inObject, inImage, K, cv::noArray(), rvec, tvec, true, cv::SOLVEPNP_ITERATIVE);

        // x_current = T * x_candidate in the cameras' optical frames.
        const OdometryTransform T = fromRt(rvec, tvec);
        PoseLink link;
        link.from = bestId;
        link.to = k.id;
        link.type = PoseLink::Type::LoopClosure;
        // Read from right to left: body of k to its camera, to the candidate's camera, to the
        // candidate's body. That is the same from-to convention as the odometry step.
        link.transform = candidate.camera.localTransform * T.inverse() * k.camera.localTransform.inverse();
        // All six components get one weight; 10000 corresponds to a standard deviation of 0.01.
        link.information.fill(settings.loopInformation);
        return link;
    }

    /// Solves the graph with the first keyframe of every unconnected part held in place.
    void optimise() {
        std::map<int, int> parent;
        for (const auto& [id, pose] : poses) parent[id] = id;
        for (const auto& l : links) {
            // root() indexes parent with [], which would insert an unknown id, so links with an
            // end outside the graph are skipped first.
            if (!parent.count(l.from) || !parent.count(l.to)) continue;
            const int a = root(parent, l.from), b = root(parent, l.to);
            // The smaller id becomes the root, so a root is the earliest keyframe of its part.
            // Links 1-2, 2-3 and 4-5 give roots 1 and 4; adding 2-5 leaves only 1.
            if (a != b) parent[std::max(a, b)] = std::min(a, b);
        }
        // Links fix only relative poses, so a part without a held keyframe could drift as a whole.
        std::set<int> fixed;
        for (const auto& [id, pose] : poses) fixed.insert(root(parent, id));
        // Only poses change; key points and local grids are stored relative to their keyframe and
        // stay valid.
        poses = optimizePoseGraph(poses, links, fixed, settings.optimizeIterations).poses;
    }

    Settings settings;
    std::string path;
    bool initialised = false;
    std::map<int, KeyframeRecord> keyframes;
    std::vector<PoseLink> links;
    std::map<int, OdometryTransform> poses;
    std::map<int, LocalGrid> grids;
    OdometryTransform correction = OdometryTransform::getIdentity();
    int previous = 0;  ///< last keyframe of the current session
    OdometryTransform previousOdometry;
    int nextId = 1;
    int session = 1;
    int lastSession = 1;
    int loopId = 0;
    bool hasLoops = false;
    std::optional<Continuation> continuation;
    cv::Ptr<cv::ORB> orb;
    int orbFeatures = 0;
    // The loop search's scratch, kept between updates.
    std::vector<const KeyframeRecord*> candidates;
    // Slot c belongs to candidates[c], and both are refilled by each search.
    std::vector<std::vector<cv::DMatch>> matchesOf;
};

}  // namespace

// The returned mapper must be given init before process, which throws otherwise.
std::unique_ptr<MapperBackend> createMapperBackend() {
    return std::make_unique<KeyframeMapper>();
}

}  // namespace tavk::impl
