// The new-calibration search's decisions with scripted sub-processes: how failing steps map to
// its codes, the strict significance test, non-finite solves, and how the facade's list form
// and depth difference read what the processes give.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "FacadeTestSupport.hpp"
#include "SolverTestSupport.hpp"
#include "facade/PerformanceModes.hpp"
#include "features/metrics/ComputeDepthDifferenceProcess.hpp"
#include "solvers/FindNewCalibrationProcess.hpp"
#include "solvers/RecalibrateDeviceProcess.hpp"

namespace vrnf {
namespace {

using CalibrationPtr = std::shared_ptr<const CameraCalibration>;

/// A recalibration that reports what the test scripts instead of solving.
class ScriptedRecalibration : public RecalibrateDeviceProcess {
public:
    using RecalibrateDeviceProcess::RecalibrateDeviceProcess;
    // The task itself always succeeds. A scripted failure travels only in status, and the new
    // calibrations are then left as the base class set them, as after a solve that gave nothing.
    Task run() override {
        if(outcome == 0) {
            newCalibrationA = std::make_shared<CameraCalibration>(*scriptedA);
            newCalibrationB = std::make_shared<CameraCalibration>(*scriptedB);
            initialMeanResidual = 2e-3;
            finalMeanResidual = 1e-3;
        }
        // Outcome 0 takes this path too: an error result holding code 0 stands for success, and
        // the significance tests below depend on it.
        status = Result<void>::error(outcome);
        co_return Result<void>{};
    }
    uint32_t outcome = 0;
    // Both calibrations must be set when outcome is 0, because run() dereferences them. For any
    // other outcome they are not read and may stay null.
    CalibrationPtr scriptedA;
    CalibrationPtr scriptedB;
};

/// Depth differences as scripted.
class ScriptedDepthDifference : public ComputeDepthDifferenceProcess {
public:
    using ComputeDepthDifferenceProcess::ComputeDepthDifferenceProcess;
    // The list is passed on as it is, so a test can hand over NaN or an empty list, which real
    // depths would hardly produce on demand.
    Task run() override {
        depthDifferences = scripted;
        co_return Result<void>{};
    }
    std::vector<double> scripted;
};

/// A search that hands back the calibrations it was given and a scripted rating.
class ScriptedSearch : public FindNewCalibrationProcess {
public:
    using FindNewCalibrationProcess::FindNewCalibrationProcess;
    Task run() override {
        // The inputs come back as the result, so the caller sees a solve that changed nothing
        // unless moveB is set. This lets the facade's chaining and averaging be checked without
        // solver noise.
        result.newCalibrationA = std::make_shared<CameraCalibrationHandle>(calibrationA);
        result.newCalibrationB = std::make_shared<CameraCalibrationHandle>(moveB ? moveB(calibrationA, calibrationB)
                                                                                 : calibrationB);
        // An unrated search gives confidence 0.0 together with a false flag. The flag is what
        // tells a failed rating from a rated confidence of zero.
        result.dataConfidence = rated ? confidence : 0.0;
        dataConfidenceRated = rated;
        result.difference->sampsonErrorCurrent = 2.0f;
        result.difference->sampsonErrorNew = 1.0f;
        code = 0;
        co_return Result<void>{};
    }
    bool rated = true;
    double confidence = 0.0;
    // Receives the calibrations of A and B and returns the one to report for B. When it is empty,
    // B is reported unchanged.
    std::function<CalibrationPtr(const CalibrationPtr&, const CalibrationPtr&)> moveB;
};

/// The library's factory with some processes replaced by scripted ones.
class ScriptedFactory : public ProcessFactory {
public:
    using ProcessFactory::ProcessFactory;

    // Each override works the same way: without its hook the real process is built, and with it a
    // scripted one is set up before the caller gets to run it. A test thus replaces just the steps
    // it names and runs real code for the others.
    std::unique_ptr<RecalibrateDeviceProcess> createRecalibrateDevice(CalibrationPtr a, CalibrationPtr b,
                                                                      PointStoragePtr pointsA, PointStoragePtr pointsB,
                                                                      const RecalibrateDeviceParameters& p) override {
        if(!recalibration) return ProcessFactory::createRecalibrateDevice(a, b, pointsA, pointsB, p);
        // shared_from_this() needs a factory that is already owned by a shared_ptr, so tests
        // create it with make_shared and never on the stack.
        auto process = std::make_unique<ScriptedRecalibration>(shared_from_this(), a, b, pointsA, pointsB, p);
        recalibration(*process);
        return process;
    }
    std::unique_ptr<ComputeDepthDifferenceProcess> createComputeDepthDifference(CalibrationPtr a, CalibrationPtr b,
                                                                                CalibrationPtr c, CalibrationPtr d,
                                                                                const std::vector<double>& depths) override {
        // An optional holding an empty list still selects the scripted process, which then reports
        // no differences. Only an unset optional falls back to the real one.
        if(!depthDifferences) return ProcessFactory::createComputeDepthDifference(a, b, c, d, depths);
        auto process = std::make_unique<ScriptedDepthDifference>(shared_from_this(), a, b, c, d, depths);
        process->scripted = *depthDifferences;
        return process;
    }
    std::unique_ptr<FindNewCalibrationProcess> createFindNewCalibration(
        const std::set<std::shared_ptr<const MeasurementPair>>& pairs, std::shared_ptr<const CameraSensor> sensorA,
        std::shared_ptr<const CameraSensor> sensorB, CalibrationPtr a, CalibrationPtr b,
        const PerformanceModeParameters& parameters, bool solveOnly) override {
        if(!search) return ProcessFactory::createFindNewCalibration(pairs, sensorA, sensorB, a, b, parameters, solveOnly);
        auto process = std::make_unique<ScriptedSearch>(shared_from_this(), pairs, sensorA, sensorB, a, b, parameters,
                                                        solveOnly);
        // The hook runs once for each search created, so a test can count the searches or script
        // each of them differently.
        search(*process);
        return process;
    }

    // The hooks often capture locals of the test by reference, so they may be called only while
    // those locals are alive.
    std::function<void(ScriptedRecalibration&)> recalibration;
    std::optional<std::vector<double>> depthDifferences;
    std::function<void(ScriptedSearch&)> search;
};

/// Two sensors 7.5 cm apart with one stored pair of matched rays of the synthetic rig.
struct SearchInputs {
    std::shared_ptr<ScriptedFactory> factory = std::make_shared<ScriptedFactory>(std::make_shared<World>());
    // The seed is fixed, so every SearchInputs holds the same 400 rays with the same noise.
    test::SyntheticMatches matches = test::makeMatches({.count = 400, .seed = 3, .noisePx = 0.2});
    CalibrationPtr calibrationA;
    CalibrationPtr calibrationB;
    SensorPtr sensorA;
    SensorPtr sensorB;
    std::set<MeasurementPairPtr> pairs;

    SearchInputs() {
        const cv::Matx33d K(820, 0, 640, 0, 820, 400, 0, 0, 1);
        calibrationA = test::makeCalibration(K, PerspectiveDistortion{});
        // Camera B is placed at the pose the rays were made with, so the calibration in force is
        // already the true one and any change seen by a test is one it scripted.
        const Eigen::Vector3d r = test::vectorOfRotation(matches.truth.R);
        calibrationB = test::makeCalibration(K, PerspectiveDistortion{}, cv::Vec3d(r.x(), r.y(), r.z()),
                                             cv::Vec3d(matches.truth.t.x(), matches.truth.t.y(), matches.truth.t.z()));
        sensorA = std::make_shared<const CameraSensor>(calibrationA, Resolution{1280, 800});
        sensorB = std::make_shared<const CameraSensor>(calibrationB, Resolution{1280, 800});
        const auto stored = std::make_shared<const MatchStorage>(nullptr, nullptr, matches.a, matches.b, nullptr, nullptr);
        // Addresses can differ from run to run, so either order may occur below. When the
        // measurements change places the stored matches must be swapped with them, or the rays of
        // one camera would be read as those of the other.
        const auto measurementA = std::make_shared<const Measurement>(nullptr, sensorA, 1);
        const auto measurementB = std::make_shared<const Measurement>(nullptr, sensorB, 1);
        // The world keeps a pair's sides in sensor address order, and the search reads it so.
        if(std::less<const CameraSensor*>()(sensorB.get(), sensorA.get()))
            pairs.insert(std::make_shared<const MeasurementPair>(measurementB, measurementA, stored->swappedSides()));
        else
            pairs.insert(std::make_shared<const MeasurementPair>(measurementA, measurementB, stored));
    }

    /// Mode 0 without data requirements and without outlier filters.
    static PerformanceModeParameters parameters() {
        PerformanceModeParameters record = makePerformanceModeParameters(PerformanceMode::DEFAULT);
        // The 400 rays would have to meet the default mode's demands otherwise. With both
        // requirements at zero and no filters, a code can only come from the steps a test is
        // about.
        record.coverage.requiredPoints = 0;
        record.coverage.requiredCoverage = 0.0f;
        record.filters.filters.clear();
        return record;
    }

    // Runs the full search, comparison included, and returns only when it has finished. The
    // process is handed back so that tests can read its code, result and intermediate values.
    std::unique_ptr<FindNewCalibrationProcess> search(const PerformanceModeParameters& record = parameters()) {
        auto process = factory->createFindNewCalibration(pairs, sensorA, sensorB, calibrationA, calibrationB, record, false);
        process->runAndWait();
        return process;
    }

    /// Camera B turned by `degrees` about its own x axis, keeping its centre.
    CalibrationPtr turnedB(double degrees) const {
        const Utils& utils = globalUtils();
        const Eigen::Matrix3d R = utils.rvecToRotationMatrix(test::toVector(calibrationB->pose.rotation));
        const Eigen::Vector3d t = test::toVector(calibrationB->pose.translation);
        const Eigen::Vector3d centre = -R.transpose() * t;
        // Multiplying from the left turns the camera about its own axes; from the right it would
        // turn about the axes of the world.
        const Eigen::Matrix3d turned = Eigen::AngleAxisd(degrees * test::degreeRad, Eigen::Vector3d::UnitX()) * R;
        auto out = std::make_shared<CameraCalibration>(*calibrationB);
        out->pose.rotation = test::toArray(utils.rotationMatrixToRvec(turned));
        // The translation depends on the rotation, so it is worked out again as -R * c. Keeping
        // the old one would move the camera's centre and add a shift to the turn being tested.
        out->pose.translation = test::toArray(-turned * centre);
        return out;
    }
};

TEST(NewCalibrationSearch, FailingRecalibrationsMapToTheSearchsCodes) {
    // Each entry holds the recalibration's code and the search code expected for it. Three
    // different failures share 0xE9002, so the search code alone does not tell them apart.
    const std::pair<uint32_t, uint32_t> table[] = {
        {0xE1004, 0xE9003}, {0xE1005, 0xE900C}, {0xE1002, 0xE9002}, {0xE1003, 0xE9002}, {0xE1001, 0xE9002}};
    for(const auto& [recalibration, search] : table) {
        SCOPED_TRACE(recalibration);
        // The mapping is checked by itself first and then through a whole search, which shows that
        // the search really applies it.
        EXPECT_EQ(searchCodeOf(recalibration), search);
        SearchInputs in;
        in.factory->recalibration = [code = recalibration](ScriptedRecalibration& p) { p.outcome = code; };
        const auto process = in.search();
        EXPECT_EQ(process->code, search);
        // A failed search leaves the new calibration null but still names the one in force, so
        // callers must check before they dereference the new one.
        EXPECT_EQ(process->result.newCalibrationA, nullptr);
        EXPECT_NE(process->result.previousCalibrationA, nullptr);
    }
}

TEST(NewCalibrationSearch, RotationChangeOfExactlyTheThresholdIsSignificant) {
    // 0.05 as a float, so that the measured change narrows to the threshold itself.
    const double atThreshold = static_cast<double>(0.05f);
    struct Case {
        double degrees;
        uint32_t code;
    };
    // The cases lie on the limit, just below it, at no change and well above it. The first would
    // turn into 0xA9000 if the limit itself were counted as insignificant.
    for(const Case c : {Case{atThreshold, 0u}, Case{0.049, 0xA9000u}, Case{0.0, 0xA9000u}, Case{0.3, 0u}}) {
        SCOPED_TRACE(c.degrees);
        SearchInputs in;
        in.factory->recalibration = [&](ScriptedRecalibration& p) {
            p.scriptedA = in.calibrationA;
            p.scriptedB = in.turnedB(c.degrees);
        };
        const auto process = in.search();
        EXPECT_EQ(process->code, c.code);
        // turnedB turns about x, so the whole change appears in component 0. The comparison allows
        // for float rounding, as the angle has been through a matrix and back.
        EXPECT_FLOAT_EQ(process->result.difference->rotationChange[0], static_cast<float>(c.degrees));
        ASSERT_EQ(process->result.difference->depthErrorDifference.size(), 4u);
        // Bounding the depth difference as well makes it clear that the code is decided by the
        // rotation and not by a large change in depth.
        EXPECT_LT(process->largestDepthDifference, 1.0);
        // The scripted mean residuals, 2e-3 before and 1e-3 after, are passed through and only
        // narrowed to float, so they can be compared exactly.
        EXPECT_EQ(process->result.difference->sampsonErrorCurrent, 2e-3f);
        EXPECT_EQ(process->result.difference->sampsonErrorNew, 1e-3f);
    }
}

TEST(NewCalibrationSearch, NonFiniteSolvesAndChangesAreFailuresNotNews) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    {
        SearchInputs in;
        in.factory->recalibration = [&](ScriptedRecalibration& p) {
            auto broken = std::make_shared<CameraCalibration>(*in.calibrationB);
            // Comparisons with NaN are false, so a broken pose could slip through a threshold test
            // and look like an insignificant change. It has to be reported as the failure 0xE9002.
            broken->pose.rotation[1] = nan;
            p.scriptedA = in.calibrationA;
            p.scriptedB = broken;
        };
        EXPECT_EQ(in.search()->code, 0xE9002u);
    }
    {
        SearchInputs in;
        in.factory->recalibration = [&](ScriptedRecalibration& p) {
            p.scriptedA = in.calibrationA;
            // A turn of 0.01 degrees is below the limit, so the depth differences decide the code:
            // a NaN among them must give a failure, and zeros the ordinary 0xA9000.
            p.scriptedB = in.turnedB(0.01);
        };
        in.factory->depthDifferences = std::vector<double>{0.0, nan, 0.0, 0.0};
        EXPECT_EQ(in.search()->code, 0xE9002u);
        // The same inputs are searched again with finite values, which proves that the NaN alone
        // caused the failure above.
        in.factory->depthDifferences = std::vector<double>{0.0, 0.0, 0.0, 0.0};
        EXPECT_EQ(in.search()->code, 0xA9000u);
    }
}

TEST(NewCalibrationSearch, SolveOnlySkipsCoverageAndComparison) {
    SearchInputs in;
    PerformanceModeParameters record = SearchInputs::parameters();
    record.coverage.requiredCoverage = 99.0f;  // would refuse if it were checked
    // The process is created directly because the search() helper always asks for the full search,
    // whereas the last argument here is true for solving only.
    auto process = in.factory->createFindNewCalibration(in.pairs, in.sensorA, in.sensorB, in.calibrationA,
                                                        in.calibrationB, record, true);
    process->runAndWait();
    EXPECT_EQ(process->code, 0u);
    // There are still two entries, one for each sensor, but nothing was filled in. Code that reads
    // them after such a run has to expect empty grids.
    EXPECT_EQ(process->coverage.coveragePerCell.size(), 2u);
    EXPECT_TRUE(process->coverage.coveragePerCell[0].empty());
    // -1 means that no comparison took place. Zero would not do, since it is what an unchanged
    // calibration gives.
    EXPECT_EQ(process->largestRotationChange, -1.0f);
    EXPECT_TRUE(process->result.difference->depthErrorDifference.empty());
    ASSERT_NE(process->result.newCalibrationA, nullptr);
    // The confidence is still rated in this form, so only coverage and comparison are missing from
    // the result.
    EXPECT_TRUE(process->dataConfidenceRated);
}

TEST(FacadeWithScriptedProcesses, ListMeansCountOnlyTheStepsThatWereRated) {
    VernierFit facade;
    // The factory is built on the facade's own world, so processes it does not replace still work
    // on the facade's store. It must be installed before the call it is meant to affect.
    const auto factory = std::make_shared<ScriptedFactory>(detail::FacadeAccess::world(facade));
    detail::FacadeAccess::setProcessFactory(facade, factory);
    const auto rig = test::makeThreeSensorRig();
    const auto device = facade.addDevice();
    const auto left = facade.addSensor(device, test::handleOf(rig.left), {1280, 800});
    const auto right = facade.addSensor(device, test::handleOf(rig.right), {1280, 800});
    const auto colour = facade.addSensor(device, test::handleOf(rig.colour), {1280, 800});
    const auto world = test::sharedDepthScene();
    // Only left-right and right-colour have matches. The three sensors can therefore be joined in
    // one way, over right, which takes exactly two searches. So few points are enough because the
    // scripted search does not check them.
    test::storeMatches(facade, left, right, world, rig.left, rig.right,
                       {.pointsPerTimestamp = 50, .timestamps = 1, .firstTimestamp = 1});
    test::storeMatches(facade, right, colour, world, rig.right, rig.colour,
                       {.pointsPerTimestamp = 40, .timestamps = 1, .firstTimestamp = 2});
    int step = 0;
    factory->search = [&](ScriptedSearch& search) {
        // Only the first search is rated. The mean must be 0.8 / 1 = 0.8; counting the second step
        // with its 0.0 would give 0.4.
        search.rated = step == 0;
        search.confidence = 0.8;
        ++step;
    };
    const auto found = facade.findNewCalibration({left, right, colour}, PerformanceMode::DEFAULT, false, {}, false, {});
    ASSERT_EQ(found.code, 0u);
    EXPECT_EQ(step, 2);
    EXPECT_DOUBLE_EQ(found.value.meanDataConfidence, 0.8) << "a step whose rating failed adds nothing";
    // Both steps report 2.0 and 1.0, and the rating does not matter for these means: (2 + 2) / 2 =
    // 2.
    EXPECT_DOUBLE_EQ(found.value.meanSampsonErrorCurrent, 2.0);
    EXPECT_DOUBLE_EQ(found.value.meanSampsonErrorNew, 1.0);
    // Unchanged pairwise results chain back into the calibrations in force.
    for(std::size_t i = 0; i < 3; ++i) {
        // Colour is reached over right, so its pose is put together from two steps. Agreement
        // within 1e-9 shows that the chaining itself adds no more than rounding.
        const auto [R, t] = test::poseOf(*found.value.calibrations[i]);
        const auto [Rt, tt] = test::poseOf(i == 0 ? rig.left : i == 1 ? rig.right : rig.colour);
        EXPECT_LT((R - Rt).norm(), 1e-9);
        EXPECT_LT((t - tt).norm(), 1e-9);
    }
    for(const auto& [pair, change] : found.value.rotationChanges) EXPECT_LT(change[0] + change[1] + change[2], 1e-6f);
}

TEST(FacadeWithScriptedProcesses, KeptCameraCentresGuardTheBaselineDirection) {
    struct Case {
        double turnDeg;
        uint32_t code;
    };
    // A swing of 10 degrees is accepted and one of 20 is refused, so the limit lies between them.
    // At 180 degrees the baseline points the other way but lies on the same line, and that is
    // accepted: the guard compares lines, not signed directions.
    for(const Case c : {Case{20.0, 0xE900Au}, Case{10.0, 0u}, Case{180.0, 0u}}) {
        SCOPED_TRACE(c.turnDeg);
        VernierFit facade;
        const auto factory = std::make_shared<ScriptedFactory>(detail::FacadeAccess::world(facade));
        detail::FacadeAccess::setProcessFactory(facade, factory);
        const auto rig = test::makeThreeSensorRig();
        const auto device = facade.addDevice();
        const auto left = facade.addSensor(device, test::handleOf(rig.left), {1280, 800});
        const auto right = facade.addSensor(device, test::handleOf(rig.right), {1280, 800});
        test::storeMatches(facade, left, right, test::sharedDepthScene(), rig.left, rig.right,
                           {.pointsPerTimestamp = 30, .timestamps = 1});
        // The search swings camera B's centre about camera A's, keeping B's orientation.
        factory->search = [&](ScriptedSearch& search) {
            search.moveB = [&](const CalibrationPtr& a, const CalibrationPtr& b) {
                const Utils& utils = globalUtils();
                const Eigen::Matrix3d Ra = utils.rvecToRotationMatrix(test::toVector(a->pose.rotation));
                const Eigen::Matrix3d Rb = utils.rvecToRotationMatrix(test::toVector(b->pose.rotation));
                const Eigen::Vector3d ca = -Ra.transpose() * test::toVector(a->pose.translation);
                const Eigen::Vector3d cb = -Rb.transpose() * test::toVector(b->pose.translation);
                // Turning cb - ca about A's centre changes the direction of the baseline but not
                // its length, so the length cannot be what triggers the refusal.
                const Eigen::Vector3d moved =
                    ca + Eigen::AngleAxisd(c.turnDeg * test::degreeRad, Eigen::Vector3d::UnitY()) * (cb - ca);
                auto out = std::make_shared<CameraCalibration>(*b);
                // B's rotation is kept and the translation is derived from the new centre. The
                // rotation change is thus zero, and only the baseline direction differs.
                out->pose.translation = test::toArray(-Rb * moved);
                return CalibrationPtr(out);
            };
        };
        // The third argument, true, asks for the camera centres to be kept. The second call
        // repeats the search with false and the same script, so the guard is the only difference
        // between the two.
        EXPECT_EQ(facade.findNewCalibration({left, right}, PerformanceMode::DEFAULT, true, {}, false, {}).code, c.code);
        // Without kept centres nothing guards the direction.
        EXPECT_EQ(facade.findNewCalibration({left, right}, PerformanceMode::DEFAULT, false, {}, false, {}).code, 0u);
    }
}

TEST(FacadeWithScriptedProcesses, DepthDifferenceIsNaNWhenNothingWasComputed) {
    VernierFit facade;
    const auto rig = test::makeThreeSensorRig();
    const CalibrationPtr left = test::calibrationOf(rig.left);
    const CalibrationPtr right = test::calibrationOf(rig.right);
    // The first two checks use the real process: equal calibrations before and after give a
    // difference of nearly zero, and a turn of 0.2 degrees a visible one. The scripted factory is
    // installed only afterwards.
    EXPECT_NEAR(facade.computeDepthDifference(left, right, left, right, 5.0), 0.0, 1e-6);
    const CalibrationPtr turned = test::calibrationOf(test::turned(rig.right, {0, 1, 0}, 0.2));
    EXPECT_GT(facade.computeDepthDifference(left, right, left, turned, 5.0), 0.01);

    const auto factory = std::make_shared<ScriptedFactory>(detail::FacadeAccess::world(facade));
    // An empty list means that no depth was computed. The facade must answer NaN then, because 0
    // would read as a measured difference of nothing, as in the first check.
    factory->depthDifferences = std::vector<double>{};
    detail::FacadeAccess::setProcessFactory(facade, factory);
    EXPECT_TRUE(std::isnan(facade.computeDepthDifference(left, right, left, right, 5.0)));
}

}  // namespace
}  // namespace vrnf
