// The stereo loading process on two rendered 1280 x 800 images against the bare OpenCV calls
// it is built on (two SIFT detectAndCompute, at once on two threads as the process runs them,
// FLANN knnMatch with the ratio test), with the same OpenCV thread count, measured in the same
// run. The process also undistorts, triangulates and measures reprojection errors. Goal: at
// most 1.25x the bare calls.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>

#include "../support/Rules.hpp"
#include "core/model/World.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "features/detection/ImageLoadingProcesses.hpp"
#include "tavk/emulator/scene/SyntheticScene.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace scene = tavk::emulator::scene;

std::shared_ptr<const vrnf::CameraCalibration> calibrationOf(const scene::Camera& camera) {
    std::array<double, 9> columnMajor{};
    for(int row = 0; row < 3; ++row)
        for(int column = 0; column < 3; ++column) columnMajor[column * 3 + row] = camera.cameraMatrix(row, column);
    vrnf::PerspectiveDistortion distortion;
    std::copy(camera.distortion.begin(), camera.distortion.end(), distortion.coefficients.begin());
    return std::make_shared<const vrnf::CameraCalibration>(
        std::array<double, 3>{camera.rvec[0], camera.rvec[1], camera.rvec[2]},
        std::array<double, 3>{camera.tvec[0], camera.tvec[1], camera.tvec[2]}, columnMajor, distortion);
}

// A thread of the bare side's own, started before any clock: the process detects the two images
// at once on its scheduler's workers, so the bare side detects the left one here while the
// calling thread does the right one.
class SecondThread {
public:
    SecondThread() : thread([this] { loop(); }) {}
    ~SecondThread() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }
    void start(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            job = std::move(work);
        }
        changed.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return !job; });
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || job; });
            if (stopping) return;
            lock.unlock();
            job();
            lock.lock();
            job = nullptr;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> job;
    bool stopping = false;
    std::thread thread;  // last: it starts once the members it uses exist
};

double bareSeconds(SecondThread& second, const cv::Mat& left, const cv::Mat& right, std::size_t& matches) {
    const auto start = Clock::now();
    const cv::Ptr<cv::SIFT> sift = cv::SIFT::create(0, 3, 0.02, 8.0, 1.4);
    std::vector<cv::KeyPoint> keypoints1, keypoints2;
    cv::Mat descriptors1, descriptors2;
    second.start([&] { sift->detectAndCompute(left, cv::noArray(), keypoints1, descriptors1); });
    sift->detectAndCompute(right, cv::noArray(), keypoints2, descriptors2);
    second.wait();
    cv::FlannBasedMatcher matcher(cv::Ptr<cv::flann::IndexParams>(new cv::flann::KDTreeIndexParams(1)),
                                  cv::Ptr<cv::flann::SearchParams>(new cv::flann::SearchParams(32, 0.0f, true)));
    std::vector<std::vector<cv::DMatch>> candidates;
    matcher.knnMatch(descriptors1, descriptors2, candidates, 2);
    matches = 0;
    for(const auto& list : candidates) matches += list.size() == 2 && list[0].distance < 0.75f * list[1].distance;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double processSeconds(const std::shared_ptr<vrnf::ProcessFactory>& factory, const cv::Mat& left, const cv::Mat& right,
                      const std::shared_ptr<const vrnf::CameraCalibration>& calibration1,
                      const std::shared_ptr<const vrnf::CameraCalibration>& calibration2, std::size_t& matches) {
    vrnf::ImageLoadingSettings settings;
    settings.siftParameters = std::make_shared<vrnf::DetectAndComputeSIFTParameters>();
    settings.matchParameters = std::make_shared<vrnf::MatchSIFTFeaturesParameters>();
    const auto result = std::make_shared<vrnf::ResultStorage>();
    const auto start = Clock::now();
    auto process = factory->createLoadStereoImagePair(left, right, nullptr, nullptr, calibration1, calibration2, 1,
                                                      result, settings);
    process->runAndWait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    matches = result->matches ? result->matches->matchCount() : 0;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "vrnf_stereo_loading_bench", 1);
    scene::Camera left;
    left.cameraMatrix = cv::Matx33d(820, 0, 640.5, 0, 820, 400.3, 0, 0, 1);
    left.distortion = {-0.12, 0.03, 0.0005, -0.0003, 0.0};
    scene::Camera right = left;
    right.tvec = cv::Vec3d(-0.075, 0, 0);
    scene::SyntheticScene world;
    world.addPlane({{-30, -22, 9}, {60, 0, 0}, {0, 44, 0}, scene::SyntheticScene::noiseTexture({2400, 1760}, 11)});
    world.addBox({0.55, 0.2, 1.5}, {0.5, 0.5, 0.5}, 13, 700);
    world.addBox({-0.3, -0.45, 3.0}, {0.8, 0.6, 0.8}, 14, 350);
    const cv::Mat image1 = world.render(left);
    const cv::Mat image2 = world.render(right);
    const auto factory = std::make_shared<vrnf::ProcessFactory>(std::make_shared<vrnf::World>());

    // Both sides run with the thread count the library set for OpenCV when it was loaded.
    std::size_t bareMatches = 0, processMatches = 0;
    SecondThread second;
    bench.cost(
        "stereo loading process 1280x800", "bare SIFT x2 + FLANN knnMatch, same OpenCV threads",
        [&] {
            return processSeconds(factory, image1, image2, calibrationOf(left), calibrationOf(right), processMatches);
        },
        [&] { return bareSeconds(second, image1, image2, bareMatches); }, benchsupport::atMost(1.25));
    bench.note("%d OpenCV threads; matches: process %zu, bare %zu", cv::getNumThreads(), processMatches, bareMatches);
    return bench.finish();
}
