// Odometry frames per second of the library's back-end against cv::rgbd::RgbdOdometry (and its
// photometric + ICP form, which is the accurate one on this scene), all on the same rendered
// 640 x 400 room sequence (rendering is done before timing).
#include <chrono>
#include <cstdio>

#include <opencv2/rgbd.hpp>

#include "slam/OdometryBackend.hpp"
#include "slam/TexturedRoom.hpp"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main() {
    const slamtest::Trajectory trajectory;
    const auto cam = slamtest::Pinhole::ofSize(640, 400);
    std::vector<slamtest::Rendered> frames;
    std::vector<cv::Mat> depthMetres;
    for (int i = 0; i < trajectory.frames; ++i) {
        frames.push_back(slamtest::render(cam, trajectory.at(trajectory.frameTime(i))));
        depthMetres.emplace_back();
        frames.back().depth.convertTo(depthMetres.back(), CV_32F, 0.001);
    }

    auto backend = tavk::impl::createOdometryBackend({});
    int lost = 0;
    const auto start = Clock::now();
    for (int i = 0; i < trajectory.frames; ++i) {
        tavk::impl::OdometryFrame f;
        f.image = frames[i].grey;
        f.depth = frames[i].depth;
        f.camera = {"bench", cam.fx,    cam.fy,     cam.cx,
                    cam.cy,  cam.width, cam.height, tavk::OdometryTransform::opticalRotation().inverse()};
        f.stamp = trajectory.frameTime(i);
        if (backend->process(f).isNull()) ++lost;
    }
    const double ours = trajectory.frames / std::chrono::duration<double>(Clock::now() - start).count();

    const cv::Mat K = (cv::Mat_<float>(3, 3) << cam.fx, 0, cam.cx, 0, cam.fy, cam.cy, 0, 0, 1);
    auto peerFps = [&](const cv::Ptr<cv::rgbd::Odometry>& peer) {
        const cv::Mat mask;
        const auto peerStart = Clock::now();
        for (int i = 1; i < trajectory.frames; ++i) {
            cv::Mat Rt;
            peer->compute(frames[i - 1].grey, depthMetres[i - 1], mask, frames[i].grey, depthMetres[i], mask, Rt);
        }
        return (trajectory.frames - 1) / std::chrono::duration<double>(Clock::now() - peerStart).count();
    };
    const double rgbd = peerFps(cv::rgbd::RgbdOdometry::create(K, 0.1f, 10.0f));
    const double rgbdIcp = peerFps(cv::rgbd::RgbdICPOdometry::create(K, 0.1f, 10.0f));

    std::printf(
        "odometry 640x400, %d frames: ours %.1f fps (%d lost); cv::rgbd::RgbdOdometry %.1f fps, ratio %.2f; "
        "cv::rgbd::RgbdICPOdometry %.1f fps, ratio %.2f\n",
        trajectory.frames, ours, lost, rgbd, ours / rgbd, rgbdIcp, ours / rgbdIcp);
    return 0;
}
