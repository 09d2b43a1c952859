#pragma once

#include "utility/InternalApi.hpp"
// Linear Kalman filter with the observation-centric re-update: when measurements return after a
// gap, the filter goes back to the state of the gap's first frame and re-runs the gap along a
// straight line between the measurements on either side.

#include <cstdint>

#include <Eigen/Core>

#include "tracker/TrackerState.hpp"

namespace tavk::impl {

class TAVK_INTERNAL_API OCSTracker::State::KalmanFilterNew {
public:
    enum class FilterType : std::uint8_t {
        OBSERVATION_CENTRIC = 0,  ///< keeps the measurement history, freezes and re-updates
        STANDARD = 1,             ///< plain filter; freeze and unfreeze do nothing
    };

    /// What the re-update needs of the past: the newest measurement, the one before it and the
    /// number of updates between the two, and the updates without measurement since the newest.
    /// Stands for one entry per update back to the last measurement before the current gap, so
    /// it stays small however long a track lives.
    struct MeasurementHistory {
        Eigen::VectorXf newest;      ///< empty before the first measurement
        Eigen::VectorXf previous;    ///< measurement before `newest`; empty until there were two
        std::int64_t gap = 0;        ///< updates from `previous` to `newest` (1: consecutive)
        std::int64_t missed = 0;     ///< updates without measurement after `newest`

        void record(const Eigen::VectorXf& measurement);
        /// Entries a full per-update list would need back to `previous` (or `newest`).
        std::int64_t entries() const;
    };

    /// Copies of the filter's matrices and history taken by `freeze`.
    struct Data {
        Eigen::VectorXf x;
        Eigen::MatrixXf P, Q, F, H, R;
        float alpha = 1.0f;
        Eigen::VectorXf z;
        Eigen::MatrixXf K, y, S, SI;
        MeasurementHistory measurement_history;
    };

    KalmanFilterNew(int dim_x, int dim_z, FilterType type);

    void predict();
    /// `measurement` holds dim_z values, or none when the track has no measurement this frame.
    /// Call once per frame after `predict`.
    void update(const Eigen::VectorXf& measurement);
    void freeze();
    void unfreeze();

    int dim_z;
    int dim_x;
    FilterType type;
    Eigen::VectorXf x;
    Eigen::MatrixXf P;
    Eigen::MatrixXf Q;
    Eigen::MatrixXf F;
    Eigen::MatrixXf H;
    Eigen::MatrixXf R;
    float alpha = 1.0f;
    Eigen::VectorXf z;
    Eigen::MatrixXf K;
    Eigen::MatrixXf y;
    Eigen::MatrixXf S;
    Eigen::MatrixXf SI;
    Eigen::MatrixXf I;
    MeasurementHistory measurement_history;
    bool observed = false;
    Data snapshot;
    bool has_snapshot = false;

private:
    void correct(const Eigen::VectorXf& measurement);
};

}  // namespace tavk::impl
