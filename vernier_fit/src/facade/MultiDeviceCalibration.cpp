// The multi-device calibration operation: checks the request, names every device and sensor
// frame, runs the rig solver on the stored measurements and chains its spanning tree into one
// pose per device relative to the reference device. Runs on the caller's thread.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <Eigen/LU>

#include "core/math/Utils.hpp"
#include "core/model/World.hpp"
#include "solvers/RigRecords.hpp"
#include "facade/MultiDeviceRequest.hpp"
#include "solvers/RigSolver.hpp"
#include "vrnf/VernierFit.hpp"

namespace vrnf {

namespace {

// Each code marks the stage that refused: the request's shape, its devices, its sensors, its
// constraints, or the solved tree.
constexpr uint32_t invalidRequest = 0xED000;
constexpr uint32_t invalidDevice = 0xED001;
constexpr uint32_t invalidSensor = 0xED002;
constexpr uint32_t invalidConstraint = 0xED004;
constexpr uint32_t optimizationFailed = 0xED005;

bool allFinite(const std::array<double, 3>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

Result<RigProblem> makeRigProblem(World& world, const MultiDeviceCalibrationRequest& request) {
    using Out = Result<RigProblem>;
    // One sensor can never span two devices, so this cheap test comes before any handle is read.
    if(!request.referenceDevice || request.sensors.size() < 2) return Out::error(invalidRequest);

    RigProblem problem;
    problem.performanceMode = static_cast<uint32_t>(request.performanceMode);
    // Two sets are needed because two different handles can wrap the same sensor: the first
    // catches a repeated handle, the second a repeated sensor. handlesSeen serves again below as
    // the membership test for distances and stereo pairs.
    std::set<const CameraSensorHandle*> handlesSeen;
    std::set<const CameraSensor*> sensorsSeen;
    // Stores positions in problem.devices rather than pointers into it, since push_back may move
    // the entries while sensors are still being added.
    std::map<const Device*, std::size_t> deviceIndex;
    for(std::size_t i = 0; i < request.sensors.size(); ++i) {
        const auto& handle = request.sensors[i];
        if(!handle || !handlesSeen.insert(handle.get()).second) return Out::error(invalidSensor);
        const SensorPtr sensor = detail::HandleAccess::sensor(*handle);
        if(!sensor || !sensorsSeen.insert(sensor.get()).second) return Out::error(invalidSensor);
        const std::shared_ptr<Device> device = world.findDeviceOfSensor(sensor);
        const std::shared_ptr<const CameraCalibration> calibration = world.getSensorCalibration(sensor);
        if(!device || !calibration) return Out::error(invalidSensor);
        auto known = deviceIndex.find(device.get());
        if(known == deviceIndex.end()) {
            // The number passed is the device's position in problem.devices, and the reference
            // takes up a position too. If the reference appears second of three devices, the other
            // two are named with 0 and 2, not 0 and 1.
            const std::string name =
                device == request.referenceDevice ? referenceFrameName : deviceFrameName(problem.devices.size());
            // The size is read before push_back, so it is the index the new entry is about to get;
            // swapping the two statements would make every stored index one too high.
            known = deviceIndex.emplace(device.get(), problem.devices.size()).first;
            problem.devices.push_back({name, device, {}});
        }
        problem.devices[known->second].sensors.push_back(
            {sensorFrameName(i), handle, sensor,
             toRigidTransform(poseToTransform(calibration->pose.rotation, calibration->pose.translation))});
    }
    // Two sensors of one device pass the count check at the top but stop here. The reference must
    // also own at least one of the listed sensors, or it would have no frame to chain from.
    const auto reference = deviceIndex.find(request.referenceDevice.get());
    if(problem.devices.size() < 2 || reference == deviceIndex.end()) return Out::error(invalidDevice);
    // This reference into the vector stays valid because no device is added after this point.
    const std::string& referenceName = problem.devices[reference->second].frameName;

    for(const KnownDistanceConstraint& known : request.knownDistances) {
        // Membership is tested by handle, not by sensor, so a second handle to a listed sensor is
        // refused. Zero, negative, infinite and NaN distances are refused as well.
        if(!known.sensorA || !known.sensorB || known.sensorA == known.sensorB ||
           handlesSeen.count(known.sensorA.get()) == 0 || handlesSeen.count(known.sensorB.get()) == 0 ||
           !std::isfinite(known.distance) || !(known.distance > 0.0)) {
            return Out::error(invalidConstraint);
        }
        problem.knownDistances.push_back(known);
    }
    // A device may have at most one guess, and the reference none, because its pose is the
    // identity by definition.
    std::set<const Device*> guessed;
    for(const MultiDevicePose& guess : request.initialGuesses) {
        const auto device = guess.device ? deviceIndex.find(guess.device.get()) : deviceIndex.end();
        // The insert stands last in the chain, so a device is marked as guessed only once its
        // other checks have passed. A null device was mapped to end() above and fails here.
        if(!allFinite(guess.rvec) || !allFinite(guess.tvec) || device == deviceIndex.end() ||
           guess.device == request.referenceDevice || !guessed.insert(guess.device.get()).second) {
            return Out::error(invalidConstraint);
        }
        problem.initialGuesses.push_back({referenceName, problem.devices[device->second].frameName,
                                          toRigidTransform(poseToTransform(guess.rvec, guess.tvec))});
    }
    for(const StereoSensorPair& pair : request.stereoPairs) {
        if(!pair.first || !pair.second || pair.first == pair.second || handlesSeen.count(pair.first.get()) == 0 ||
           handlesSeen.count(pair.second.get()) == 0) {
            return Out::error(invalidConstraint);
        }
        const SensorPtr firstSensor = detail::HandleAccess::sensor(*pair.first);
        const std::shared_ptr<Device> device = firstSensor ? world.findDeviceOfSensor(firstSensor) : nullptr;
        const auto entered = device ? deviceIndex.find(device.get()) : deviceIndex.end();
        if(entered == deviceIndex.end()) return Out::error(invalidConstraint);
        problem.stereoPairs.push_back({problem.devices[entered->second].frameName, pair.first, pair.second});
    }

    return Out::ok(std::move(problem));
}

Result<MultiDeviceCalibrationResult> posesFromRigTree(const MultiDeviceCalibrationRequest& request,
                                                      const RigProblem& problem,
                                                      const DetailedMultiDeviceCalibrationResult& rig) {
    using Out = Result<MultiDeviceCalibrationResult>;
    // The reference is found again by device, so its frame name comes from the problem and the
    // naming rule is not repeated here.
    const auto reference = std::find_if(problem.devices.begin(), problem.devices.end(),
                                        [&](const RigDevice& device) { return device.device == request.referenceDevice; });
    if(reference == problem.devices.end()) return Out::error(invalidDevice);
    const std::string& referenceName = reference->frameName;
    // A tree over N devices has exactly N - 1 edges, so three devices need two. The single
    // statistics entry stands for a single connected group, and the front() calls below rely on it
    // being there.
    if(!rig.success || rig.componentStatistics.size() != 1 || rig.edges.size() + 1 != problem.devices.size()) {
        return Out::error(optimizationFailed);
    }

    // Chain the tree from the reference: each edge maps fromFrame into toFrame coordinates.
    std::map<std::string, Eigen::Matrix4d> poses{{referenceName, Eigen::Matrix4d::Identity()}};
    // The edges may come in any order, so passes repeat until every device has a pose. With edges
    // B to C and then reference to B, the first pass can place only B, and the second places C.
    while(poses.size() < problem.devices.size()) {
        const std::size_t before = poses.size();
        for(const RigFrameTransform& edge : rig.edges) {
            const Eigen::Matrix4d transform = toMatrix(edge.transform);
            const auto from = poses.find(edge.fromFrame);
            const auto to = poses.find(edge.toFrame);
            if(from != poses.end() && to == poses.end()) {
                // The stored poses map reference coordinates into a device, so the edge is applied
                // on the left, after the pose of its starting frame. An edge walked backwards
                // needs its inverse, as in the other branch.
                poses.emplace(edge.toFrame, transform * from->second);
            } else if(to != poses.end() && from == poses.end()) {
                poses.emplace(edge.fromFrame, transform.inverse() * to->second);
            }
        }
        // A pass that places nothing means the rest cannot be reached; without this exit the loop
        // would never end.
        if(poses.size() == before) break;
    }
    MultiDeviceCalibrationResult result;
    result.referenceDevice = request.referenceDevice;
    for(const RigDevice& device : problem.devices) {
        // Poses are returned in the order of problem.devices, with the reference included as the
        // identity. A device the tree did not reach fails the whole call rather than being left
        // out.
        const auto pose = poses.find(device.frameName);
        if(pose == poses.end()) return Out::error(optimizationFailed);
        const Pose converted = globalUtils().matrixToPose(pose->second);
        result.poses.push_back({device.device, converted.rotation, converted.translation});
    }
    if(poses.size() != problem.devices.size()) return Out::error(optimizationFailed);
    result.meanInlierRatio = rig.componentStatistics.front().meanInlierRatio;
    result.meanSampsonError = rig.componentStatistics.front().meanSampsonError;
    return Out::ok(std::move(result));
}

Result<MultiDeviceCalibrationResult> VernierFit::findMultiDeviceCalibration(
    const MultiDeviceCalibrationRequest& request) const {
    using Out = Result<MultiDeviceCalibrationResult>;
    // The stages run in a fixed order, and the first failure ends the call with that stage's own
    // code, so the solver runs only on a request that passed the checks.
    const Result<RigProblem> problem = makeRigProblem(*world, request);
    if(!problem.passed()) return Out::error(problem.code);
    const Result<DetailedMultiDeviceCalibrationResult> solved = solveRigCalibration(world, problem.value);
    if(!solved.passed()) return Out::error(solved.code);
    return posesFromRigTree(request, problem.value, solved.value);
}

}  // namespace vrnf
