/*
 * Builds a stereo camera model from a device calibration and converts poses between the 3x4 float
 * form and the 4x4 double form used in messages. The camera path fetches intrinsics for the
 * requested image size, optionally adjusts them for the lens, and adds the baseline in metres. The
 * pose functions copy numbers as they are, with no change of unit or axes.
 */
#include "tavk/slam/RTABMapConversions.hpp"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/pipeline/datatype/TransformData.hpp"

namespace tavk {

OdometryStereoCameraModel getRTABMapCameraModel(CameraBoardSocket socket, std::int32_t width, std::int32_t height,
                                                const OdometryTransform& localTransform, float alphaScaling,
                                                CalibrationHandler calibration, CameraBoardSocket leftSocket,
                                                CameraBoardSocket rightSocket) {
    const auto intrinsics =
        calibration.getCameraIntrinsics(socket, width, height, Point2f(), Point2f(), /*keepAspectRatio=*/true);
    // The element type must stay CV_64F, because at<double> does not check it in release builds.
    cv::Mat K(3, 3, CV_64F);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) K.at<double>(r, c) = intrinsics.at(r).at(c);

    cv::Mat D;
    // For any other lens model D stays empty and the lens is treated as free of distortion below.
    if (calibration.getDistortionModel(socket) == CameraModel::Perspective) {
        // Eight coefficients are read; a calibration holding fewer gets zeros for the rest.
        const auto coefficients = calibration.getDistortionCoefficients(socket);
        D = cv::Mat::zeros(1, 8, CV_64F);
        for (std::size_t i = 0; i < coefficients.size() && i < 8; ++i) D.at<double>(0, int(i)) = coefficients[i];
    }

    // P shares K's data here; the assignment below rebinds P and leaves K untouched.
    cv::Mat P = K;
    // At -1 or below the calibrated intrinsics are used as they are. Above that OpenCV picks a new
    // matrix: 0 keeps only valid pixels, 1 keeps all source pixels.
    if (alphaScaling > -1.0f) {
        // OpenCV 4.6 refuses an empty coefficient matrix here; zeros are the same lens.
        const cv::Mat coefficients = D.empty() ? cv::Mat::zeros(1, 4, CV_64F) : D;
        P = cv::getOptimalNewCameraMatrix(K, coefficients, cv::Size(width, height), alphaScaling);
    }

    // A distance of 7.5 cm becomes 0.075 m.
    const double baseline =
        static_cast<double>(calibration.getBaselineDistance(rightSocket, leftSocket, true, LengthUnit::CENTIMETER)) /
        100.0;
    return OdometryStereoCameraModel(calibration.getEepromData().boardName, P.at<double>(0, 0), P.at<double>(1, 1),
                                     P.at<double>(0, 2), P.at<double>(1, 2), baseline, localTransform, width, height);
}

OdometryTransform getRTABMapTransform(const Transform& transform) {
    OdometryTransform out;
    // The fourth column is the translation; the constant bottom row has no place in the 3x4 form.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) out(r, c) = static_cast<float>(transform.matrix[r][c]);
    return out;
}

namespace {

Transform widen(const OdometryTransform& transform) {
    Transform out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) out.matrix[r][c] = static_cast<double>(transform(r, c));
    // Restores the row that the 3x4 form leaves out, so the result is a full homogeneous matrix.
    out.matrix[3] = {0.0, 0.0, 0.0, 1.0};
    return out;
}

}  // namespace

std::shared_ptr<TransformData> rtabmapToTransformData(const OdometryTransform& transform) {
    return std::make_shared<TransformData>(widen(transform));
}

std::shared_ptr<Odometry> rtabmapToOdometry(const OdometryTransform& transform, const Point3d& velocity) {
    return std::make_shared<Odometry>(widen(transform), velocity);
}

}  // namespace tavk
