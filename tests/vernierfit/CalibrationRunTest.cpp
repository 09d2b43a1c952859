// The main road against the calibration library itself: an emulated stereo device whose reported
// calibration has its right camera turned 0.3 degrees off the true rig. Periodic loading raises
// the coverage, a calibration run finds the true rig again, and applying it changes the running
// calibration and (only when asked) the EEPROM once.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/calib3d.hpp>

#include "CalibrationRig.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/serialization/Json.hpp"

using namespace tavk;
using namespace tavk::test;

namespace {

using S = CameraBoardSocket;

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

CalibrationHandler truthOf(emulator::EmulatedDevice& emulated) {
    (void)emulated;
    const auto profile = emulator::DeviceProfile::load("qrnc2-calibration");
    const auto firmware = nlohmann::json::parse(profile.firmwareJson);
    return CalibrationHandler(firmware.at("trueCalibration").get<EepromData>());
}

}  // namespace

TEST(VernierFitCalibration, FindsTheTrueRigAndAppliesIt) {
    CalibrationRig rig({.size = {1280, 800}, .fps = 2.0f});
    const auto truth = truthOf(*rig.emulated);
    const auto reported = rig.device->getCalibration();
    EXPECT_NEAR(relativeRotationDeg(reported, truth), 0.3, 0.01) << "the profile's user calibration is off";

    rig.pipeline->start();
    rig.send(VernierFitControl::Commands::StartCalibration{0.0f, 5.0f, true});

    // Each loaded set sends coverage; periodic work ends with its first successful run.
    float lastData = 0.0f;
    float lastMean = 0.0f;
    std::shared_ptr<VernierFitResult> periodic;
    for (int sets = 0; sets < 14 && !periodic; ++sets) {
        const auto coverage = rig.nextCoverage(300s);
        ASSERT_TRUE(coverage);
        EXPECT_GE(coverage->dataAcquired, lastData) << "data only accumulates";
        lastData = coverage->dataAcquired;
        lastMean = coverage->meanCoverage;
        const auto result = rig.nextResult(300s);
        ASSERT_TRUE(result);
        if (result->calibrationData) periodic = result;
    }
    ASSERT_TRUE(periodic) << "no periodic run succeeded";
    // Nothing was loaded before StartCalibration: the loaded sets raised the coverage from zero.
    EXPECT_GT(lastData, 0.0f);
    EXPECT_GT(lastMean, 0.0f);

    rig.send(VernierFitControl::Commands::Calibrate{false, true});
    const auto found = rig.nextResult(300s);
    ASSERT_TRUE(found && found->calibrationData) << (found ? found->info : "");
    const auto& data = *found->calibrationData;
    EXPECT_LT(relativeRotationDeg(data.newCalibration, truth), 0.06);
    EXPECT_NEAR(relativeRotationDeg(data.currentCalibration, truth), 0.3, 0.01);
    const auto change = data.calibrationDifference.rotationChange;
    EXPECT_NEAR(std::hypot(change[0], change[1], change[2]), 0.3, 0.06);
    EXPECT_TRUE(data.calibrationDifference.pairwiseRotationDifference.count({S::CAM_B, S::CAM_C}));
    EXPECT_LT(data.calibrationDifference.sampsonErrorNew, data.calibrationDifference.sampsonErrorCurrent);

    // Applying without flash changes the running calibration and writes nothing.
    auto& firmware = rig.emulated->firmware();
    firmware.clearCalls();
    rig.control->send(VernierFitControl::applyCalibration(data.newCalibration, false));
    ASSERT_TRUE(firmware.waitForCall("setCalibration", 60000));
    EXPECT_LT(relativeRotationDeg(rig.device->getCalibration(), truth), 0.06);
    EXPECT_TRUE(firmware.calls("storeToEeprom").empty());

    // With flash: one EEPROM write.
    rig.control->send(VernierFitControl::applyCalibration(data.newCalibration, true));
    ASSERT_TRUE(firmware.waitForCall("storeToEeprom", 60000));
    EXPECT_EQ(firmware.calls("storeToEeprom").size(), 1u);
    const auto stored = rig.device->readCalibration();
    EXPECT_LT(relativeRotationDeg(stored, truth), 0.06);

    // A refused EEPROM write is reported; the stored calibration stays.
    firmware.setSetting("eepromWriteError", "EEPROM write failed");
    rig.control->send(VernierFitControl::applyCalibration(reported, true));
    const auto refused = rig.nextResult(60s);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->calibrationData);
    EXPECT_NE(refused->info.find("Failed to apply calibration"), std::string::npos) << refused->info;
    EXPECT_NE(refused->info.find("EEPROM write failed"), std::string::npos) << refused->info;
    EXPECT_LT(relativeRotationDeg(rig.device->readCalibration(), truth), 0.06);
}
