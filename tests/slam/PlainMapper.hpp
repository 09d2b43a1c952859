/*
 * Builds a pose graph one keyframe at a time and keeps three lists in step: nodes, keyframes and
 * local grids all store keyframe `id` at position `id - 1`. Each update describes the image,
 * builds its grid, chains a node onto the previous one by the odometry step, and then looks for a
 * loop among older keyframes. A confirmed loop adds a second kind of link, and from then on each
 * update ends with a solve that rewrites the nodes in place. Updates must come in order, since a
 * step is measured from the odometry pose of the previous call. Nothing is dropped, so matching
 * and solving grow with the number of keyframes.
 */
#pragma once
// The mapper's work on the rendered loop written with OpenCV and Ceres directly, as a user would
// write it without our library: ORB key points lifted with the depth, a brute-force 2-NN Hamming
// match (ratio test) against every loop candidate, PnP RANSAC and refinement on the best one, the
// local grid as plain loops (dense planes of cells over the frame's extent, obstacle cells by
// sorted keys), and a Ceres solve of the whole graph from where the last solve left it. Its
// settings are the mapper's defaults with LoopScene::parameters(). The benchmark times it; the
// tests hold the mapper's outputs to it.

#include <ceres/ceres.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>

#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "slam/MapperBackend.hpp"

namespace slamtest {

class PlainMapper {
public:
    /// Seconds spent in each step, summed over the updates since the last reset.
    struct Phases {
        // The class only adds to these; the caller zeroes the public `phases` member to start a
        // new measurement.
        double describe = 0, grid = 0, match = 0, pnp = 0, solve = 0;
        int solverIterations = 0;
    };

    /// A pose of the graph, and a measured step between two (ids from 1, as nodes' positions + 1).
    struct Node {
        Eigen::Vector3d p;
        Eigen::Quaterniond q;
    };
    // `measured` is the pose of `to` expressed in the frame of `from`. The weights multiply the
    // residuals directly, so they are square roots of information: the first three for
    // translation, the last three for rotation.
    struct Link {
        int from, to;
        Node measured;
        double weight[6];
    };

    static Node toNode(const tavk::OdometryTransform& t) {
        Eigen::Matrix3d R;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) R(r, c) = t(r, c);
        // The matrix holds floats, so the quaternion is normalised to remove their rounding; the
        // residual relies on unit length when it uses the conjugate as the inverse.
        return {Eigen::Vector3d(t(0, 3), t(1, 3), t(2, 3)), Eigen::Quaterniond(R).normalized()};
    }

    /// One Ceres solve of the pose graph in place, the first node held fixed.
    static ceres::Solver::Summary solveGraph(std::vector<Node>& nodes, const std::vector<Link>& links);

    PlainMapper() = default;
    /// With another grid cell size (the mapper's Grid/CellSize).
    explicit PlainMapper(float cellSize) : cellSize(cellSize) {}

    /// One keyframe; returns the id of the keyframe it closed a loop with, or 0.
    int update(const tavk::impl::MapperFrame& frame, const tavk::OdometryTransform& odometry,
               const tavk::impl::PoseCovariance& covariance) {
        auto mark = Clock::now();
        // Adds the time since `mark` and moves `mark` on, so consecutive laps leave no gap between
        // them. The graph bookkeeping after the grid lap is therefore counted in `match`.
        const auto lap = [&mark](double& into) {
            const auto now = Clock::now();
            into += std::chrono::duration<double>(now - mark).count();
            mark = now;
        };
        Keyframe k;
        k.id = int(keyframes.size()) + 1;
        describe(frame, k);
        lap(phases.describe);
        grids.push_back(localGrid(frame));
        lap(phases.grid);

        if (!keyframes.empty()) {
            // The step comes from raw odometry on both sides, never from solved nodes, so
            // corrections made by earlier solves do not leak into the measurement.
            const tavk::OdometryTransform step = previousOdometry.inverse() * odometry;
            Link link{k.id - 1, k.id, toNode(step), {}};
            // Index i * 7 walks the diagonal of a 6 x 6 row-major matrix: 0, 7, 14, up to 35. The
            // variances must be positive for a finite weight; a variance of 0.0001 gives a weight
            // of 100.
            for (int i = 0; i < 6; ++i) link.weight[i] = std::sqrt(1.0 / covariance[std::size_t(i * 7)]);
            links.push_back(link);
            const Node& from = nodes.back();
            // The new node starts from the solved pose of its predecessor, so it already carries
            // the corrections so far and its odometry link begins with no error.
            nodes.push_back({from.p + from.q * link.measured.p, (from.q * link.measured.q).normalized()});
        } else {
            nodes.push_back(toNode(odometry));
        }
        previousOdometry = odometry;

        // The search runs before the keyframe is stored, which keeps it out of its own candidates
        // and keeps the candidate pointer inside `findLoop` valid, as the vector does not grow
        // meanwhile.
        const int loop = findLoop(k, frame.camera, mark);
        keyframes.push_back(std::move(k));
        // Before the first loop the graph is a plain chain whose links are all met by
        // construction, so a solve would have nothing to correct. After it, every keyframe
        // triggers a solve, whether or not it closes a loop itself.
        if (loop || hasLoops) {
            hasLoops = true;
            solve();
            lap(phases.solve);
        }
        return loop;
    }

    std::vector<tavk::OdometryTransform> poses() const {
        std::vector<tavk::OdometryTransform> out;
        for (const auto& n : nodes) {
            const Eigen::Matrix3d R = n.q.toRotationMatrix();
            tavk::OdometryTransform t;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) t(r, c) = float(R(r, c));
                t(r, 3) = float(n.p[r]);
            }
            out.push_back(t);
        }
        return out;
    }
    /// The local grid of keyframe `id` (1 for the first).
    const tavk::impl::LocalGrid& grid(int id) const { return grids.at(std::size_t(id - 1)); }

    Phases phases;

private:
    using Clock = std::chrono::steady_clock;

    // `keypoints`, `points` and the rows of `descriptors` run in parallel, so one match index
    // addresses all three. `points` are in metres in the camera frame, and `mount` takes that
    // frame to the body.
    struct Keyframe {
        int id = 0;
        std::vector<cv::Point2f> keypoints;
        std::vector<cv::Point3f> points;
        cv::Mat descriptors;
        tavk::OdometryTransform mount;
    };
    void describe(const tavk::impl::MapperFrame& frame, Keyframe& k) const {
        std::vector<cv::KeyPoint> keypoints;
        orb->detectAndCompute(frame.image, cv::noArray(), keypoints, k.descriptors);
        const auto& c = frame.camera;
        for (const auto& kp : keypoints) {
            k.keypoints.push_back(kp.pt);
            const int u = int(std::lround(kp.pt.x)), v = int(std::lround(kp.pt.y));
            // Depth is 16-bit millimetres, and 0 means no measurement. Such a key point still gets
            // a NaN entry, because skipping it would shift later points against their descriptor
            // rows.
            const float z = frame.depth.at<std::uint16_t>(v, u) * 0.001f;
            if (z > 0)
                k.points.emplace_back(float((kp.pt.x - c.cx) * z / c.fx), float((kp.pt.y - c.cy) * z / c.fy), z);
            else
                k.points.emplace_back(nan, nan, nan);
        }
        k.mount = c.localTransform;
    }

    /// Best candidate by ratio-test matches with depth, confirmed by PnP.
    int findLoop(const Keyframe& k, const tavk::OdometryCameraModel& camera, Clock::time_point& mark) {
        std::vector<cv::DMatch> best;
        const Keyframe* bestCandidate = nullptr;
        std::vector<std::vector<cv::DMatch>> knn;
        std::vector<cv::DMatch> good;
        for (const auto& candidate : keyframes) {
            // Ids ascend, so the first candidate that is too recent ends the search. With
            // `ignoreRecent` at 10, keyframe 12 is the first with a candidate, namely keyframe 1.
            if (candidate.id > k.id - 1 - ignoreRecent) break;
            knn.clear();  // knnMatch appends
            matcher.knnMatch(k.descriptors, candidate.descriptors, knn, 2);
            good.clear();
            // A match needs a second neighbour for the ratio test: distances 30 and 40 pass, as 30
            // < 32, while 35 and 40 do not. Matches whose candidate point has no depth are left
            // out, since PnP needs 3-D points on that side.
            for (const auto& m : knn)
                if (m.size() == 2 && m[0].distance < nndr * m[1].distance &&
                    !std::isnan(candidate.points[std::size_t(m[0].trainIdx)].z))
                    good.push_back(m[0]);
            // The strict comparison lets the oldest candidate win a tie. After the swap `good`
            // holds the former best, which the next round clears.
            if (good.size() > best.size()) {
                best.swap(good);
                bestCandidate = &candidate;
            }
        }
        auto now = Clock::now();
        phases.match += std::chrono::duration<double>(now - mark).count();
        mark = now;
        if (!bestCandidate || int(best.size()) < minInliers) return 0;

        std::vector<cv::Point3f> object;
        std::vector<cv::Point2f> image;
        for (const auto& m : best) {
            object.push_back(bestCandidate->points[std::size_t(m.trainIdx)]);
            image.push_back(k.keypoints[std::size_t(m.queryIdx)]);
        }
        const cv::Matx33d K(camera.fx, 0, camera.cx, 0, camera.fy, camera.cy, 0, 0, 1);
        cv::Mat rvec, tvec;
        std::vector<int> inliers;
        // Object points lie in the candidate's camera frame and image points in the new frame, so
        // the result maps candidate camera coordinates to new camera coordinates. Inliers are
        // within 2 pixels, and at least `minInliers` are required.
        const bool found = cv::solvePnPRansac(object, image, K, cv::noArray(), rvec, tvec, false, 300, 2.0f, 0.99,
                                              inliers, cv::SOLVEPNP_EPNP) &&
                           int(inliers.size()) >= minInliers;
        if (found) {
            std::vector<cv::Point3f> inObject;
            std::vector<cv::Point2f> inImage;
            for (int i : inliers) {
                inObject.push_back(object[std::size_t(i)]);
                inImage.push_back(image[std::size_t(i)]);
            }
            // Refines on the inliers only; the `true` makes it start from the RANSAC pose already
            // in `rvec` and `tvec`.
            cv::solvePnP(inObject, inImage, K, cv::noArray(), rvec, tvec, true, cv::SOLVEPNP_ITERATIVE);
            cv::Matx33d R;
            cv::Rodrigues(rvec, R);
            tavk::OdometryTransform T;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) T(r, c) = float(R(r, c));
                T(r, 3) = float(tvec.at<double>(r));
            }
            // Read from the right, the product goes from the new body to its camera, to the
            // candidate's camera, to the candidate's body. That is the new keyframe's pose in the
            // candidate's frame, the same convention as an odometry step.
            Link link{bestCandidate->id, k.id, toNode(bestCandidate->mount * T.inverse() * k.mount.inverse()), {}};
            // The weight is sqrt(1e4) = 100 on all six axes, so an error of 1 cm or about 0.01 rad
            // gives a residual of 1.
            std::fill(std::begin(link.weight), std::end(link.weight), std::sqrt(loopInformation));
            links.push_back(link);
        }
        now = Clock::now();
        phases.pnp += std::chrono::duration<double>(now - mark).count();
        mark = now;
        return found ? bestCandidate->id : 0;
    }

    // Six weighted errors of one link: the predicted position of `to` in the frame of `from` minus
    // the measured one, then the rotation between measured and predicted orientation.
    struct Residual {
        template <typename T>
        bool operator()(const T* pa, const T* qa, const T* pb, const T* qb, T* r) const {
            Eigen::Map<const Eigen::Matrix<T, 3, 1>> PA(pa), PB(pb);
            Eigen::Map<const Eigen::Quaternion<T>> QA(qa), QB(qb);
            const Eigen::Quaternion<T> qab = QA.conjugate() * QB;
            const Eigen::Matrix<T, 3, 1> pab = QA.conjugate() * (PB - PA);
            const Eigen::Quaternion<T> d = link.measured.q.template cast<T>() * qab.conjugate();
            for (int i = 0; i < 3; ++i) {
                r[i] = T(link.weight[i]) * (pab[i] - T(link.measured.p[i]));
                // Twice the vector part of a unit quaternion is close to the rotation vector for
                // small angles. A quaternion of opposite sign only flips these values, so the
                // squared cost is the same.
                r[3 + i] = T(link.weight[3 + i]) * T(2) * d.vec()[i];
            }
            return true;
        }
        Link link;
    };

    // Ceres lists the initial evaluation as an iteration too, so the count includes one such entry
    // per solve.
    void solve() { phases.solverIterations += int(solveGraph(nodes, links).iterations.size()); }

    // ---- the local grid ----

    struct Point {
        std::int64_t key;
        float x, y, z;
        std::uint8_t grey;
    };
    struct Sum {
        double x = 0, y = 0, z = 0, grey = 0;
        int n = 0;
        void add(float px, float py, float pz, std::uint8_t g) { x += px, y += py, z += pz, grey += g, ++n; }
        // Needs at least one added point, as it divides by `n`.
        tavk::impl::GridCell mean() const {
            return {float(x / n), float(y / n), float(z / n), std::uint8_t(std::lround(grey / n))};
        }
    };
    /// Cells of the plane over a box of cell indices: a dense index into sums in first-met order.
    struct Plane {
        int x0 = 0, y0 = 0, width = 0, height = 0;
        std::vector<int> at;
        std::vector<Sum> sums;
        Plane(int minX, int minY, int maxX, int maxY)
            : x0(minX),
              y0(minY),
              width(maxX - minX + 1),
              height(maxY - minY + 1),
              at(std::size_t(width) * std::size_t(height), -1) {}
        // Creates the cell's sum on first access, so callers add to it at once and `mean` never
        // meets an empty one. The returned reference lasts only until another new cell is made,
        // because `sums` may reallocate.
        Sum& operator()(int ix, int iy) {
            if (ix < x0 || iy < y0 || ix >= x0 + width || iy >= y0 + height) throw std::out_of_range("grid cell");
            int& i = at[std::size_t(iy - y0) * std::size_t(width) + std::size_t(ix - x0)];
            if (i < 0) {
                i = int(sums.size());
                sums.emplace_back();
            }
            return sums[std::size_t(i)];
        }
        std::vector<tavk::impl::GridCell> cells() const {
            std::vector<tavk::impl::GridCell> out;
            for (const auto& s : sums) out.push_back(s.mean());
            return sorted(std::move(out));
        }
    };

    // Ordering by position makes the output independent of the order in which cells were met.
    static std::vector<tavk::impl::GridCell> sorted(std::vector<tavk::impl::GridCell> cells) {
        std::sort(cells.begin(), cells.end(),
                  [](const auto& a, const auto& b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); });
        return cells;
    }
    // Floor rather than truncation keeps the cells on both sides of zero apart: with 0.05 m cells,
    // -0.01 falls in cell -1 and 0.01 in cell 0.
    int cellOf(float v) const { return int(std::floor(v / cellSize)); }

    /// Ground and free cells in planes over the box of the points' cells and the camera's;
    /// obstacle cells by their sorted 3-D keys.
    tavk::impl::LocalGrid localGrid(const tavk::impl::MapperFrame& frame) const {
        tavk::impl::LocalGrid grid;
        grid.cellSize = cellSize;
        const auto& L = frame.camera.localTransform;
        grid.viewPoint = {L(0, 3), L(1, 3), L(2, 3)};
        const double fx = frame.camera.fx, fy = frame.camera.fy, cx = frame.camera.cx, cy = frame.camera.cy;
        std::vector<Point> ground, obstacles;
        // The box starts at the camera's cell because the free-space rays begin there.
        int minX = cellOf(grid.viewPoint[0]), maxX = minX, minY = cellOf(grid.viewPoint[1]), maxY = minY;
        for (int v = 0; v < frame.depth.rows; v += decimation) {
            const auto* row = frame.depth.ptr<std::uint16_t>(v);
            const auto* greyRow = frame.image.ptr<std::uint8_t>(v);
            for (int u = 0; u < frame.depth.cols; u += decimation) {
                const float z = row[u] * 0.001f;
                if (!(z > 0) || z > rangeMax) continue;
                const float xc = float((u - cx) * z / fx), yc = float((v - cy) * z / fy);
                const float bx = L(0, 0) * xc + L(0, 1) * yc + L(0, 2) * z + L(0, 3);
                const float by = L(1, 0) * xc + L(1, 1) * yc + L(1, 2) * z + L(1, 3);
                const float bz = L(2, 0) * xc + L(2, 1) * yc + L(2, 2) * z + L(2, 3);
                const int ix = cellOf(bx), iy = cellOf(by);
                // Heights are in the frame the local transform leads to. With the limits below,
                // -1.3 m is ground, -0.5 m an obstacle, and 1.5 m is dropped without widening the
                // box.
                if (bz >= minGroundHeight && bz <= maxGroundHeight)
                    ground.push_back({0, bx, by, bz, greyRow[u]});
                else if (bz > maxGroundHeight && bz <= maxObstacleHeight)
                    obstacles.push_back(
                        {(std::int64_t(ix) << 42) + (std::int64_t(iy) << 21) + cellOf(bz), bx, by, bz, greyRow[u]});
                else
                    continue;
                minX = std::min(minX, ix), maxX = std::max(maxX, ix), minY = std::min(minY, iy),
                maxY = std::max(maxY, iy);
            }
        }
        // A cell's mean may round into its neighbour.
        --minX, --minY, ++maxX, ++maxY;

        Plane groundPlane(minX, minY, maxX, maxY);
        for (const auto& p : ground) groundPlane(cellOf(p.x), cellOf(p.y)).add(p.x, p.y, p.z, p.grey);
        grid.ground = groundPlane.cells();

        // Equal keys become neighbours, so each run is one cell. The key adds shifted indices,
        // which stays unique for negative ones while the y and z indices lie within 2^20 of zero.
        // Stability keeps the summing order that of the image scan.
        std::stable_sort(obstacles.begin(), obstacles.end(),
                         [](const Point& a, const Point& b) { return a.key < b.key; });
        for (std::size_t i = 0; i < obstacles.size();) {
            Sum sum;
            std::size_t j = i;
            for (; j < obstacles.size() && obstacles[j].key == obstacles[i].key; ++j)
                sum.add(obstacles[j].x, obstacles[j].y, obstacles[j].z, obstacles[j].grey);
            grid.obstacles.push_back(sum.mean());
            i = j;
        }
        grid.obstacles = sorted(std::move(grid.obstacles));

        // Free cells: the ground's, then the cells the rays cross before an obstacle.
        Plane free(minX, minY, maxX, maxY);
        // Height and grey are zeroed, as free cells carry only a position.
        for (const auto& c : grid.ground) free(cellOf(c.x), cellOf(c.y)).add(c.x, c.y, 0, 0);
        const float ox = grid.viewPoint[0], oy = grid.viewPoint[1];
        for (const auto& c : grid.obstacles) {
            const float dx = c.x - ox, dy = c.y - oy;
            // Samples lie about half a cell apart so that the ray does not jump over whole cells;
            // an obstacle 1 m away gives about 40 steps at 0.05 m.
            const int steps = int(std::hypot(dx, dy) / (0.5f * cellSize));
            const int endX = cellOf(c.x), endY = cellOf(c.y);
            for (int s = 0; s < steps; ++s) {
                const float f = float(s) / float(std::max(steps, 1));
                const int ix = cellOf(ox + f * dx), iy = cellOf(oy + f * dy);
                // The ray stops on reaching the obstacle's cell or one of its eight neighbours, so
                // it does not mark them free.
                if (std::abs(ix - endX) <= 1 && std::abs(iy - endY) <= 1) break;
                auto& cell = free(ix, iy);
                // Only a cell not yet present gets its centre; a ground cell keeps its mean
                // position, and a cell crossed by several rays is entered once.
                if (cell.n == 0) cell.add((ix + 0.5f) * cellSize, (iy + 0.5f) * cellSize, 0, 0);
            }
        }
        grid.empty = free.cells();
        return grid;
    }

    // The mapper's defaults with LoopScene::parameters().
    static constexpr float rangeMax = 6.0f, minGroundHeight = -100.0f, maxGroundHeight = -1.2f,
                           maxObstacleHeight = 1.0f;
    static constexpr int decimation = 4, ignoreRecent = 10, minInliers = 20;
    static constexpr double nndr = 0.8;
    static constexpr double loopInformation = 1e4;
    static constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    float cellSize = 0.05f;
    cv::Ptr<cv::ORB> orb = cv::ORB::create(500);
    cv::BFMatcher matcher{cv::NORM_HAMMING};
    std::vector<Keyframe> keyframes;
    std::vector<Node> nodes;
    std::vector<Link> links;
    std::vector<tavk::impl::LocalGrid> grids;
    tavk::OdometryTransform previousOdometry;
    // Never cleared once set.
    bool hasLoops = false;
};

// Every node must appear in at least one link, since a manifold can only be set on a parameter
// block the problem already knows. `update` ensures this by linking each new node to its
// predecessor.
inline ceres::Solver::Summary PlainMapper::solveGraph(std::vector<Node>& nodes, const std::vector<Link>& links) {
    ceres::Problem problem;
    // One manifold serves all quaternions, and the problem deletes it along with the cost
    // functions. It expects the x, y, z, w order in which Eigen stores `coeffs()`.
    auto* manifold = new ceres::EigenQuaternionManifold;
    for (const auto& l : links) {
        auto& a = nodes[std::size_t(l.from - 1)];
        auto& b = nodes[std::size_t(l.to - 1)];
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<Residual, 6, 3, 4, 3, 4>(new Residual{l}), nullptr,
                                 a.p.data(), a.q.coeffs().data(), b.p.data(), b.q.coeffs().data());
    }
    for (auto& n : nodes) problem.SetManifold(n.q.coeffs().data(), manifold);
    // Links only measure relative poses, so without a fixed node the whole graph could shift and
    // turn at no cost.
    problem.SetParameterBlockConstant(nodes.front().p.data());
    problem.SetParameterBlockConstant(nodes.front().q.coeffs().data());
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
    options.max_num_iterations = 100;
    options.num_threads = 1;
    options.logging_type = ceres::SILENT;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    return summary;
}

}  // namespace slamtest
