// Utils: image conversion, statistics, rotations against OpenCV and Eigen, and the geometry
// helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "core/math/Geometry.hpp"
#include "core/math/Utils.hpp"

namespace vrnf {
namespace {

// Returns a const reference, so the tests can only call the const methods of Utils.
const Utils& utils() { return globalUtils(); }

// Turns the outcome into a string, so a call that wrongly succeeds fails the comparison with a
// readable "no exception". Exceptions other than std::runtime_error are not caught and fail the
// test directly.
std::string imageError(const ImageData& image) {
    try {
        utils().imageDataToMat(image);
    } catch(const std::runtime_error& e) {
        return e.what();
    }
    return "no exception";
}

TEST(Utils, ImageDataToMat) {
    const cv::Mat grey = utils().imageDataToMat(ImageData{{7}, 1, 1, ImageFormat::GRAY});
    EXPECT_EQ(grey.type(), CV_8UC1);
    EXPECT_EQ(grey.at<uint8_t>(0, 0), 7);
    // Two pixels in one row: bytes 0 to 2 are the first pixel, bytes 3 to 5 the second, so column
    // 1 must read (4, 5, 6).
    ImageData colour{{1, 2, 3, 4, 5, 6}, 2, 1, ImageFormat::BGR};
    const cv::Mat bgr = utils().imageDataToMat(colour);
    EXPECT_EQ(bgr.type(), CV_8UC3);
    EXPECT_EQ(bgr.at<cv::Vec3b>(0, 1), cv::Vec3b(4, 5, 6));
    // Byte 3 is channel 0 of the second pixel. A matrix that merely wrapped the vector would now
    // read 40.
    colour.data[3] = 40;
    EXPECT_EQ(bgr.at<cv::Vec3b>(0, 1)[0], 4) << "the matrix owns a copy";

    // One byte at 1x1 gets past the emptiness check, so the unknown format is what is reported.
    // The next case has the same format but no data and must report emptiness, which fixes the
    // order of the two checks.
    EXPECT_EQ(imageError({{1}, 1, 1, static_cast<ImageFormat>(2)}), "Unsupported ImageFormat");
    EXPECT_EQ(imageError({{}, 1, 1, static_cast<ImageFormat>(2)}), "ImageData is empty");
    EXPECT_EQ(imageError({{1}, 0, 1, ImageFormat::GRAY}), "ImageData is empty");
    // A 4x2 grey image needs 8 bytes and gets 7. The 8 bytes of the next case would do for grey,
    // but BGR needs 4 * 2 * 3 = 24, so the channel count must enter the check.
    EXPECT_EQ(imageError({std::vector<uint8_t>(7), 4, 2, ImageFormat::GRAY}),
              "ImageData size does not match width, height, and channels");
    EXPECT_EQ(imageError({std::vector<uint8_t>(8), 4, 2, ImageFormat::BGR}),
              "ImageData size does not match width, height, and channels");
}

TEST(Utils, ToGrayscaleConvertsThreeChannelsOnly) {
    const cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(10, 20, 30));
    const cv::Mat grey = utils().toGrayscale(bgr);
    EXPECT_EQ(grey.type(), CV_8UC1);
    cv::Mat expected;
    cv::cvtColor(bgr, expected, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::norm(grey, expected, cv::NORM_INF), 0);
    const cv::Mat four(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    // Equal data pointers mean no pixel was copied, so writing into the result would also change
    // the input.
    EXPECT_EQ(utils().toGrayscale(four).data, four.data) << "returned unchanged, sharing its data";
}

TEST(Utils, Statistics) {
    // The groups are uneven and unsorted. Pooled they hold 1, 2, 3, 4, so the storage overloads
    // must agree with the vector ones whatever the grouping.
    const ScalarStorage storage({4}, {1, 3}, {2});
    EXPECT_EQ(utils().median(std::vector<double>{3, 1, 2}).value, 2);
    EXPECT_EQ(utils().median(std::vector<double>{4, 1, 3, 2}).value, 2.5);
    EXPECT_EQ(utils().median(storage).value, 2.5);
    const auto mad = utils().medianAbsoluteDeviation(std::vector<double>{4, 1, 3, 2});
    EXPECT_EQ(mad.code, 0u);
    // The first number is the upper of the two middle values, 3, and not the 2.5 that median()
    // gives for the same data. The distances from 3 are 1, 2, 0 and 1, whose median is 1.
    EXPECT_EQ(mad.value, std::make_pair(3.0, 1.0));
    EXPECT_EQ(utils().medianAbsoluteDeviation(storage).value, std::make_pair(3.0, 1.0));
    // Divides by n, not n - 1: the squared deviations from 2.5 sum to 5, and 5 / 4 = 1.25. That is
    // also why a single value has variance 0 instead of 0 / 0.
    EXPECT_EQ(utils().variance(std::vector<double>{1, 2, 3, 4}).value, 1.25);
    EXPECT_EQ(utils().variance(std::vector<double>{5}).value, 0);
    EXPECT_EQ(utils().variance(storage).value, 1.25);
    EXPECT_EQ(utils().mean(storage).value, 2.5);

    // The two mean overloads treat empty input differently: the vector one succeeds with NaN, the
    // storage one returns an error code and the value 0. Checking the code alone does not detect
    // an empty vector.
    const auto emptyMean = utils().mean(std::vector<double>{});
    EXPECT_EQ(emptyMean.code, 0u);
    EXPECT_TRUE(std::isnan(emptyMean.value));
    const ScalarStorage none;
    EXPECT_EQ(utils().mean(none).code, 0xE6001u);
    EXPECT_EQ(utils().mean(none).value, 0);
    EXPECT_EQ(utils().median(none).code, 0xE6001u);
    EXPECT_EQ(utils().medianAbsoluteDeviation(none).code, 0xE7001u);
    EXPECT_EQ(utils().variance(std::vector<double>{}).code, 0xE7101u);
    EXPECT_EQ(utils().variance(none).code, 0xE7101u);
}

Eigen::Matrix3d rodriguesByOpenCv(const Eigen::Vector3d& rvec) {
    cv::Mat r;
    cv::Rodrigues(cv::Vec3d(rvec.x(), rvec.y(), rvec.z()), r);
    Eigen::Matrix3d m;
    // Copied by index because cv::Mat stores rows contiguously and Eigen stores columns by
    // default; copying the raw buffer would transpose the rotation.
    for(int i = 0; i < 3; ++i) {
        for(int j = 0; j < 3; ++j) m(i, j) = r.at<double>(i, j);
    }
    return m;
}

TEST(Utils, RotationsAgreeWithOpenCvAndEigen) {
    // A fixed seed repeats the same sequence, so the index printed on failure leads back to the
    // same rotation.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> component(-1.0, 1.0);
    // Stops short of pi, where rvec and -rvec describe the same rotation and the round trip could
    // return either. The lower bound keeps the angle away from zero, where the axis is undefined.
    std::uniform_real_distribution<double> angle(1e-6, 3.1);
    for(int i = 0; i < 200; ++i) {
        const Eigen::Vector3d axis = Eigen::Vector3d(component(random), component(random), component(random)).normalized();
        const Eigen::Vector3d rvec = axis * angle(random);
        const Eigen::Matrix3d r = utils().rvecToRotationMatrix(rvec);
        EXPECT_LT((r - rodriguesByOpenCv(rvec)).norm(), 1e-12) << i;
        EXPECT_LT((r - Eigen::AngleAxisd(rvec.norm(), axis).toRotationMatrix()).norm(), 1e-12) << i;
        EXPECT_LT((utils().rotationMatrixToRvec(r) - rvec).norm(), 1e-9) << i;
    }
    // A quarter turn about z takes x to y, so (1, 0) is 1 and (0, 1) is -1. A transposed matrix
    // would swap the signs, which pins the direction of rotation.
    const Eigen::Matrix3d quarter = utils().rvecToRotationMatrix(Eigen::Vector3d(0, 0, M_PI / 2));
    EXPECT_NEAR(quarter(1, 0), 1, 1e-15);
    EXPECT_NEAR(quarter(0, 1), -1, 1e-15);
    EXPECT_LT((utils().rotationMatrixToRvec(quarter) - Eigen::Vector3d(0, 0, M_PI / 2)).norm(), 1e-15);

    // At a half turn the matrix is symmetric, so the usual axis from the differences of opposite
    // elements vanishes and must come from the matrix in another way.
    const Eigen::Vector3d halfTurn = utils().rotationMatrixToRvec(Eigen::Vector3d(1, -1, -1).asDiagonal());
    EXPECT_EQ(halfTurn, Eigen::Vector3d(M_PI, 0, 0)) << "pi about x keeps the axis sign";
    // The comparison is exact: a first-order result would leave 1e-17 in two off-diagonal elements
    // and fail. So an angle this small must give the identity itself.
    EXPECT_EQ(utils().rvecToRotationMatrix(Eigen::Vector3d(1e-17, 0, 0)), Eigen::Matrix3d::Identity());
    EXPECT_EQ(utils().rotationMatrixToRvec(Eigen::Matrix3d::Identity()), Eigen::Vector3d::Zero());
}

TEST(Utils, PosesAndRelativePoseAgreeWithEigenComposition) {
    const Pose a{{0.1, -0.2, 0.3}, {0.2, 0.1, -0.3}};
    const Pose b{{-0.05, 0.4, 1.0}, {-0.5, 0.9, 0.25}};
    const Eigen::Matrix4d ta = utils().poseToMatrix(a);
    EXPECT_EQ(ta.row(3), Eigen::RowVector4d(0, 0, 0, 1));
    const Pose back = utils().matrixToPose(ta);
    for(int i = 0; i < 3; ++i) {
        EXPECT_NEAR(back.translation[static_cast<std::size_t>(i)], a.translation[static_cast<std::size_t>(i)], 1e-15);
        EXPECT_NEAR(back.rotation[static_cast<std::size_t>(i)], a.rotation[static_cast<std::size_t>(i)], 1e-12);
    }
    // Builds the reference with Eigen alone, so an error in the Utils conversions cannot cancel
    // out on both sides.
    const auto isometry = [](const Pose& p) {
        const Eigen::Vector3d r(p.rotation[0], p.rotation[1], p.rotation[2]);
        Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
        t.linear() = Eigen::AngleAxisd(r.norm(), r.normalized()).toRotationMatrix();
        t.translation() = Eigen::Vector3d(p.translation[0], p.translation[1], p.translation[2]);
        return t;
    };
    // Fixes the direction of relativePose(a, b): it undoes a and then applies b, taking
    // coordinates from the frame of a to that of b. Swapping the arguments gives the inverse.
    const Eigen::Matrix4d expected = (isometry(b) * isometry(a).inverse()).matrix();
    EXPECT_LT((utils().relativePose(a, b) - expected).norm(), 1e-12);
    EXPECT_LT((utils().relativePose(a, a) - Eigen::Matrix4d::Identity()).norm(), 1e-12);

    const std::array<double, 9> rowMajor{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Element 1 of the column-major result is row 1, column 0, which is element 3 of the row-major
    // input, the value 4.
    EXPECT_EQ(utils().toColumnMajor(rowMajor), (std::array<double, 9>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    EXPECT_EQ(utils().toRowMajor(utils().toColumnMajor(rowMajor)), rowMajor);
}

TEST(Geometry, RigidTransformsAnglesAndDirections) {
    EXPECT_TRUE(isRigidTransform(Eigen::Matrix4d::Identity()));
    Eigen::Matrix4d scaled = Eigen::Matrix4d::Identity();
    // Scaling by 1 + 1e-6 moves the diagonal of R^T * R about 2e-6 away from 1, so the tolerance
    // of the check has to be tighter than that.
    scaled.topLeftCorner<3, 3>() *= 1.000001;
    EXPECT_FALSE(isRigidTransform(scaled));
    Eigen::Matrix4d lastRow = Eigen::Matrix4d::Identity();
    lastRow(3, 3) = 2;
    EXPECT_FALSE(isRigidTransform(lastRow));
    Eigen::Matrix4d notFinite = Eigen::Matrix4d::Identity();
    // The NaN sits in the translation, where a check of the rotation block alone would miss it.
    notFinite(0, 3) = std::nan("");
    EXPECT_FALSE(isRigidTransform(notFinite));
    EXPECT_TRUE(isRigidTransform(utils().poseToMatrix(Pose{{1, 2, 3}, {0.3, -0.2, 0.1}})));

    const Eigen::Matrix3d r = utils().rvecToRotationMatrix(Eigen::Vector3d(0.1, 0.2, 0.3));
    EXPECT_EQ(rotationAngleBetween(Eigen::Matrix3d::Identity(), Eigen::Matrix3d::Identity()), 0);
    // An error of 1e-16 in the cosine becomes an angle of about sqrt(2e-16), or 1.4e-8, hence the
    // loose tolerance.
    EXPECT_NEAR(rotationAngleBetween(r, r), 0, 1e-7) << "acos near 1 magnifies rounding";
    EXPECT_NEAR(rotationAngleBetween(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, -1, -1).asDiagonal()), M_PI,
                1e-15);
    // The trace is about 3 + 3e-15, which makes the cosine (trace - 1) / 2 slightly larger than 1;
    // acos of that is NaN unless it is clamped.
    EXPECT_EQ(rotationAngleBetween(Eigen::Matrix3d::Identity() * (1 + 1e-15), Eigen::Matrix3d::Identity()), 0)
        << "a trace above 3 from rounding gives 0, not NaN";

    const double fifteenDegrees = 0.2617993877991494;
    // Opposite vectors count as unchanged, so the lines are compared and not their signs. A zero
    // or NaN vector has no direction and counts as changed.
    EXPECT_FALSE(translationDirectionChanged({1, 0, 0}, {-1, 0, 0}, fifteenDegrees));
    EXPECT_TRUE(translationDirectionChanged({1, 0, 0}, {0, 1, 0}, fifteenDegrees));
    EXPECT_TRUE(translationDirectionChanged({1, 0, 0}, {0, 0, 0}, fifteenDegrees));
    EXPECT_TRUE(translationDirectionChanged({1, 0, std::nan("")}, {1, 0, 0}, fifteenDegrees));

    const Eigen::Vector3d v(1, 2, 3);
    const Eigen::Vector3d w(-4, 0.5, 2);
    // Fixes the sign of the matrix: v x w is (2.5, -14, 8.5) here, and the transposed matrix would
    // give its negative.
    EXPECT_LT((skewSymmetric(v) * w - v.cross(w)).norm(), 1e-15);
}

TEST(Geometry, PosesToMatricesAndBackKeepTheIntrinsics) {
    // The camera matrix is column-major: the focal lengths 800 and 810 are on the diagonal, and
    // the principal point (640, 360) is at elements 6 and 7.
    const auto calibration = std::make_shared<const CameraCalibration>(
        std::array<double, 3>{0.1, 0.2, 0.3}, std::array<double, 3>{1, 2, 3},
        std::array<double, 9>{800, 0, 0, 0, 810, 0, 640, 360, 1}, PerspectiveDistortion{});
    const auto transforms = posesToMatrices({calibration});
    ASSERT_EQ(transforms.size(), 1u);
    EXPECT_EQ(transforms[0], utils().poseToMatrix(calibration->pose));
    Eigen::Matrix4d moved = transforms[0];
    // Only the x translation changes, so the matrix stays rigid and the new pose can be told from
    // the old one.
    moved(0, 3) = 5;
    const auto solved = applyPosesToCalibrations({calibration}, {moved});
    ASSERT_EQ(solved.size(), 1u);
    EXPECT_EQ(solved[0]->pose.translation[0], 5);
    EXPECT_EQ(solved[0]->cameraMatrix, calibration->cameraMatrix);
    EXPECT_EQ(solved[0]->distortion.index(), 1u);
    // One calibration with no matrix: the lists are matched by position, so a difference in length
    // throws.
    EXPECT_THROW(applyPosesToCalibrations({calibration}, {}), std::invalid_argument);
}

}  // namespace
}  // namespace vrnf
