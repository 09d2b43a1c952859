// Conversions between device calibrations and the calibration library: socket chains, lens
// models, images, settings enums, pixel scales and the default depth reference camera.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>

#include "calibration/VrnfCodeTable.hpp"
#include "calibration/VrnfUtils.hpp"
#include "vrnf/ErrorCodes.hpp"
#include "tavk/utility/Matrix.hpp"

using namespace tavk;
using namespace tavk::node;

namespace {

using S = CameraBoardSocket;

std::vector<std::vector<float>> identity3() {
    return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
}

// The focal lengths differ (800 and 810), so a swap of the two shows up, and so does using one in
// place of their mean. The rotation is about y, and tx is in centimetres.
CameraInfo camera(S to, float tx = 0.0f, float angleRad = 0.0f) {
    CameraInfo info;
    info.width = 1280;
    info.height = 800;
    info.intrinsicMatrix = {{800, 0, 640}, {0, 810, 400}, {0, 0, 1}};
    info.distortionCoeff = std::vector<float>(14, 0.0f);
    info.extrinsics.toCameraSocket = to;
    if (to != S::AUTO) {
        const float c = std::cos(angleRad), s = std::sin(angleRad);
        info.extrinsics.rotationMatrix = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
        info.extrinsics.translation = Point3f(tx, 0.0f, 0.0f);
    }
    return info;
}

// Offsets stay zero because only the links matter to the chain order.
EepromData chainOf(const std::vector<std::pair<S, S>>& links) {
    EepromData data;
    for (const auto& [from, to] : links) data.cameraData[from] = camera(to);
    return data;
}

}  // namespace

TEST(SocketChain, OrderAndRefusals) {
    // A lone camera is both head and end of its chain.
    EXPECT_EQ(VrnfUtils::buildSocketConnection(chainOf({{S::CAM_A, S::AUTO}})), std::vector<S>{S::CAM_A});
    // B -> A -> C whatever the map's order.
    EXPECT_EQ(VrnfUtils::buildSocketConnection(chainOf({{S::CAM_C, S::AUTO}, {S::CAM_A, S::CAM_C}, {S::CAM_B, S::CAM_A}})),
              (std::vector<S>{S::CAM_B, S::CAM_A, S::CAM_C}));

    struct Case {
        const char* what;
        std::vector<std::pair<S, S>> links;
        const char* message;
    };
    // The head is the one camera that no link leads to; the walk starts there and follows the
    // links. Two cameras pointing at each other leave no head, and neither does a lone camera
    // pointing at itself. With A leading to a self-linked B, A is a head and the walk meets B
    // twice. Two separate chains give two heads. A loop beside the chain leaves A as the only
    // head, but the walk covers one camera out of three.
    const std::vector<Case> cases{
        {"two cameras pointing at each other", {{S::CAM_A, S::CAM_B}, {S::CAM_B, S::CAM_A}},
         "Calibration must contain a single socketConnection head."},
        {"a camera pointing at itself, led to", {{S::CAM_A, S::CAM_B}, {S::CAM_B, S::CAM_B}},
         "Cyclic socketConnection detected in calibration."},
        {"a camera pointing at itself, alone", {{S::CAM_B, S::CAM_B}},
         "Calibration must contain a single socketConnection head."},
        {"a link to an uncalibrated socket", {{S::CAM_A, S::CAM_D}},
         "socketConnection references a socket missing from calibration."},
        {"a second, separate chain", {{S::CAM_A, S::AUTO}, {S::CAM_B, S::AUTO}},
         "Calibration must contain a single socketConnection head."},
        {"a loop beside the chain", {{S::CAM_A, S::AUTO}, {S::CAM_B, S::CAM_C}, {S::CAM_C, S::CAM_B}},
         "Calibration socketConnection does not cover all calibrated sockets."},
    };
    for (const auto& c : cases) {
        // Names the failing case, since several of them expect the same message.
        SCOPED_TRACE(c.what);
        try {
            VrnfUtils::buildSocketConnection(chainOf(c.links));
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(CalibrationConversion, PosesLensModelsAndCoefficientCounts) {
    EepromData data;
    data.cameraData[S::CAM_B] = camera(S::CAM_C, -7.5f, 0.01f);
    data.cameraData[S::CAM_C] = camera(S::AUTO);
    const CalibrationHandler handler(data);

    // Base equal to the target: the exact identity without reading the calibration.
    const auto same = VrnfUtils::computeBaseToSocketTransform(CalibrationHandler(), S::CAM_A, S::CAM_A);
    // The handler passed in is empty, so any attempt to look up a camera in it would find none;
    // the zero tolerance demands an exact identity.
    EXPECT_TRUE(matrix::isIdentity4x4(same, 0.0f));

    // Converting and reading back gives the base-to-socket transform (metres).
    const auto expected = VrnfUtils::computeBaseToSocketTransform(handler, S::CAM_C, S::CAM_B);
    // The stored link runs from B to C with -7.5 cm. The transform asked for runs from C to B, so
    // it is the inverse, with about +0.075 m in the last column.
    EXPECT_NEAR(expected[0][3], 0.075f * std::cos(0.01f), 1e-5);
    const auto handle = VrnfUtils::convertTavkCalibrationToVrnf(handler, S::CAM_C, S::CAM_B,
                                                                data.cameraData[S::CAM_B].intrinsicMatrix,
                                                                data.cameraData[S::CAM_B].distortionCoeff,
                                                                CameraModel::Perspective);
    // The round trip catches a transposed rotation or a unit mix-up in either direction.
    EXPECT_TRUE(matrix::mateq(VrnfUtils::calibrationHandleToTransform(handle), expected, 1e-6f));

    const std::array<std::array<float, 3>, 3> k{{{800, 0, 640}, {0, 810, 400}, {0, 0, 1}}};
    std::vector<float> fourteen(14);
    // Fourteen different values, 0.01 to 0.14, so that two coefficients changing places cannot go
    // unnoticed.
    for (std::size_t i = 0; i < 14; ++i) fourteen[i] = 0.01f * static_cast<float>(i + 1);
    vrnf::Distortion lens;
    VrnfUtils::createVrnfCalibration(k, fourteen, identity3(), {0, 0, 0}, CameraModel::Perspective)->getDistortion(lens);
    // The index tells which lens alternative was filled in: 1 for the perspective model with
    // fourteen terms, 0 for the fisheye model with four.
    ASSERT_EQ(lens.index(), 1u);
    EXPECT_EQ(distortionToVector(lens), fourteen);
    const std::vector<float> four{0.1f, -0.2f, 0.03f, 0.004f};
    VrnfUtils::createVrnfCalibration(k, four, identity3(), {0, 0, 0}, CameraModel::Fisheye)->getDistortion(lens);
    ASSERT_EQ(lens.index(), 0u);
    EXPECT_EQ(distortionToVector(lens), four);

    // Short lists count the missing terms as zero; extra non-zero terms would be lost and are refused.
    VrnfUtils::createVrnfCalibration(k, {0.5f}, identity3(), {0, 0, 0}, CameraModel::Perspective)->getDistortion(lens);
    // One coefficient given, thirteen filled with zeros.
    auto padded = distortionToVector(lens);
    EXPECT_EQ(padded[0], 0.5f);
    EXPECT_EQ(std::count(padded.begin(), padded.end(), 0.0f), 13);
    // Six values are too many for a fisheye lens, but the last two are zero, so dropping them
    // loses nothing.
    EXPECT_NO_THROW(VrnfUtils::createVrnfCalibration(k, {0.1f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f}, identity3(), {0, 0, 0},
                                                     CameraModel::Fisheye));
    EXPECT_THROW(VrnfUtils::createVrnfCalibration(k, fourteen, identity3(), {0, 0, 0}, CameraModel::Fisheye),
                 std::invalid_argument);
    EXPECT_THROW(VrnfUtils::createVrnfCalibration(k, std::vector<float>(15, 0.1f), identity3(), {0, 0, 0},
                                                  CameraModel::Perspective),
                 std::invalid_argument);
    // An unknown model is a std::runtime_error, unlike the std::invalid_argument for surplus
    // coefficients; the handler below would not catch the latter.
    try {
        VrnfUtils::createVrnfCalibration(k, four, identity3(), {0, 0, 0}, CameraModel::Equirectangular);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported distortion model");
    }
}

TEST(ImageConversion, PackingAndRefusedTypes) {
    cv::Mat wide(400, 800, CV_8UC1);
    cv::randu(wide, 0, 255);
    // The view is 640 pixels wide in rows of 800, so its memory is not contiguous. Copying it as
    // one block would drag in pixels from outside the view.
    const cv::Mat view = wide(cv::Rect(100, 0, 640, 400));
    const auto grey = VrnfUtils::cvMatToImageData(view);
    EXPECT_EQ(grey.data.size(), 256000u);
    EXPECT_EQ(grey.format, vrnf::ImageFormat::GRAY);
    // Index 640 is the first pixel of the second row, which is column 100 of row 1 in the wide
    // image.
    EXPECT_EQ(grey.data[640], wide.at<std::uint8_t>(1, 100)) << "rows are packed";

    const auto colour = VrnfUtils::cvMatToImageData(cv::Mat(400, 640, CV_8UC3, cv::Scalar(1, 2, 3)));
    // 640 * 400 * 3 bytes, with the channels left in OpenCV's BGR order.
    EXPECT_EQ(colour.data.size(), 768000u);
    EXPECT_EQ(colour.format, vrnf::ImageFormat::BGR);

    // A default cv::Mat reports type 0, the same as CV_8UC1, so emptiness needs its own check or
    // it would pass as a grey image. The numbers in the other messages are OpenCV's type codes.
    const std::vector<std::pair<cv::Mat, std::string>> refused{
        {cv::Mat(), "cv::Mat is empty"},
        {cv::Mat(4, 4, CV_32FC1), "Unsupported cv::Mat type: 5"},
        {cv::Mat(4, 4, CV_16UC1), "Unsupported cv::Mat type: 2"},
    };
    for (const auto& [mat, message] : refused) {
        try {
            VrnfUtils::cvMatToImageData(mat);
            ADD_FAILURE() << message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(EnumConversion, ValuesPassAndOthersAreRefused) {
    // Both enums share the numbers 0 to 5; renumbering either one breaks this, and 6, the first
    // value past the range, is refused below.
    for (int v = 0; v <= 5; ++v) {
        EXPECT_EQ(static_cast<int>(VrnfUtils::tavkPerformanceModeToVrnfPerformanceMode(
                      static_cast<VernierFitControl::PerformanceMode>(v))),
                  v);
    }
    EXPECT_EQ(static_cast<int>(VrnfUtils::toVrnfArucoDictionary(ArucoDictionary::DICT_APRILTAG_36h11)), 20);
    EXPECT_THROW(VrnfUtils::tavkPerformanceModeToVrnfPerformanceMode(static_cast<VernierFitControl::PerformanceMode>(6)),
                 std::invalid_argument);
    EXPECT_THROW(VrnfUtils::toVrnfArucoDictionary(static_cast<ArucoDictionary>(21)), std::invalid_argument);
}

TEST(DepthReference, DefaultAlignmentByPlatformAndDistance) {
    // Builds the chain C to B to A without rotation and returns the alignment as a number. The
    // left camera stays 7.5 cm from CAM_A, and rightCm sets the distance of the right one: for 4.0
    // the links are -3.5 and 7.5.
    const auto alignment = [](float rightCm, Platform platform, bool calibrated = true) {
        EepromData data;
        data.cameraData[S::CAM_B] = camera(S::CAM_A, 7.5f);
        data.cameraData[S::CAM_A] = camera(S::AUTO);
        if (calibrated) data.cameraData[S::CAM_C] = camera(S::CAM_B, rightCm - 7.5f);
        // Translation from right to CAM_A is the sum of the chain: (rightCm - 7.5) + 7.5.
        StereoPair pair;
        pair.left = S::CAM_B;
        pair.right = S::CAM_C;
        return static_cast<int>(node::detail::defaultStereoDepthAlignment(pair, CalibrationHandler(data), platform));
    };
    // At 4.0 and at 7.0 the right camera is nearer to CAM_A than the left one, yet the answer
    // changes, so being nearer is not enough.
    EXPECT_EQ(alignment(4.0f, Platform::QRNC4), 1);
    EXPECT_EQ(alignment(7.0f, Platform::QRNC4), 2);
    // The same geometry gives another answer on QRNC2, so the platform matters too.
    EXPECT_EQ(alignment(4.0f, Platform::QRNC2), 2);
    // Without calibration for the right camera the distance cannot be computed; the result is then
    // 2, not an exception.
    EXPECT_EQ(alignment(4.0f, Platform::QRNC4, false), 2);
}

TEST(SampsonScale, MeanFocalLengthAtTheImageSize) {
    EepromData data;
    data.cameraData[S::CAM_B] = camera(S::AUTO);
    const CalibrationHandler handler(data);
    // (800 + 810) / 2 = 805 at the calibrated size. At half the size both focal lengths halve,
    // which gives 402.5.
    EXPECT_FLOAT_EQ(sampsonErrorScalePx(handler, S::CAM_B, {1280, 800}), 805.0f);
    EXPECT_FLOAT_EQ(sampsonErrorScalePx(handler, S::CAM_B, {640, 400}), 402.5f);
    // The error is multiplied by the scale: 0.002 * 402.5 = 0.805 px.
    EXPECT_FLOAT_EQ(sampsonErrorToPixels(0.002f, 402.5f), 0.805f);
}

TEST(CodeTable, SameMessagesAsTheLibrary) {
    const auto& table = vrnfCodeTable();
    EXPECT_EQ(table.at(0xA9000), "New calibration does not have a significant impact");
    // Every code of either table has one text on both sides.
    for (std::uint32_t code = 0; code <= 0xFFFFF; ++code) {
        const auto library = vrnf::getStringFromErrCode(code);
        // Only codes that neither side knows are skipped. One listed in the table alone still
        // reaches the comparison, so a stale entry fails as a missing one does.
        if (library == "Unknown error code" && !table.count(code)) continue;
        // ASSERT stops at the first mismatch; the loop runs over more than a million codes and
        // could otherwise flood the log.
        ASSERT_EQ(vrnfCodeMessage(code), library) << std::hex << code;
    }
}
