// The facade's construction, sensor registry and its pair and metric calls.
#include "vrnf/VernierFit.hpp"

#include <limits>
#include <stdexcept>

#include "core/model/World.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "facade/PerformanceModes.hpp"
#include "facade/SensorTree.hpp"
#include "features/metrics/ComputeCoverageProcess.hpp"
#include "features/metrics/ComputeDepthDifferenceProcess.hpp"
#include "features/metrics/ComputeMetricProcesses.hpp"
#include "features/storage/ResultStorage.hpp"
#include "solvers/FindNewCalibrationProcess.hpp"

namespace vrnf {

namespace {

/// The pair calls need two handles that name sensors.
bool namesSensors(const std::shared_ptr<const CameraSensorHandle>& a,
                  const std::shared_ptr<const CameraSensorHandle>& b) {
    // An empty handle gives an empty sensor, so a null handle fails here as well. Callers test
    // this first and then use sensorOf on both handles without looking at the outcome again.
    return sensorOf(a) && sensorOf(b);
}

// Wraps points already gathered from stored measurements in the storage form the confidence
// processes read. Only the two point storages of the match record are filled and its other parts
// stay null. The first storage belongs to the first calibration handed to the process and the
// second to the second, so swapping one pair without the other would rate points against the wrong
// camera.
std::shared_ptr<ResultStorage> matchedPointsStorage(const std::pair<std::shared_ptr<PointStorage>,
                                                                    std::shared_ptr<PointStorage>>& points) {
    auto storage = std::make_shared<ResultStorage>();
    storage->matches =
        std::make_shared<const MatchStorage>(nullptr, nullptr, points.first, points.second, nullptr, nullptr);
    return storage;
}

}  // namespace

// World points alone do not count: three points with no distance and no marker size still give
// true. findNewCalibration then skips resolving altogether, so such points are neither checked nor
// passed to the search.
bool WorldConstraints::empty() const {
    return pointDistances.empty() && sensorDistances.empty() && markerSizes.empty();
}

// The factory is built on the same world this object holds, so the processes it creates and the
// direct calls on world refer to one state.
VernierFit::VernierFit() : world(std::make_shared<World>()) {
    processFactory = std::make_shared<ProcessFactory>(world);
}
// Memberwise copy of shared pointers: the copy works on the same world and factory, not on a
// snapshot. A sensor added or a calibration set through one object is therefore seen through the
// other.
VernierFit::VernierFit(const VernierFit& other) = default;
VernierFit& VernierFit::operator=(const VernierFit& other) = default;
// Drops the factory before the world it was built on. Where copies of this object exist, only this
// object's references go and the shared world lives on.
VernierFit::~VernierFit() {
    processFactory.reset();
    world.reset();
}

std::shared_ptr<Device> VernierFit::addDevice() { return world->addDevice(); }

// The world registers the very sensor that the new handle names, which is how later calls find it
// again from the handle alone.
std::shared_ptr<CameraSensorHandle> VernierFit::addSensor(const std::shared_ptr<Device>& device,
                                                          const std::shared_ptr<const CameraCalibrationHandle>& calibration,
                                                          Resolution resolution) {
    auto handle = std::make_shared<CameraSensorHandle>(calibration, resolution);
    world->addSensor(device, sensorOf(handle));
    return handle;
}

// Same path as the overload without an id; the caller's id is handed to the world unchanged.
std::shared_ptr<CameraSensorHandle> VernierFit::addSensor(const std::shared_ptr<Device>& device,
                                                          const std::shared_ptr<const CameraCalibrationHandle>& calibration,
                                                          Resolution resolution, uint16_t sensorId) {
    auto handle = std::make_shared<CameraSensorHandle>(calibration, resolution);
    world->addSensor(device, sensorOf(handle), sensorId);
    return handle;
}

// The returned pointer is never null. For an empty sensor handle it is a calibration handle that
// wraps nothing, so callers have to test the calibration inside and not the handle itself.
std::shared_ptr<const CameraCalibrationHandle> VernierFit::getCalibration(
    const std::shared_ptr<const CameraSensorHandle>& sensor) const {
    const SensorPtr named = sensorOf(sensor);
    return std::make_shared<const CameraCalibrationHandle>(named ? world->getSensorCalibration(named) : nullptr);
}

// A handle that names no sensor is ignored without any report, since there is no return value to
// carry one.
void VernierFit::setCalibration(const std::shared_ptr<CameraSensorHandle>& sensor,
                                const std::shared_ptr<const CameraCalibrationHandle>& calibration) {
    const SensorPtr named = sensorOf(sensor);
    if(!named) return;
    world->setSensorCalibration(named, calibrationOf(calibration));
}

// Runs the same search as findNewCalibration but hands back only the difference it found, and does
// not store a new calibration in the world itself. The last argument of the search is fixed to
// false here, where findNewCalibration takes it from the performance mode.
Result<CalibrationDifference> VernierFit::checkCalibration(const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                                           const std::shared_ptr<const CameraSensorHandle>& sensorB,
                                                           PerformanceMode mode) const {
    const PerformanceModeParameters parameters = makePerformanceModeParameters(mode);
    if(!namesSensors(sensorA, sensorB)) return Result<CalibrationDifference>::error(0xE9004);
    const SensorPtr a = sensorOf(sensorA);
    const SensorPtr b = sensorOf(sensorB);
    std::shared_ptr<const CameraCalibration> calibrationA;
    std::shared_ptr<const CameraCalibration> calibrationB;
    {
        // Both calibrations are read under one hold of the mutex so that they belong to the same
        // moment. With two separate locks an update could land in between and pair an old
        // calibration with a new one. The block ends before the search starts, so the mutex is not
        // held while it runs.
        const std::lock_guard lock(world->calibrationMutex);
        calibrationA = world->getSensorCalibrationUnlocked(a);
        calibrationB = world->getSensorCalibrationUnlocked(b);
    }
    const auto search = processFactory->createFindNewCalibration(world->measurementPairs(a, b), a, b, calibrationA,
                                                                 calibrationB, parameters, false);
    search->runAndWait();
    // This return has to stay ahead of the next line, which dereferences the difference without
    // testing it. The search's own code goes along with the value, so a passing code that carries
    // extra information is not lost.
    if(!resultCodePasses(search->code)) return Result<CalibrationDifference>::error(search->code);
    return Result<CalibrationDifference>::ok(*search->result.difference, search->code);
}

// Searches for a new calibration of the pair from its stored measurements, starting from the
// current calibrations and, when given, the caller's world constraints. The result goes to the
// caller only; putting it into use takes a separate setCalibration.
Result<StereoCalibrationResult> VernierFit::findNewCalibration(const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                                               const std::shared_ptr<const CameraSensorHandle>& sensorB,
                                                               PerformanceMode mode, bool realignPair,
                                                               const WorldConstraints& constraints) const {
    PerformanceModeParameters parameters = makePerformanceModeParameters(mode);
    // Overrides whatever the mode chose, in both directions: passing false also clears the
    // setting.
    parameters.recalibration.keepCameraCenters = realignPair;
    if(!namesSensors(sensorA, sensorB)) return Result<StereoCalibrationResult>::error(0xE9004);
    const SensorPtr a = sensorOf(sensorA);
    const SensorPtr b = sensorOf(sensorB);
    if(!constraints.empty()) {
        // The order {a, b} fixes the sensor indices in the resolved record: a is 0, b is 1 and
        // other sensors named by the constraints follow from 2. The search below gets its sensors
        // in the same order, and the two must stay in step.
        Result<ResolvedWorldConstraints> resolved = resolveWorldConstraints({a, b}, constraints);
        if(!resolved.passed()) return Result<StereoCalibrationResult>::error(resolved.code);
        parameters.worldConstraints = std::make_shared<const ResolvedWorldConstraints>(std::move(resolved.value));
    }
    std::shared_ptr<const CameraCalibration> calibrationA;
    std::shared_ptr<const CameraCalibration> calibrationB;
    {
        // One hold of the mutex for both reads, for the same reason as in checkCalibration.
        const std::lock_guard lock(world->calibrationMutex);
        calibrationA = world->getSensorCalibrationUnlocked(a);
        calibrationB = world->getSensorCalibrationUnlocked(b);
    }
    const auto search = processFactory->createFindNewCalibration(world->measurementPairs(a, b), a, b, calibrationA,
                                                                 calibrationB, parameters, parameters.skipChecks);
    search->runAndWait();
    // Unlike checkCalibration, this hands over the result together with the search's code even
    // when that code is a failure. The caller has to look at the code before using the
    // calibration.
    return Result<StereoCalibrationResult>::ok(search->result, search->code);
}

// Rates each sensor's matched points by themselves, against that sensor's own resolution and
// calibration, and then joins the two records under the PAIR rule.
Result<CoverageData> VernierFit::computeCoverage(const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                                 const std::shared_ptr<const CameraSensorHandle>& sensorB,
                                                 PerformanceMode mode) const {
    const PerformanceModeParameters parameters = makePerformanceModeParameters(mode);
    if(!namesSensors(sensorA, sensorB)) return Result<CoverageData>::error(0xE9004);
    const SensorPtr a = sensorOf(sensorA);
    const SensorPtr b = sensorOf(sensorB);
    const auto pairs = world->measurementPairs(a, b);
    std::shared_ptr<const CameraCalibration> calibrationA;
    std::shared_ptr<const CameraCalibration> calibrationB;
    {
        const std::lock_guard lock(world->calibrationMutex);
        calibrationA = world->getSensorCalibrationUnlocked(a);
        calibrationB = world->getSensorCalibrationUnlocked(b);
    }
    const auto [pointsA, pointsB] = collectMatchedPoints(a, b, pairs);
    std::vector<CoverageData> records;
    // The records are filled in the order a, b, which is the order of the point counts given to
    // combineCoverage below.
    for(const auto& [sensor, points, calibration] :
        {std::tuple{a, pointsA, calibrationA}, std::tuple{b, pointsB, calibrationB}}) {
        const auto process = processFactory->createComputeCoverage(points, sensor->resolution, calibration,
                                                                   parameters.coverage);
        process->runAndWait();
        records.push_back(process->coverage());
    }
    return Result<CoverageData>::ok(combineCoverage(records, {pointsA->totalSize(), pointsB->totalSize()},
                                                    parameters.coverage, CoverageRule::PAIR));
}

// Works along the spanning tree of the sensors instead of every possible pair: points are gathered
// edge by edge, each sensor is rated once on all it collected, and the records are joined under
// the MINIMUM rule.
Result<CoverageData> VernierFit::computeCoverage(const SensorHandleList& sensors, PerformanceMode mode) const {
    const auto validated = validateMultiSensorHandles(sensors);
    if(!validated.passed()) return Result<CoverageData>::error(validated.code);
    const PerformanceModeParameters parameters = makePerformanceModeParameters(mode);
    const std::vector<SensorPtr>& list = validated.value;
    std::vector<std::shared_ptr<const CameraCalibration>> calibrations;
    std::map<SensorPtr, std::size_t> positions;
    for(std::size_t i = 0; i < list.size(); ++i) {
        calibrations.push_back(world->getSensorCalibration(list[i]));
        positions.emplace(list[i], i);
    }
    const auto tree = buildSensorSpanningTree(*world, list);
    // Sensors that no measurements join are a valid answer here, namely zero coverage, so this
    // code is caught before the general error return. The confidence calls pass the same code on
    // as an error.
    if(tree.code == 0xE9008) return Result<CoverageData>::ok(emptyCoverage(list.size(), parameters.coverage));
    if(!tree.passed()) return Result<CoverageData>::error(tree.code);

    std::vector<std::shared_ptr<PointStorage>> storages(list.size());
    // Each sensor needs a real, empty storage to start with, because the loop below dereferences
    // it on the first append.
    for(auto& storage : storages) storage = std::make_shared<PointStorage>();
    // A sensor on several edges collects the points of each. With edges 0-1 holding 40 matched
    // points per side and 1-2 holding 25, sensor 0 ends with 40 points, sensor 1 with 65 and
    // sensor 2 with 25.
    for(const PairwiseTreeEdge& edge : tree.value) {
        const SensorPtr& first = list.at(edge.a);
        const SensorPtr& second = list.at(edge.b);
        const auto [pointsFirst, pointsSecond] = collectMatchedPoints(first, second, world->measurementPairs(first, second));
        // The map was filled from this same list and validation refused duplicates, so the lookups
        // lead back to edge.a and edge.b.
        const auto i = positions.find(first);
        const auto j = positions.find(second);
        if(i == positions.end() || j == positions.end()) return Result<CoverageData>::error(0xE9004);
        storages[i->second] = appendPointStorage(*storages[i->second], *pointsFirst);
        storages[j->second] = appendPointStorage(*storages[j->second], *pointsSecond);
    }
    std::vector<CoverageData> records;
    std::vector<std::size_t> counts;
    // Records and counts are pushed in list order, so position i means the same sensor in both
    // when they are combined.
    for(std::size_t i = 0; i < list.size(); ++i) {
        const auto process = processFactory->createComputeCoverage(storages[i], list[i]->resolution, calibrations[i],
                                                                   parameters.coverage);
        process->runAndWait();
        records.push_back(process->coverage());
        counts.push_back(storages[i]->totalSize());
    }
    return Result<CoverageData>::ok(combineCoverage(records, counts, parameters.coverage, CoverageRule::MINIMUM));
}

// Rates the calibrations the caller passes in, not the ones stored in the world; the world
// supplies only the matched points. This allows a candidate calibration to be rated before it is
// set.
Result<double> VernierFit::computeCalibrationConfidence(
    const std::shared_ptr<const CameraCalibrationHandle>& calibrationA,
    const std::shared_ptr<const CameraCalibrationHandle>& calibrationB,
    const std::shared_ptr<const CameraSensorHandle>& sensorA,
    const std::shared_ptr<const CameraSensorHandle>& sensorB) const {
    if(!namesSensors(sensorA, sensorB) || !calibrationOf(calibrationA) || !calibrationOf(calibrationB)) {
        return Result<double>::error(0xE9004);
    }
    const SensorPtr a = sensorOf(sensorA);
    const SensorPtr b = sensorOf(sensorB);
    std::vector<MetricParameters> metrics = defaultCalibrationConfidenceMetrics();
    const auto process = processFactory->createComputeCalibrationConfidence(
        calibrationOf(calibrationA), calibrationOf(calibrationB),
        matchedPointsStorage(collectMatchedPoints(a, b, world->measurementPairs(a, b))), metrics.front());
    // The factory takes a single metric, so the process is created with the first and gets the
    // whole list here, before it runs. The move empties the local list, which is why front() is
    // read earlier.
    process->setMetrics(std::move(metrics));
    process->runAndWait();
    return process->result();
}

// Gives the mean confidence over the edges of the spanning tree. calibrations[i] belongs to
// sensors[i], hence the size check up front. Sensors that the measurements do not join are an
// error here, since there would be no complete set of pairs to average.
Result<double> VernierFit::computeCalibrationConfidence(
    const std::vector<std::shared_ptr<const CameraCalibrationHandle>>& calibrations,
    const SensorHandleList& sensors) const {
    if(calibrations.size() != sensors.size()) return Result<double>::error(0xEC000);
    const auto validated = validateMultiSensorHandles(sensors);
    if(!validated.passed()) return Result<double>::error(validated.code);
    for(const auto& calibration : calibrations) {
        if(!calibrationOf(calibration)) return Result<double>::error(0xEC000);
    }
    const auto tree = buildSensorSpanningTree(*world, validated.value);
    if(!tree.passed()) return Result<double>::error(tree.code);

    // Both lists are needed until the end: the tasks to wait on, and the processes because the
    // results are read from them afterwards.
    std::vector<std::unique_ptr<ComputeCalibrationConfidenceProcess>> processes;
    std::vector<Task> tasks;
    for(const PairwiseTreeEdge& edge : tree.value) {
        if(edge.a >= calibrations.size() || edge.b >= calibrations.size()) return Result<double>::error(0xEC001);
        const SensorPtr& a = validated.value[edge.a];
        const SensorPtr& b = validated.value[edge.b];
        std::vector<MetricParameters> metrics = defaultCalibrationConfidenceMetrics();
        auto process = processFactory->createComputeCalibrationConfidence(
            calibrationOf(calibrations[edge.a]), calibrationOf(calibrations[edge.b]),
            matchedPointsStorage(collectMatchedPoints(a, b, world->measurementPairs(a, b))), metrics.front());
        process->setMetrics(std::move(metrics));
        tasks.push_back(process->run());
        processes.push_back(std::move(process));
    }
    // The edges were started without waiting, so no result may be read before this returns.
    waitAll(tasks);
    double sum = 0.0;
    for(const auto& process : processes) {
        const Result<double> rated = process->result();
        // The first failing edge in tree order decides the returned error; the mean is never taken
        // over only the edges that worked.
        if(!rated.passed()) return rated;
        sum += rated.value;
    }
    // The divisor is at least 1, because validation requires two distinct sensors and a tree
    // joining them has an edge. Each edge weighs the same whatever its number of matches: 0.9 and
    // 0.7 give 0.8.
    return Result<double>::ok(sum / static_cast<double>(processes.size()));
}

// The counterpart of computeCalibrationConfidence that takes the calibrations stored in the world
// and a single metric.
Result<double> VernierFit::computeDataConfidence(const std::shared_ptr<const CameraSensorHandle>& sensorA,
                                                 const std::shared_ptr<const CameraSensorHandle>& sensorB) const {
    if(!namesSensors(sensorA, sensorB)) return Result<double>::error(0xE9004);
    const SensorPtr a = sensorOf(sensorA);
    const SensorPtr b = sensorOf(sensorB);
    std::shared_ptr<const CameraCalibration> calibrationA;
    std::shared_ptr<const CameraCalibration> calibrationB;
    {
        const std::lock_guard lock(world->calibrationMutex);
        calibrationA = world->getSensorCalibrationUnlocked(a);
        calibrationB = world->getSensorCalibrationUnlocked(b);
    }
    // A sensor without a stored calibration gives the same code as an empty handle, so the code
    // alone does not tell the two apart.
    if(!calibrationA || !calibrationB) return Result<double>::error(0xE9004);
    const auto process = processFactory->createComputeDataConfidence(
        calibrationA, calibrationB, matchedPointsStorage(collectMatchedPoints(a, b, world->measurementPairs(a, b))),
        defaultDataConfidenceMetric());
    process->runAndWait();
    return process->result();
}

// Mean data confidence over the spanning tree, with the edges run as parallel tasks and joined as
// in the multi-sensor computeCalibrationConfidence.
Result<double> VernierFit::computeDataConfidence(const SensorHandleList& sensors) const {
    const auto validated = validateMultiSensorHandles(sensors);
    if(!validated.passed()) return Result<double>::error(validated.code);
    const auto tree = buildSensorSpanningTree(*world, validated.value);
    if(!tree.passed()) return Result<double>::error(tree.code);
    std::vector<std::unique_ptr<ComputeDataConfidenceProcess>> processes;
    std::vector<Task> tasks;
    for(const PairwiseTreeEdge& edge : tree.value) {
        if(edge.a >= validated.value.size() || edge.b >= validated.value.size()) return Result<double>::error(0xE9004);
        const SensorPtr& a = validated.value[edge.a];
        const SensorPtr& b = validated.value[edge.b];
        std::shared_ptr<const CameraCalibration> calibrationA;
        std::shared_ptr<const CameraCalibration> calibrationB;
        {
            // The mutex is taken afresh for each edge and released before its process is created.
            // The two calibrations of one edge are read together, while different edges may be
            // read at different moments.
            const std::lock_guard lock(world->calibrationMutex);
            calibrationA = world->getSensorCalibrationUnlocked(a);
            calibrationB = world->getSensorCalibrationUnlocked(b);
        }
        if(!calibrationA || !calibrationB) return Result<double>::error(0xE9004);
        auto process = processFactory->createComputeDataConfidence(
            calibrationA, calibrationB, matchedPointsStorage(collectMatchedPoints(a, b, world->measurementPairs(a, b))),
            defaultDataConfidenceMetric());
        tasks.push_back(process->run());
        processes.push_back(std::move(process));
    }
    // Results are valid to read only once all the edge tasks have ended.
    waitAll(tasks);
    double sum = 0.0;
    for(const auto& process : processes) {
        const Result<double> rated = process->result();
        if(!rated.passed()) return rated;
        sum += rated.value;
    }
    // Unweighted mean; the tree of at least two sensors has an edge, so the divisor is not zero.
    return Result<double>::ok(sum / static_cast<double>(processes.size()));
}

double VernierFit::computeDepthDifference(std::shared_ptr<const CameraCalibration> calibration1,
                                          std::shared_ptr<const CameraCalibration> calibration2,
                                          std::shared_ptr<const CameraCalibration> calibration3,
                                          std::shared_ptr<const CameraCalibration> calibration4, double depth) {
    // The process works on a list of depths, so the one depth goes in as a list of one and its
    // answer is the first entry. Callers should test the returned value with std::isnan, because a
    // NaN makes a comparison such as "difference < limit" false without further notice.
    const auto process = processFactory->createComputeDepthDifference(
        std::move(calibration1), std::move(calibration2), std::move(calibration3), std::move(calibration4), {depth});
    process->runAndWait();
    // Nothing computed must not read as "no difference".
    return process->result().empty() ? std::numeric_limits<double>::quiet_NaN() : process->result().front();
}

// Turns the handles into sensors in the same order, which the multi-sensor calls rely on when they
// use tree positions as indices into their own lists. The first fault met ends the check: 0xE9004
// for fewer than two handles or an empty one, 0xE9005 for a repeat, 0xE9006 for a sensor without a
// device and 0xE9007 for sensors on different devices.
Result<std::vector<SensorPtr>> VernierFit::validateMultiSensorHandles(const SensorHandleList& handles) const {
    using Sensors = Result<std::vector<SensorPtr>>;
    if(handles.size() < 2) return Sensors::error(0xE9004);
    std::vector<SensorPtr> sensors;
    std::shared_ptr<Device> firstDevice;
    for(const auto& handle : handles) {
        const SensorPtr sensor = sensorOf(handle);
        if(!sensor) return Sensors::error(0xE9004);
        // Compares the sensors and not the handles, so two different handles that name one sensor
        // are still a repeat. For {s0, s1, s0} the third entry stops here before its device is
        // looked up.
        if(std::find(sensors.begin(), sensors.end(), sensor) != sensors.end()) return Sensors::error(0xE9005);
        const std::shared_ptr<Device> device = world->findDeviceOfSensor(sensor);
        if(!device) return Sensors::error(0xE9006);
        // The first sensor sets the device that the others have to share.
        if(!firstDevice) firstDevice = device;
        if(device != firstDevice) return Sensors::error(0xE9007);
        sensors.push_back(sensor);
    }
    return Sensors::ok(std::move(sensors));
}

// Does nothing unless both handles name sensors; there is no return value to tell the caller.
void VernierFit::removeAllData(const std::shared_ptr<const CameraSensorHandle>& sensorA,
                               const std::shared_ptr<const CameraSensorHandle>& sensorB) {
    if(!namesSensors(sensorA, sensorB)) return;
    world->removeAllData(sensorOf(sensorA), sensorOf(sensorB));
}

// Goes through the device's sensors one at a time, and a null device is ignored.
void VernierFit::removeDeviceMeasurements(std::shared_ptr<Device> device) {
    if(!device) return;
    for(const SensorPtr& sensor : world->getDeviceSensors(device)) world->removeSensorMeasurements(sensor);
}

void VernierFit::removeMeasurementsToTimestamp(uint32_t timestamp) { world->removeMeasurementsUpTo(timestamp); }

}  // namespace vrnf
