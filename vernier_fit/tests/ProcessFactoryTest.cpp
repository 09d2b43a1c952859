// The process factory: which operations need shared ownership, construction checks, the
// starting state of every process, and that creating a process runs none of its work.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "FeatureTestSupport.hpp"
#include "features/metrics/ComputeMetricProcesses.hpp"
#include "features/filters/FilterProcess.hpp"
#include "solvers/CeresProcess.hpp"
#include "solvers/FindNewCalibrationProcess.hpp"
#include "solvers/RecalibrateDeviceProcess.hpp"
#include "features/detection/CharucoProcesses.hpp"
#include "features/metrics/ComputeCoverageProcess.hpp"
#include "features/metrics/ComputeDepthDifferenceProcess.hpp"
#include "features/detection/ImageLoadingProcesses.hpp"
#include "features/detection/MatchSIFTFeatureProcess.hpp"
#include "features/projection/ProjectPointsProcess.hpp"
#include "features/projection/ReprojectionErrorProcesses.hpp"
#include "features/detection/SiftProcesses.hpp"
#include "solvers/TriangulatePointsProcess.hpp"
#include "solvers/UndistortPointsProcess.hpp"

namespace vrnf {
namespace {

// Checks the factory by creating each kind of process from one shared set of minimal inputs. The
// slots() table pairs every creation call with whether it needs a factory owned by a shared_ptr,
// and the first test runs the table against a stack object and a shared one. The other tests cover
// arguments refused at creation, the codes a process carries before it runs, and the fact that
// work begins only when a Task is run. The inputs are mostly empty storages, which is enough
// because creation does not process them.
struct Inputs {
    cv::Mat image = cv::Mat::zeros(16, 16, CV_8UC1);
    // The matrix is written row by row here: focal length 100 and principal point (8, 8), the
    // middle of the 16 by 16 image.
    std::shared_ptr<const CameraCalibration> calibration =
        test::makeCalibration(cv::Matx33d(100, 0, 8, 0, 100, 8, 0, 0, 1), PerspectiveDistortion{});
    std::shared_ptr<const PointStorage> points = std::make_shared<const PointStorage>();
    std::shared_ptr<const FeatureDependentMatrixStorage> matrices =
        std::make_shared<const FeatureDependentMatrixStorage>();
    std::shared_ptr<const FeatureStorage> features = std::make_shared<const FeatureStorage>();
    // Empty but not null, since createFilter throws on a null storage.
    std::shared_ptr<ResultStorage> results = std::make_shared<ResultStorage>();
    CharucoBoardParameters board{5, 4, 0.04f, 0.03f, ArucoDictionary::DICT_4X4_50};
};

using Create = std::function<bool(IProcessFactory&, const Inputs&)>;

// One entry per slot, in slot order, and whether the slot hands out the factory itself.
std::vector<std::tuple<int, Create, bool>> slots() {
    // Reduces pointers to different process types to one bool, so that all entries fit the same
    // Create signature. The process is destroyed as soon as the check is done. The entries capture
    // this lambda by value because they outlive the call to slots(). Slots 9 and 10 are two
    // overloads of createProjectPoints.
    const auto some = [](const auto& process) { return process != nullptr; };
    return {
        {1, [=](IProcessFactory& f, const Inputs& in) { return some(f.createMatchSIFTFeature(in.features, in.features, {})); }, false},
        {2, [=](IProcessFactory& f, const Inputs& in) { return some(f.createLoadImage(in.image, 1, nullptr)); }, true},
        {3, [=](IProcessFactory& f, const Inputs& in) { return some(f.createFilter(in.results, nullptr)); }, true},
        {4, [=](IProcessFactory& f, const Inputs& in) {
             return some(f.createLoadStereoImagePair(in.image, in.image, nullptr, nullptr, in.calibration,
                                                     in.calibration, 1, in.results, {}));
         }, true},
        {5, [=](IProcessFactory& f, const Inputs& in) { return some(f.createLoadImages({in.image}, {}, 1, {})); }, true},
        {6, [=](IProcessFactory& f, const Inputs& in) {
             return some(f.createComputeReprojectionError(in.calibration, in.points, in.matrices, false));
         }, true},
        {7, [=](IProcessFactory& f, const Inputs& in) {
             return some(f.createComputeStereoReprojectionError(in.calibration, in.calibration, in.points, in.points));
         }, true},
        {8, [=](IProcessFactory& f, const Inputs& in) { return some(f.createDetectAndComputeSIFT(in.image, {})); }, false},
        {9, [=](IProcessFactory& f, const Inputs& in) { return some(f.createProjectPoints(in.calibration, in.matrices)); }, false},
        {10, [=](IProcessFactory& f, const Inputs& in) {
             return some(f.createProjectPoints(in.matrices, cv::Mat::zeros(3, 1, CV_64F), cv::Mat::zeros(3, 1, CV_64F),
                                               cv::Mat::eye(3, 3, CV_64F), PerspectiveDistortion{}));
         }, false},
        {11, [=](IProcessFactory& f, const Inputs& in) {
             return some(f.createTriangulatePoints(in.calibration, in.calibration, in.points, in.points));
         }, true},
        {12, [=](IProcessFactory& f, const Inputs& in) {
             return some(f.createComputeCoverage(in.points, {16, 16}, in.calibration, {}));
         }, false},
        {13, [=](IProcessFactory& f, const Inputs& in) {
             return some(f.createRecalibrateDevice(in.calibration, in.calibration, in.points, in.points, {}));
         }, true},
        {14, [=](IProcessFactory& f, const Inputs& in) { return some(f.createCeres({}, {}, in.points, in.points, {})); }, false},
        {15, [=](IProcessFactory& f, const Inputs& in) { return some(f.createUndistortPoints(in.calibration, in.points, {})); }, false},
        {16, [=](IProcessFactory& f, const Inputs& in) {
             return some(f.createComputeDepthDifference(in.calibration, in.calibration, in.calibration, in.calibration, {1.0}));
         }, true},
        {17, [=](IProcessFactory& f, const Inputs& in) {
             return some(f.createFindNewCalibration({}, nullptr, nullptr, in.calibration, in.calibration, {}, false));
         }, true},
        {18, [=](IProcessFactory& f, const Inputs& in) { return some(f.createDetectCharucoBoard(in.image, in.board)); }, false},
        {19, [=](IProcessFactory& f, const Inputs& in) { return some(f.createDetectCharucoPair(in.image, in.image, in.board)); }, true},
        {20, [=](IProcessFactory& f, const Inputs& in) {
             return some(f.createComputeCalibrationConfidence(in.calibration, in.calibration, in.results, {}));
         }, true},
        {21, [=](IProcessFactory& f, const Inputs& in) {
             return some(f.createComputeDataConfidence(in.calibration, in.calibration, in.results, {}));
         }, true},
    };
}

// Fixes which creation calls may be made on a factory that no shared_ptr owns. A process that
// starts to hand out the factory, or stops doing so, must have its flag in slots() changed too.
TEST(ProcessFactory, OnlyTheListedSlotsWorkWithoutSharedOwnership) {
    const Inputs inputs;
    // No shared_ptr owns this object, so shared_from_this() inside it throws std::bad_weak_ptr.
    ProcessFactory onStack(std::make_shared<World>());
    const auto shared = test::makeFactory();
    for(const auto& [slot, create, needsFactory] : slots()) {
        // Names the slot in a failure message, as the assertions are the same for all entries.
        SCOPED_TRACE("slot " + std::to_string(slot));
        if(needsFactory) {
            EXPECT_THROW(create(onStack, inputs), std::bad_weak_ptr);
        } else {
            EXPECT_TRUE(create(onStack, inputs));
        }
        // The same inputs must succeed with a shared factory, which shows that the throw above
        // came from ownership and not from the arguments.
        EXPECT_TRUE(create(*shared, inputs));
    }
}

TEST(ProcessFactory, ConstructionChecks) {
    const Inputs in;
    const auto factory = test::makeFactory();
    // Catches std::runtime_error only; an exception of another type leaves the lambda and fails
    // the test. Since message is a std::string, the comparison is of text and not of pointers.
    const auto expectMessage = [](const std::function<void()>& make, const std::string& message) {
        try {
            make();
            ADD_FAILURE() << "expected " << message;
        } catch(const std::runtime_error& error) {
            EXPECT_EQ(error.what(), message);
        }
    };
    expectMessage([&] { factory->createFilter(nullptr, nullptr); }, "Result storage is null.");
    // Each of these two calls has one null calibration, the first camera's here and the second's
    // below, so both positions are covered across the two process types.
    expectMessage([&] { factory->createComputeCalibrationConfidence(nullptr, in.calibration, in.results, {}); },
                  "Missing Calibration data");
    expectMessage([&] { factory->createComputeDataConfidence(in.calibration, nullptr, in.results, {}); },
                  "Missing Calibration data");
}

TEST(ProcessFactory, StartingStateOfProcesses) {
    const Inputs in;
    const auto factory = test::makeFactory();
    // Several processes start with a failing code of their own, so one that was never run cannot
    // be taken for a success.
    EXPECT_EQ(factory->createCeres({}, {}, in.points, in.points, {})->status.code, 0xE5001u);
    EXPECT_EQ(factory->createRecalibrateDevice(in.calibration, in.calibration, in.points, in.points, {})->status.code,
              0xE1001u);
    EXPECT_EQ(factory->createLoadImages({}, {}, 1, {})->code, 0xEB001u);
    const auto search = factory->createFindNewCalibration({}, nullptr, nullptr, in.calibration, in.calibration, {}, false);
    // The code whose message is "No data"; the search keeps it until it has an outcome.
    EXPECT_EQ(search->code, 0xE9003u);
    const auto confidence = factory->createComputeDataConfidence(in.calibration, in.calibration, in.results, {});
    EXPECT_EQ(confidence->result().code, 0xEA101u);
    EXPECT_EQ(confidence->result().value, 0.0);
    // Unlike the processes above, this one starts at 0, so its code alone does not tell whether it
    // has run.
    EXPECT_EQ(factory->createMatchSIFTFeature(in.features, in.features, {})->status.code, 0u);

    FeatureDependentFilter filter;
    auto given = std::make_shared<FeatureDependentFilter>(filter);
    const auto filtering = factory->createFilter(in.results, given);
    // Compares addresses, not contents. With its own copy, the process is unaffected when the
    // caller later changes the filter it passed in.
    EXPECT_NE(filtering->initialFilter.get(), given.get()) << "the process keeps its own copy";

    const ChainedFiltersParameters chain;
    // Asserted because the next line reads element 0. The filter tests depend on this default when
    // they run a chain without setting its steps.
    ASSERT_EQ(chain.filters.size(), 1u);
    // The cast gives null for any other parameter type, so this checks the dynamic type behind the
    // base pointer.
    EXPECT_NE(std::dynamic_pointer_cast<FilterErrorsWithMADParameters>(chain.filters[0]), nullptr);
}

TEST(ProcessFactory, CreatingRunsNothingAndASearchWithoutSensorsThrows) {
    const Inputs in;
    const auto factory = test::makeFactory();
    // A depth difference with no depths fails as soon as it runs; made but never run, nothing.
    auto depth = factory->createComputeDepthDifference(in.calibration, in.calibration, in.calibration, in.calibration, {});
    { Task unstarted = depth->run(); }
    // The Task was created and destroyed in its own scope without being waited on. Had run()
    // started the work at once, the empty depth list would already have failed.
    EXPECT_TRUE(depth->depthDifferences.empty());

    // Both sensors are null, yet creation succeeds; the missing sensors are noticed only when the
    // search runs.
    auto search = factory->createFindNewCalibration({}, nullptr, nullptr, in.calibration, in.calibration, {}, false);
    try {
        search->runAndWait();
        ADD_FAILURE() << "a search without sensors must not report an outcome";
    } catch(const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error: Sensor is nullptr.");
    }
    // The exception leaves the starting code in place, so a caller that catches it and then reads
    // the code still sees a failure.
    EXPECT_EQ(search->code, 0xE9003u);
}

}  // namespace
}  // namespace vrnf
