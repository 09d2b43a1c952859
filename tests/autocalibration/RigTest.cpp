// The node end to end on an emulated stereo device that sees the calibration scene through a
// known rig, with the VernierFit child and the calibration library at work: a stored
// calibration off by a stated turn of the right camera is found wanting, renewed, applied and
// flashed once, by a node of the test's or by the one a build inserts; a right one passes as it
// is.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/calib3d.hpp>

#include "AutoCalibrationSupport.hpp"
#include "support/NodeLog.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/datatype/AutoCalibrationResult.hpp"
#include "tavk/pipeline/node/AutoCalibration.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/serialization/Json.hpp"

using namespace tavk;
using namespace tavk::test;
using S = CameraBoardSocket;

namespace {

/// Angle (degrees) between the left-to-right rotations of two calibrations.
double relativeRotationDeg(const CalibrationHandler& a, const CalibrationHandler& b) {
    const auto ra = a.getCameraExtrinsics(S::CAM_B, S::CAM_C, false, LengthUnit::METER);
    const auto rb = b.getCameraExtrinsics(S::CAM_B, S::CAM_C, false, LengthUnit::METER);
    cv::Matx33d ma, mb;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            ma(i, j) = ra[i][j];
            mb(i, j) = rb[i][j];
        }
    cv::Vec3d rvec;
    cv::Rodrigues(cv::Mat(ma * mb.t()), rvec);
    return cv::norm(rvec) * 180.0 / M_PI;
}

nlohmann::json firmwareOf(const std::string& profile) {
    return nlohmann::json::parse(emulator::DeviceProfile::load(profile).firmwareJson);
}

/// A pipeline of the device's two mono cameras and an AutoCalibration node built on them.
struct AutoCalibrationRig {
    explicit AutoCalibrationRig(const std::string& profile) : rig(profile) {
        pipeline = std::make_unique<Pipeline>(rig.device);
        node = std::make_shared<testsupport::Logged<node::AutoCalibration>>(rig.device);
        node->buildInternal();
        pipeline->add(node);
        node->build(pipeline->create<node::Camera>()->build(S::CAM_B, std::nullopt, 10.0f),
                    pipeline->create<node::Camera>()->build(S::CAM_C, std::nullopt, 10.0f));
        results = node->output.createOutputQueue(8, false);
    }
    ~AutoCalibrationRig() { pipeline->stop(); }

    std::shared_ptr<AutoCalibrationResult> nextResult() {
        bool timedOut = false;
        auto result = results->get<AutoCalibrationResult>(900s, timedOut);
        EXPECT_FALSE(timedOut);
        return result;
    }
    CalibrationHandler truth() const {
        return CalibrationHandler(firmwareOf("qrnc2-calibration").at("trueCalibration").get<EepromData>());
    }

    RecordingSeams seams{600s};
    AutoCalibrationDevice rig;
    std::unique_ptr<Pipeline> pipeline;
    std::shared_ptr<testsupport::Logged<node::AutoCalibration>> node;
    std::shared_ptr<MessageQueue> results;
};

/// Holds what reaches its input for the test to read; links to a host node's output are still
/// allowed after the build, queues no longer are.
class RigResultHolder : public NodeCRTP<node::ThreadedHostNode, RigResultHolder> {
public:
    static constexpr const char* NAME = "RigResultHolder";
    Input results{*this, {"results", "", false, 8, {{DatatypeEnum::AutoCalibrationResult, false}}, true}};
    void run() override {}
};

}  // namespace

// The node a build inserts for TARVIK_AUTOCALIBRATION=ON_START, on a pipeline that only has the
// device's two mono cameras: its result renews the drifted calibration from what the cameras
// saw, and that calibration is the one the device then holds. The variable is read once per
// process, and the calibration library's workers do not survive a fork: this case runs first,
// in its own process under ctest, and sets the variable before anything reads it.
TEST(AutoCalibrationRig, TheNodeInsertedForOnStartReportsTheRenewedCalibration) {
    setenv("TARVIK_AUTOCALIBRATION", "ON_START", 1);
    RecordingSeams seams{600s};
    AutoCalibrationDevice rig("qrnc2-calibration-drifted");
    const CalibrationHandler truth(firmwareOf("qrnc2-calibration-drifted").at("trueCalibration").get<EepromData>());
    EXPECT_GT(relativeRotationDeg(rig.device->getCalibration(), truth), 0.9);

    Pipeline pipeline(rig.device);
    pipeline.create<node::Camera>()->build(S::CAM_B, std::nullopt, 10.0f);
    pipeline.create<node::Camera>()->build(S::CAM_C, std::nullopt, 10.0f);
    const auto holder = pipeline.create<RigResultHolder>();
    pipeline.build();
    std::vector<std::shared_ptr<node::AutoCalibration>> inserted;
    for (const auto& node : pipeline.getAllNodes())
        if (auto found = std::dynamic_pointer_cast<node::AutoCalibration>(node)) inserted.push_back(found);
    ASSERT_EQ(inserted.size(), 1u) << "TARVIK_AUTOCALIBRATION was read before this case set it";
    inserted[0]->output.link(holder->results);
    pipeline.start();

    bool timedOut = false;
    const auto result = holder->results.get<AutoCalibrationResult>(600s, timedOut);
    ASSERT_TRUE(result) << "no result";
    EXPECT_TRUE(result->passed) << result->info;
    EXPECT_TRUE(result->info.empty()) << result->info;
    EXPECT_GT(result->dataConfidence, 0.0);
    EXPECT_LE(result->dataConfidence, 1.0);
    EXPECT_GT(result->calibrationConfidence, inserted[0]->initialConfig->calibrationConfidenceThreshold);
    EXPECT_LE(result->calibrationConfidence, 1.0);
    // The stored calibration was a degree off; the result is the rig's own, applied and flashed.
    EXPECT_LT(relativeRotationDeg(result->calibration, truth), 0.06);
    ASSERT_TRUE(rig.emulated->firmware().waitForCall("storeToEeprom", 60000));
    EXPECT_LT(relativeRotationDeg(rig.device->getCalibration(), result->calibration), 1e-3);
    EXPECT_LT(relativeRotationDeg(rig.device->readCalibration(), result->calibration), 1e-3);
    pipeline.stop();
}

TEST(AutoCalibrationRig, OnStartRenewsAWrongCalibrationAndFlashesItOnce) {
    AutoCalibrationRig rig("qrnc2-calibration-drifted");
    const auto truth = rig.truth();
    const auto stored = rig.rig.device->getCalibration();
    const double error = firmwareOf("qrnc2-calibration-drifted").at("userCalibrationTurnDeg").get<double>();
    EXPECT_NEAR(relativeRotationDeg(stored, truth), error, 0.01);

    rig.pipeline->start();
    const auto result = rig.nextResult();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->passed) << result->info;
    EXPECT_GT(result->calibrationConfidence, rig.node->initialConfig->calibrationConfidenceThreshold);
    EXPECT_LT(relativeRotationDeg(result->calibration, truth), 0.06);
    ASSERT_TRUE(rig.node->waitFor("On-start mode finished."));
    // The stored calibration failed its validation, a recalibration found the truth, and the
    // next validation passed it.
    EXPECT_TRUE(rig.node->sink->contains("recalibration  Passed"));
    EXPECT_EQ(rig.node->count("Calibration successfully updated"), 1u);
    const auto ping = rig.seams.ping();
    EXPECT_GE(ping["auto_calibration_recalibration_succeeded"].get<int>(), 1);
    EXPECT_EQ(ping["auto_calibration_calibration_updated"], 1);

    auto& firmware = rig.rig.emulated->firmware();
    ASSERT_TRUE(firmware.waitForCall("storeToEeprom", 60000));
    EXPECT_EQ(firmware.calls("storeToEeprom").size(), 1u);
    EXPECT_LT(relativeRotationDeg(rig.rig.device->getCalibration(), truth), 0.06);
    EXPECT_LT(relativeRotationDeg(rig.rig.device->readCalibration(), truth), 0.06);
}

TEST(AutoCalibrationRig, OnStartKeepsARightCalibration) {
    AutoCalibrationRig rig("qrnc2-calibration-true");
    rig.pipeline->start();
    const auto result = rig.nextResult();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->passed) << result->info;
    EXPECT_LT(relativeRotationDeg(result->calibration, rig.truth()), 1e-3);
    ASSERT_TRUE(rig.node->waitFor("On-start mode finished."));
    EXPECT_EQ(rig.seams.ping()["auto_calibration_recalibration_triggered"], 0);
}

TEST(AutoCalibrationRig, ContinuousRunsCycleAfterCycle) {
    AutoCalibrationRig rig("qrnc2-calibration-true");
    rig.node->initialConfig->mode = AutoCalibrationConfig::Mode::CONTINUOUS;
    rig.node->initialConfig->sleepingTime = 0;
    rig.pipeline->start();
    for (int cycle = 0; cycle < 2; ++cycle) {
        const auto result = rig.nextResult();
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->passed) << result->info;
    }
    ASSERT_TRUE(rig.seams.waitForEvents("tarvik_auto_calibration_run_finished", 2));
}
