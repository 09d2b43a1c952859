// Calibration and sensor handles: the row-major boundary, distortion variants and identity.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <variant>

#include "core/model/Calibration.hpp"
#include "core/model/World.hpp"
#include "vrnf/CameraHandles.hpp"

namespace vrnf {
namespace {

using detail::HandleAccess;

// Builds handles from plain arrays and looks through HandleAccess at the objects behind them, so
// the stored layout is checked as well as the values the getters return. A calibration handle
// holds a calibration object, and a sensor handle holds a sensor that refers to such an object.
// Many checks compare pointers, because sensors are told apart by object and not by content. The
// three input arrays are shared by the tests and hold different values, so swapped arguments are
// noticed.
constexpr double rvec[3] = {0.1, -0.2, 0.3};
constexpr double tvec[3] = {-0.075, 0.001, 0.002};
// [fx 0 cx; 0 fy cy; 0 0 1], row-major as the host gives it.
constexpr double cameraMatrix[9] = {800, 0, 640, 0, 810, 360, 0, 0, 1};

TEST(CameraCalibrationHandle, StoresTheCameraMatrixColumnMajorAndReturnsItRowMajor) {
    const CameraCalibrationHandle handle(rvec, tvec, cameraMatrix, FisheyeDistortion{});
    const auto calibration = HandleAccess::calibration(handle);
    EXPECT_EQ(calibration->cameraMatrix[0], 800);
    EXPECT_EQ(calibration->cameraMatrix[4], 810);
    // Row-major index 2 is row 0, column 2, which becomes 2 * 3 + 0 = 6 in column-major order; cy
    // moves from 5 to 2 * 3 + 1 = 7. The diagonal entries 0, 4 and 8 are the same in both layouts
    // and cannot reveal a missing transposition.
    EXPECT_EQ(calibration->cameraMatrix[6], 640) << "cx at index 6";
    EXPECT_EQ(calibration->cameraMatrix[7], 360) << "cy at index 7";
    EXPECT_EQ(calibration->cameraMatrix[8], 1);
    double back[9];
    handle.getCameraMatrix(back);
    // This round trip would also pass if neither direction transposed, so it complements the index
    // checks above and cannot replace them.
    for(int i = 0; i < 9; ++i) EXPECT_EQ(back[i], cameraMatrix[i]) << i;
}

TEST(CameraCalibrationHandle, ReturnsRvecAndTvecAlthoughThePoseStoresTranslationFirst) {
    const CameraCalibrationHandle handle(rvec, tvec, cameraMatrix, FisheyeDistortion{});
    double r[3];
    double t[3];
    handle.getRvec(r);
    handle.getTvec(t);
    for(int i = 0; i < 3; ++i) {
        EXPECT_EQ(r[i], rvec[i]);
        EXPECT_EQ(t[i], tvec[i]);
    }
    EXPECT_EQ(HandleAccess::calibration(handle)->pose.translation[0], tvec[0]);
    EXPECT_EQ(HandleAccess::calibration(handle)->pose.rotation[0], rvec[0]);
}

TEST(CameraCalibrationHandle, KeepsTheDistortionAlternativeAndItsCoefficients) {
    const FisheyeDistortion fisheye{{0.1, 0.2, 0.3, 0.4}};
    PerspectiveDistortion perspective;
    // Gives 0.01 to 0.14, all different, so a shifted, reordered or shortened copy cannot compare
    // equal.
    for(int i = 0; i < 14; ++i) perspective.coefficients[static_cast<std::size_t>(i)] = 0.01 * (i + 1);

    Distortion out;
    CameraCalibrationHandle(rvec, tvec, cameraMatrix, fisheye).getDistortion(out);
    ASSERT_EQ(out.index(), 0u);
    EXPECT_EQ(std::get<FisheyeDistortion>(out).coefficients, fisheye.coefficients);

    // Reuses the variant that still holds the fisheye model, so the getter has to switch the
    // alternative and not just fill in coefficients.
    CameraCalibrationHandle(rvec, tvec, cameraMatrix, perspective).getDistortion(out);
    ASSERT_EQ(out.index(), 1u);
    EXPECT_EQ(std::get<PerspectiveDistortion>(out).coefficients, perspective.coefficients);
}

TEST(CameraSensorHandle, SensorsShareTheCalibrationButNotTheirIdentity) {
    const auto calibration = std::make_shared<const CameraCalibrationHandle>(rvec, tvec, cameraMatrix,
                                                                            FisheyeDistortion{});
    const CameraSensorHandle left(calibration, Resolution{1280, 800});
    const CameraSensorHandle right(calibration, Resolution{640, 400});
    const CameraSensorHandle leftCopy = left;
    // Two sensors built from one calibration stay distinct, while copying a handle yields another
    // reference to the same sensor.
    EXPECT_NE(HandleAccess::sensor(left), HandleAccess::sensor(right));
    EXPECT_EQ(HandleAccess::sensor(left), HandleAccess::sensor(leftCopy));
    EXPECT_EQ(HandleAccess::sensor(left)->calibration, HandleAccess::calibration(*calibration))
        << "the same calibration object, not a copy";
    EXPECT_EQ(right.getResolution().width, 640u);
    EXPECT_EQ(right.getResolution().height, 400u);
    EXPECT_THROW(CameraSensorHandle(nullptr, Resolution{1, 1}), std::invalid_argument);
}

TEST(CameraSensorHandle, ACalibrationReplacedThroughTheWorldLeavesResolutionAndOldHandle) {
    World world;
    const auto original = std::make_shared<const CameraCalibrationHandle>(rvec, tvec, cameraMatrix,
                                                                         FisheyeDistortion{});
    const CameraSensorHandle sensorHandle(original, Resolution{1280, 800});
    const auto sensor = HandleAccess::sensor(sensorHandle);
    const double otherTvec[3] = {-0.1, 0, 0};
    const CameraCalibrationHandle replacement(rvec, otherTvec, cameraMatrix, FisheyeDistortion{});
    // The replacement applies to the sensor object, so the existing sensor handle needs no
    // rebuilding and its resolution is untouched.
    world.setSensorCalibration(sensor, HandleAccess::calibration(replacement));
    EXPECT_EQ(world.getSensorCalibration(sensor), HandleAccess::calibration(replacement));
    EXPECT_EQ(sensorHandle.getResolution().width, 1280u);
    double t[3];
    original->getTvec(t);
    EXPECT_EQ(t[0], tvec[0]) << "the handle the sensor was built from keeps the old calibration";
}

}  // namespace
}  // namespace vrnf
