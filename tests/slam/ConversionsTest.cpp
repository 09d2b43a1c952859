// Point clouds to and from PCL, and transforms, odometry messages and camera models to and from
// the odometry's types: the documented examples, and OpenCV's optimal camera matrix as the peer.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include <cstring>

#include "support/ErrorText.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/pipeline/datatype/PointCloudDataPcl.hpp"
#include "tavk/pipeline/datatype/TransformData.hpp"
#include "tavk/slam/RTABMapConversions.hpp"

namespace {

using tavk::CameraBoardSocket;
using tavk::PointCloudData;

// Builds n packed 16-byte records: three floats, then the four colour bytes 10, 20, 30, 40. Record
// i lies at (i, i + 0.5, -i), so a swapped axis or a wrong stride shows up from record 1 on, and
// the four unequal bytes do the same for swapped channels.
std::vector<std::uint8_t> colouredRecords(int n) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < n; ++i) {
        const float xyz[3] = {float(i), float(i) + 0.5f, -float(i)};
        const auto* p = reinterpret_cast<const std::uint8_t*>(xyz);
        bytes.insert(bytes.end(), p, p + 12);
        bytes.insert(bytes.end(), {10, 20, 30, 40});
    }
    return bytes;
}

// Size and payload agree by construction: w * h records of 16 bytes each. The colour flag has to
// match the record layout, since the raw bytes alone do not tell 16-byte records from 12-byte
// ones.
PointCloudData colouredCloud(std::uint32_t w, std::uint32_t h) {
    PointCloudData m;
    m.setSize(w, h);
    m.setColor(true);
    m.setData(colouredRecords(int(w * h)));
    return m;
}

TEST(PclConversion, CloudsFromMessages) {
    struct Case {
        std::uint32_t w, h;
        // Every coordinate in both clouds is finite, yet only the 3 x 1 cloud is expected to be
        // dense: in these cases the flag goes with the single row, not with a search for NaN.
        bool dense;
    };
    for (const auto& c : {Case{2, 2, false}, Case{3, 1, true}}) {
        SCOPED_TRACE(c.w);
        const auto m = colouredCloud(c.w, c.h);
        const auto plain = m.getPclData();
        EXPECT_EQ(plain->width, c.w);
        EXPECT_EQ(plain->height, c.h);
        EXPECT_EQ(plain->is_dense, c.dense);
        ASSERT_EQ(plain->points.size(), std::size_t(c.w * c.h));
        // Record 1 is (1, 1.5, -1). These values are exact in float, so plain equality is enough.
        EXPECT_EQ(plain->points[1].y, 1.5f);
        EXPECT_EQ(plain->points[1].z, -1.0f);
        const auto rgb = m.getPclDataRGB();
        EXPECT_EQ(rgb->is_dense, c.dense);
        for (const auto& p : rgb->points) {
            EXPECT_EQ(int(p.r), 10);
            EXPECT_EQ(int(p.g), 20);
            EXPECT_EQ(int(p.b), 30);
            EXPECT_EQ(int(p.a), 255);  // the record's alpha 40 is not copied
        }
        // Index 2 exists in both cases, which hold four and three points.
        EXPECT_EQ(rgb->points[2].x, 2.0f);
    }
    // A trailing partial record is ignored.
    PointCloudData partial;
    partial.setSize(2, 1);
    auto bytes = colouredRecords(2);
    // 37 bytes: two whole records of 16 and 5 left over, which must neither become a third point
    // nor make the conversion fail.
    bytes.resize(bytes.size() + 5, 0);
    partial.setColor(true);
    partial.setData(bytes);
    EXPECT_EQ(partial.getPclData()->points.size(), 2u);

    PointCloudData plainMessage;
    plainMessage.setPoints({{1, 2, 3}});
    plainMessage.setSize(1, 1);
    // The size matches the single point here, so the missing colour is the only reason left to
    // refuse.
    EXPECT_EQ(tavk::test::errorOfType<std::runtime_error>([&] { plainMessage.getPclDataRGB(); }),
              "PointCloudData does not contain color data");
    // A size that disagrees with the payload would give PCL a cloud it indexes out of range.
    plainMessage.setSize(2, 2);
    // 2 x 2 announces four points while the payload holds one.
    EXPECT_THROW(plainMessage.getPclData(), std::runtime_error);
}

TEST(PclConversion, MessagesFromClouds) {
    auto rgb = std::make_shared<pcl::PointCloud<pcl::PointXYZRGB>>();
    pcl::PointXYZRGB p;
    p.x = 1;
    p.y = 2;
    p.z = 3;
    p.r = 4;
    p.g = 5;
    p.b = 6;
    p.a = 7;
    rgb->push_back(p);
    // Points pushed one by one make a cloud of a single row, hence the width 2 and height 1
    // expected below.
    rgb->push_back(p);

    PointCloudData m;
    m.setPclDataRGB(rgb);
    EXPECT_TRUE(m.isColor());
    // Two records of 16 bytes. Within the first, bytes 0 to 11 are the coordinates, 12 to 14 the
    // colour and 15 the alpha.
    ASSERT_EQ(m.getData().size(), 32u);
    EXPECT_EQ(m.getData()[15], 255);  // alpha 255, not the point's 7
    EXPECT_EQ(m.getData()[12], 4);
    EXPECT_EQ(m.getWidth(), 2u);
    EXPECT_EQ(m.getHeight(), 1u);

    // Dropping the colour of a coloured message: 12-byte records, and the flag says so.
    m.setPclData(rgb);
    EXPECT_EQ(m.getData().size(), 24u);
    EXPECT_FALSE(m.isColor());
    // Reading back depends on the cleared flag: taken as 16-byte records, these 24 bytes would
    // hold only one whole point.
    const auto points = m.getPoints();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].z, 3.0f);

    auto xyz = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>(2, 2);
    xyz->at(1, 1) = pcl::PointXYZ(7, 8, 9);
    // Starts out coloured and 1 x 1, so the conversion has to replace the old size and flag along
    // with the data.
    PointCloudData organized = colouredCloud(1, 1);
    organized.setPclData(xyz);
    EXPECT_FALSE(organized.isColor());
    EXPECT_TRUE(organized.isOrganized());
    // PCL's at(column, row) puts (1, 1) at index 1 * 2 + 1 = 3 of the row-major points.
    EXPECT_EQ(organized.getPoints()[3].y, 8.0f);
    EXPECT_EQ(organized.getPclData()->at(1, 1).z, 9.0f);

    const char* nullText = "Input cloud is null";
    EXPECT_EQ(tavk::test::errorOfType<std::invalid_argument>(
                  [&] { m.setPclData(std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>>()); }),
              nullText);
    // The typed empty pointer selects the overload for coloured clouds; a bare nullptr would not
    // say which of the two is meant.
    EXPECT_EQ(tavk::test::errorOfType<std::invalid_argument>(
                  [&] { m.setPclData(std::shared_ptr<pcl::PointCloud<pcl::PointXYZRGB>>()); }),
              nullText);
    EXPECT_EQ(tavk::test::errorOfType<std::invalid_argument>([&] { m.setPclDataRGB(nullptr); }), nullText);
    // 3 x 2 claims six points where the cloud still stores four.
    xyz->width = 3;  // no longer width x height points
    EXPECT_THROW(m.setPclData(xyz), std::invalid_argument);
}

TEST(OdometryConversion, TransformRoundTripRestoresTheFourthRow) {
    tavk::Transform t;
    // A third and 1e-9 have no exact float value, so the narrowing is visible. The last row is
    // deliberately not 0, 0, 0, 1, to show that it is not carried through.
    t.matrix = {{{0.1, 0.2, 0.3, 1.0 / 3}, {0.4, 0.5, 0.6, 2.0 / 3}, {0.7, 0.8, 0.9, 1e-9}, {5, 6, 7, 8}}};
    const auto odo = tavk::getRTABMapTransform(t);
    EXPECT_EQ(odo(0, 3), float(1.0 / 3));
    const auto back = tavk::rtabmapToTransformData(odo);
    // The expected value is narrowed to float once and widened again. Widening is exact, so the
    // comparison needs no tolerance.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(back->transform.matrix[r][c], double(float(t.matrix[r][c])));
    EXPECT_EQ(back->transform.matrix[3], (std::array<double, 4>{0, 0, 0, 1}));
    EXPECT_EQ(back->getSequenceNum(), 0);

    const auto message = tavk::rtabmapToOdometry(odo, {1, 2, 3});
    EXPECT_EQ(message->transform.matrix, back->transform.matrix);
    EXPECT_EQ(message->velocity.y, 2.0);
    EXPECT_EQ(message->getTimestamp().time_since_epoch().count(), 0);
}

// Both cameras share one set of intrinsics, given for 1280 x 800, and differ only by a shift of
// 7.5 along x without rotation.
tavk::CalibrationHandler stereoCalibration(std::vector<float> coefficients) {
    tavk::CalibrationHandler c;
    const std::vector<std::vector<float>> K{{800, 0, 630}, {0, 790, 395}, {0, 0, 1}};
    const std::vector<std::vector<float>> I{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (auto s : {CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C}) {
        c.setCameraIntrinsics(s, K, 1280, 800);
        c.setDistortionCoefficients(s, coefficients);
    }
    c.setCameraExtrinsics(CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C, I, {-7.5f, 0, 0}, {-7.5f, 0, 0});
    c.setBoardInfo("RIG-7", "R1");
    return c;
}

TEST(OdometryConversion, CameraModelFromCalibration) {
    const auto local = tavk::OdometryTransform::opticalRotation();
    const std::vector<float> four{-0.2f, 0.05f, 0.001f, -0.002f};
    const auto calibration = stereoCalibration(four);
    // Half the calibrated size on both axes, so every entry halves without cropping: 800 to 400,
    // 630 to 315, 790 to 395 and 395 to 197.5.
    const cv::Matx33d K(400, 0, 315, 0, 395, 197.5, 0, 0, 1);  // at 640 x 400

    // alpha -1: the calibration's intrinsics unchanged.
    const auto unscaled = tavk::getRTABMapCameraModel(CameraBoardSocket::CAM_B, 640, 400, local, -1.0f, calibration,
                                                      CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C);
    EXPECT_DOUBLE_EQ(unscaled.left.fx, K(0, 0));
    EXPECT_DOUBLE_EQ(unscaled.left.fy, K(1, 1));
    EXPECT_DOUBLE_EQ(unscaled.left.cx, K(0, 2));
    EXPECT_DOUBLE_EQ(unscaled.left.cy, K(1, 2));
    // The translation of -7.5 comes out as a positive baseline, divided by 100. The tolerance
    // covers float rounding, as 0.075 is not exact in binary.
    EXPECT_NEAR(unscaled.baseline, 0.075, 1e-7);
    EXPECT_EQ(unscaled.name, "RIG-7");
    EXPECT_EQ(unscaled.left.localTransform, local);
    EXPECT_EQ(unscaled.left.width, 640);

    // alpha >= 0: OpenCV's optimal new camera matrix; four coefficients read as eight, zero-padded.
    std::vector<double> eight(8, 0.0);
    for (std::size_t i = 0; i < four.size(); ++i) eight[i] = four[i];
    // The two ends of OpenCV's range: 0 keeps only valid pixels in the result, 1 keeps all source
    // pixels.
    for (float alpha : {0.0f, 1.0f}) {
        SCOPED_TRACE(alpha);
        const cv::Mat want = cv::getOptimalNewCameraMatrix(K, eight, cv::Size(640, 400), alpha);
        const auto model = tavk::getRTABMapCameraModel(CameraBoardSocket::CAM_B, 640, 400, local, alpha, calibration,
                                                       CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C);
        EXPECT_NEAR(model.left.fx, want.at<double>(0, 0), 1e-6);
        EXPECT_NEAR(model.left.cy, want.at<double>(1, 2), 1e-6);
        EXPECT_GT(std::abs(model.left.fx - K(0, 0)), 1.0);  // the distortion did count
    }

    // Another distortion model: no coefficients, so alpha 0 only rescales for the image.
    auto fisheye = calibration;
    // The four coefficients stay stored in this copy; only the model changes. The expected matrix
    // is computed with zeros, so coefficients that still counted would move fx away from it.
    fisheye.setCameraType(CameraBoardSocket::CAM_B, tavk::CameraModel::Fisheye);
    const cv::Mat want = cv::getOptimalNewCameraMatrix(K, std::vector<double>(4, 0.0), cv::Size(640, 400), 0.0);
    const auto model = tavk::getRTABMapCameraModel(CameraBoardSocket::CAM_B, 640, 400, local, 0.0f, fisheye,
                                                   CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C);
    EXPECT_NEAR(model.left.fx, want.at<double>(0, 0), 1e-6);

    // The calibration describes CAM_B and CAM_C only. The type of the exception is left open.
    EXPECT_ANY_THROW(tavk::getRTABMapCameraModel(CameraBoardSocket::CAM_D, 640, 400, local, -1.0f, calibration,
                                                 CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C));
}

}  // namespace
