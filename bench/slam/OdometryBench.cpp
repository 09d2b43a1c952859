// Odometry frames per second of the library's back-end against cv::rgbd::RgbdOdometry (and its
// photometric + ICP form, which is the accurate one on this scene), all on the same rendered
// 640 x 400 room sequence (rendering is done before timing), in paired rounds; a fresh back-end
// per round, made before its clock starts.
#include <chrono>
#include <cstdio>

#include <opencv2/rgbd.hpp>

#include "../support/Rules.hpp"
#include "slam/OdometryBackend.hpp"
#include "slam/TexturedRoom.hpp"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
    const slamtest::Trajectory trajectory;
    const auto cam = slamtest::Pinhole::ofSize(640, 400);
    std::vector<slamtest::Rendered> frames;
    std::vector<cv::Mat> depthMetres;
    for (int i = 0; i < trajectory.frames; ++i) {
        frames.push_back(slamtest::render(cam, trajectory.at(trajectory.frameTime(i))));
        depthMetres.emplace_back();
        frames.back().depth.convertTo(depthMetres.back(), CV_32F, 0.001);
    }

    benchsupport::Bench bench(argc, argv, "bench_odometry", 2);
    cv::setNumThreads(1);  // both sides on one thread
    int lost = 0;
    // Seconds per frame.
    const auto ours = [&] {
        auto backend = tavk::impl::createOdometryBackend({});
        lost = 0;
        return benchsupport::timed([&] {
                   for (int i = 0; i < trajectory.frames; ++i) {
                       tavk::impl::OdometryFrame f;
                       f.image = frames[i].grey;
                       f.depth = frames[i].depth;
                       f.camera = {"bench", cam.fx,    cam.fy,     cam.cx,
                                   cam.cy,  cam.width, cam.height, tavk::OdometryTransform::opticalRotation().inverse()};
                       f.stamp = trajectory.frameTime(i);
                       if (backend->process(f).isNull()) ++lost;
                   }
               }) /
               trajectory.frames;
    };

    const cv::Mat K = (cv::Mat_<float>(3, 3) << cam.fx, 0, cam.cx, 0, cam.fy, cam.cy, 0, 0, 1);
    const auto peer = [&](const cv::Ptr<cv::rgbd::Odometry>& odometry) {
        return [&, odometry] {
            const cv::Mat mask;
            return benchsupport::timed([&] {
                       for (int i = 1; i < trajectory.frames; ++i) {
                           cv::Mat Rt;
                           odometry->compute(frames[i - 1].grey, depthMetres[i - 1], mask, frames[i].grey,
                                             depthMetres[i], mask, Rt);
                       }
                   }) /
                   (trajectory.frames - 1);
        };
    };
    bench.throughput("odometry back-end 640x400, frames/s", "cv::rgbd::RgbdOdometry", ours,
                     peer(cv::rgbd::RgbdOdometry::create(K, 0.1f, 10.0f)), benchsupport::atLeast(0.83));
    bench.throughput("odometry back-end 640x400, frames/s", "cv::rgbd::RgbdICPOdometry", ours,
                     peer(cv::rgbd::RgbdICPOdometry::create(K, 0.1f, 10.0f)), benchsupport::atLeast(0.83));
    bench.note("%d frames, %d lost (last round)", trajectory.frames, lost);
    return bench.finish();
}
