// The rig solver. Device poses map anchor (reference) coordinates into device coordinates;
// a sensor's transform in anchor coordinates is M = S * P with S its extrinsics. Image points
// are normalized (no intrinsics anywhere below).
#include "solvers/RigSolver.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>

#include <ceres/ceres.h>
#include <opencv2/calib3d.hpp>

#include "core/math/Geometry.hpp"
#include "core/math/Utils.hpp"
#include "core/model/World.hpp"
#include "solvers/RigResiduals.hpp"

namespace vrnf {

namespace {

// Returned for a null world, an unusable performance mode or fewer than two devices.
constexpr uint32_t invalidRequest = 0xED000;
constexpr uint32_t invalidDevice = 0xED001;
constexpr uint32_t invalidSensor = 0xED002;
constexpr uint32_t invalidRigidTransform = 0xED003;
// Shared by known distances, initial guesses and stereo pairs, so the code alone does not tell
// which of the three was refused.
constexpr uint32_t invalidConstraint = 0xED004;

using Pose6 = std::array<double, 6>;  // rotation vector, translation

/// Find with path compression; unite(a, b) hangs b's root below a's.
class DisjointSet {
public:
    // Each element starts as its own root, that is, as a group of one.
    explicit DisjointSet(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
    std::size_t find(std::size_t x) {
        while(parent[x] != x) {
            // Pointing x at its grandparent halves the path while walking it, so later lookups get
            // shorter without a second pass.
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    void unite(std::size_t a, std::size_t b) {
        const std::size_t ra = find(a);
        const std::size_t rb = find(b);
        // The root of a's group survives whatever its index, so a root need not be the smallest
        // member of its group.
        if(ra != rb) parent[rb] = ra;
    }

private:
    std::vector<std::size_t> parent;
};

Eigen::Matrix4d matrixOf(const Pose6& pose) {
    return poseToTransform({pose[0], pose[1], pose[2]}, {pose[3], pose[4], pose[5]});
}

// Inverse of matrixOf. The order, rotation vector and then translation, is the layout that the
// residuals expect in a parameter block.
Pose6 poseOf(const Eigen::Matrix4d& matrix) {
    const Pose pose = globalUtils().matrixToPose(matrix);
    return {pose.rotation[0], pose.rotation[1], pose.rotation[2], pose.translation[0], pose.translation[1],
            pose.translation[2]};
}

/// -R^T t of a device-to-sensor (or any world-to-camera) transform.
Eigen::Vector3d opticalCentre(const Eigen::Matrix4d& transform) {
    // For a rotation the transpose is the inverse, so this is the point that the transform maps to
    // the origin.
    return -(transform.topLeftCorner<3, 3>().transpose() * transform.topRightCorner<3, 1>());
}

// Eigen stores this matrix type by columns, so a plain copy gives the layout the residuals index
// with k * 4 + row; the translation lands in elements 12 to 14.
std::array<double, 16> columnMajor(const Eigen::Matrix4d& matrix) {
    std::array<double, 16> out{};
    std::copy(matrix.data(), matrix.data() + 16, out.begin());
    return out;
}

// A device without a declared stereo pair may use any two of its sensors. Once a pair is declared
// for it, just that pair passes, in either order.
bool isStereoPairAllowed(const RigProblem& problem, const RigSensorRecord& s1, const RigSensorRecord& s2) {
    bool named = false;
    for(const RigStereoPair& pair : problem.stereoPairs) {
        if(pair.deviceFrame != s1.deviceFrame) continue;
        named = true;
        if((pair.first == s1.handle && pair.second == s2.handle) || (pair.first == s2.handle && pair.second == s1.handle)) {
            return true;
        }
    }
    return !named;
}

// Order of the two handles does not matter. Validation refuses a second distance for the same two
// sensors, so the first match is the only one.
std::optional<double> findKnownDistance(const RigProblem& problem, const std::shared_ptr<const CameraSensorHandle>& h1,
                                        const std::shared_ptr<const CameraSensorHandle>& h2) {
    for(const KnownDistanceConstraint& known : problem.knownDistances) {
        if((known.sensorA == h1 && known.sensorB == h2) || (known.sensorA == h2 && known.sensorB == h1)) {
            return known.distance;
        }
    }
    return std::nullopt;
}

/// C = M_B * M_A^-1: sensor-A camera coordinates into sensor-B camera coordinates.
Eigen::Matrix4d relativeCamera(const RigSensorRecord& a, const RigSensorRecord& b, const Eigen::Matrix4d& poseA,
                               const Eigen::Matrix4d& poseB) {
    // Each bracket takes anchor coordinates into one camera; going back through A and forward
    // through B cancels the anchor frame.
    return (b.extrinsics * poseB) * (a.extrinsics * poseA).inverse();
}

// The image points are normalized, so the upper 3 x 4 block serves as the projection matrix with
// no intrinsics multiplied in.
cv::Mat projection(const Eigen::Matrix4d& transform) {
    cv::Mat p(3, 4, CV_64F);
    for(int r = 0; r < 3; ++r) {
        for(int c = 0; c < 4; ++c) p.at<double>(r, c) = transform(r, c);
    }
    return p;
}

// One column per point, x in row 0 and y in row 1, the layout cv::triangulatePoints takes. The
// order is kept, so column i of its output belongs to points[i].
cv::Mat pointRows(const std::vector<cv::Point2d>& points) {
    cv::Mat m(2, static_cast<int>(points.size()), CV_64F);
    for(std::size_t i = 0; i < points.size(); ++i) {
        m.at<double>(0, static_cast<int>(i)) = points[i].x;
        m.at<double>(1, static_cast<int>(i)) = points[i].y;
    }
    return m;
}

/// A metric device-to-device pose from two sensors of one device triangulating points that a
/// third sensor sees.
struct RigPnpEdge {
    // Device numbers are positions in the sorted frame list of solveRigCalibration, not sensor
    // indices.
    uint64_t sourceDevice = 0;
    uint64_t targetDevice = 0;
    // Maps source device coordinates into target device coordinates.
    Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
    // Ranks the edges when starting poses are placed: more inliers go first.
    uint64_t inlierCount = 0;
};

// One sensor pair read in one direction. Source and target are sensor indices, and the pointers
// borrow the lists of a RigPairEdge, so the edge vector must neither change nor go away while
// entries are in use.
struct DirectedEntry {
    uint64_t source;
    uint64_t target;
    const std::vector<cv::Point2d>* sourcePoints;
    const std::vector<cv::Point2d>* targetPoints;
    const std::vector<uint32_t>* timestamps;
};

using PointKey = std::tuple<uint32_t, long long, long long>;

/// First index per key and whether the key occurs more than once.
std::map<PointKey, std::pair<std::size_t, bool>> keyPoints(const DirectedEntry& entry) {
    std::map<PointKey, std::pair<std::size_t, bool>> keys;
    for(std::size_t k = 0; k < entry.targetPoints->size(); ++k) {
        const cv::Point2d& p = (*entry.targetPoints)[k];
        // Rounding to 1e-9 makes equal image points compare equal as integers: 0.1234567891
        // becomes 123456789. The timestamp is part of the key, so the same position at another
        // time is another point. Coordinates must be finite here, which findRigPairEdges ensures
        // by dropping the others.
        const PointKey key{(*entry.timestamps)[k], std::llround(p.x * 1e9), std::llround(p.y * 1e9)};
        const auto [it, inserted] = keys.emplace(key, std::make_pair(k, false));
        // A repeated key is flagged rather than removed, so the caller can tell an ambiguous point
        // from an absent one and skip it.
        if(!inserted) it->second.second = true;
    }
    return keys;
}

// Looks for two sensors of one device that both match the same points of a third sensor on another
// device. Their known baseline lets the points be triangulated at true size, and PnP then gives
// the third sensor's pose with a metric translation, which a two-view essential matrix cannot
// supply.
std::vector<RigPnpEdge> findRigPnpEdges(const RigProblem& problem, const std::vector<RigSensorRecord>& sensors,
                                        const std::vector<RigPairEdge>& edges, const std::vector<std::size_t>& deviceOf) {
    std::vector<DirectedEntry> entries;
    for(const RigPairEdge& edge : edges) {
        // Each edge is entered in both directions, so either of its sensors can play the part of
        // the target.
        entries.push_back({edge.sensorA, edge.sensorB, &edge.pointsA, &edge.pointsB, &edge.timestamps});
        entries.push_back({edge.sensorB, edge.sensorA, &edge.pointsB, &edge.pointsA, &edge.timestamps});
    }
    std::vector<RigPnpEdge> pnpEdges;
    for(std::size_t i = 0; i < entries.size(); ++i) {
        for(std::size_t j = i + 1; j < entries.size(); ++j) {
            const DirectedEntry& first = entries[i];
            const DirectedEntry& second = entries[j];
            // Two different sources must look at the same target sensor; the next test also
            // requires them to sit on one device.
            if(first.target != second.target || first.source == second.source) continue;
            const RigSensorRecord& c1 = sensors[first.source];
            const RigSensorRecord& c2 = sensors[second.source];
            if(c1.deviceFrame != c2.deviceFrame || !isStereoPairAllowed(problem, c1, c2)) continue;
            // Maps c1 camera coordinates into c2 camera coordinates, using the extrinsics alone.
            const Eigen::Matrix4d t12 = c2.extrinsics * c1.extrinsics.inverse();
            // Without a baseline the rays meet at no definite depth. The negated comparison also
            // turns away NaN.
            if(!(t12.topRightCorner<3, 1>().norm() > 1e-9)) continue;

            const auto keysFirst = keyPoints(first);
            const auto keysSecond = keyPoints(second);
            std::vector<cv::Point2d> sourceFirst;
            std::vector<cv::Point2d> sourceSecond;
            std::vector<cv::Point2d> targets;
            for(std::size_t k = 0; k < second.targetPoints->size(); ++k) {
                const cv::Point2d& p = (*second.targetPoints)[k];
                const PointKey key{(*second.timestamps)[k], std::llround(p.x * 1e9), std::llround(p.y * 1e9)};
                const auto inFirst = keysFirst.find(key);
                // A point counts only if it occurs exactly once on both sides; otherwise it would
                // be unclear which source points belong together. The key is known to exist in
                // keysSecond, because that map was built from the same list.
                if(inFirst == keysFirst.end() || inFirst->second.second || keysSecond.at(key).second) continue;
                // The three lists grow together, so index k means the same scene point in each of
                // them.
                sourceFirst.push_back((*first.sourcePoints)[inFirst->second.first]);
                sourceSecond.push_back((*second.sourcePoints)[k]);
                targets.push_back(p);
            }
            if(sourceFirst.size() < 8) continue;

            cv::Mat homogeneous;
            // The first camera is the identity, so the triangulated points come out in c1 camera
            // coordinates, at the scale of t12.
            cv::triangulatePoints(projection(Eigen::Matrix4d::Identity()), projection(t12), pointRows(sourceFirst),
                                  pointRows(sourceSecond), homogeneous);
            std::vector<cv::Point3d> kept;
            std::vector<cv::Point2d> keptTargets;
            for(int c = 0; c < homogeneous.cols; ++c) {
                const double w = homogeneous.at<double>(3, c);
                // A vanishing w means a point at infinity, which has no finite coordinates to
                // divide out.
                if(!(std::abs(w) > 1e-12)) continue;
                const Eigen::Vector3d X(homogeneous.at<double>(0, c) / w, homogeneous.at<double>(1, c) / w,
                                        homogeneous.at<double>(2, c) / w);
                // Third coordinate of t12 * X, the depth in the second camera. A point must lie in
                // front of both cameras to be kept.
                const double depthSecond = t12.row(2).head<3>().dot(X) + t12(2, 3);
                if(X.z() > 0.0 && depthSecond > 0.0) {
                    kept.emplace_back(X.x(), X.y(), X.z());
                    // Target points are filtered along with the 3D points; without this the pairs
                    // given to PnP would shift against each other.
                    keptTargets.push_back(targets[static_cast<std::size_t>(c)]);
                }
            }
            // Checked again because the depth test may have removed points since the first count.
            if(kept.size() < 8) continue;

            cv::Mat rvec;
            cv::Mat tvec;
            std::vector<int> inliers;
            // The camera matrix is the identity because the points are normalized, so the
            // reprojection limit of 0.001 is in normalized units, not pixels.
            const bool solved = cv::solvePnPRansac(kept, keptTargets, cv::Mat::eye(3, 3, CV_64F), cv::noArray(), rvec,
                                                   tvec, false, 200, 0.001f, 0.999, inliers, cv::SOLVEPNP_ITERATIVE);
            if(!solved || inliers.size() < 6) continue;
            cv::Mat rotation;
            cv::Rodrigues(rvec, rotation);
            // T takes c1 camera coordinates into target camera coordinates.
            Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
            for(int r = 0; r < 3; ++r) {
                for(int c = 0; c < 3; ++c) T(r, c) = rotation.at<double>(r, c);
                T(r, 3) = tvec.at<double>(r);
            }
            const RigSensorRecord& target = sensors[first.target];
            // Read from right to left: source device into c1, c1 into the target camera, and back
            // out into the target device.
            pnpEdges.push_back({deviceOf[first.source], deviceOf[first.target],
                                target.extrinsics.inverse() * T * c1.extrinsics, inliers.size()});
        }
    }
    return pnpEdges;
}

// One NaN or infinite component is enough to reject the whole pose.
bool finitePose(const Pose6& pose) {
    return std::all_of(pose.begin(), pose.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

// Modes 0, 1, 4 and 5 share the middle setting of 200 iterations and a Huber scale of 0.001. Mode
// 2 stops earlier with a wider scale, mode 3 iterates longer with a narrower one. For other modes
// a default record is returned, and validateRigProblem tests its valid flag.
RigSolverSettings rigSolverSettings(uint32_t mode) {
    if(mode > 5) return {};
    if(mode == 2) return {80, 0.002, true};
    if(mode == 3) return {400, 0.0005, true};
    return {200, 0.001, true};
}

// Checks the request in the order devices, sensors, distances, guesses, stereo pairs, and returns
// the code of the first failure. The later checks look handles up in a table the device loop
// fills, so that loop has to come first. The result is a flat sensor list in name order, and the
// rest of the solver refers to sensors by their position in it.
Result<std::vector<RigSensorRecord>> validateRigProblem(World& world, const RigProblem& problem) {
    using Out = Result<std::vector<RigSensorRecord>>;
    if(!rigSolverSettings(problem.performanceMode).valid || problem.devices.size() < 2) return Out::error(invalidRequest);

    std::set<std::string> deviceNames;
    std::set<const Device*> devicesSeen;
    struct HandleEntry {
        std::string deviceFrame;
        std::string sensorFrame;
        // Position in records as pushed, valid until the sort at the end of this function; the
        // stereo check reads it before then.
        std::size_t record;
    };
    std::map<const CameraSensorHandle*, HandleEntry> handles;
    std::vector<RigSensorRecord> records;
    for(const RigDevice& device : problem.devices) {
        // Each insert both tests and records. A frame name or a device object that appears a
        // second time makes it return false and ends the validation.
        if(device.frameName.empty() || !device.device || device.sensors.empty() ||
           !deviceNames.insert(device.frameName).second || !devicesSeen.insert(device.device.get()).second) {
            return Out::error(invalidDevice);
        }
        std::set<std::string> sensorNames;
        for(const RigSensor& sensor : device.sensors) {
            // Sensor names need to be unique within their device only, but a handle must be unique
            // in the whole problem because it is the key for distances and stereo pairs. The world
            // must also agree that the sensor belongs to this device.
            if(sensor.frameName.empty() || !sensor.handle || !sensorNames.insert(sensor.frameName).second ||
               handles.count(sensor.handle.get()) != 0 || !sensor.sensor ||
               world.findDeviceOfSensor(sensor.sensor) != device.device) {
                return Out::error(invalidSensor);
            }
            // records.size() is the index the record gets when it is pushed below, so the entry
            // has to be made before that push.
            handles[sensor.handle.get()] = {device.frameName, sensor.frameName, records.size()};
            const Eigen::Matrix4d extrinsics = toMatrix(sensor.sensorExtrinsics);
            if(!isRigidTransform(extrinsics)) return Out::error(invalidRigidTransform);
            records.push_back({device.frameName, sensor.frameName, sensor.handle, sensor.sensor, extrinsics});
        }
    }

    std::set<std::pair<const void*, const void*>> distancePairs;
    for(const KnownDistanceConstraint& known : problem.knownDistances) {
        const auto a = handles.find(known.sensorA.get());
        const auto b = handles.find(known.sensorB.get());
        // Null handles were refused above, so a null one is not in the table and fails here. Both
        // sensors must be on different devices, since the distance within a device already follows
        // from the extrinsics.
        if(a == handles.end() || b == handles.end() || a->second.deviceFrame == b->second.deviceFrame ||
           !std::isfinite(known.distance) || !(known.distance > 0.0) ||
           !distancePairs.insert(std::minmax<const void*>(known.sensorA.get(), known.sensorB.get())).second) {
            return Out::error(invalidConstraint);
        }
    }
    std::set<std::pair<std::string, std::string>> guessPairs;
    for(const RigFrameTransform& guess : problem.initialGuesses) {
        // Ordering the two names makes a guess from A to B and one from B to A the same pair, so
        // at most one guess per pair of devices is accepted.
        if(guess.fromFrame.empty() || guess.toFrame.empty() || guess.fromFrame == guess.toFrame ||
           deviceNames.count(guess.fromFrame) == 0 || deviceNames.count(guess.toFrame) == 0 ||
           !isRigidTransform(toMatrix(guess.transform)) ||
           !guessPairs.insert(std::minmax(guess.fromFrame, guess.toFrame)).second) {
            return Out::error(invalidConstraint);
        }
    }
    std::set<std::string> stereoDevices;
    for(const RigStereoPair& pair : problem.stereoPairs) {
        if(pair.deviceFrame.empty()) return Out::error(invalidConstraint);
        const auto a = handles.find(pair.first.get());
        const auto b = handles.find(pair.second.get());
        if(a == handles.end() || b == handles.end() || a->second.deviceFrame != pair.deviceFrame ||
           b->second.deviceFrame != pair.deviceFrame || pair.first == pair.second) {
            return Out::error(invalidConstraint);
        }
        // Both centres are in the device's own coordinates, so their difference is the stereo
        // baseline.
        const Eigen::Vector3d centreA = opticalCentre(records[a->second.record].extrinsics);
        const Eigen::Vector3d centreB = opticalCentre(records[b->second.record].extrinsics);
        // Besides a nonzero baseline this enforces one stereo pair per device, whichever sensors a
        // second one names.
        if(!((centreA - centreB).norm() > 1e-9) || !stereoDevices.insert(pair.deviceFrame).second) {
            return Out::error(invalidConstraint);
        }
    }

    // Sorting by name makes sensor indices independent of the order in the request. It also groups
    // the sensors of a device and agrees with the sorted device list, so a lower sensor index
    // never has a higher device index.
    std::sort(records.begin(), records.end(), [](const RigSensorRecord& x, const RigSensorRecord& y) {
        return std::tie(x.deviceFrame, x.sensorFrame) < std::tie(y.deviceFrame, y.sensorFrame);
    });
    return Out::ok(std::move(records));
}

// Estimates one relative pose for each pair of sensors on different devices that shares enough
// matches, and keeps the inlier matches for the later steps. Pairs that fail a test are left out
// without an error; the effect shows later, when devices are grouped by the edges that remain.
std::vector<RigPairEdge> findRigPairEdges(World& world, const std::vector<RigSensorRecord>& sensors,
                                          const RigProblem& problem) {
    std::vector<RigPairEdge> edges;
    for(std::size_t a = 0; a < sensors.size(); ++a) {
        for(std::size_t b = a + 1; b < sensors.size(); ++b) {
            // Sensors of one device are already related by their extrinsics.
            if(sensors[a].deviceFrame == sensors[b].deviceFrame) continue;
            const std::set<MeasurementPairPtr> stored = world.measurementPairs(sensors[a].sensor, sensors[b].sensor);
            std::vector<MeasurementPairPtr> pairs(stored.begin(), stored.end());
            // Brings the matches into time order, because RANSAC picks its samples by position and
            // the list order can therefore influence the result. Pairs with equal timestamps keep
            // the order of the set.
            std::stable_sort(pairs.begin(), pairs.end(), [](const MeasurementPairPtr& x, const MeasurementPairPtr& y) {
                return x->first->timestamp < y->first->timestamp;
            });
            std::vector<cv::Point2d> listA;
            std::vector<cv::Point2d> listB;
            std::vector<uint32_t> timestamps;
            for(const MeasurementPairPtr& pair : pairs) {
                // Pairs are collected one at a time so that each point can be stored with the
                // timestamp of its own measurement.
                const auto [pointsA, pointsB] = collectMatchedPoints(sensors[a].sensor, sensors[b].sensor, {pair});
                const std::vector<cv::Point2d>* kindsA[] = {pointsA->point.get(), pointsA->sift.get(), pointsA->charuco.get()};
                const std::vector<cv::Point2d>* kindsB[] = {pointsB->point.get(), pointsB->sift.get(), pointsB->charuco.get()};
                for(int kind = 0; kind < 3; ++kind) {
                    // Points are matched by index, so a kind that is absent on one side or differs
                    // in length cannot be paired and is skipped; the other kinds still count.
                    if(!kindsA[kind] || !kindsB[kind] || kindsA[kind]->size() != kindsB[kind]->size()) continue;
                    for(std::size_t i = 0; i < kindsA[kind]->size(); ++i) {
                        const cv::Point2d& pa = (*kindsA[kind])[i];
                        const cv::Point2d& pb = (*kindsB[kind])[i];
                        // The store marks points its undistortion could not bring back as NaN.
                        if(!std::isfinite(pa.x) || !std::isfinite(pa.y) || !std::isfinite(pb.x) || !std::isfinite(pb.y)) {
                            continue;
                        }
                        // listA, listB and timestamps stay parallel; the inlier mask below is
                        // applied to all three by index.
                        listA.push_back(pa);
                        listB.push_back(pb);
                        timestamps.push_back(pair->first->timestamp);
                    }
                }
            }
            const std::size_t count = listA.size();
            if(count < 8 || listB.size() != count) continue;

            cv::Mat mask;
            // Focal length 1 and centre (0, 0) fit normalized points, which puts the threshold of
            // 0.001 in normalized units too.
            cv::Mat essential =
                cv::findEssentialMat(listA, listB, 1.0, cv::Point2d(0, 0), cv::RANSAC, 0.999, 0.001, mask);
            if(essential.empty()) continue;
            // With several solutions OpenCV stacks them; RANSAC keeps the best one first.
            if(essential.rows > 3) essential = essential.rowRange(0, 3).clone();
            cv::Mat rotation;
            cv::Mat translation;
            // An essential matrix allows four poses. recoverPose picks the one that puts most
            // points in front of both cameras, and narrows the mask to the points that pass this
            // test as well.
            const int inliers =
                cv::recoverPose(essential, listA, listB, rotation, translation, 1.0, cv::Point2d(0, 0), mask);
            if(inliers < 5 || rotation.rows != 3 || rotation.cols != 3 || translation.total() != 3) continue;
            // The share is taken of all matches, not of the RANSAC inliers alone: 9 of 20 gives
            // 0.45 and stays, 8 of 20 gives 0.40 and is dropped.
            const double ratio = static_cast<double>(inliers) / static_cast<double>(count);
            if(ratio < 0.45) continue;

            RigPairEdge edge;
            edge.sensorA = a;
            edge.sensorB = b;
            Eigen::Vector3d t(translation.at<double>(0), translation.at<double>(1), translation.at<double>(2));
            const std::optional<double> known = findKnownDistance(problem, sensors[a].handle, sensors[b].handle);
            // recoverPose returns a translation of length 1, since two views do not reveal size.
            // With a known distance of 2.5 it is stretched to length 2.5; otherwise it stays a
            // mere direction.
            if(known && t.norm() > 1e-12) t *= *known / t.norm();
            for(int r = 0; r < 3; ++r) {
                for(int c = 0; c < 3; ++c) edge.transform(r, c) = rotation.at<double>(r, c);
                edge.transform(r, 3) = t[r];
            }
            // matchCount covers all matches, while the point lists below hold just the inliers.
            edge.matchCount = count;
            edge.inlierCount = static_cast<uint64_t>(inliers);
            edge.inlierRatio = ratio;
            for(std::size_t i = 0; i < count; ++i) {
                // The timestamp is copied with its points, because findRigPnpEdges uses it to
                // recognise the same point in two edges.
                if(!mask.empty() && mask.at<uchar>(static_cast<int>(i)) == 0) continue;
                edge.pointsA.push_back(listA[i]);
                edge.pointsB.push_back(listB[i]);
                edge.timestamps.push_back(timestamps[i]);
            }
            edges.push_back(std::move(edge));
        }
    }
    return edges;
}

// Root mean square Sampson distance of an edge's inliers under the given device poses. Scaling the
// relative translation scales n and the root of q alike, so the value depends on the direction of
// that translation and not on its length. An edge without points gives 0.
double rigEdgeSampsonRms(const RigPairEdge& edge, const RigSensorRecord& a, const RigSensorRecord& b,
                         const Eigen::Matrix4d& poseA, const Eigen::Matrix4d& poseB) {
    if(edge.pointsA.empty()) return 0.0;
    const Eigen::Matrix4d C = relativeCamera(a, b, poseA, poseB);
    // The translation crossed with the rotation yields the essential matrix, with sensor A on the
    // right and sensor B on the left.
    const Eigen::Matrix3d E = skewSymmetric(C.topRightCorner<3, 1>()) * C.topLeftCorner<3, 3>();
    double sum = 0.0;
    for(std::size_t i = 0; i < edge.pointsA.size(); ++i) {
        const Eigen::Vector3d xa(edge.pointsA[i].x, edge.pointsA[i].y, 1.0);
        const Eigen::Vector3d xb(edge.pointsB[i].x, edge.pointsB[i].y, 1.0);
        const Eigen::Vector3d g = E * xa;
        const Eigen::Vector3d h = E.transpose() * xb;
        const double q = g[0] * g[0] + g[1] * g[1] + h[0] * h[0] + h[1] * h[1];
        // Points with a vanishing denominator add nothing to the sum but still count in the mean.
        // An ordinary one with n = 0.002 and q = 4 adds 1e-6, an error of 0.001.
        if(q > 1e-20) {
            const double n = xb.dot(E * xa);
            sum += n * n / q;
        }
    }
    return std::sqrt(sum / static_cast<double>(edge.pointsA.size()));
}

// Tests whether the poses explain an edge geometrically: the cameras must be apart, and at least
// half of the edge's points must triangulate in front of both. A low Sampson error cannot show
// this, as it is the same for points behind a camera.
bool isRigEdgeConsistent(const RigPairEdge& edge, const RigSensorRecord& a, const RigSensorRecord& b,
                         const Eigen::Matrix4d& poseA, const Eigen::Matrix4d& poseB) {
    const Eigen::Matrix4d C = relativeCamera(a, b, poseA, poseB);
    // Coinciding centres leave depth undefined, so such an edge is rejected even if its directions
    // fit.
    if(!C.allFinite() || !(C.topRightCorner<3, 1>().norm() > 1e-9)) return false;
    if(edge.pointsA.empty()) return true;
    cv::Mat homogeneous;
    // Triangulation takes place in A's camera coordinates; R and t then carry each point into B
    // for the second depth test.
    cv::triangulatePoints(projection(Eigen::Matrix4d::Identity()), projection(C), pointRows(edge.pointsA),
                          pointRows(edge.pointsB), homogeneous);
    const Eigen::Matrix3d R = C.topLeftCorner<3, 3>();
    const Eigen::Vector3d t = C.topRightCorner<3, 1>();
    std::size_t count = 0;
    for(int c = 0; c < homogeneous.cols; ++c) {
        const double w = homogeneous.at<double>(3, c);
        if(!std::isfinite(w) || !(std::abs(w) > 1e-12)) continue;
        const Eigen::Vector3d X(homogeneous.at<double>(0, c) / w, homogeneous.at<double>(1, c) / w,
                                homogeneous.at<double>(2, c) / w);
        if(!X.allFinite() || !(X.z() > 0.0)) continue;
        const Eigen::Vector3d Xb = R * X + t;
        if(Xb.allFinite() && Xb.z() > 0.0) ++count;
    }
    // Points skipped above count against the edge. Doubling the count avoids a division: 5 of 10
    // passes, 4 of 9 does not because 8 is less than 9.
    return 2 * count >= edge.pointsA.size();
}

// Runs validation, pairwise edges and grouping once, then handles each group of connected devices
// by itself: check for a scale source, place starting poses, refine, test the outcome, and emit a
// spanning tree. A group that fails does not stop the others. An error is returned for an invalid
// request only; a calibration that did not work out is an ok result with success false.
Result<DetailedMultiDeviceCalibrationResult> solveRigCalibration(const std::shared_ptr<World>& world,
                                                                 const RigProblem& problem) {
    using Out = Result<DetailedMultiDeviceCalibrationResult>;
    if(!world) return Out::error(invalidRequest);
    Result<std::vector<RigSensorRecord>> validated = validateRigProblem(*world, problem);
    if(!validated.passed()) return Out::error(validated.code);
    const std::vector<RigSensorRecord>& sensors = validated.value;
    const RigSolverSettings settings = rigSolverSettings(problem.performanceMode);

    const std::vector<RigPairEdge> edges = findRigPairEdges(*world, sensors, problem);

    std::vector<std::string> frames;
    for(const RigDevice& device : problem.devices) frames.push_back(device.frameName);
    // Device numbers are positions in this sorted list. The lowest number in a group becomes its
    // anchor, so a frame name that sorts first is the anchor of its group.
    std::sort(frames.begin(), frames.end());
    std::map<std::string, std::size_t> deviceIndex;
    for(std::size_t d = 0; d < frames.size(); ++d) deviceIndex[frames[d]] = d;
    const std::size_t deviceCount = frames.size();
    std::vector<std::size_t> deviceOf;
    std::map<const CameraSensorHandle*, std::size_t> sensorOfHandle;
    for(std::size_t s = 0; s < sensors.size(); ++s) {
        deviceOf.push_back(deviceIndex.at(sensors[s].deviceFrame));
        sensorOfHandle[sensors[s].handle.get()] = s;
    }

    DisjointSet connected(deviceCount);
    // Image matches alone connect devices. A known distance or an initial guess between two
    // devices does not put them in one group.
    for(const RigPairEdge& edge : edges) connected.unite(deviceOf[edge.sensorA], deviceOf[edge.sensorB]);
    std::map<std::size_t, std::vector<std::size_t>> components;
    // Going through the devices in ascending order keeps each member list sorted. The root itself
    // may be another device: edges 0-3, 1-2 and 1-3, united in that order, leave 1 as the root,
    // and the list still begins with 0.
    for(std::size_t d = 0; d < deviceCount; ++d) components[connected.find(d)].push_back(d);

    const std::vector<RigPnpEdge> pnpEdges = findRigPnpEdges(problem, sensors, edges, deviceOf);
    std::vector<std::size_t> pnpOrder(pnpEdges.size());
    std::iota(pnpOrder.begin(), pnpOrder.end(), std::size_t{0});
    // Indices are sorted instead of the edges, strongest first; the stable sort keeps equal counts
    // in the order they were found.
    std::stable_sort(pnpOrder.begin(), pnpOrder.end(),
                     [&](std::size_t x, std::size_t y) { return pnpEdges[x].inlierCount > pnpEdges[y].inlierCount; });

    struct DistanceEntry {
        std::size_t sensor1;
        std::size_t sensor2;
        double distance;
    };
    std::vector<DistanceEntry> distances;
    for(const KnownDistanceConstraint& known : problem.knownDistances) {
        // The lookups cannot miss, because validation accepted just handles that belong to a
        // listed sensor.
        distances.push_back(
            {sensorOfHandle.at(known.sensorA.get()), sensorOfHandle.at(known.sensorB.get()), known.distance});
    }

    // All zeros is the identity pose, which the anchor keeps throughout. Ceres holds pointers into
    // these arrays during a solve, so the vector must keep its size from here on.
    std::vector<Pose6> poses(deviceCount, Pose6{});
    DetailedMultiDeviceCalibrationResult result;
    bool overall = true;
    // Each group adds exactly one statistics entry, either here or at the end of the loop, so
    // entries line up with the groups.
    const auto fail = [&] {
        overall = false;
        result.componentStatistics.push_back({0.0, 0.0});
    };
    const auto poseMatrix = [&](std::size_t d) { return matrixOf(poses[d]); };

    for(const auto& [root, members] : components) {
        (void)root;
        // The smallest device number of the group; its pose defines the coordinates the others are
        // expressed in.
        const std::size_t anchor = members.front();
        std::vector<bool> inComponent(deviceCount, false);
        for(std::size_t d : members) inComponent[d] = true;
        // A device that matches no other has nothing to be calibrated against, and this also makes
        // the overall result unsuccessful.
        if(members.size() < 2) {
            fail();
            continue;
        }
        // Looking at one end is enough, since an edge has united the devices at both of its ends.
        const auto edgeInComponent = [&](const RigPairEdge& edge) { return inComponent[deviceOf[edge.sensorA]]; };
        // Both ends are tested here, because a known distance may span two separate groups and
        // then says nothing about either.
        const auto distanceInComponent = [&](const DistanceEntry& entry) {
            return inComponent[deviceOf[entry.sensor1]] && inComponent[deviceOf[entry.sensor2]];
        };
        const bool hasDistance = std::any_of(distances.begin(), distances.end(), distanceInComponent);
        const bool hasPnp = std::any_of(pnpEdges.begin(), pnpEdges.end(), [&](const RigPnpEdge& edge) {
            return inComponent[edge.sourceDevice] && inComponent[edge.targetDevice];
        });

        // Scale source: a known distance, a PnP edge, or a stereo pair of one device whose two
        // sensors both see another device of the group.
        bool hasStereoScale = false;
        // True when an edge links this sensor, on either side, with some sensor of the given
        // device.
        const auto reaches = [&](std::size_t sensor, std::size_t device) {
            return std::any_of(edges.begin(), edges.end(), [&](const RigPairEdge& edge) {
                return (edge.sensorA == sensor && deviceOf[edge.sensorB] == device) ||
                       (edge.sensorB == sensor && deviceOf[edge.sensorA] == device);
            });
        };
        for(std::size_t s1 = 0; s1 < sensors.size() && !hasStereoScale; ++s1) {
            if(!inComponent[deviceOf[s1]]) continue;
            for(std::size_t s2 = s1 + 1; s2 < sensors.size() && !hasStereoScale; ++s2) {
                if(deviceOf[s2] != deviceOf[s1] || !isStereoPairAllowed(problem, sensors[s1], sensors[s2])) continue;
                // Two sensors at the same place carry no length that could set the scale.
                if(!((opticalCentre(sensors[s1].extrinsics) - opticalCentre(sensors[s2].extrinsics)).norm() > 1e-9)) {
                    continue;
                }
                for(std::size_t other : members) {
                    // Both sensors must be matched with the same other device. The rigid baseline
                    // between them then fixes how far away that device is.
                    if(other != deviceOf[s1] && reaches(s1, other) && reaches(s2, other)) {
                        hasStereoScale = true;
                        break;
                    }
                }
            }
        }
        // Image matches determine the group up to a common size factor. With nothing to fix that
        // factor the group is given up before any solving.
        if(!hasDistance && !hasPnp && !hasStereoScale) {
            fail();
            continue;
        }

        // Initial poses, spreading out from the anchor.
        std::vector<bool> posed(deviceCount, false);
        posed[anchor] = true;
        std::size_t posedCount = 1;
        // Acts just when exactly one of the two devices has a pose, so an existing pose is not
        // overwritten and the return value reports real progress.
        const auto place = [&](std::size_t from, std::size_t to, const Eigen::Matrix4d& transform) {
            // transform maps `from` device coordinates into `to` device coordinates.
            if(!inComponent[from] || !inComponent[to] || posed[from] == posed[to]) return false;
            if(posed[from]) {
                // A pose maps anchor coordinates into device coordinates, so the transform is
                // applied on the left; the other branch goes the opposite way with its inverse.
                poses[to] = poseOf(transform * poseMatrix(from));
                posed[to] = true;
            } else {
                poses[from] = poseOf(transform.inverse() * poseMatrix(to));
                posed[from] = true;
            }
            ++posedCount;
            return true;
        };
        // Measured poses come first: a starting pose from the caller may be made up (a group of
        // guesses that never reached the reference, anchored anywhere), and started from such a
        // pose the refinement can stay where it was put. A guess only places a device that no
        // measured edge reaches.
        while(posedCount < members.size()) {
            bool progress = false;
            for(std::size_t k : pnpOrder) {
                // Unlike ||, the |= form still calls place after progress has been made, so one
                // pass can place several devices. PnP edges lead each pass because their
                // translations are metric.
                progress |= place(pnpEdges[k].sourceDevice, pnpEdges[k].targetDevice, pnpEdges[k].transform);
            }
            for(const RigPairEdge& edge : edges) {
                const RigSensorRecord& a = sensors[edge.sensorA];
                const RigSensorRecord& b = sensors[edge.sensorB];
                // The edge relates two cameras, so the extrinsics are wrapped around it to relate
                // the devices. Its translation may have an arbitrary length, which the refinement
                // then has to correct.
                progress |= place(deviceOf[edge.sensorA], deviceOf[edge.sensorB],
                                  b.extrinsics.inverse() * edge.transform * a.extrinsics);
            }
            // Any progress leads back to the measured edges before a guess is considered.
            if(progress) continue;
            for(const RigFrameTransform& guess : problem.initialGuesses) {
                progress |= place(deviceIndex.at(guess.fromFrame), deviceIndex.at(guess.toFrame), toMatrix(guess.transform));
            }
            if(!progress) break;
        }

        // Refinement.
        ceres::Problem refinement;
        for(std::size_t d : members) refinement.AddParameterBlock(poses[d].data(), 6);
        // The residuals depend on relative poses alone, so the whole group could drift together;
        // holding the anchor fixed removes that freedom.
        refinement.SetParameterBlockConstant(poses[anchor].data());
        for(const RigPairEdge& edge : edges) {
            if(!edgeInComponent(edge)) continue;
            const RigSensorRecord& a = sensors[edge.sensorA];
            const RigSensorRecord& b = sensors[edge.sensorB];
            const std::array<double, 16> extrinsicsA = columnMajor(a.extrinsics);
            const std::array<double, 16> extrinsicsB = columnMajor(b.extrinsics);
            for(std::size_t i = 0; i < edge.pointsA.size(); ++i) {
                // The cost function owns the functor, and the problem by default owns the cost and
                // the loss, so nothing is deleted here.
                auto* functor = new RigSampsonResidual{{edge.pointsA[i].x, edge.pointsA[i].y},
                                                       {edge.pointsB[i].x, edge.pointsB[i].y},
                                                       extrinsicsA,
                                                       extrinsicsB};
                refinement.AddResidualBlock(new ceres::AutoDiffCostFunction<RigSampsonResidual, 1, 6, 6>(functor),
                                            new ceres::HuberLoss(settings.huberScale),
                                            poses[deviceOf[edge.sensorA]].data(), poses[deviceOf[edge.sensorB]].data());
            }
        }
        for(const DistanceEntry& entry : distances) {
            if(!distanceInComponent(entry)) continue;
            auto* functor = new CameraDistanceResidual{columnMajor(sensors[entry.sensor1].extrinsics),
                                                       columnMajor(sensors[entry.sensor2].extrinsics), entry.distance};
            // No loss function here: a known distance keeps its full squared weight however far
            // off the starting poses are.
            refinement.AddResidualBlock(new ceres::AutoDiffCostFunction<CameraDistanceResidual, 1, 6, 6>(functor),
                                        nullptr, poses[deviceOf[entry.sensor1]].data(),
                                        poses[deviceOf[entry.sensor2]].data());
        }
        ceres::Solver::Options options;
        options.max_num_iterations = settings.maxIterations;
        options.linear_solver_type = ceres::DENSE_QR;
        ceres::Solver::Summary summary;
        ceres::Solve(options, &refinement, &summary);
        // Running out of iterations is not a failure in itself, because the poses may be good
        // already; the tests below decide. Any other way of ending drops the group.
        if(summary.termination_type != ceres::CONVERGENCE && summary.termination_type != ceres::NO_CONVERGENCE &&
           summary.termination_type != ceres::USER_SUCCESS) {
            fail();
            continue;
        }

        // Acceptance.
        bool accepted = std::all_of(members.begin(), members.end(), [&](std::size_t d) { return finitePose(poses[d]); });
        // With neither a known distance nor a PnP edge the size rests on stereo baselines alone,
        // so this checks that the matches really determine it.
        if(accepted && !hasDistance && !hasPnp) {
            const auto scaleCost = [&](double s) {
                double weighted = 0.0;
                double total = 0.0;
                for(const RigPairEdge& edge : edges) {
                    if(!edgeInComponent(edge)) continue;
                    Eigen::Matrix4d poseA = poseMatrix(deviceOf[edge.sensorA]);
                    Eigen::Matrix4d poseB = poseMatrix(deviceOf[edge.sensorB]);
                    // Device translations are scaled while the extrinsics keep their size. If the
                    // matches fix the scale, this distorts the geometry and the cost changes; if
                    // not, the cost stays nearly the same.
                    poseA.topRightCorner<3, 1>() *= s;
                    poseB.topRightCorner<3, 1>() *= s;
                    const double e = rigEdgeSampsonRms(edge, sensors[edge.sensorA], sensors[edge.sensorB], poseA, poseB);
                    const double n = static_cast<double>(edge.inlierCount);
                    // Mean squared error over the edges, each weighted by its inlier count.
                    weighted += n * e * e;
                    total += n;
                }
                return total > 0.0 ? weighted / total : 0.0;
            };
            const double c1 = scaleCost(1.0);
            const double v = std::max(std::abs(scaleCost(1.1) - c1), std::abs(scaleCost(0.9) - c1));
            // A scale change of 10 percent up or down must move the cost by more than 1 percent of
            // it, or 1e-10 if that is larger. For c1 = 1e-6 the limit is 1e-8; for c1 = 1e-9 it is
            // 1e-10.
            if(!std::isfinite(v) || v <= std::max(0.01 * c1, 1e-10)) accepted = false;
        }
        // Indexed like edges; the scoring loop below reads it again to leave inconsistent edges
        // out.
        std::vector<bool> consistent(edges.size(), false);
        std::size_t tested = 0;
        std::size_t consistentCount = 0;
        // Groups the devices anew, this time through consistent edges only.
        DisjointSet joined(deviceCount);
        for(std::size_t k = 0; k < edges.size(); ++k) {
            const RigPairEdge& edge = edges[k];
            if(!edgeInComponent(edge)) continue;
            ++tested;
            const std::size_t da = deviceOf[edge.sensorA];
            const std::size_t db = deviceOf[edge.sensorB];
            if(isRigEdgeConsistent(edge, sensors[edge.sensorA], sensors[edge.sensorB], poseMatrix(da), poseMatrix(db))) {
                consistent[k] = true;
                ++consistentCount;
                joined.unite(da, db);
            }
        }
        const double consistentShare = tested > 0 ? static_cast<double>(consistentCount) / static_cast<double>(tested) : 0.0;
        // 7 of 10 consistent edges are enough, 2 of 3 are not.
        if(consistentShare < 0.7) accepted = false;
        for(std::size_t d : members) {
            // A device held by inconsistent edges alone would be missing from the spanning tree,
            // so one such device rejects the group.
            if(joined.find(d) != joined.find(anchor)) accepted = false;
        }
        for(const DistanceEntry& entry : distances) {
            if(!distanceInComponent(entry)) continue;
            // Extrinsics times device pose maps anchor coordinates into the camera, so both
            // centres come out in anchor coordinates and can be compared.
            const Eigen::Vector3d c1 = opticalCentre(sensors[entry.sensor1].extrinsics * poseMatrix(deviceOf[entry.sensor1]));
            const Eigen::Vector3d c2 = opticalCentre(sensors[entry.sensor2].extrinsics * poseMatrix(deviceOf[entry.sensor2]));
            const double deviation = std::abs((c1 - c2).norm() - entry.distance);
            // The tolerance is 5 percent with a floor of 0.001: a distance of 2.0 may be off by
            // 0.1, one of 0.01 by 0.001 instead of 0.0005.
            if(!std::isfinite(deviation) || deviation > std::max(0.05 * entry.distance, 0.001)) accepted = false;
        }
        if(!accepted) {
            fail();
            continue;
        }

        // Quality and device-pair scores over the consistent edges.
        struct Score {
            // Collects all consistent sensor edges between two devices. The sums are weighted by
            // inlier count and become means when divided by inlierCount.
            std::size_t deviceA;
            std::size_t deviceB;
            double inlierRatioSum = 0.0;
            double sampsonErrorSum = 0.0;
            uint64_t inlierCount = 0;
        };
        std::map<std::pair<std::size_t, std::size_t>, Score> scores;
        double ratioSum = 0.0;
        double errorSum = 0.0;
        double inlierSum = 0.0;
        for(std::size_t k = 0; k < edges.size(); ++k) {
            const RigPairEdge& edge = edges[k];
            if(!edgeInComponent(edge) || !consistent[k]) continue;
            const std::size_t da = deviceOf[edge.sensorA];
            const std::size_t db = deviceOf[edge.sensorB];
            const double e = rigEdgeSampsonRms(edge, sensors[edge.sensorA], sensors[edge.sensorB], poseMatrix(da),
                                               poseMatrix(db));
            const double n = static_cast<double>(edge.inlierCount);
            // std::minmax returns references to da and db, so both have to stay named variables
            // for as long as key is used.
            const auto key = std::minmax(da, db);
            // try_emplace creates the score at the first edge of a device pair and hands back the
            // existing one for later edges, which add to it.
            Score& score = scores.try_emplace(key, Score{key.first, key.second}).first->second;
            score.inlierRatioSum += n * edge.inlierRatio;
            score.sampsonErrorSum += n * e;
            score.inlierCount += edge.inlierCount;
            ratioSum += n * edge.inlierRatio;
            errorSum += n * e;
            inlierSum += n;
        }

        // Spanning tree: the best-rated device pairs first.
        std::vector<Score> ranked;
        for(const auto& [key, score] : scores) ranked.push_back(score);
        // Higher mean inlier ratio wins, then lower mean Sampson error, and device numbers settle
        // exact ties so that the order is reproducible.
        std::sort(ranked.begin(), ranked.end(), [](const Score& x, const Score& y) {
            // Not zero: a score exists only once an edge has been added, and edges with fewer than
            // 5 inliers were dropped when they were built.
            const double nx = static_cast<double>(x.inlierCount);
            const double ny = static_cast<double>(y.inlierCount);
            if(x.inlierRatioSum / nx != y.inlierRatioSum / ny) return x.inlierRatioSum / nx > y.inlierRatioSum / ny;
            if(x.sampsonErrorSum / nx != y.sampsonErrorSum / ny) return x.sampsonErrorSum / nx < y.sampsonErrorSum / ny;
            return std::tie(x.deviceA, x.deviceB) < std::tie(y.deviceA, y.deviceB);
        });
        DisjointSet tree(deviceCount);
        std::vector<std::set<std::size_t>> neighbours(deviceCount);
        for(const Score& score : ranked) {
            // The two devices are already linked through better pairs, so this one would close a
            // loop. What remains is a tree with one edge fewer than there are devices.
            if(tree.find(score.deviceA) == tree.find(score.deviceB)) continue;
            tree.unite(score.deviceA, score.deviceB);
            neighbours[score.deviceA].insert(score.deviceB);
            neighbours[score.deviceB].insert(score.deviceA);
        }
        std::vector<bool> reached(deviceCount, false);
        // A breadth-first walk from the anchor turns the undirected tree into child-to-parent
        // edges. The queue grows inside its own loop, hence the index instead of iterators.
        std::vector<std::size_t> queue{anchor};
        reached[anchor] = true;
        for(std::size_t head = 0; head < queue.size(); ++head) {
            const std::size_t parent = queue[head];
            for(std::size_t child : neighbours[parent]) {
                if(reached[child]) continue;
                reached[child] = true;
                queue.push_back(child);
                result.edges.push_back(
                    {frames[child], frames[parent], toRigidTransform(poseMatrix(parent) * poseMatrix(child).inverse())});
            }
        }
        // Means weighted by inliers: a ratio of 0.9 with 100 inliers and one of 0.5 with 50 give
        // (90 + 25) / 150, about 0.77.
        result.componentStatistics.push_back(
            inlierSum > 0.0 ? RigQuality{ratioSum / inlierSum, errorSum / inlierSum} : RigQuality{0.0, 0.0});
    }
    // A tree over m devices has m - 1 edges, so edges plus groups must equal the devices: 5
    // devices in 2 groups give 3 + 2. Several groups can thus succeed together, though no edge
    // then relates one group to another.
    result.success = overall && result.edges.size() + components.size() == deviceCount;
    return Out::ok(std::move(result));
}

}  // namespace vrnf
