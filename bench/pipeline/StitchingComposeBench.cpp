// Per-frame cost of the calibrated panorama (3 inputs of 1280x800, blended) against the same
// cv::remap calls and a cv::detail::MultiBandBlender alone, and the planar preparation with 8
// worker threads against 2, all measured in the same run.
// Usage: stitching_compose_bench [frames per round] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/stitching/detail/blenders.hpp>

#include "../support/Rules.hpp"
#include "imageproc/stitching/PlanarStitcher.hpp"
#include "imageproc/stitching/StitchingComponents.hpp"
#include "pipeline/node/imageproc/StitchingImpl.hpp"
#include "support/StitchingScenes.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // A first argument that is an option (--budget S) leaves the default: read as a count it
    // would be 0 frames, rounds timing nothing.
    const int frames = argc > 1 && argv[1][0] != '-' ? std::max(1, std::atoi(argv[1])) : 10;
    benchsupport::Bench bench(argc, argv, "stitching_compose_bench", 2);

    // Calibrated panorama: three views 45 degrees apart around one centre.
    const testsupport::SphereScene scene(600.0);
    std::vector<tavk::ImgTransformation> cameras;
    std::vector<cv::Mat> images;
    for (double yaw : {-45.0, 0.0, 45.0}) {
        cameras.push_back(testsupport::pinholeTransformation(1280, 800, 800, testsupport::yawPitch(yaw, 0), {}));
        images.push_back(scene.render(cameras.back()));
    }
    tavk::node::Stitching::Impl state;
    tavk::StitchingProperties settings;
    state.prepareFixedPanorama(images, state.camerasFromInputCalibration(cameras), 1.0,
                               tavk::utilities::FixedPanoramaCompositor::Composition::BLENDED, settings,
                               tavk::node::calibratedPanoramaExtrinsics(cameras, cv::Matx33d::eye()));
    const auto& sources = state.compositor.getSources();
    const cv::Rect canvas = state.compositor.getCanvas();
    auto blender = tavk::utilities::stitching::createBlender(canvas.size());

    const auto subject = [&] {
        const auto start = Clock::now();
        for (int f = 0; f < frames; ++f) state.compositor.compose(images);
        return seconds(start);
    };
    const auto baseline = [&] {
        const auto start = Clock::now();
        for (int f = 0; f < frames; ++f) {
            blender->prepare(canvas);
            for (std::size_t i = 0; i < sources.size(); ++i) {
                cv::Mat warped, signedImage;
                cv::remap(images[i], warped, sources[i].map1, sources[i].map2, cv::INTER_LINEAR, cv::BORDER_REFLECT);
                warped.convertTo(signedImage, CV_16S);
                blender->feed(signedImage, sources[i].compositeMask, sources[i].corner);
            }
            cv::Mat result, mask;
            blender->blend(result, mask);
        }
        return seconds(start);
    };
    bench.note("calibrated panorama, 3 x 1280x800 -> %dx%d, %d frames per round", canvas.width, canvas.height, frames);
    bench.cost("calibrated panorama frame, 3 x 1280x800", "remap + MultiBandBlender alone", subject, baseline,
               benchsupport::atMost(1.2));

    // Planar preparation: two 1280x800 cameras over a floor, 2 worker threads against 8.
    const std::vector<tavk::ImgTransformation> floorCameras{
        testsupport::pinholeTransformation(1280, 800, 1000, testsupport::yawPitch(-8, 55), {-30, 0, 0}),
        testsupport::pinholeTransformation(1280, 800, 1000, testsupport::yawPitch(8, 55), {30, 0, 0})};
    tavk::utilities::PlanarStitcher::Config config;
    config.plane = tavk::StitchingProperties::Plane{tavk::Point3f(0, 100, 0), tavk::Point3f(0, -1, 0),
                                                    tavk::LengthUnit::CENTIMETER};
    tavk::utilities::PlanarStitcher planar;
    planar.setConfig(config);
    const int previous = cv::getNumThreads();
    const auto prepareWith = [&](int threads) {
        return [&, threads] {
            cv::setNumThreads(threads);
            const auto start = Clock::now();
            planar.prepare(floorCameras);
            return seconds(start);
        };
    };
    // A scaling figure, not a baseline: the same preparation on 8 threads against 2.
    bench.note("%d cores", cv::getNumberOfCPUs());
    bench.cost("planar preparation 2 x 1280x800, 8 threads", "the same on 2 threads", prepareWith(8), prepareWith(2),
               // Four times the threads: at least half the ideal fourfold gain.
               benchsupport::atMost(0.5));
    cv::setNumThreads(previous);
    return bench.finish();
}
