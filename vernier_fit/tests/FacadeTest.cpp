// The facade's interface, records, modes and input checks: slot order and record layouts as
// tarvik-core sees them, the mode table, handle and baseline validation, the sensor tree, the
// resolution of world constraints, image-loading refusals and store maintenance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/kruskal_min_spanning_tree.hpp>

#include "FacadeTestSupport.hpp"
#include "facade/PerformanceModes.hpp"
#include "facade/SensorTree.hpp"
#include "solvers/Cheirality.hpp"
#include "vrnf/ErrorCodes.hpp"

namespace vrnf {
namespace {

namespace scene = tavk::emulator::scene;

// Runs the call and passes only if it throws std::runtime_error with exactly this message.
// Returning normally is a non-fatal failure, so later checks in the same test still run; an
// exception of an unrelated type isn't caught here and is reported by GoogleTest.
template <class F>
void expectRuntimeError(F&& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "expected std::runtime_error \"" << message << "\"";
    } catch(const std::runtime_error& error) {
        // what() returns a C string, but the std::string on the other side makes this a comparison
        // of the text, not of pointers.
        EXPECT_EQ(error.what(), message);
    }
}

// ---- performance modes ----

TEST(PerformanceModes, EachModeYieldsItsRecord) {
    // Holds the values that differ from mode to mode. Whatever is the same in every mode is
    // checked against literals in the loop below, so a new mode needs a row here and must also
    // meet those shared checks.
    struct Row {
        PerformanceMode mode;
        float rotation;
        float depth;
        uint32_t pointsPerCell;
        uint32_t points;
        float coverage;
    };
    const Row rows[] = {
        {PerformanceMode::DEFAULT, 0.05f, 1.0f, 1, 2000, 70.0f},
        {PerformanceMode::STATIC_SCENERY, 0.05f, 1.0f, 0, 1500, 0.0f},
        {PerformanceMode::OPTIMIZE_SPEED, 0.05f, 1.0f, 0, 800, 60.0f},
        {PerformanceMode::OPTIMIZE_PERFORMANCE, 0.05f, 1.0f, 5, 4000, 75.0f},
        {PerformanceMode::SKIP_CHECKS, 0.0f, 100.0f, 0, 0, 0.0f},
        {PerformanceMode::RELAXED_COVERAGE, 0.05f, 1.0f, 1, 2000, 30.0f},
    };
    for(const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.mode));
        const PerformanceModeParameters record = makePerformanceModeParameters(row.mode);
        // Exact equality on floats works because the thresholds are stored literals, not results
        // of arithmetic. The row's members are float so that both sides round in the same way.
        EXPECT_EQ(record.rotationChangeThreshold, row.rotation);
        EXPECT_EQ(record.depthDifferenceThreshold, row.depth);
        EXPECT_EQ(record.coverage.maxPointsPerCell, row.pointsPerCell);
        EXPECT_EQ(record.coverage.requiredPoints, row.points);
        EXPECT_EQ(record.coverage.requiredCoverage, row.coverage);
        EXPECT_EQ(record.coverage.gridColumns, 8u);
        EXPECT_EQ(record.coverage.gridRows, 6u);
        // The flag stays false even for SKIP_CHECKS. That mode shows up in its row instead: no
        // required points, no required coverage, a rotation threshold of 0 and a depth threshold
        // of 100.
        EXPECT_FALSE(record.skipChecks);
        // A fresh record refers to no world constraints; the mode alone never supplies any.
        EXPECT_EQ(record.worldConstraints, nullptr);
        // The recalibration defaults, with the essential-matrix re-seed on in every mode.
        const RecalibrationParameters& recalibration = record.recalibration;
        EXPECT_EQ(recalibration.count, 15);
        EXPECT_EQ(recalibration.epsilon, 1e-6);
        EXPECT_FALSE(recalibration.keepCameraCenters);
        EXPECT_TRUE(recalibration.ceres.reseedFromEssential);
        EXPECT_FALSE(recalibration.ceres.holdTranslation);
        EXPECT_EQ(recalibration.ceres.maxIterations, 2000);
        // The f suffix is needed for a float value: 1e-12f widened to double is not equal to
        // 1e-12, so a plain double literal would fail here.
        EXPECT_EQ(recalibration.ceres.functionTolerance, 1e-12f);
        EXPECT_EQ(recalibration.ceres.reservedValue, 10.0f);
        EXPECT_EQ(recalibration.ceres.minInFrontFraction, 0.9);
        EXPECT_EQ(recalibration.ceres.minReliablePoints, 20u);
        EXPECT_EQ(recalibration.ceres.lossType, 1u);
        // Fatal on purpose, because the next line indexes the first filter and an empty list would
        // be read out of bounds.
        ASSERT_EQ(record.filters.filters.size(), 1u);
        // The filter is held through a base-class pointer, so its concrete type has to be
        // recovered before its settings can be read. A filter of another type gives null and stops
        // the test on the next line.
        const auto mad = std::dynamic_pointer_cast<FilterErrorsWithMADParameters>(record.filters.filters[0]);
        ASSERT_NE(mad, nullptr);
        EXPECT_EQ(mad->threshold, 6.5);
        // The filter carries its own recalibration settings, separate from those of the record:
        // the fraction is 0.0 here but 0.9 in the record's own settings above.
        EXPECT_EQ(mad->recalibration.ceres.minInFrontFraction, 0.0);
    }
    // Tries the first value past the table and, below, a negative one. Both must throw, and the
    // number in the message is the signed integer value of the mode.
    expectRuntimeError([] { makePerformanceModeParameters(static_cast<PerformanceMode>(6)); },
                       "Unsupported PerformanceMode: 6");
    expectRuntimeError([] { makePerformanceModeParameters(static_cast<PerformanceMode>(-1)); },
                       "Unsupported PerformanceMode: -1");
    // The facade makes its record first, before looking at its handles.
    const VernierFit facade;
    // Null handles with a supported mode produce an error code, as
    // PairCallsRejectHandlesThatNameNoSensor shows. Getting the exception here instead proves that
    // the mode is looked at before the handles.
    expectRuntimeError([&] { facade.checkCalibration(nullptr, nullptr, static_cast<PerformanceMode>(6)); },
                       "Unsupported PerformanceMode: 6");
    expectRuntimeError([&] { facade.computeCoverage(nullptr, nullptr, static_cast<PerformanceMode>(-1)); },
                       "Unsupported PerformanceMode: -1");
}

// Filters are held by shared pointer. Copying a record copies the pointer, so a change made to a
// filter through one copy is seen through the other, while two calls of
// makePerformanceModeParameters give independent filters.
TEST(PerformanceModes, SeparateRecordsOwnTheirFilterWhileCopiesShareIt) {
    const PerformanceModeParameters first = makePerformanceModeParameters(PerformanceMode::DEFAULT);
    const PerformanceModeParameters second = makePerformanceModeParameters(PerformanceMode::DEFAULT);
    const PerformanceModeParameters copy = first;
    EXPECT_NE(first.filters.filters[0], second.filters.filters[0]);
    EXPECT_EQ(first.filters.filters[0], copy.filters.filters[0]);

    // Pins the default metric constants exactly. The size is asserted first because the two
    // entries are then read by index, and their order is part of what is checked.
    const auto& metrics = defaultCalibrationConfidenceMetrics();
    ASSERT_EQ(metrics.size(), 2u);
    EXPECT_EQ(metrics[0].type, 1);
    EXPECT_EQ(metrics[0].scale, 347127.808);
    EXPECT_EQ(metrics[1].type, 3);
    EXPECT_EQ(metrics[1].scale, 145888.0);
    EXPECT_EQ(metrics[0].transform, 2);
    EXPECT_EQ(metrics[1].transform, 2);
    EXPECT_EQ(defaultDataConfidenceMetric().type, 1);
    EXPECT_EQ(defaultDataConfidenceMetric().scale, 7136870.4);
    EXPECT_EQ(defaultDataConfidenceMetric().transform, 1);
    // The data confidence metric leaves the essential-matrix re-seed off, unlike the records of
    // the performance modes, which turn it on.
    EXPECT_FALSE(defaultDataConfidenceMetric().recalibrationSettings.ceres.reseedFromEssential);
}

// ---- the interface as tarvik-core calls it ----

/// The vtable slot a virtual member function occupies (Itanium C++ ABI: a pointer to a virtual
/// member holds 1 + the slot's byte offset).
template <class F>
std::size_t slotOf(F member) {
    // Under this ABI a pointer to member is two words: the function part and an adjustment of the
    // object pointer. The assertion stops the build where the representation has another size,
    // since decoding it would then give nonsense.
    static_assert(sizeof(F) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t raw = 0;
    // A member pointer can't be cast to an integer, so its bytes are copied. Only the first word
    // is taken, because the slot is encoded there.
    std::memcpy(&raw, &member, sizeof raw);
    // For slot 4 with 8-byte pointers the word is 1 + 4 * 8 = 33; 33 % 8 is 1, and (33 - 1) / 8
    // gives back 4. A non-virtual member would hold a code address instead.
    EXPECT_EQ(raw % sizeof(void*), 1u) << "not a virtual member";
    return (raw - 1) / sizeof(void*);
}

// Slots follow the order in which the virtual members are declared. Inserting, removing or moving
// one shifts those behind it, and a caller built against the earlier order would then land in the
// wrong function. The casts select one overload, since the bare name of an overloaded member is
// ambiguous.
TEST(FacadeInterface, VirtualSlotsInTheirFixedOrder) {
    using List = const SensorHandleList&;
    using Handle = const std::shared_ptr<const CameraSensorHandle>&;
    // Slots 0 and 1 are the two destructor entries.
    EXPECT_EQ(slotOf(static_cast<Result<CoverageData> (VernierFit::*)(List, PerformanceMode) const>(
                  &VernierFit::computeCoverage)),
              2u);
    EXPECT_EQ(slotOf(static_cast<Result<CoverageData> (VernierFit::*)(Handle, Handle, PerformanceMode) const>(
                  &VernierFit::computeCoverage)),
              3u);
    // No cast is needed for a name with a single overload. Adding a second loadStereoImagePair
    // would make this line fail to compile, which also draws attention to the changed table.
    EXPECT_EQ(slotOf(&VernierFit::loadStereoImagePair), 4u);
    EXPECT_EQ(slotOf(&VernierFit::loadImages), 5u);
    EXPECT_EQ(slotOf(static_cast<Result<CameraCalibrationHandleList> (VernierFit::*)(
                         List, PerformanceMode, bool, std::vector<EdgeBaseline>, bool, const WorldConstraints&) const>(
                  &VernierFit::findNewCalibration)),
              6u);
    EXPECT_EQ(slotOf(static_cast<Result<StereoCalibrationResult> (VernierFit::*)(
                         Handle, Handle, PerformanceMode, bool, const WorldConstraints&) const>(
                  &VernierFit::findNewCalibration)),
              7u);
    EXPECT_EQ(slotOf(&VernierFit::checkCalibration), 8u);
}

/// A facade that only says which operation was called, as a host's test double would.
class FakeFacade : public VernierFit {
public:
    // Keeps a reference to the caller's log, so the log must outlive the facade, including its
    // destructor, which still writes to it.
    explicit FakeFacade(std::vector<std::string>& calls) : calls(calls) {}
    ~FakeFacade() override { calls.push_back("destructor"); }
    // Each override returns an error code of its own, from 1 to 7. The test can therefore tell
    // from the return value as well as from the log which overload was reached.
    Result<CoverageData> computeCoverage(const SensorHandleList&, PerformanceMode) const override {
        calls.push_back("computeCoverage(list)");
        return Result<CoverageData>::error(1);
    }
    Result<CoverageData> computeCoverage(const std::shared_ptr<const CameraSensorHandle>&,
                                         const std::shared_ptr<const CameraSensorHandle>&,
                                         PerformanceMode) const override {
        calls.push_back("computeCoverage(pair)");
        return Result<CoverageData>::error(2);
    }
    Result<void> loadStereoImagePair(const ImageData&, const ImageData&, const std::shared_ptr<const CameraSensorHandle>&,
                                     const std::shared_ptr<const CameraSensorHandle>&, uint32_t timestamp) override {
        // The timestamp goes into the log so that the test also sees that the argument arrived
        // intact.
        calls.push_back("loadStereoImagePair " + std::to_string(timestamp));
        return Result<void>::error(3);
    }
    Result<void> loadImages(const std::vector<std::pair<std::shared_ptr<CameraSensorHandle>, ImageData>>&,
                            uint32_t) override {
        calls.push_back("loadImages");
        return Result<void>::error(4);
    }
    Result<CameraCalibrationHandleList> findNewCalibration(const SensorHandleList&, PerformanceMode, bool,
                                                           std::vector<EdgeBaseline> edges, bool,
                                                           const WorldConstraints&) const override {
        // Logs the number of edges, which shows that the vector passed by value reached the
        // override with its content.
        calls.push_back("findNewCalibration(list) " + std::to_string(edges.size()));
        return Result<CameraCalibrationHandleList>::error(5);
    }
    Result<StereoCalibrationResult> findNewCalibration(const std::shared_ptr<const CameraSensorHandle>&,
                                                       const std::shared_ptr<const CameraSensorHandle>&, PerformanceMode,
                                                       bool, const WorldConstraints&) const override {
        calls.push_back("findNewCalibration(pair)");
        return Result<StereoCalibrationResult>::error(6);
    }
    Result<CalibrationDifference> checkCalibration(const std::shared_ptr<const CameraSensorHandle>&,
                                                   const std::shared_ptr<const CameraSensorHandle>&,
                                                   PerformanceMode mode) const override {
        calls.push_back("checkCalibration " + std::to_string(static_cast<int>(mode)));
        return Result<CalibrationDifference>::error(7);
    }

private:
    // Const overrides can still append to the log, because constness of the facade doesn't extend
    // to the object a reference member refers to.
    std::vector<std::string>& calls;
};

TEST(FacadeInterface, CallsThroughABasePointerReachTheDerivedFacade) {
    // Declared before the facade so that it is destroyed after it, even if the test ends early and
    // the facade is still alive at that point.
    std::vector<std::string> calls;
    std::unique_ptr<VernierFit> facade = std::make_unique<FakeFacade>(calls);
    // The const operations go through this const base reference, and the two loading operations,
    // which aren't const, through the pointer below.
    const VernierFit& base = *facade;
    EXPECT_EQ(base.computeCoverage(SensorHandleList{}, PerformanceMode::DEFAULT).code, 1u);
    EXPECT_EQ(base.computeCoverage(nullptr, nullptr, PerformanceMode::DEFAULT).code, 2u);
    EXPECT_EQ(facade->loadStereoImagePair({}, {}, nullptr, nullptr, 42).code, 3u);
    EXPECT_EQ(facade->loadImages({}, 0).code, 4u);
    // The single edge in the list is what turns into the 1 at the end of the logged entry.
    EXPECT_EQ(base.findNewCalibration(SensorHandleList{}, PerformanceMode::DEFAULT, false, {{0, 1, 0.1}}, false, {}).code,
              5u);
    EXPECT_EQ(base.findNewCalibration(nullptr, nullptr, PerformanceMode::DEFAULT, false, {}).code, 6u);
    EXPECT_EQ(base.checkCalibration(nullptr, nullptr, PerformanceMode::SKIP_CHECKS).code, 7u);
    // Deletes the object through the base pointer. The derived destructor runs only because the
    // base destructor is virtual, and its entry must be the last in the log.
    facade.reset();
    // Compares the whole log, so a missing, extra or misrouted call fails as well as one in the
    // wrong order.
    EXPECT_EQ(calls, (std::vector<std::string>{"computeCoverage(list)", "computeCoverage(pair)",
                                               "loadStereoImagePair 42", "loadImages", "findNewCalibration(list) 1",
                                               "findNewCalibration(pair)", "checkCalibration 4", "destructor"}));
}

/// Byte offsets of a record's members, which must rise in declaration order.
template <class R, class... M>
std::vector<std::ptrdiff_t> offsets(const R& record, const M&... members) {
    // Measures in bytes from the start of the record. The members have to be passed by reference
    // and belong to this very record; a copied member would give a meaningless distance.
    const auto* base = reinterpret_cast<const char*>(&record);
    return {(reinterpret_cast<const char*>(&members) - base)...};
}

// Requires strictly increasing offsets, so two members at the same place fail too. The printed
// index is that of the later member of the offending pair. Lists with fewer than two offsets pass.
void expectRising(const std::vector<std::ptrdiff_t>& offsetsInOrder) {
    for(std::size_t i = 1; i < offsetsInOrder.size(); ++i) EXPECT_LT(offsetsInOrder[i - 1], offsetsInOrder[i]) << i;
}

// Members are listed in the order a separately built caller relies on. If, for example,
// newCalibrationA and newCalibrationB changed places, the second offset would be below the first
// and the check would fail at index 1. Padding and exact offsets are deliberately left open.
TEST(FacadeRecords, MembersInTheirOrderWithTheirDefaults) {
    const StereoCalibrationResult stereo;
    expectRising(offsets(stereo, stereo.newCalibrationA, stereo.newCalibrationB, stereo.previousCalibrationA,
                         stereo.previousCalibrationB, stereo.difference, stereo.dataConfidence));
    const CalibrationDifference difference;
    expectRising(offsets(difference, difference.rotationChange, difference.sampsonErrorCurrent,
                         difference.sampsonErrorNew, difference.depthErrorDifference));
    const CameraCalibrationHandleList list;
    expectRising(offsets(list, list.calibrations, list.meanDataConfidence, list.meanSampsonErrorCurrent,
                         list.meanSampsonErrorNew, list.rotationChanges));
    const CoverageData coverage;
    expectRising(offsets(coverage, coverage.coveragePerCell, coverage.meanCoverage, coverage.coverageAcquired,
                         coverage.dataAcquired));
    const WorldConstraints constraints;
    expectRising(offsets(constraints, constraints.points, constraints.pointDistances, constraints.sensorDistances,
                         constraints.markerSizes));
    const MarkerSizeObservation marker;
    expectRising(offsets(marker, marker.point, marker.sensor, marker.markerType, marker.detection, marker.markerSize));
    // A default observation is not yet a valid constraint: its marker size of 0.0 is one that
    // resolution refuses with 0xE900B.
    EXPECT_EQ(marker.detection.id, -1);
    EXPECT_EQ(marker.markerSize, 0.0);
    const PointSensorDistance distance;
    expectRising(offsets(distance, distance.point, distance.sensor, distance.distance));
    const SensorPointObservation observation;
    expectRising(offsets(observation, observation.sensor, observation.imagePoint));
    // Fixes the width of the enum, since modes cross the interface by value and both sides must
    // agree on their size.
    EXPECT_EQ(sizeof(PerformanceMode), 4u);

    // A failed search still carries a difference record; failures carry empty values.
    const auto failed = Result<StereoCalibrationResult>::error(0xE9002);
    // Fatal, because the following check reads through this pointer.
    ASSERT_NE(failed.value.difference, nullptr);
    EXPECT_EQ(failed.value.difference->depthErrorDifference.size(), 0u);
    EXPECT_EQ(failed.value.newCalibrationA, nullptr);
    const auto noCoverage = Result<CoverageData>::error(0xE9004);
    EXPECT_TRUE(noCoverage.value.coveragePerCell.empty());
    EXPECT_EQ(noCoverage.value.coverageAcquired, 0.0);

    // Points alone constrain nothing.
    WorldConstraints onlyPoints;
    // Two default points with nothing relating them still count as empty. Adding one distance
    // between positions 0 and 1 below is enough to change the answer.
    onlyPoints.points.resize(2);
    EXPECT_TRUE(onlyPoints.empty());
    onlyPoints.pointDistances.push_back({0, 1, 1.0});
    EXPECT_FALSE(onlyPoints.empty());
}

// ---- registry, copies and handles ----

std::shared_ptr<const CameraCalibrationHandle> someCalibration() {
    // Builds a new rig and wraps the calibration of its left camera. It serves tests where a
    // sensor needs some calibration but its values don't matter; tests that depend on geometry use
    // the matching camera of a rig.
    return test::handleOf(test::makeThreeSensorRig().left);
}

TEST(FacadeRegistry, CopiesShareOneStoreAndOutliveTheirSource) {
    // Held by pointer so that the source can be destroyed in the middle of the test while its copy
    // lives on.
    auto original = std::make_unique<VernierFit>();
    VernierFit copy = *original;
    // The device is added through the copy and then used through the original. That works only if
    // both facades write to the same store.
    const auto device = copy.addDevice();
    const auto a = original->addSensor(device, someCalibration(), {1280, 800});
    const auto b = copy.addSensor(device, someCalibration(), {1280, 800}, 7);
    original.reset();
    // Both sensors are known to the copy's store: the list checks pass them.
    const auto coverage = copy.computeCoverage(SensorHandleList{a, b}, PerformanceMode::DEFAULT);
    // Success is the proof that the store knows both sensors, as an unknown one would give
    // 0xE9006. There is no data yet, but a grid is still returned for each of the two sensors.
    EXPECT_EQ(coverage.code, 0u);
    EXPECT_EQ(coverage.value.coveragePerCell.size(), 2u);

    // A facade constructed on its own has its own store. Adding a sensor to a foreign device
    // throws, while passing foreign sensors to a list call returns an error code.
    VernierFit other;
    expectRuntimeError([&] { other.addSensor(device, someCalibration(), {640, 480}); }, "Device not found!");
    EXPECT_EQ(other.computeCoverage(SensorHandleList{a, b}, PerformanceMode::DEFAULT).code, 0xE9006u);

    VernierFit assigned;
    // Assignment replaces the store that the target was constructed with, so it now recognises the
    // sensors registered through the other facades.
    assigned = copy;
    EXPECT_EQ(assigned.computeCoverage(SensorHandleList{a, b}, PerformanceMode::DEFAULT).code, 0u);
}

TEST(FacadeRegistry, CalibrationsReadAndSetThroughHandlesAndEmptyHandlesAreSafe) {
    VernierFit facade;
    const auto device = facade.addDevice();
    const auto calibration = someCalibration();
    const auto sensor = facade.addSensor(device, calibration, {1280, 800});
    // Compares what the handles hold, not the handles themselves, so getCalibration is free to
    // return a different handle object for the same calibration.
    EXPECT_EQ(detail::HandleAccess::calibration(*facade.getCalibration(sensor)),
              detail::HandleAccess::calibration(*calibration));
    // Taken from the right camera, so that the replacement differs from the left calibration the
    // sensor was registered with.
    const auto replacement = test::handleOf(test::makeThreeSensorRig().right);
    facade.setCalibration(sensor, replacement);
    EXPECT_EQ(detail::HandleAccess::calibration(*facade.getCalibration(sensor)),
              detail::HandleAccess::calibration(*replacement));

    // A handle that holds nothing reads as zeros instead of crashing.
    facade.setCalibration(sensor, nullptr);
    // Covers both ways of having no calibration: a sensor whose calibration was set to null, and
    // no sensor at all. In both cases the caller gets a handle it may dereference.
    for(const auto& empty : {facade.getCalibration(sensor), facade.getCalibration(nullptr)}) {
        ASSERT_NE(empty, nullptr);
        // The buffers start at 1 so that the zeros checked below must have been written by the
        // getters. With zeroed buffers, a getter that did nothing would pass.
        double matrix[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
        double rvec[3] = {1, 1, 1};
        double tvec[3] = {1, 1, 1};
        Distortion distortion = PerspectiveDistortion{};
        empty->getCameraMatrix(matrix);
        empty->getRvec(rvec);
        empty->getTvec(tvec);
        empty->getDistortion(distortion);
        EXPECT_EQ(std::count(std::begin(matrix), std::end(matrix), 0.0), 9);
        EXPECT_EQ(rvec[0] + rvec[1] + rvec[2] + tvec[0] + tvec[1] + tvec[2], 0.0);
        // Index 0 is the first alternative of the variant, which is what an empty handle must
        // report whatever the caller's variable held before.
        EXPECT_EQ(distortion.index(), 0u);
    }
    // Works on a copy, so that moving from it leaves the replacement handle as it was.
    CameraCalibrationHandle moved(*replacement);
    CameraCalibrationHandle taken(std::move(moved));
    double rvec[3] = {1, 1, 1};
    moved.getRvec(rvec);  // NOLINT(bugprone-use-after-move): a moved-from handle is empty and safe
    EXPECT_EQ(rvec[0], 0.0);

    // Moving a sensor handle copies it: both name the sensor.
    CameraSensorHandle source(*sensor);
    // Calibration handles and sensor handles differ here: moving the former empties the source,
    // while the source of a moved sensor handle still answers for its resolution and sensor.
    CameraSensorHandle target(std::move(source));
    EXPECT_EQ(source.getResolution().width, 1280u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(detail::HandleAccess::sensor(source), detail::HandleAccess::sensor(target));
}

// ---- input checks ----

struct Registered {
    // Members are initialised in declaration order, and each initialiser uses earlier ones: the
    // devices need the facade, and the sensors need both. Reordering them would use objects that
    // don't exist yet.
    VernierFit facade;
    std::shared_ptr<Device> device = facade.addDevice();
    // Gives the cases with sensors of two devices a sensor that is registered in the same store
    // but belongs elsewhere.
    std::shared_ptr<Device> otherDevice = facade.addDevice();
    std::shared_ptr<CameraSensorHandle> a = facade.addSensor(device, someCalibration(), {1280, 800});
    std::shared_ptr<CameraSensorHandle> b = facade.addSensor(device, someCalibration(), {1280, 800});
    std::shared_ptr<CameraSensorHandle> c = facade.addSensor(device, someCalibration(), {1280, 800});
    std::shared_ptr<CameraSensorHandle> elsewhere = facade.addSensor(otherDevice, someCalibration(), {1280, 800});
    // Constructed directly instead of through addSensor, so the store has no entry for it.
    std::shared_ptr<CameraSensorHandle> unregistered = std::make_shared<CameraSensorHandle>(someCalibration(),
                                                                                           Resolution{1280, 800});
};

// The same table is run through coverage, data confidence, calibration confidence and the list
// search, so that these calls agree on the checks and on their order.
TEST(FacadeInputs, HandleListsAreCheckedInOrderByEveryListCall) {
    Registered r;
    struct Case {
        const char* name;
        SensorHandleList handles;
        uint32_t code;
    };
    // Identity goes by sensor, not by the address of the handle, which is why a copied handle
    // counts as a repetition. In the last row the foreign sensor at position 1 is met before the
    // repeated one at position 2, so the answer is 0xE9007 and not 0xE9005.
    const Case cases[] = {
        {"one handle", {r.a}, 0xE9004},
        {"null handle", {r.a, nullptr}, 0xE9004},
        {"same sensor twice", {r.a, r.b, r.a}, 0xE9005},
        {"copy of a handle names the same sensor", {r.a, std::make_shared<CameraSensorHandle>(*r.a)}, 0xE9005},
        {"sensor on no device", {r.a, r.unregistered}, 0xE9006},
        {"sensors of two devices", {r.a, r.elsewhere}, 0xE9007},
        {"first failure wins", {r.a, r.elsewhere, r.a}, 0xE9007},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.facade.computeCoverage(c.handles, PerformanceMode::DEFAULT).code, c.code);
        EXPECT_EQ(r.facade.computeDataConfidence(c.handles).code, c.code);
        // As many calibrations as handles, so that the length check passes and the code comes from
        // the handle list.
        const std::vector<std::shared_ptr<const CameraCalibrationHandle>> calibrations(c.handles.size(),
                                                                                    someCalibration());
        EXPECT_EQ(r.facade.computeCalibrationConfidence(calibrations, c.handles).code, c.code);
        const auto found = r.facade.findNewCalibration(c.handles, PerformanceMode::DEFAULT, false, {}, false, {});
        EXPECT_EQ(found.code, c.code);
        EXPECT_TRUE(found.value.calibrations.empty());
    }
    // Lengths first, then the sensors, then the calibrations.
    EXPECT_EQ(r.facade.computeCalibrationConfidence({someCalibration(), someCalibration(), someCalibration()},
                                                    {r.a, r.b})
                  .code,
              0xEC000u);
    // Two things are wrong here, a null calibration and a sensor of another device. The sensor's
    // code wins; the next line keeps the null calibration with valid sensors and gets 0xEC000.
    EXPECT_EQ(r.facade.computeCalibrationConfidence({someCalibration(), nullptr}, {r.a, r.elsewhere}).code, 0xE9007u);
    EXPECT_EQ(r.facade.computeCalibrationConfidence({someCalibration(), nullptr}, {r.a, r.b}).code, 0xEC000u);
    // Registered sensors without stored pairs between them are not joined.
    EXPECT_EQ(r.facade.computeDataConfidence(SensorHandleList{r.a, r.b}).code, 0xE9008u);
    EXPECT_EQ(r.facade.findNewCalibration({r.a, r.b}, PerformanceMode::DEFAULT, false, {}, false, {}).code, 0xE9008u);
    EXPECT_EQ(r.facade.computeCalibrationConfidence({someCalibration(), someCalibration()}, {r.a, r.b}).code,
              0xE9008u);
    // These two modes differ in required coverage: 70 for DEFAULT and 0 for STATIC_SCENERY. Both
    // require points, 2000 and 1500, so the acquired data is 0 in either case.
    for(const PerformanceMode mode : {PerformanceMode::DEFAULT, PerformanceMode::STATIC_SCENERY}) {
        const auto unjoined = r.facade.computeCoverage(SensorHandleList{r.a, r.b, r.c}, mode);
        EXPECT_EQ(unjoined.code, 0u);
        // Fatal, because the third grid is read next. Grids are indexed by sensor, then by row,
        // then by column, with the 6 rows and 8 columns set in the mode record.
        ASSERT_EQ(unjoined.value.coveragePerCell.size(), 3u);
        EXPECT_EQ(unjoined.value.coveragePerCell[2].size(), 6u);
        EXPECT_EQ(unjoined.value.coveragePerCell[2][5].size(), 8u);
        EXPECT_EQ(unjoined.value.meanCoverage, 0.0);
        EXPECT_EQ(unjoined.value.dataAcquired, 0.0);
        // A requirement of 0 counts as fully met, so STATIC_SCENERY reports 100 with nothing
        // stored, while DEFAULT has reached 0 of its 70.
        EXPECT_EQ(unjoined.value.coverageAcquired, mode == PerformanceMode::DEFAULT ? 0.0 : 100.0);
    }
}

TEST(FacadeInputs, PairCallsRejectHandlesThatNameNoSensor) {
    Registered r;
    // A typed empty pointer rather than nullptr, matching the parameter type of the pair
    // overloads.
    const std::shared_ptr<const CameraSensorHandle> none;
    EXPECT_EQ(r.facade.checkCalibration(r.a, none, PerformanceMode::DEFAULT).code, 0xE9004u);
    const auto found = r.facade.findNewCalibration(none, r.b, PerformanceMode::DEFAULT, false, {});
    EXPECT_EQ(found.code, 0xE9004u);
    // The difference record must be there even when the search is refused, so that callers can
    // read it without a null check.
    EXPECT_NE(found.value.difference, nullptr);
    EXPECT_EQ(r.facade.computeCoverage(none, none, PerformanceMode::DEFAULT).code, 0xE9004u);
    EXPECT_EQ(r.facade.computeDataConfidence(r.a, none).code, 0xE9004u);
    EXPECT_EQ(r.facade.computeCalibrationConfidence(someCalibration(), someCalibration(), none, r.b).code, 0xE9004u);
    // In the pair call a missing calibration shares the code of a missing sensor. The list call
    // reports it as 0xEC000 instead.
    EXPECT_EQ(r.facade.computeCalibrationConfidence(nullptr, someCalibration(), r.a, r.b).code, 0xE9004u);
    // The images are well formed, one grey pixel with one byte of data each, which leaves the
    // empty handle as the reason for the refusal.
    EXPECT_EQ(r.facade.loadStereoImagePair({{0}, 1, 1, ImageFormat::GRAY}, {{0}, 1, 1, ImageFormat::GRAY}, none, r.b, 1)
                  .code,
              0xE9004u);
    // A pair without stored data: no coverage, but no failure either.
    const auto coverage = r.facade.computeCoverage(r.a, r.b, PerformanceMode::DEFAULT);
    EXPECT_EQ(coverage.code, 0u);
    EXPECT_EQ(coverage.value.coveragePerCell.size(), 2u);
    EXPECT_EQ(coverage.value.dataAcquired, 0.0);
    // The search treats the same empty pair differently from coverage: with no stored matches it
    // has nothing to fit and fails with 0xE9001.
    EXPECT_EQ(r.facade.findNewCalibration(r.a, r.b, PerformanceMode::DEFAULT, false, {}).code, 0xE9001u);
}

TEST(FacadeInputs, KeptBaselineEdges) {
    struct Case {
        const char* name;
        std::vector<EdgeBaseline> edges;
        uint32_t code;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The table is checked against three sensors, so positions 0 to 2 are valid and 3 is the first
    // one outside. Lengths must be finite and above zero. A pair counts as the same in either
    // direction. The last row's second edge both repeats a pair and has length 0, and the length
    // is reported.
    const Case cases[] = {
        {"none", {}, 0},
        {"two valid", {{0, 1, 0.075}, {2, 1, 0.04}}, 0},
        {"position out of range", {{0, 3, 0.075}}, 0xE9004},
        {"zero length", {{0, 1, 0.0}}, 0xE9004},
        {"negative length", {{0, 1, -0.1}}, 0xE9004},
        {"NaN length", {{0, 1, nan}}, 0xE9004},
        {"infinite length", {{0, 1, std::numeric_limits<double>::infinity()}}, 0xE9004},
        {"sensor to itself", {{1, 1, 0.075}}, 0xE9005},
        {"pair repeated reversed", {{0, 1, 0.075}, {1, 0, 0.075}}, 0xE9005},
        {"range before repetition", {{0, 1, 0.075}, {1, 0, 0.0}}, 0xE9004},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = validateKeptBaselineEdges(c.edges, 3);
        EXPECT_EQ(checked.code, c.code);
        // Success hands back as many edges as were given; failure returns none, not the ones
        // accepted before the bad one.
        EXPECT_EQ(checked.value.size(), c.code == 0 ? c.edges.size() : 0u);
    }

    // keepCameraCenters cannot keep baselines, once the handles are valid.
    Registered r;
    // With two valid handles the contradictory arguments raise an exception, not an error code.
    expectRuntimeError(
        [&] { r.facade.findNewCalibration({r.a, r.b}, PerformanceMode::DEFAULT, true, {{0, 1, 0.075}}, false, {}); },
        "VernierFit::findNewCalibration: keepCameraCenters=true cannot be combined with non-empty keptBaselineEdges.");
    // The same contradiction with a single handle returns the handle list's code and doesn't
    // throw, which shows that the handles are checked first.
    EXPECT_EQ(r.facade.findNewCalibration({r.a}, PerformanceMode::DEFAULT, true, {{0, 1, 0.075}}, false, {}).code,
              0xE9004u);
    // Kept edges are checked before the tree is built.
    EXPECT_EQ(r.facade.findNewCalibration({r.a, r.b}, PerformanceMode::DEFAULT, false, {{0, 5, 0.075}}, false, {}).code,
              0xE9004u);
}

// ---- the sensor tree ----

TEST(SensorTree, MaximumSpanningTreeWithTieBreaks) {
    // The expected tree lists its edges in the order they are accepted, which the comparison below
    // checks along with the choice of edges.
    struct Case {
        const char* name;
        std::size_t count;
        std::vector<WeightedEdge> candidates;
        std::vector<std::pair<std::size_t, std::size_t>> tree;
    };
    // In the first row 30 joins 1 and 2, 20 joins 0, and the edge of weight 10 would close a
    // cycle. With equal weights in the second, the order is 0-1, 0-2, 1-3, 2-3; the first three
    // join all four sensors and the last is dropped. Sensors that can't be joined give a partial
    // tree, not an error.
    const Case cases[] = {
        {"heaviest first", 3, {{0, 1, 10}, {1, 2, 30}, {0, 2, 20}}, {{1, 2}, {0, 2}}},
        {"ties by first then second position", 4, {{2, 3, 5}, {0, 2, 5}, {0, 1, 5}, {1, 3, 5}}, {{0, 1}, {0, 2}, {1, 3}}},
        {"cycle skipped", 3, {{0, 1, 9}, {1, 2, 8}, {0, 2, 7}}, {{0, 1}, {1, 2}}},
        {"weight 0 still joins", 3, {{0, 1, 4}, {1, 2, 0}}, {{0, 1}, {1, 2}}},
        {"position past the sensors skipped", 2, {{0, 5, 100}, {0, 1, 1}}, {{0, 1}}},
        {"not joined", 3, {{0, 1, 4}}, {{0, 1}}},
        {"no sensors", 0, {{0, 1, 4}}, {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::size_t, std::size_t>> tree;
        for(const PairwiseTreeEdge& edge : maximumSpanningTree(c.count, c.candidates)) tree.emplace_back(edge.a, edge.b);
        EXPECT_EQ(tree, c.tree);
    }
}

// Checks the tree against an independent implementation on small random graphs, which reach
// combinations of ties, zero weights and separate components that the table above doesn't list.
TEST(SensorTree, TotalWeightAgreesWithBoostKruskal) {
    // The fixed seed makes a failing round repeatable. The engine's output is defined by the
    // standard, and taking remainders avoids the library distributions, whose results may differ
    // between implementations.
    std::mt19937 random(5);
    for(int round = 0; round < 40; ++round) {
        // Gives 2 to 10 sensors.
        const std::size_t count = 2 + random() % 9;
        std::vector<WeightedEdge> candidates;
        // Visits each unordered pair once with the smaller position first and keeps about two in
        // three, so some graphs fall apart into components. Weights from 0 to 5 make ties
        // frequent.
        for(std::size_t i = 0; i < count; ++i)
            for(std::size_t j = i + 1; j < count; ++j)
                if(random() % 3 != 0) candidates.push_back({i, j, static_cast<std::size_t>(random() % 6)});
        std::size_t ours = 0;
        const auto tree = maximumSpanningTree(count, candidates);
        // Tree edges carry no weight, so it is looked up among the candidates. The lookup relies
        // on the tree keeping a and b in the candidate's order; a swapped edge would add nothing
        // and the totals would differ.
        for(const PairwiseTreeEdge& edge : tree) {
            for(const WeightedEdge& candidate : candidates)
                if(candidate.a == edge.a && candidate.b == edge.b) ours += candidate.weight;
        }
        // Boost's minimum spanning forest on negated weights is a maximum spanning forest.
        using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                            boost::property<boost::edge_weight_t, long>>;
        Graph graph(count);
        // The weight is converted to a signed type before it is negated, because negating an
        // unsigned value would wrap round to a huge positive one.
        for(const WeightedEdge& candidate : candidates)
            boost::add_edge(candidate.a, candidate.b, -static_cast<long>(candidate.weight), graph);
        std::vector<boost::graph_traits<Graph>::edge_descriptor> forest;
        boost::kruskal_minimum_spanning_tree(graph, std::back_inserter(forest));
        long theirs = 0;
        // Subtracting the negated weights turns the sum positive again, so it can be compared
        // directly with ours.
        for(const auto& edge : forest) theirs -= boost::get(boost::edge_weight, graph, edge);
        // Totals are compared, not edges, because with ties several different trees can share the
        // maximum weight.
        EXPECT_EQ(static_cast<long>(ours), theirs) << "round " << round;
        // Needed beside the total because an edge of weight 0 doesn't change the sum; leaving one
        // out would show only in the number of edges.
        EXPECT_EQ(tree.size(), forest.size());
    }
}

TEST(SensorTree, BuiltFromTheStoredPairs) {
    Registered r;
    const auto& rig = test::makeThreeSensorRig();
    const auto& world = test::sharedDepthScene();
    // The order of this vector defines the positions in the tree: a is 0, b is 1 and c is 2.
    const std::vector<SensorPtr> sensors{detail::HandleAccess::sensor(*r.a), detail::HandleAccess::sensor(*r.b),
                                         detail::HandleAccess::sensor(*r.c)};
    // Joins only a and b. With c unconnected, the tree builder has to report 0xE9008 where
    // maximumSpanningTree alone would return a partial tree.
    test::storeMatches(r.facade, r.a, r.b, world, rig.left, rig.right,
                       {.pointsPerTimestamp = 40, .timestamps = 1, .firstTimestamp = 1});
    EXPECT_EQ(buildSensorSpanningTree(*detail::FacadeAccess::world(r.facade), sensors).code, 0xE9008u);
    // Starts at timestamp 2 because b already has a measurement at timestamp 1 and the store
    // refuses a second one for the same sensor and time.
    test::storeMatches(r.facade, r.b, r.c, world, rig.right, rig.colour,
                       {.pointsPerTimestamp = 60, .timestamps = 1, .firstTimestamp = 2});
    const auto tree = buildSensorSpanningTree(*detail::FacadeAccess::world(r.facade), sensors);
    ASSERT_EQ(tree.code, 0u);
    ASSERT_EQ(tree.value.size(), 2u);
    // The pair b and c has 60 matches against 40 for a and b, so it comes first. Weighing by the
    // number of stored pairs would tie the two and put 0-1 in front.
    EXPECT_EQ(tree.value[0].a, 1u);
    EXPECT_EQ(tree.value[0].b, 2u);
    EXPECT_EQ(tree.value[1].a, 0u);
    EXPECT_EQ(tree.value[1].b, 1u);
}

// ---- world constraints ----

struct ConstraintRig : Registered {
    // Must stay ahead of the three sensors, whose initialisers take their calibrations from it.
    test::ThreeSensorRig rig = test::makeThreeSensorRig();
    std::shared_ptr<CameraSensorHandle> left = facade.addSensor(device, test::handleOf(rig.left), {1280, 800});
    std::shared_ptr<CameraSensorHandle> right = facade.addSensor(device, test::handleOf(rig.right), {1280, 800});
    std::shared_ptr<CameraSensorHandle> colour = facade.addSensor(device, test::handleOf(rig.colour), {1280, 800});
    // Given in the frame of the left camera, which is also the rig's world frame, and three units
    // in front of it.
    cv::Vec3d point{0.2, -0.1, 3.0};

    // Projects the shared point into the given camera to get a pixel free of noise. The caller has
    // to pass the camera that belongs to the sensor, or the observation won't fit the sensor's
    // calibration.
    SensorPointObservation seenBy(const std::shared_ptr<CameraSensorHandle>& sensor, const scene::Camera& camera) const {
        return {sensor, scene::SyntheticScene().project(camera, point)};
    }
    // Leaves out the colour sensor on purpose. Left and right take indices 0 and 1, so a further
    // sensor named by a constraint starts at 2.
    std::vector<SensorPtr> solved() const {
        return {detail::HandleAccess::sensor(*left), detail::HandleAccess::sensor(*right)};
    }
    Result<ResolvedWorldConstraints> resolve(const WorldConstraints& constraints) const {
        return detail::FacadeAccess::resolveWorldConstraints(facade, solved(), constraints);
    }
};

// Follows valid constraints through resolution: sensors become indices, pixels become normalised
// rays, and a registered sensor outside the solved set is added with a fixed pose.
TEST(WorldConstraintResolution, NormalizedRaysAndFixedSensors) {
    ConstraintRig r;
    WorldConstraints constraints;
    constraints.points.push_back({{r.seenBy(r.left, r.rig.left), r.seenBy(r.colour, r.rig.colour)}});
    // Names the right sensor first, so that the index check below also shows that observations
    // keep the order in which they were given.
    constraints.points.push_back({{r.seenBy(r.right, r.rig.right), r.seenBy(r.left, r.rig.left)}});
    // Both points come from the same position, yet a distance of 0.5 is accepted: resolution
    // checks that the value is usable, not that it agrees with the observations.
    constraints.pointDistances.push_back({0, 1, 0.5});
    constraints.sensorDistances.push_back({1, r.colour, 2.0});
    const auto resolved = r.resolve(constraints);
    ASSERT_EQ(resolved.code, 0u);
    ASSERT_EQ(resolved.value.points.size(), 2u);
    // The colour sensor is not being solved: it joins as index 2 with its pose held.
    EXPECT_EQ(resolved.value.points[0][1].sensorIndex, 2u);
    // The colour sensor is named twice, by an observation and by a sensor distance, but gets one
    // index and one fixed pose.
    ASSERT_EQ(resolved.value.fixedPoses.size(), 1u);
    // Element 12 holds the x translation, as in a 4x4 matrix stored by columns.
    EXPECT_NEAR(resolved.value.fixedPoses[0][12], r.rig.colour.tvec[0], 1e-12);
    EXPECT_EQ(resolved.value.sensorDistances.at(0).sensorIndex, 2u);
    // Each observation became the viewing ray of its camera.
    const cv::Vec3d inLeft = r.point;
    // For the point (0.2, -0.1, 3.0) the ray is x = 0.2 / 3 = 0.0667 and y = -0.1 / 3 = -0.0333.
    // No transform is needed because the point is already in the left camera's frame.
    EXPECT_NEAR(resolved.value.points[0][0].x, inLeft[0] / inLeft[2], 1e-6);
    EXPECT_NEAR(resolved.value.points[0][0].y, inLeft[1] / inLeft[2], 1e-6);
    // The rig's rvec and tvec map world to camera, so the point is rotated and shifted into the
    // right camera's frame before dividing by its depth.
    const cv::Vec3d inRight = test::rotationOf(r.rig.right.rvec) * r.point + r.rig.right.tvec;
    EXPECT_EQ(resolved.value.points[1][0].sensorIndex, 1u);
    EXPECT_NEAR(resolved.value.points[1][0].x, inRight[0] / inRight[2], 1e-6);

    // No constraints at all is a valid input and resolves to nothing, without fixed poses.
    const auto empty = r.resolve(WorldConstraints{});
    EXPECT_EQ(empty.code, 0u);
    EXPECT_TRUE(empty.value.points.empty() && empty.value.fixedPoses.empty());
}

TEST(WorldConstraintResolution, InvalidConstraintsGiveE900B) {
    ConstraintRig r;
    // Builds a fresh valid set on each call: two points, both seen by left and right, and one tiny
    // but positive distance between them. Each case then changes it in one way.
    const auto both = [&] {
        WorldConstraints constraints;
        constraints.points.push_back({{r.seenBy(r.left, r.rig.left), r.seenBy(r.right, r.rig.right)}});
        constraints.points.push_back({{r.seenBy(r.left, r.rig.left), r.seenBy(r.right, r.rig.right)}});
        constraints.pointDistances.push_back({0, 1, 0.0001});
        return constraints;
    };
    // Establishes that the starting set is accepted. Otherwise the failures below could come from
    // the set itself and not from the change under test.
    ASSERT_EQ(r.resolve(both()).code, 0u);
    const auto withoutCalibration = r.facade.addSensor(r.device, someCalibration(), {1280, 800});
    r.facade.setCalibration(withoutCalibration, nullptr);
    struct Case {
        const char* name;
        std::function<void(WorldConstraints&)> spoil;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The set has points 0 and 1, so 2 is the first missing one. A sensor must be registered, on
    // the same device and calibrated, and a point needs two different sensors. Distances and
    // marker sizes have to be above zero.
    const Case cases[] = {
        {"point seen once", [&](WorldConstraints& c) { c.points[1].observations.pop_back(); }},
        {"point seen twice by one sensor",
         [&](WorldConstraints& c) { c.points[1].observations[1] = r.seenBy(r.left, r.rig.left); }},
        {"sensor of another device", [&](WorldConstraints& c) { c.points[0].observations[1].sensor = r.elsewhere; }},
        {"sensor on no device", [&](WorldConstraints& c) { c.points[0].observations[1].sensor = r.unregistered; }},
        {"sensor without calibration",
         [&](WorldConstraints& c) { c.points[0].observations[1].sensor = withoutCalibration; }},
        {"null sensor", [&](WorldConstraints& c) { c.points[0].observations[1].sensor = nullptr; }},
        {"non-finite pixel", [&](WorldConstraints& c) { c.points[0].observations[0].imagePoint.x = nan; }},
        {"distance to itself", [&](WorldConstraints& c) { c.pointDistances[0].pointB = 0; }},
        {"distance to a missing point", [&](WorldConstraints& c) { c.pointDistances[0].pointB = 2; }},
        {"zero distance", [&](WorldConstraints& c) { c.pointDistances[0].distance = 0.0; }},
        {"NaN distance", [&](WorldConstraints& c) { c.pointDistances[0].distance = nan; }},
        {"sensor distance to another device's sensor",
         [&](WorldConstraints& c) { c.sensorDistances.push_back({0, r.elsewhere, 1.0}); }},
        {"negative sensor distance", [&](WorldConstraints& c) { c.sensorDistances.push_back({0, r.left, -1.0}); }},
        {"marker at a missing point",
         [&](WorldConstraints& c) { c.markerSizes.push_back({5, r.left, MarkerType::ARUCO, {}, 0.1}); }},
        {"marker without size", [&](WorldConstraints& c) { c.markerSizes.push_back({0, r.left, MarkerType::ARUCO, {}, 0.0}); }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorldConstraints constraints = both();
        c.spoil(constraints);
        const auto resolved = r.resolve(constraints);
        EXPECT_EQ(resolved.code, 0xE900Bu);
        // A refusal returns empty lists, even when constraints ahead of the bad one were fine, so
        // a caller can't pick up a half-resolved set.
        EXPECT_TRUE(resolved.value.points.empty() && resolved.value.pointDistances.empty() &&
                    resolved.value.sensorDistances.empty() && resolved.value.fixedPoses.empty());
    }
    // The facade answers invalid constraints before it runs anything.
    WorldConstraints seenOnce = both();
    seenOnce.points[1].observations.pop_back();
    // No matches are stored for these sensors, so the searches would otherwise end in 0xE9001 for
    // the pair and 0xE9008 for the list. Getting 0xE900B shows that the constraints are answered
    // first.
    EXPECT_EQ(r.facade.findNewCalibration(r.left, r.right, PerformanceMode::DEFAULT, false, seenOnce).code, 0xE900Bu);
    EXPECT_EQ(r.facade.findNewCalibration({r.left, r.right}, PerformanceMode::DEFAULT, false, {}, false, seenOnce).code,
              0xE900Bu);
}

// A marker of known size seen in one camera gives that camera's distance to the point, so each
// usable marker observation is turned into an ordinary sensor distance.
TEST(WorldConstraintResolution, MarkerSizesBecomeSensorDistances) {
    ConstraintRig r;
    // A 10 cm ArUco marker facing the left camera, centred on the point.
    const double half = 0.05;
    MarkerDetection detection;
    detection.id = 3;
    // The corners go round the square in order. Their z offset is 0, which makes the marker
    // parallel to the left image plane.
    for(const cv::Vec3d& offset : {cv::Vec3d(-half, -half, 0), cv::Vec3d(half, -half, 0), cv::Vec3d(half, half, 0),
                                   cv::Vec3d(-half, half, 0)}) {
        detection.corners.push_back(scene::SyntheticScene().project(r.rig.left, r.point + offset));
    }
    detection.center = scene::SyntheticScene().project(r.rig.left, r.point);
    WorldConstraints constraints;
    constraints.points.push_back({{r.seenBy(r.left, r.rig.left), r.seenBy(r.right, r.rig.right)}});
    // The size passed is the full side, 2 * 0.05 = 0.1, not the half used to place the corners.
    constraints.markerSizes.push_back({0, r.left, MarkerType::ARUCO, detection, 2 * half});
    // A ring marker without edges gives no distance and no error.
    constraints.markerSizes.push_back({0, r.right, MarkerType::NORVANE, MarkerDetection{}, 0.1});
    const auto resolved = r.resolve(constraints);
    ASSERT_EQ(resolved.code, 0u);
    // Two markers went in and one distance comes out; the one without edges is dropped while the
    // call still succeeds.
    ASSERT_EQ(resolved.value.sensorDistances.size(), 1u);
    EXPECT_EQ(resolved.value.sensorDistances[0].sensorIndex, 0u);
    // The expected distance is sqrt(0.04 + 0.01 + 9) = 3.008, measured along the line of sight and
    // not along the depth axis. The tolerance of 2 percent is about 0.06.
    EXPECT_NEAR(resolved.value.sensorDistances[0].distance, cv::norm(r.point), 0.02 * cv::norm(r.point));
}

// ---- image loading and store maintenance ----

ImageData imageOf(const cv::Mat& mat) {
    // Copies the bytes between the matrix's data pointers in one go. The matrix has to be
    // continuous and cover its whole buffer, as row padding or a cut-out region would bring in
    // bytes that don't belong to the image. Three channels are taken as BGR and anything else as
    // grey.
    ImageData image;
    image.width = static_cast<uint32_t>(mat.cols);
    image.height = static_cast<uint32_t>(mat.rows);
    image.format = mat.channels() == 3 ? ImageFormat::BGR : ImageFormat::GRAY;
    image.data.assign(mat.datastart, mat.dataend);
    return image;
}

TEST(FacadeLoading, LoadImagesRefusesBadListsAndStoresEveryPair) {
    const auto& rendered = test::renderedPair(false);
    VernierFit facade;
    const auto device = facade.addDevice();
    const auto a = facade.addSensor(device, std::make_shared<const CameraCalibrationHandle>(
                                                test::calibrationOf(rendered.rig.left)), {1280, 800});
    const auto b = facade.addSensor(device, std::make_shared<const CameraCalibrationHandle>(
                                                test::calibrationOf(rendered.rig.right)), {1280, 800});
    // A third view between the two (two identical images would match beyond the pair budget).
    const scene::Camera middle = test::placedCamera(rendered.rig.left, {0.0, -0.004, 0.0}, {0.03, 0.0, 0.0});
    // The third sensor is registered with the calibration of the in-between view, so its image,
    // rendered from the same camera, fits its calibration.
    const auto c = facade.addSensor(device, std::make_shared<const CameraCalibrationHandle>(
                                                test::calibrationOf(middle)), {1280, 800});
    const ImageData left = imageOf(rendered.left);
    const ImageData right = imageOf(rendered.right);
    const ImageData between = imageOf(rendered.world.render(middle));
    const auto& store = detail::FacadeAccess::world(facade);
    using Entries = std::vector<std::pair<std::shared_ptr<CameraSensorHandle>, ImageData>>;
    // The refused lists are a single image, one with a null handle, one with the same sensor
    // twice, and an empty one.
    for(const Entries& refused : {Entries{{a, left}}, Entries{{a, left}, {nullptr, right}},
                                  Entries{{a, left}, {b, right}, {a, left}}, Entries{}}) {
        EXPECT_EQ(facade.loadImages(refused, 1).code, 0xEB001u);
        // A refusal must leave the store untouched, even though the first entry in three of the
        // lists is valid. Partial storage would also occupy the sensor's timestamp.
        EXPECT_EQ(store->measurementCount(), 0u);
    }

    // Three images give three pairs: a-b, a-c and b-c. All of them are matched and stored by this
    // one call.
    ASSERT_EQ(facade.loadImages({{a, left}, {b, right}, {c, between}}, 5).code, 0u);
    const SensorPtr sa = detail::HandleAccess::sensor(*a);
    const SensorPtr sb = detail::HandleAccess::sensor(*b);
    const SensorPtr sc = detail::HandleAccess::sensor(*c);
    EXPECT_EQ(store->measurementCount(), 3u) << "one measurement per image, shared by its pairs";
    for(const auto& [first, second] : {std::pair{sa, sb}, std::pair{sa, sc}, std::pair{sb, sc}}) {
        const auto pairs = store->measurementPairs(first, second);
        // Fatal, because the next line reads the first element of the set.
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_GT((*pairs.begin())->matchCount(), 100u);
    }
    // The stored matches are viewing rays that the true rig's epipolar geometry accepts.
    const auto [raysA, raysB] = collectMatchedPoints(sa, sb, store->measurementPairs(sa, sb));
    // Uses the true calibrations, so the error reflects only the quality of the matches and their
    // conversion to rays, not a fitted result.
    const double error = meanSampsonError(test::calibrationOf(rendered.rig.left),
                                          test::calibrationOf(rendered.rig.right), raysA, raysB);
    // The points are normalised rays, so the error is in those units and not in pixels; the limit
    // is about 0.0012.
    EXPECT_LT(error, 1.0 / 820.0);
    // The same sensor and timestamp again is the store's refusal.
    EXPECT_THROW(facade.loadImages({{a, left}, {b, right}}, 5), std::runtime_error);
}

// Goes from the narrowest removal to the widest: by time, by pair, then by device. After each step
// it also checks what must remain.
TEST(FacadeLoading, RemovingMeasurements) {
    Registered r;
    const auto& rig = test::makeThreeSensorRig();
    const auto& world = test::sharedDepthScene();
    // Stores timestamps 5, 6 and 7 for a and b. The pair b and c gets timestamp 20, well clear of
    // the limit used below and of b's other timestamps.
    test::storeMatches(r.facade, r.a, r.b, world, rig.left, rig.right,
                       {.pointsPerTimestamp = 30, .timestamps = 3, .firstTimestamp = 5});
    test::storeMatches(r.facade, r.b, r.c, world, rig.right, rig.colour,
                       {.pointsPerTimestamp = 30, .timestamps = 1, .firstTimestamp = 20});
    const auto& store = detail::FacadeAccess::world(r.facade);
    const SensorPtr a = detail::HandleAccess::sensor(*r.a);
    const SensorPtr b = detail::HandleAccess::sensor(*r.b);
    const SensorPtr c = detail::HandleAccess::sensor(*r.c);

    // The limit is inclusive: 5 and 6 go, 7 and 20 stay.
    r.facade.removeMeasurementsToTimestamp(6);
    const auto left = store->measurementPairs(a, b);
    ASSERT_EQ(left.size(), 1u) << "timestamp 7 stays";
    EXPECT_EQ((*left.begin())->first->timestamp, 7u);
    EXPECT_EQ(store->measurementPairs(b, c).size(), 1u);

    // Names the sensors in the opposite order from the one they were stored in; the pair must be
    // found either way. Data that b shares with c is not touched.
    r.facade.removeAllData(r.b, r.a);
    EXPECT_TRUE(store->measurementPairs(a, b).empty());
    EXPECT_EQ(store->measurementPairs(b, c).size(), 1u);
    // Clears what is left for the device's sensors. Since nothing was stored for another device,
    // the count must reach 0, which also shows that no single measurement lingers after its pair
    // is gone.
    r.facade.removeDeviceMeasurements(r.device);
    EXPECT_EQ(store->measurementCount(), 0u);
}

}  // namespace
}  // namespace vrnf
