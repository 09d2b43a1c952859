/*
 * Runs one tracking step: trackers are predicted, matched to detections in up to two rounds, and
 * then created, marked lost or removed. Trackers and tracklets are parallel lists in which entry k
 * of both describes the same object, so entries are added and erased in pairs. Removal only marks
 * an entry; it stays readable after the step and is erased at the start of the next one. The live
 * object count is held by the owner and changes with each birth and removal.
 */
#include "tracker/ClassState.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "tracker/Association.hpp"
#include "tracker/BoxMetrics.hpp"
#include "tracker/LinearAssignment.hpp"
#include "tracker/SpatialGate.hpp"

namespace tavk::impl {

using ClassState = OCSTracker::State::ClassState;
using Status = Tracklet::TrackingStatus;

namespace {

constexpr float kSolverCostLimit = 0.01f;
constexpr float kTieBand = 0.02f;          // second-round scores this close count as tied
constexpr float kMaxTiebreakWeight = 0.25f;

ClassState::Metric metricNamed(const std::string& name) {
    if (name == "iou") return iou_batch;
    if (name == "giou") return giou_batch;
    // Names must match exactly. The constructor calls this, so an unknown name fails there and not
    // during an update.
    throw std::runtime_error("Unknown association metric '" + name + "'");
}

Rect roiOf(const Eigen::MatrixXf& dets, Eigen::Index d) {
    // Turns corners into origin and size: (10, 20, 40, 60) becomes x 10, y 20, width 30, height
    // 40.
    return Rect(dets(d, 0), dets(d, 1), dets(d, 2) - dets(d, 0), dets(d, 3) - dets(d, 1));
}

void setPositionRow(Eigen::MatrixXf& rows, Eigen::Index r, const OCSTracker::State::SpatialPosition& p) {
    rows(r, 0) = p.position.x;
    rows(r, 1) = p.position.y;
    rows(r, 2) = p.position.z;
    // Validity travels as 1 or 0 inside the float matrix and is read back with a test against 0.5.
    rows(r, 3) = p.valid ? 1.0f : 0.0f;
}

Eigen::MatrixXf selectRows(const Eigen::MatrixXf& source, const std::vector<int>& rows) {
    Eigen::MatrixXf selected(static_cast<Eigen::Index>(rows.size()), source.cols());
    // Row r of the result stands for index rows[r], and the recovery round uses that to get back
    // to the original numbering.
    for (std::size_t r = 0; r < rows.size(); ++r) selected.row(static_cast<Eigen::Index>(r)) = source.row(rows[r]);
    return selected;
}

// Largest value, NaN entries ignored; negative infinity when there is none.
float largestOf(const Eigen::MatrixXf& values) {
    float largest = -std::numeric_limits<float>::infinity();
    for (Eigen::Index i = 0; i < values.size(); ++i) {
        if (values.data()[i] > largest) largest = values.data()[i];
    }
    return largest;
}

std::vector<int> sortedWithout(std::vector<int> indices, const std::vector<int>& taken) {
    // Ascending order makes the later loops, and so the handing out of ids, follow detection
    // order.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::remove_if(indices.begin(), indices.end(),
                                 [&](int i) { return std::find(taken.begin(), taken.end(), i) != taken.end(); }),
                  indices.end());
    return indices;
}

}  // namespace

ClassState::ClassState(State& owner, std::int32_t max_lifespan, std::int32_t birth_threshold,
                       float association_threshold, std::int32_t delta_t, const std::string& metric, float inertia)
    : owner(owner),
      max_lifespan(max_lifespan),
      birth_threshold(birth_threshold),
      association_threshold(association_threshold),
      delta_t(delta_t),
      inertia(inertia),
      association(metricNamed(metric)) {}

void ClassState::prep() {
    // remove_tracker sets both marks together, so these two erasures drop the same positions and
    // the lists stay paired.
    trackers.erase(std::remove_if(trackers.begin(), trackers.end(), [](const KalmanBoxTracker& t) { return t.removed; }),
                   trackers.end());
    tracklets.erase(std::remove_if(tracklets.begin(), tracklets.end(),
                                   [](const TrackletExt& t) { return t.tracklet.status == Status::REMOVED; }),
                    tracklets.end());
}

void ClassState::remove_tracker(std::size_t k) {
    if (k >= trackers.size() || k >= tracklets.size()) throw std::runtime_error("Index out of bounds in remove_tracker");
    // Repeated removal must not lower the live count a second time.
    if (trackers[k].removed && tracklets[k].tracklet.status == Status::REMOVED) return;
    trackers[k].removed = true;
    tracklets[k].tracklet.status = Status::REMOVED;
    owner.live_count.fetch_sub(1);
}

void ClassState::sync_tracklet_motion(std::size_t k) {
    if (k >= trackers.size() || k >= tracklets.size()) return;
    const KalmanBoxTracker& tracker = trackers[k];
    Tracklet& tracklet = tracklets[k].tracklet;
    // Without a spatial state the old values are cleared, so that a reader does not take them for
    // current motion.
    if (!tracker.spatial_initialized) {
        tracklet.velocity.reset();
        tracklet.speed.reset();
        return;
    }
    const auto& v = tracker.spatial_velocity;
    // The factor turns millimetres into metres: a velocity of (300, 400, 0) is stored as (0.3,
    // 0.4, 0) with speed 0.5.
    tracklet.velocity = Point3f(v[0] * 0.001f, v[1] * 0.001f, v[2] * 0.001f);
    tracklet.speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * 0.001f;
}

// Blends 3D proximity into scores only where a detection has several trackers of nearly equal
// score. With w = 0.25, scores 0.50 and 0.49 and proximities 0.2 and 0.8 become 0.425 and 0.5675,
// so the nearer tracker wins.
void ClassState::apply_spatial_tiebreak(Eigen::MatrixXf& scores, const Eigen::MatrixXf& detectionPositions,
                                        const Eigen::MatrixXf& trackerPositions) const {
    const Eigen::Index r = scores.rows();
    const Eigen::Index c = scores.cols();
    if (!owner.spatial_enabled || detectionPositions.rows() != r || trackerPositions.rows() != c ||
        detectionPositions.cols() < 4 || trackerPositions.cols() < 4) {
        return;
    }
    // The cap keeps at least three quarters of the box score in the blend, whatever weight the
    // owner has set.
    const float w = std::max(0.0f, std::min(kMaxTiebreakWeight, owner.spatial_weight));
    // With a single tracker there is no tie to break.
    if (!(w > 0.0f) || c < 2 || r < 1) return;
    for (Eigen::Index i = 0; i < r; ++i) {
        float best = -std::numeric_limits<float>::infinity();
        float second = -std::numeric_limits<float>::infinity();
        for (Eigen::Index j = 0; j < c; ++j) {
            const float s = scores(i, j);
            if (s > best) {
                second = best;
                // The former best moves down to second; a score equal to the best also counts as
                // second, so an exact tie has a gap of 0.
                best = s;
            } else if (s > second || s == best) {
                second = s;
            }
        }
        // A row with one usable score has an infinite gap and is skipped. A row of only NaN gets
        // past this test, but the next one leaves each entry alone.
        if (best - second > kTieBand) continue;
        const Eigen::RowVectorXf original = scores.row(i);
        for (Eigen::Index j = 0; j < c; ++j) {
            if (!(best - original[j] <= kTieBand)) continue;  // NaN scores stay as they are
            // Without a valid position on both sides the pair keeps its plain score, even if
            // others in the row are blended.
            if (!(detectionPositions(i, 3) > 0.5f) || !(trackerPositions(j, 3) > 0.5f)) continue;
            // Only the proximity is used here; unlike in associate, a pair outside the distance
            // gate is not dropped.
            const SpatialGate g =
                spatialGate(detectionPositions, i, trackerPositions, j, owner.spatial_distance_mm, owner.depth_scale);
            const float proximity = g.proximity();
            scores(i, j) = w * proximity + (1.0f - w) * original[j];
        }
    }
}

void ClassState::apply_detection(std::size_t k, const Eigen::MatrixXf& dets, Eigen::Index d,
                                 const std::vector<TrackerDetection>& detections, const std::vector<Point3f>& points,
                                 const std::vector<std::size_t>& inputIndex, BirthRule rule) {
    // Row d counts only detections with positive confidence. With confidences 0.9, 0 and 0.7, row
    // 1 is input 2.
    const std::size_t j = inputIndex[static_cast<std::size_t>(d)];
    const Eigen::VectorXf box = dets.row(d).head(5).transpose();
    KalmanBoxTracker& tracker = trackers[k];
    // The filter is updated first, because the motion copy and the hit streak read below come from
    // it.
    tracker.update(&box, static_cast<int>(detections[j].detection.label), &points[j]);
    Tracklet& tracklet = tracklets[k].tracklet;
    tracklet.roi = roiOf(dets, d);
    tracklet.spatialCoordinates = points[j];
    // Age grows only on a match, so it counts the detections received and not the steps elapsed.
    ++tracklet.age;
    tracklet.srcImgDetection = detections[j].detection;
    sync_tracklet_motion(k);
    // A lost object is tracked again after one match, while a new one must first meet the birth
    // threshold. Under the age rule with threshold 3, birth gives age 1 and the second later match
    // confirms it.
    if (tracklet.status == Status::LOST) {
        tracklet.status = Status::TRACKED;
    } else if (tracklet.status == Status::NEW) {
        const bool born = rule == BirthRule::Age ? tracklet.age >= birth_threshold : tracker.hit_streak >= birth_threshold;
        if (born) tracklet.status = Status::TRACKED;
    }
}

void ClassState::update(const std::vector<TrackerDetection>& detections, const std::vector<Point3f>& points,
                        bool predictionOnly) {
    if (points.size() != detections.size()) {
        throw std::runtime_error("Number of detections and spatial data points must match");
    }
    prep();
    // The time step has to be set before predict() runs below.
    for (KalmanBoxTracker& tracker : trackers) tracker.update_spatial_model_dt(owner.frame_dt);

    // Detections with a positive confidence, in input order. The input index and the label are
    // kept as integers beside the rows, so neither depends on float precision.
    std::vector<std::size_t> inputIndex;
    for (std::size_t i = 0; i < detections.size(); ++i) {
        // The comparison also drops a NaN confidence.
        if (detections[i].detection.confidence > 0.0f) inputIndex.push_back(i);
    }
    const auto n = static_cast<Eigen::Index>(inputIndex.size());
    // Columns are four corners, confidence, label and input index. associate takes the score from
    // column cols - 3, here 4, so a column added at the end would shift it.
    Eigen::MatrixXf D1(n, 7);
    Eigen::MatrixXf P1(n, 4);
    for (Eigen::Index d = 0; d < n; ++d) {
        const std::size_t i = inputIndex[static_cast<std::size_t>(d)];
        const Rect& rect = detections[i].rect;
        D1.row(d) << rect.x, rect.y, rect.x + rect.width, rect.y + rect.height, detections[i].detection.confidence,
            static_cast<float>(detections[i].detection.label), static_cast<float>(i);
        setPositionRow(P1, d, SpatialPosition(points[i]));
    }

    const auto m = static_cast<Eigen::Index>(trackers.size());
    Eigen::MatrixXf T(m, 5);
    Eigen::MatrixXf TP(m, 4);
    Eigen::MatrixXf V(m, 2);
    Eigen::MatrixXf L(m, 5);
    Eigen::MatrixXf K(m, 5);
    // Row k of all five matrices belongs to tracker k. predict() changes the tracker, so it is
    // called once per step, and the position row is taken after it.
    for (Eigen::Index k = 0; k < m; ++k) {
        KalmanBoxTracker& tracker = trackers[static_cast<std::size_t>(k)];
        T.row(k).head(4) = tracker.predict();
        T(k, 4) = 0.0f;
        setPositionRow(TP, k, tracker.spatial_position);
        V.row(k) = tracker.velocity.transpose();
        L.row(k) = tracker.last_observation.transpose();
        K.row(k) = k_previous_obs(tracker.observations, tracker.age, delta_t).transpose();
    }

    auto [matches, unmatchedDetections, unmatchedTrackers] =
        associate(D1, T, association_threshold, V, K, inertia, P1, TP, owner.spatial_enabled, owner.spatial_weight,
                  owner.spatial_distance_mm, owner.depth_scale);
    for (const Eigen::RowVector2i& match : matches) {
        apply_detection(static_cast<std::size_t>(match[1]), D1, match[0], detections, points, inputIndex,
                        BirthRule::Age);
    }

    // Observation-centric recovery: the rest against the trackers' last observed boxes.
    if (owner.recovery_round && !unmatchedDetections.empty() && !unmatchedTrackers.empty()) {
        const Eigen::MatrixXf LD = selectRows(D1, unmatchedDetections);
        const Eigen::MatrixXf LDP = selectRows(P1, unmatchedDetections);
        const Eigen::MatrixXf LT = selectRows(L, unmatchedTrackers);
        const Eigen::MatrixXf LTP = selectRows(TP, unmatchedTrackers);
        const Eigen::MatrixXf S = association(LD, LT);
        // The blended copy steers the assignment, while S keeps the plain scores for the threshold
        // test.
        Eigen::MatrixXf S2 = S;
        apply_spatial_tiebreak(S2, LDP, LTP);
        if (largestOf(S) > association_threshold) {
            std::vector<std::vector<float>> cost(static_cast<std::size_t>(S2.rows()),
                                                 std::vector<float>(static_cast<std::size_t>(S2.cols())));
            for (Eigen::Index r = 0; r < S2.rows(); ++r) {
                // The solver minimises cost, so a high score becomes a low cost.
                for (Eigen::Index c = 0; c < S2.cols(); ++c) cost[r][c] = -S2(r, c);
            }
            std::vector<int> rowAssignment;
            std::vector<int> columnAssignment;
            execLapjv(cost, rowAssignment, columnAssignment, true, kSolverCostLimit, true);
            std::vector<int> rematchedDetections;
            std::vector<int> rematchedTrackers;
            for (std::size_t r = 0; r < rowAssignment.size(); ++r) {
                const int c = rowAssignment[r];
                if (c < 0) continue;
                const int row = columnAssignment[static_cast<std::size_t>(c)];
                // The threshold applies to the unblended score; a NaN score never passes.
                if (!(S(row, c) >= association_threshold)) continue;
                // Row and column count within the leftovers: with unmatched detections 1 and 4,
                // row 1 means detection 4. The lists are therefore trimmed only after this loop.
                const int d = unmatchedDetections[static_cast<std::size_t>(row)];
                const int k = unmatchedTrackers[static_cast<std::size_t>(c)];
                apply_detection(static_cast<std::size_t>(k), D1, d, detections, points, inputIndex,
                                BirthRule::HitStreak);
                rematchedDetections.push_back(d);
                rematchedTrackers.push_back(k);
            }
            unmatchedDetections = sortedWithout(unmatchedDetections, rematchedDetections);
            unmatchedTrackers = sortedWithout(unmatchedTrackers, rematchedTrackers);
        }
    }

    for (const int k : unmatchedTrackers) {
        const auto index = static_cast<std::size_t>(k);
        // Null pointers tell the filter that this step brought no observation.
        trackers[index].update(nullptr, 0, nullptr);
        sync_tracklet_motion(index);
        // In a prediction-only step a missing detection says nothing about the object, so its
        // status stays. The lifespan check at the end still applies.
        if (predictionOnly) continue;
        Tracklet& tracklet = tracklets[index].tracklet;
        if (tracklet.status == Status::TRACKED) {
            tracklet.status = Status::LOST;
        } else if (tracklet.status == Status::NEW) {
            // A new object that misses a detection before it is confirmed is removed at once,
            // which frees its place for the births below.
            remove_tracker(index);
        }
    }

    for (const int d : unmatchedDetections) {
        // The limit is tested for each birth, since each one raises the count. Objects that expire
        // in the last loop free their place only for the next step.
        if (static_cast<std::uint32_t>(owner.live_count.load()) >= owner.max_objects) continue;
        const std::size_t j = inputIndex[static_cast<std::size_t>(d)];
        const int label = static_cast<int>(detections[j].detection.label);
        // Asked before anything is appended, so a failure leaves the two lists paired. The new
        // tracker holds no id yet, so the answer is the same as asking after appending it.
        const std::uint32_t id = owner.get_next_id();
        KalmanBoxTracker tracker(D1.row(d).head(5).transpose(), label, points[j], delta_t);
        // This tracker did not exist when the time step was handed out above.
        tracker.update_spatial_model_dt(owner.frame_dt);
        trackers.push_back(std::move(tracker));
        owner.live_count.fetch_add(1);

        TrackletExt stored;
        Tracklet& tracklet = stored.tracklet;
        tracklet.roi = roiOf(D1, d);
        tracklet.id = static_cast<std::int32_t>(id);
        tracklet.label = label;
        // The detection that creates the object counts as its first. The threshold is not tested
        // here, so even with a threshold of 1 the object stays new until its next match.
        tracklet.age = 1;
        tracklet.status = Status::NEW;
        tracklet.srcImgDetection = detections[j].detection;
        tracklet.spatialCoordinates = points[j];
        tracklets.push_back(std::move(stored));
        // This needs the entry in both lists, so it comes after the second push_back.
        sync_tracklet_motion(tracklets.size() - 1);
    }

    for (std::size_t k = trackers.size(); k-- > 0;) {
        // The limit itself is still allowed: with a lifespan of 30 the object goes at 31. Removal
        // only marks, so the indices stay valid during the loop.
        if (trackers[k].time_since_update > max_lifespan && !trackers[k].removed) remove_tracker(k);
    }
}

}  // namespace tavk::impl
