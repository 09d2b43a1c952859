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

#include "../support/Rules.hpp"
#include "RigTestSupport.hpp"
#include "core/model/World.hpp"

namespace {

using Clock = std::chrono::steady_clock;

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

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "vrnf_rig_solver_bench", 1);
    vrnf::test::InjectedRig rig;
    vrnf::test::addThreeDevices(rig);
    rig.registerAll();
    rig.inject({});
    vrnf::MultiDeviceCalibrationRequest request;
    request.sensors = rig.allSensors();
    request.referenceDevice = rig.devices[0].device;

    uint32_t code = 0;
    int recovered = 0;
    bench.cost("rig solver, 3 devices x 2 sensors", "pairwise findEssentialMat + recoverPose, 12 pairs",
               [&] { return benchsupport::timed([&] { code = rig.facade.findMultiDeviceCalibration(request).code; }); },
               [&] { return benchsupport::timed([&] { recovered = pairwiseBaseline(rig); }); },
               benchsupport::atMost(3.5));
    bench.note("10 samples of 300 matches; rig solver code 0x%X, pairwise %d of 12 poses", code, recovered);
    return code == 0 ? bench.finish() : 1;
}
