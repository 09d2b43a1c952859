// Camera-model distortion checked against OpenCV's own projections.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <string>
#include <vector>

#include "tavk/common/Distortion.hpp"

using tavk::CameraModel;

namespace {

// Returns the what() text of a thrown std::exception, so the whole message can be compared, or "no
// error" when f returns normally.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Normalised points on a grid inside roughly +-35 degrees.
std::vector<cv::Point3f> gridRays() {
    std::vector<cv::Point3f> rays;
    // The limits sit 0.01 above the last wanted values because repeated += 0.1f collects rounding
    // error; a limit of exactly 0.7f or 0.5f could lose the last column or row. The loops give 15
    // x 11 = 165 rays.
    for (float x = -0.7f; x <= 0.71f; x += 0.1f)
        for (float y = -0.5f; y <= 0.51f; y += 0.1f) rays.emplace_back(x, y, 1.0f);
    return rays;
}

}  // namespace

TEST(Distortion, PerspectiveMatchesOpenCvWithAllFourteenCoefficients) {
    // Listed in OpenCV's order: k1, k2, p1, p2, k3 to k6, s1 to s4, then the two tilt angles.
    // distortPoint has to read them in the same order.
    const std::vector<float> coefficients{-0.28f, 0.07f,   0.0012f,  -0.0008f, -0.01f,  0.02f, -0.004f,
                                          0.001f, 0.0015f, -0.0003f, -0.001f,  0.0002f, 0.02f, -0.015f};
    const auto rays = gridRays();
    const cv::Matx33d identity = cv::Matx33d::eye();
    std::vector<cv::Point2f> expected;
    // With zero rotation and translation and an identity camera matrix, the projection returns
    // distorted normalised coordinates instead of pixels, so they compare directly with d.
    cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), identity, coefficients, expected);
    for (std::size_t i = 0; i < rays.size(); ++i) {
        const auto d = distortPoint({rays[i].x, rays[i].y, 1.0f}, CameraModel::Perspective, coefficients);
        EXPECT_NEAR(d[0], expected[i].x, 2e-5) << i;
        EXPECT_NEAR(d[1], expected[i].y, 2e-5) << i;
        EXPECT_EQ(d[2], 1.0f);
    }
}

TEST(Distortion, FisheyeMatchesOpenCv) {
    const std::vector<float> coefficients{0.05f, -0.01f, 0.003f, -0.0005f};
    const auto rays = gridRays();
    std::vector<cv::Point2f> expected;
    cv::fisheye::projectPoints(rays, expected, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cv::Matx33d::eye(),
                               cv::Vec4d(0.05, -0.01, 0.003, -0.0005));
    for (std::size_t i = 0; i < rays.size(); ++i) {
        // The ray is doubled in x, y and z: (0.3, 0.2, 1) becomes (0.6, 0.4, 2). The direction is
        // the same, so a match with OpenCV's result for z = 1 shows that z is divided out.
        const auto d = distortPoint({rays[i].x * 2, rays[i].y * 2, 2.0f}, CameraModel::Fisheye, coefficients);
        EXPECT_NEAR(d[0], expected[i].x, 2e-5) << i;
        EXPECT_NEAR(d[1], expected[i].y, 2e-5) << i;
    }
}

TEST(Distortion, UndistortInvertsDistortOverAGrid) {
    const std::vector<std::pair<CameraModel, std::vector<float>>> cases{
        {CameraModel::Perspective, {-0.28f, 0.07f, 0.0012f, -0.0008f, -0.01f}},
        {CameraModel::Perspective,
         {0.1f, -0.05f, 0.001f, 0.002f, 0.01f, 0.05f, -0.01f, 0.002f, 0.001f, 0.0f, -0.001f, 0.0f, 0.01f, -0.02f}},
        {CameraModel::Fisheye, {0.05f, -0.01f, 0.003f, -0.0005f}},
    };
    for (const auto& [model, coefficients] : cases) {
        for (const auto& ray : gridRays()) {
            const auto d = distortPoint({ray.x, ray.y, 1.0f}, model, coefficients);
            const auto u = undistortPoint(d, model, coefficients);
            EXPECT_NEAR(u[0], ray.x, 1e-5) << static_cast<int>(model) << " " << coefficients.size();
            EXPECT_NEAR(u[1], ray.y, 1e-5) << static_cast<int>(model) << " " << coefficients.size();
        }
    }
}

TEST(Distortion, EdgeCasesAndRefusals) {
    // The check is exact, without a tolerance: -0.0f counts as zero, 1e-30f does not, and an empty
    // list means no distortion.
    EXPECT_FALSE(hasNonZeroDistortion({}));
    EXPECT_FALSE(hasNonZeroDistortion({0.0f, -0.0f}));
    EXPECT_TRUE(hasNonZeroDistortion({0.0f, 1e-30f}));

    // z is 2 so that a skipped calculation shows: dividing by z would give (1, 2, 1). With empty
    // or zero coefficients the point must come back untouched, even for RadialDivision, which is
    // refused further down once a coefficient is non-zero.
    const DistortionPoint unscaled{2.0f, 4.0f, 2.0f};
    EXPECT_EQ(distortPoint(unscaled, CameraModel::Perspective, {}), unscaled);
    EXPECT_EQ(undistortPoint(unscaled, CameraModel::Perspective, {}), unscaled);
    EXPECT_EQ(distortPoint(unscaled, CameraModel::RadialDivision, {0, 0}), unscaled);

    // r2 = 0.25, so the factor is 1 + 0.1 * 0.25 = 1.025 and x becomes 0.5 * 1.025 = 0.5125.
    const auto k1 = distortPerspective({0.5f, 0.0f, 1.0f}, {0.1f});
    EXPECT_FLOAT_EQ(k1[0], 0.5125f);
    EXPECT_EQ(k1[1], 0.0f);

    // A negative inverse radial factor at the start value returns the observed point.
    const auto observed = undistortPerspective({0.5f, 0.5f, 1.0f}, {-5.0f});
    EXPECT_EQ(observed, (DistortionPoint{0.5f, 0.5f, 1.0f}));

    const auto fisheye = distortPoint({0.5f, 0.0f, 1.0f}, CameraModel::Fisheye, {0.1f});
    const auto back = undistortFisheye(fisheye, {0.1f});
    EXPECT_NEAR(back[0], 0.5f, 1e-6);
    EXPECT_EQ(undistortFisheye({0, 0, 1}, {0.1f}), (DistortionPoint{0, 0, 1}));

    // Cylindrical and the value 7 are refused even with empty coefficients, so the shortcut for
    // zero distortion must not hide them. For the value 7 the two functions' messages differ in
    // the final full stop.
    EXPECT_EQ(errorOf([] {
                  distortPoint({0, 0, 1}, CameraModel::Cylindrical, {});
              }),
              "Unsupported camera model for pinhole projection: Cylindrical");
    EXPECT_EQ(errorOf([] {
                  distortPoint({0, 0, 1}, static_cast<CameraModel>(7), {});
              }),
              "Unsupported distortion model.");
    EXPECT_EQ(errorOf([] {
                  undistortPoint({0, 0, 1}, static_cast<CameraModel>(7), {});
              }),
              "Unsupported distortion model");
    EXPECT_EQ(errorOf([] {
                  distortPoint({0, 0, 1}, CameraModel::RadialDivision, {0.1f});
              }),
              "Unsupported distortion model: RadialDivision");
    EXPECT_EQ(errorOf([] {
                  distortPoint({1, 1, 1e-7f}, CameraModel::Perspective, {0.1f});
              }),
              "Cannot dehomogenize point with z close to zero.");

    // applyTilt agrees with the tilt of the full model when only the tilt is set.
    std::vector<float> tiltOnly(14, 0.0f);
    tiltOnly[12] = 0.05f;
    tiltOnly[13] = -0.03f;
    const auto tilted = applyTilt(0.3f, -0.2f, 0.05f, -0.03f);
    // The other twelve coefficients are zero, so the full model reduces to the tilt.
    const auto full = distortPerspective({0.3f, -0.2f, 1.0f}, tiltOnly);
    EXPECT_FLOAT_EQ(tilted[0], full[0]);
    EXPECT_FLOAT_EQ(tilted[1], full[1]);
}
