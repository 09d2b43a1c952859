/*
 * Builds graph edges in single precision and compares their transforms as double 4x4 matrices. A
 * test makes a rotation with rotationZ or rotationAxis, which both go through rotationOf, and
 * hands it to graphEdge. Afterwards toCv turns an edge or a handler's answer into a matrix that
 * expectTransformNear compares with an expectation multiplied out in OpenCV.
 */
#pragma once
// Edges of multi-device graphs and their transforms as OpenCV matrices (double precision).

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "tavk/common/MultiDeviceExtrinsics.hpp"

namespace tavk::test {

// The direction of `rvec` is the axis and its length the angle in radians; the result is a list of
// rows.
inline std::vector<std::vector<float>> rotationOf(const cv::Vec3d& rvec) {
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    std::vector<std::vector<float>> rows(3, std::vector<float>(3));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rows[i][j] = static_cast<float>(r(i, j));
    return rows;
}

inline std::vector<std::vector<float>> rotationZ(double angle) {
    return rotationOf({0.0, 0.0, angle});
}

// Scaling the axis to length one first makes the vector's length equal `angle`. The axis must not
// be zero, since its norm is the divisor.
inline std::vector<std::vector<float>> rotationAxis(cv::Vec3d axis, double angle) {
    return rotationOf(axis / cv::norm(axis) * angle);
}

/// An edge in metres from (from, fromSocket) to (to, toSocket).
inline MultiDeviceExtrinsics graphEdge(const std::string& from, CameraBoardSocket fromSocket, const std::string& to,
                                       CameraBoardSocket toSocket, std::vector<std::vector<float>> rotation,
                                       Point3f translation) {
    // specTranslation is left at its default; a test that needs it sets it afterwards.
    MultiDeviceExtrinsics edge;
    edge.fromDeviceId = from;
    edge.fromSocket = fromSocket;
    edge.extrinsics.rotationMatrix = std::move(rotation);
    edge.extrinsics.translation = translation;
    edge.extrinsics.toCameraSocket = toSocket;
    edge.extrinsics.toDeviceId = to;
    edge.extrinsics.lengthUnit = LengthUnit::METER;
    return edge;
}

/// [R t; 0 0 0 1] of extrinsics, translation in metres.
inline cv::Matx44d toCv(const Extrinsics& e) {
    const auto m = e.getTransformationMatrix(false, LengthUnit::METER);
    cv::Matx44d out;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out(i, j) = m[i][j];
    return out;
}

inline void expectTransformNear(const cv::Matx44d& actual, const cv::Matx44d& expected, double tolerance) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(actual(i, j), expected(i, j), tolerance) << "entry (" << i << ", " << j << ")";
}

}  // namespace tavk::test
