// The multi-device operation on an injected rig of three devices with two sensors each (ten
// samples of 300 matches, 0.5 px noise) against the pairwise baseline measured in the same run:
// cv::findEssentialMat with cv::recoverPose over the same cross-device sensor pairs, on the
// same stored matches. The rig solver does that work too, then triangulation and PnP for
// scale, a Ceres refinement and its acceptance tests. Goal: at most 3.5x the baseline (first
// guessed at 4x; the first measurement gave 2.6x).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "RigTestSupport.hpp"
#include "core/World.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// Relative pose of every cross-device sensor pair from the stored matches; returns the number
/// of poses recovered.
int pairwiseBaseline(const vrnf::test::InjectedRig& rig) {
    const auto& world = vrnf::detail::FacadeAccess::world(rig.facade);
    int recovered = 0;
    for(std::size_t da = 0; da < rig.devices.size(); ++da) {
        for(std::size_t db = da + 1; db < rig.devices.size(); ++db) {
            for(const auto& a : rig.devices[da].sensors) {
                for(const auto& b : rig.devices[db].sensors) {
                    const auto sensorA = vrnf::detail::HandleAccess::sensor(*a.handle);
                    const auto sensorB = vrnf::detail::HandleAccess::sensor(*b.handle);
                    const auto [pointsA, pointsB] =
                        vrnf::collectMatchedPoints(sensorA, sensorB, world->measurementPairs(sensorA, sensorB));
                    cv::Mat mask;
                    const cv::Mat E = cv::findEssentialMat(*pointsA->sift, *pointsB->sift, 1.0, cv::Point2d(0, 0),
                                                           cv::RANSAC, 0.999, 0.001, mask);
                    if(E.rows != 3) continue;
                    cv::Mat R, t;
                    if(cv::recoverPose(E, *pointsA->sift, *pointsB->sift, R, t, 1.0, cv::Point2d(0, 0), mask) >= 5) {
                        ++recovered;
                    }
                }
            }
        }
    }
    return recovered;
}

}  // namespace

int main() {
    vrnf::test::InjectedRig rig;
    vrnf::test::addThreeDevices(rig);
    rig.registerAll();
    rig.inject({});
    vrnf::MultiDeviceCalibrationRequest request;
    request.sensors = rig.allSensors();
    request.referenceDevice = rig.devices[0].device;

    std::vector<double> solver, baseline;
    uint32_t code = 0;
    int recovered = 0;
    for(int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        code = rig.facade.findMultiDeviceCalibration(request).code;
        solver.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        start = Clock::now();
        recovered = pairwiseBaseline(rig);
        baseline.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double solverMedian = median(solver);
    const double baselineMedian = median(baseline);
    std::printf("3 devices x 2 sensors, 10 samples of 300 matches, 12 sensor pairs; median of 5 runs\n");
    std::printf("rig solver (code 0x%X)             %8.1f ms\n", code, solverMedian * 1e3);
    std::printf("pairwise essential + recoverPose  %8.1f ms  (%d of 12 poses)\n", baselineMedian * 1e3, recovered);
    std::printf("ratio rig solver / pairwise       %8.2f  (goal <= 3.5)\n", solverMedian / baselineMedian);
    return code == 0 ? 0 : 1;
}
