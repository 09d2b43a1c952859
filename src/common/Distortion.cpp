/*
 * Converts points between distorted and undistorted image coordinates, and between source pixels
 * and viewing rays. pixelToRay applies the inverse intrinsics and then removes distortion;
 * rayToPixel runs the other way and adds distortion before the intrinsics. Adding distortion is a
 * direct formula, while removing it needs iteration. Cylindrical and equirectangular images have
 * no pinhole plane, so distortPoint and undistortPoint refuse them and the two ray functions
 * handle them by angle before the distortion code is reached. No state is kept between calls.
 */
#include "tavk/common/Distortion.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/math/MatrixMath.hpp"
#include "tavk/common/ImgTransformation.hpp"

namespace {

using tavk::CameraModel;

// Coefficient i, or 0 past the end of the vector.
struct Coefficients {
    // Held by reference, so the vector must outlive this view. The functions here build the view
    // from a parameter that lasts for the whole call.
    const std::vector<float>& values;
    // A short vector works as if its tail were zero: with five values, the denominator, thin prism
    // and tilt terms drop out.
    float operator[](std::size_t i) const { return i < values.size() ? values[i] : 0.0f; }
};

[[noreturn]] void refusePinhole(CameraModel model) {
    throw std::invalid_argument(std::string("Unsupported camera model for pinhole projection: ") +
                                tavk::impl::mat::modelName(model));
}

// Steps 1 to 4 of the perspective model (radial, tangential, thin prism) on (x, y).
void distortRadialTangential(float x, float y, const Coefficients& c, bool guardDenominator, float& xd, float& yd) {
    const float r2 = x * x + y * y;
    const float r4 = r2 * r2;
    const float r6 = r4 * r2;
    // The numerator takes its r6 factor from index 4, because indices 2 and 3 hold the tangential
    // pair.
    float den = 1.0f + c[5] * r2 + c[6] * r4 + c[7] * r6;
    // Moves a vanishing denominator away from zero but keeps its sign, so -1e-9 becomes -1e-8 and
    // the quotient stays finite.
    if (guardDenominator && std::fabs(den) < 1e-8f) den = std::signbit(den) ? -1e-8f : 1e-8f;
    // With c[0] = 0.1 as the sole coefficient, the point (0.5, 0) has r2 = 0.25 and radial =
    // 1.025, which gives xd = 0.5125.
    const float radial = (1.0f + c[0] * r2 + c[1] * r4 + c[4] * r6) / den;
    xd = x * radial + 2.0f * c[2] * x * y + c[3] * (r2 + 2.0f * x * x) + c[8] * r2 + c[9] * r4;
    yd = y * radial + c[2] * (r2 + 2.0f * y * y) + 2.0f * c[3] * x * y + c[10] * r2 + c[11] * r4;
}

DistortionPoint tilt(const TiltMatrix& t, float x, float y) {
    const auto v = tavk::matrix::matVecMul(t, tavk::impl::mat::Vec3{x, y, 1.0f});
    // A third component this close to zero cannot be divided by, so the first two are returned
    // undivided.
    if (std::fabs(v[2]) < 1e-8f) return {v[0], v[1], 1.0f};
    return {v[0] / v[2], v[1] / v[2], 1.0f};
}

}  // namespace

// The test has no tolerance, and an empty vector counts as no distortion. Callers use the result
// to skip the model and hand the point back without rounding.
bool hasNonZeroDistortion(const std::vector<float>& coefficients) {
    for (const float c : coefficients)
        if (std::fabs(c) > 0.0f) return true;
    return false;
}

// Angles are in radians. The plane is turned about x by tauX, then about y by tauY, and p projects
// it back along the optical axis. Zero angles give the identity.
TiltMatrix tiltMatrix(float tauX, float tauY) {
    const float cx = std::cos(tauX), sx = std::sin(tauX);
    const float cy = std::cos(tauY), sy = std::sin(tauY);
    const TiltMatrix rx{{{1.0f, 0.0f, 0.0f}, {0.0f, cx, sx}, {0.0f, -sx, cx}}};
    const TiltMatrix ry{{{cy, 0.0f, -sy}, {0.0f, 1.0f, 0.0f}, {sy, 0.0f, cy}}};
    const TiltMatrix r = tavk::matrix::matMul(ry, rx);
    // p is built from the third column of r so that the centre stays put: (0, 0, 1) goes through r
    // and p to (0, 0, r[2][2]), which divides back to (0, 0).
    const TiltMatrix p{{{r[2][2], 0.0f, -r[0][2]}, {0.0f, r[2][2], -r[1][2]}, {0.0f, 0.0f, 1.0f}}};
    return tavk::matrix::matMul(p, r);
}

DistortionPoint applyTilt(float x, float y, float tauX, float tauY) {
    if (tauX == 0.0f && tauY == 0.0f) return {x, y, 1.0f};
    return tilt(tiltMatrix(tauX, tauY), x, y);
}

// Reads just the first two components, so the point must already be scaled to a third component of
// 1; distortPoint does that before calling.
DistortionPoint distortPerspective(const DistortionPoint& point, const std::vector<float>& coefficients) {
    const Coefficients c{coefficients};
    float xd = 0.0f, yd = 0.0f;
    distortRadialTangential(point[0], point[1], c, true, xd, yd);
    if (c[12] == 0.0f && c[13] == 0.0f) return {xd, yd, 1.0f};
    return tilt(tiltMatrix(c[12], c[13]), xd, yd);
}

// Inverts distortPerspective by damped fixed-point iteration. It stops once the reprojection error
// is below 1e-8 or after 50 rounds, and returns the best estimate so far. point[2] is a divisor
// and must not be zero.
DistortionPoint undistortPerspective(const DistortionPoint& point, const std::vector<float>& coefficients) {
    const Coefficients c{coefficients};
    const float ox = point[0] / point[2];
    const float oy = point[1] / point[2];
    const float tauX = c[12], tauY = c[13];
    const TiltMatrix forwardTilt = tiltMatrix(tauX, tauY);

    // Start value: the observed point with the sensor tilt removed.
    float x0 = ox, y0 = oy;
    // r[2][2] equals cos(tauX) * cos(tauY), so this test guards the divisions in pinv. When it
    // fails, the search starts from the observed point itself.
    if (std::fabs(std::cos(tauX) * std::cos(tauY)) >= 1e-8f) {
        const float cx = std::cos(tauX), sx = std::sin(tauX);
        const float cy = std::cos(tauY), sy = std::sin(tauY);
        const TiltMatrix rx{{{1.0f, 0.0f, 0.0f}, {0.0f, cx, sx}, {0.0f, -sx, cx}}};
        const TiltMatrix ry{{{cy, 0.0f, -sy}, {0.0f, 1.0f, 0.0f}, {sy, 0.0f, cy}}};
        const TiltMatrix r = tavk::matrix::matMul(ry, rx);
        // The transpose undoes the rotation r, and pinv undoes the projection p of tiltMatrix, so
        // rt * pinv is the inverse of forwardTilt.
        const TiltMatrix rt{{{r[0][0], r[1][0], r[2][0]}, {r[0][1], r[1][1], r[2][1]}, {r[0][2], r[1][2], r[2][2]}}};
        const TiltMatrix pinv{
            {{1.0f / r[2][2], 0.0f, r[0][2] / r[2][2]}, {0.0f, 1.0f / r[2][2], r[1][2] / r[2][2]}, {0.0f, 0.0f, 1.0f}}};
        const auto v = tavk::matrix::matVecMul(tavk::matrix::matMul(rt, pinv), tavk::impl::mat::Vec3{ox, oy, 1.0f});
        if (std::fabs(v[2]) > 1e-8f) {
            x0 = v[0] / v[2];
            y0 = v[1] / v[2];
        } else {
            x0 = v[0];
            y0 = v[1];
        }
    }

    float x = x0, y = y0;
    float best = std::numeric_limits<float>::max();
    float lambda = 1.0f;
    // Starting at the largest float makes the first round run and gives its candidate a bound to
    // beat.
    float error = best;
    for (int iteration = 0; iteration < 50 && error >= 1e-8f; ++iteration) {
        const float r2 = x * x + y * y;
        const float r4 = r2 * r2;
        const float r6 = r4 * r2;
        const float inverseRadial =
            (1.0f + c[5] * r2 + c[6] * r4 + c[7] * r6) / (1.0f + c[0] * r2 + c[1] * r4 + c[4] * r6);
        // A negative factor would throw the point to the other side of the centre, so the search
        // gives up and returns the observed point, with any tilt still in it.
        if (inverseRadial < 0.0f) return {ox, oy, 1.0f};
        const float dx = 2.0f * c[2] * x * y + c[3] * (r2 + 2.0f * x * x) + c[8] * r2 + c[9] * r4;
        const float dy = c[2] * (r2 + 2.0f * y * y) + 2.0f * c[3] * x * y + c[10] * r2 + c[11] * r4;
        // lambda blends the full step with the current estimate. With x = 0.5, a full step to 0.4
        // and lambda = 0.5, the candidate is 0.45.
        const float cx = (x0 - dx) * lambda * inverseRadial + (1.0f - lambda) * x;
        const float cy = (y0 - dy) * lambda * inverseRadial + (1.0f - lambda) * y;
        float xd = 0.0f, yd = 0.0f;
        distortRadialTangential(cx, cy, c, false, xd, yd);
        // The error is measured after the complete forward model, tilt included, so it can be
        // compared directly with the observed point.
        const auto projected = tilt(forwardTilt, xd, yd);
        error = std::hypot(projected[0] - ox, projected[1] - oy);
        if (error > best) {
            // The worse candidate is dropped: x and y stay as they were, and the next round tries
            // half the step from the same place.
            lambda *= 0.5f;
        } else {
            x = cx;
            y = cy;
            best = error;
        }
    }
    return {x, y, 1.0f};
}

// Solves theta * (1 + c[0] * theta^2 + ...) = thetaD for theta by Newton's method, starting from
// thetaD. Reads x and y as they are, so the third component has to be 1.
DistortionPoint undistortFisheye(const DistortionPoint& point, const std::vector<float>& coefficients) {
    const Coefficients c{coefficients};
    const float thetaD = std::sqrt(point[0] * point[0] + point[1] * point[1]);
    // This close to the centre the point is returned as it is, which also keeps thetaD from being
    // a zero divisor below.
    if (thetaD < 1e-8f) return {point[0], point[1], 1.0f};
    float theta = thetaD;
    for (int iteration = 0; iteration < 40; ++iteration) {
        const float t2 = theta * theta, t4 = t2 * t2, t6 = t4 * t2, t8 = t4 * t4;
        const float derivative = 1.0f + 3.0f * c[0] * t2 + 5.0f * c[1] * t4 + 7.0f * c[2] * t6 + 9.0f * c[3] * t8;
        // A flat slope would make the Newton step explode, so the current theta is kept.
        if (std::fabs(derivative) < 1e-8f) break;
        const float delta = (theta * (1.0f + c[0] * t2 + c[1] * t4 + c[2] * t6 + c[3] * t8) - thetaD) / derivative;
        theta -= delta;
        if (std::fabs(delta) < 1e-8f) break;
    }
    // tan(theta) is the undistorted radius on the plane z = 1. With c[0] = 0.1 and thetaD =
    // 0.5125, theta is 0.5, tan(theta) is about 0.546 and the scale about 1.066.
    const float scale = std::tan(theta) / thetaD;
    return {point[0] * scale, point[1] * scale, 1.0f};
}

DistortionPoint distortPoint(const DistortionPoint& point, CameraModel model, const std::vector<float>& coefficients) {
    const bool nonZero = hasNonZeroDistortion(coefficients);
    switch (model) {
        case CameraModel::Perspective:
            // The point goes back with its third component untouched, so a caller must still
            // divide by it, as rayToPixel does.
            if (!nonZero) return point;
            return distortPerspective(tavk::matrix::dehomogenizePoint3(point), coefficients);
        case CameraModel::Fisheye: {
            if (!nonZero) return point;
            const auto n = tavk::matrix::dehomogenizePoint3(point);
            const float r = std::sqrt(n[0] * n[0] + n[1] * n[1]);
            // On the optical axis, thetaD / r would be 0 / 0.
            if (r == 0.0f) return {n[0], n[1], 1.0f};
            const Coefficients c{coefficients};
            // On the plane z = 1, the radius is the tangent of the angle to the optical axis.
            const float theta = std::atan(r);
            const float t2 = theta * theta, t4 = t2 * t2, t6 = t4 * t2, t8 = t4 * t4;
            const float thetaD = theta * (1.0f + c[0] * t2 + c[1] * t4 + c[2] * t6 + c[3] * t8);
            return {n[0] * thetaD / r, n[1] * thetaD / r, 1.0f};
        }
        case CameraModel::RadialDivision:
            if (nonZero) throw std::invalid_argument("Unsupported distortion model: RadialDivision");
            return point;
        case CameraModel::Equirectangular:
        case CameraModel::Cylindrical:
            refusePinhole(model);
    }
    throw std::invalid_argument("Unsupported distortion model.");
}

DistortionPoint undistortPoint(const DistortionPoint& point, CameraModel model,
                               const std::vector<float>& coefficients) {
    const bool nonZero = hasNonZeroDistortion(coefficients);
    switch (model) {
        case CameraModel::Perspective:
            return nonZero ? undistortPerspective(point, coefficients) : point;
        case CameraModel::Fisheye:
            return nonZero ? undistortFisheye(point, coefficients) : point;
        case CameraModel::RadialDivision:
            if (nonZero) throw std::invalid_argument("Unsupported distortion model: RadialDivision");
            return point;
        case CameraModel::Equirectangular:
        case CameraModel::Cylindrical:
            refusePinhole(model);
    }
    throw std::invalid_argument("Unsupported distortion model");
}

// Takes a pixel of the source frame, before any crop or scale. The ray has z = 1 for the pinhole
// models, unit length for equirectangular and a unit horizontal part for cylindrical, so callers
// may rely on its direction but not on one common length.
DistortionPoint pixelToRay(const tavk::Point2f& pixel, const tavk::ImgTransformation& t) {
    const auto n =
        tavk::matrix::matVecMul(t.getSourceIntrinsicMatrixInv(), tavk::impl::mat::Vec3{pixel.x, pixel.y, 1.0f});
    const auto model = t.getDistortionModel();
    if (model == CameraModel::Cylindrical) {
        const float theta = n[0] / n[2];
        return {std::sin(theta), n[1] / n[2], std::cos(theta)};
    }
    if (model == CameraModel::Equirectangular) {
        const float theta = n[0] / n[2];
        const float phi = n[1] / n[2];
        return {std::cos(phi) * std::sin(theta), std::sin(phi), std::cos(phi) * std::cos(theta)};
    }
    const std::vector<float> coefficients = t.distortionCoefficients;
    DistortionPoint s = n;
    switch (model) {
        case CameraModel::Perspective:
            if (hasNonZeroDistortion(coefficients)) s = undistortPerspective(n, coefficients);
            break;
        case CameraModel::Fisheye:
            if (hasNonZeroDistortion(coefficients)) s = undistortFisheye(n, coefficients);
            break;
        case CameraModel::RadialDivision:
            if (hasNonZeroDistortion(coefficients))
                throw std::invalid_argument("Unsupported distortion model: RadialDivision");
            break;
        default:
            throw std::invalid_argument("Unsupported distortion model");
    }
    return {s[0] / s[2], s[1] / s[2], 1.0f};
}

tavk::Point2f rayToPixel(const DistortionPoint& ray, const tavk::ImgTransformation& t) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const auto model = t.getDistortionModel();
    const auto& k = t.getSourceIntrinsicMatrix();
    if (model == CameraModel::Equirectangular || model == CameraModel::Cylindrical) {
        const float rho = std::hypot(ray[0], ray[2]);
        // A ray straight up or down has no heading, so there is no column to return and both
        // coordinates become NaN.
        if (rho == 0.0f) return tavk::Point2f(nan, nan, false);
        const float theta = std::atan2(ray[0], ray[2]);
        const float second = model == CameraModel::Cylindrical ? ray[1] / rho : std::atan2(ray[1], rho);
        const auto u = tavk::matrix::matVecMul(k, tavk::impl::mat::Vec3{theta, second, 1.0f});
        return tavk::Point2f(u[0] / u[2], u[1] / u[2], false);
    }
    // The negated test also catches a NaN depth. Rays level with or behind the camera give NaN
    // instead of throwing.
    if (!(ray[2] > 0.0f)) return tavk::Point2f(nan, nan, false);
    const std::vector<float> coefficients = t.distortionCoefficients;
    const auto d = distortPoint(ray, model, coefficients);
    const auto u = tavk::matrix::matVecMul(k, tavk::impl::mat::Vec3{d[0] / d[2], d[1] / d[2], 1.0f});
    return tavk::Point2f(u[0] / u[2], u[1] / u[2]);
}
