// The 3D part of a tracked object: a constant-velocity filter of its position in millimetres,
// with time in seconds, whose noise follows the frame interval and grows with depth.
#include <algorithm>

#include "tracker/KalmanBoxTracker.hpp"

namespace tavk::impl {

using KalmanBoxTracker = OCSTracker::State::KalmanBoxTracker;
using FilterType = OCSTracker::State::KalmanFilterNew::FilterType;

namespace {
constexpr float kDefaultFrameInterval = 1.0f / 30.0f;  // seconds
constexpr float kAccelerationVariance = 6250000.0f;    // (2500 mm/s²)²
constexpr float kDepthScaleLength = 4000.0f;           // mm
constexpr float kSigmaXyAtZero = 45.0f;                // mm
constexpr float kSigmaZAtZero = 80.0f;                 // mm
constexpr float kPositionVarianceFloor = 0.001f;
constexpr float kVelocityVarianceFloor = 0.01f;

Eigen::VectorXf measurementOf(const Point3f& point) {
    Eigen::VectorXf m(3);
    m << point.x, point.y, point.z;
    return m;
}
}  // namespace

// Needs the filter made by init_spatial. The state is position in entries 0 to 2 and velocity in 3
// to 5, so F adds velocity times dt to each position. F and Q stay in force for later predictions
// until the next call.
void KalmanBoxTracker::update_spatial_model_dt(float dt) {
    // A zero or negative interval, as from repeated or reordered timestamps, is replaced by one
    // thirtieth of a second; with zero the position could not move.
    if (dt <= 0.0f) dt = kDefaultFrameInterval;
    KalmanFilterNew& filter = *spatial_kf;
    filter.F = Eigen::MatrixXf::Identity(6, 6);
    filter.F(0, 3) = dt;
    filter.F(1, 4) = dt;
    filter.F(2, 5) = dt;
    const float dt2 = dt * dt;
    const float dt3 = dt2 * dt;
    const float dt4 = dt2 * dt2;
    // Noise of a constant random acceleration over dt. At 1/30 s this gives about 1.93 for
    // position, 116 for the cross term and 6944 for velocity. The floors touch only the diagonal,
    // keeping it positive when dt is tiny.
    const float q_pp = std::max(kPositionVarianceFloor, dt4 * 0.25f * kAccelerationVariance);
    const float q_pv = dt3 * 0.5f * kAccelerationVariance;
    const float q_vv = std::max(kVelocityVarianceFloor, dt2 * kAccelerationVariance);
    filter.Q = Eigen::MatrixXf::Zero(6, 6);
    for (int i = 0; i < 3; ++i) {
        filter.Q(i, i) = q_pp;
        filter.Q(i, i + 3) = q_pv;
        filter.Q(i + 3, i) = q_pv;
        filter.Q(i + 3, i + 3) = q_vv;
    }
}

void KalmanBoxTracker::init_spatial(const Point3f& point) {
    spatial_kf = std::make_shared<KalmanFilterNew>(6, 3, FilterType::STANDARD);
    spatial_kf->H(0, 0) = 1.0f;
    spatial_kf->H(1, 1) = 1.0f;
    spatial_kf->H(2, 2) = 1.0f;
    // The velocity block is scaled here and again by the next line, 10000 times in total against
    // 10 for position, so the starting velocity counts as far less certain.
    spatial_kf->P.bottomRightCorner(3, 3) *= 1000.0f;
    spatial_kf->P *= 10.0f;
    update_spatial_model_dt(kDefaultFrameInterval);
    spatial_velocity = {0.0f, 0.0f, 0.0f};
    observed_position = SpatialPosition(point);
    spatial_position = observed_position;
    // With an invalid first point the filter exists but stays unseeded; update_spatial seeds it
    // from the first usable point.
    spatial_initialized = observed_position.valid;
    if (spatial_initialized) spatial_kf->x.head(3) = measurementOf(point);
}

void KalmanBoxTracker::predict_spatial() {
    if (!spatial_initialized) {
        spatial_position = SpatialPosition();
        spatial_velocity = {0.0f, 0.0f, 0.0f};
        return;
    }
    spatial_kf->predict();
    const Eigen::VectorXf& x = spatial_kf->x;
    // Building the position anew lets its validity be decided from the predicted point, not
    // carried over from the last observation.
    spatial_position = SpatialPosition(Point3f{x[0], x[1], x[2]});
    spatial_velocity = {x[3], x[4], x[5]};
}

void KalmanBoxTracker::update_spatial(const Point3f* point) {
    // A null pointer, a depth below 1 mm or a NaN depth all count as no measurement.
    if (point != nullptr && point->z >= 1.0f) {
        // Sigma grows linearly with depth: at 4000 mm k is 2, so sigmaXy is 90 and varXy 8100,
        // while sigmaZ is 160 and varZ 25600.
        const float k = 1.0f + std::max(point->z, 0.0f) / kDepthScaleLength;
        const float sigmaXy = kSigmaXyAtZero * k;
        const float sigmaZ = kSigmaZAtZero * k;
        const float varXy = sigmaXy * sigmaXy;
        const float varZ = sigmaZ * sigmaZ;
        KalmanFilterNew& filter = *spatial_kf;
        filter.R = Eigen::MatrixXf::Identity(3, 3);
        filter.R(0, 0) = varXy;
        filter.R(1, 1) = varXy;
        filter.R(2, 2) = varZ;
        observed_position = SpatialPosition(*point);
        if (spatial_initialized) {
            filter.update(measurementOf(*point));
        } else {
            // The first usable point replaces state and covariance outright. Velocity starts at
            // zero with a wide variance, at 4000 mm 810000 in x and y (sigma 900 mm/s), so
            // following points can correct it quickly.
            filter.x = Eigen::VectorXf::Zero(6);
            filter.x.head(3) = measurementOf(*point);
            filter.P = Eigen::MatrixXf::Zero(6, 6);
            filter.P(0, 0) = std::max(kPositionVarianceFloor, varXy * 0.25f);
            filter.P(1, 1) = std::max(kPositionVarianceFloor, varXy * 0.25f);
            filter.P(2, 2) = std::max(kPositionVarianceFloor, varZ * 0.25f);
            filter.P(3, 3) = std::max(kVelocityVarianceFloor, varXy * 100.0f);
            filter.P(4, 4) = std::max(kVelocityVarianceFloor, varXy * 100.0f);
            filter.P(5, 5) = std::max(kVelocityVarianceFloor, varZ * 100.0f);
        }
        const Eigen::VectorXf& x = filter.x;
        spatial_position.position = Point3f{x[0], x[1], x[2]};
        spatial_position.valid = true;  // observed now, whatever the filtered depth
        spatial_velocity = {x[3], x[4], x[5]};
        spatial_initialized = true;
        return;
    }
    if (spatial_initialized) {
        // The empty vector stands for a missed measurement. Position and velocity stay as
        // predict_spatial left them, and observed_position keeps its last value.
        spatial_kf->update(Eigen::VectorXf());
        return;
    }
    observed_position = SpatialPosition();
    spatial_position = SpatialPosition();
    spatial_velocity = {0.0f, 0.0f, 0.0f};
}

}  // namespace tavk::impl
