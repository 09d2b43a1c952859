// loadStereoImagePair through the facade against the stereo loading process run alone, on the
// same rendered 1280 x 800 pairs in the same run. The facade adds the image conversion, the
// RANSAC clean-up of the matches and the store with its budget. Goal: at most 1.15x the process.
//
// One call of either side is about half a second whose time swings by a tenth or more from call
// to call on a shared machine, so a round is three calls of each side interleaved (S B B S S B,
// the next round mirrored) and its ratio is that of the sums: with one call a side a round, a
// handful of rounds spread from 0.86 to 1.5 around the same code. The process side's clock
// stops once its process and result are released, as the facade's call returns after
// releasing its own.
//
// The goal is judged with both sides on one OpenCV thread: on OpenCV's threads the same rounds
// ranged from 0.74 to 1.33 and the verdict turned from run to run, the spread being where the
// scheduler put the feature threads, not the facade's work. The same on OpenCV's threads follows,
// for information.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "../support/Rules.hpp"
#include "core/model/Calibration.hpp"
#include "core/model/World.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "features/detection/ImageLoadingProcesses.hpp"
#include "tavk/emulator/scene/SyntheticScene.hpp"
#include "vrnf/VernierFit.hpp"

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

vrnf::ImageData imageOf(const cv::Mat& mat) {
    vrnf::ImageData image;
    image.width = static_cast<uint32_t>(mat.cols);
    image.height = static_cast<uint32_t>(mat.rows);
    image.format = vrnf::ImageFormat::GRAY;
    image.data.assign(mat.datastart, mat.dataend);
    return image;
}

double processSeconds(const std::shared_ptr<vrnf::ProcessFactory>& factory, const cv::Mat& left, const cv::Mat& right,
                      const std::shared_ptr<const vrnf::CameraCalibration>& calibration1,
                      const std::shared_ptr<const vrnf::CameraCalibration>& calibration2) {
    vrnf::ImageLoadingSettings settings;
    settings.siftParameters = std::make_shared<vrnf::DetectAndComputeSIFTParameters>();
    settings.matchParameters = std::make_shared<vrnf::MatchSIFTFeaturesParameters>();
    const auto start = Clock::now();
    {
        const auto result = std::make_shared<vrnf::ResultStorage>();
        auto process = factory->createLoadStereoImagePair(left, right, nullptr, nullptr, calibration1, calibration2,
                                                          1, result, settings);
        process->runAndWait();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // A round takes some three to six seconds: with run-all's equal share the goal got three to
    // seven rounds.
    benchsupport::Bench bench(argc, argv, "vrnf_facade_loading_bench", 2, 20);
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
    const vrnf::ImageData data1 = imageOf(image1);
    const vrnf::ImageData data2 = imageOf(image2);
    const auto factory = std::make_shared<vrnf::ProcessFactory>(std::make_shared<vrnf::World>());

    vrnf::VernierFit facade;
    const auto device = facade.addDevice();
    const auto sensor1 = facade.addSensor(device, std::make_shared<const vrnf::CameraCalibrationHandle>(calibrationOf(left)),
                                          {1280, 800});
    const auto sensor2 = facade.addSensor(
        device, std::make_shared<const vrnf::CameraCalibrationHandle>(calibrationOf(right)), {1280, 800});
    uint32_t timestamp = 0;
    const auto facadeSeconds = [&] {
        const auto start = Clock::now();
        const auto loaded = facade.loadStereoImagePair(data1, data2, sensor1, sensor2, ++timestamp);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if(!loaded.passed()) std::printf("facade load failed with 0x%X\n", loaded.code);
        return seconds;
    };

    const auto calibration1 = calibrationOf(left);
    const auto calibration2 = calibrationOf(right);
    const auto processAlone = [&] { return processSeconds(factory, image1, image2, calibration1, calibration2); };
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    bench.interleavedCost("facade loadStereoImagePair 1280x800, one OpenCV thread",
                          "the stereo loading process alone, one OpenCV thread", 3, facadeSeconds, processAlone,
                          benchsupport::atMost(1.15));
    cv::setNumThreads(threads);
    bench.interleavedCost("facade loadStereoImagePair 1280x800", "the stereo loading process alone", 3, facadeSeconds,
                          processAlone, benchsupport::noGoal());
    return bench.finish();
}
