// ArUco marker detection through detectMarkers (image conversion, OpenCV's detection and the
// border correction of every marker) against the bare cv::aruco::detectMarkers call with the
// same settings on the same 1280 x 800 image, measured in the same run. Goal: at most 1.3x.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/imgproc.hpp>

#include "../support/Rules.hpp"
#include "features/detection/ArucoDictionary.hpp"
#include "features/detection/OpenCvCompat.hpp"
#include "tavk/emulator/scene/SyntheticScene.hpp"
#include "vrnf/Markers.hpp"

namespace {

using Clock = std::chrono::steady_clock;

/// Twelve 4x4 markers, each turned and tilted a little, on a textured background, blurred.
cv::Mat markerScene() {
    cv::Mat image = tavk::emulator::scene::SyntheticScene::noiseTexture({1280, 800}, 17);
    const cv::Ptr<cv::aruco::Dictionary> dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50);
    cv::RNG rng(5);
    for(int i = 0; i < 12; ++i) {
        cv::Mat marker;
        cv::aruco::drawMarker(dictionary, i, 120, marker, 1);
        cv::copyMakeBorder(marker, marker, 80, 80, 80, 80, cv::BORDER_CONSTANT, cv::Scalar(255));
        const cv::Point2f centre(190.0f + 300.0f * static_cast<float>(i % 4), 150.0f + 250.0f * static_cast<float>(i / 4));
        std::vector<cv::Point2f> from{{0, 0}, {280, 0}, {280, 280}, {0, 280}};
        std::vector<cv::Point2f> to;
        const double angle = rng.uniform(0.0, 6.28);
        for(int c = 0; c < 4; ++c) {
            const double a = angle + c * 1.5708;
            const float r = 95.0f * static_cast<float>(rng.uniform(0.85, 1.1));
            to.emplace_back(centre.x + r * static_cast<float>(std::cos(a)), centre.y + r * static_cast<float>(std::sin(a)));
        }
        cv::warpPerspective(marker, image, cv::getPerspectiveTransform(from, to), image.size(), cv::INTER_LINEAR,
                            cv::BORDER_TRANSPARENT);
    }
    cv::GaussianBlur(image, image, cv::Size(0, 0), 0.8);
    return image;
}

// Seconds for `repeats` runs: one side of a paired round.
template <class F>
std::function<double()> repeated(F run, int repeats) {
    return [run, repeats] {
        return benchsupport::timed([&] {
            for(int i = 0; i < repeats; ++i) run();
        });
    };
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "vrnf_marker_bench", 1);
    const cv::Mat grey = markerScene();
    vrnf::ImageData image;
    image.width = static_cast<uint32_t>(grey.cols);
    image.height = static_cast<uint32_t>(grey.rows);
    image.format = vrnf::ImageFormat::GRAY;
    image.data.assign(grey.data, grey.data + grey.total());
    const cv::aruco::Dictionary dictionary = vrnf::getArucoDictionary(vrnf::ArucoDictionary::DICT_4X4_50);
    vrnf::MarkerSpec spec;
    spec.dictionary = vrnf::ArucoDictionary::DICT_4X4_50;

    std::size_t bareCount = 0;
    std::size_t ourCount = 0;
    const auto bare = [&] {
        std::vector<std::vector<cv::Point2f>> corners;
        std::vector<int> ids;
        vrnf::compat::detectArucoMarkers(grey, dictionary, corners, ids);
        bareCount = ids.size();
    };
    const auto ours = [&] { ourCount = vrnf::detectMarkers(image, spec).value.size(); };
    const int repeats = 5;
    bench.cost("vrnf::detectMarkers ArUco 1280x800", "bare cv::aruco::detectMarkers, same settings",
               repeated(ours, repeats), repeated(bare, repeats), benchsupport::atMost(1.3));
    bench.note("markers: bare %zu, detectMarkers %zu", bareCount, ourCount);
    return bareCount == ourCount ? bench.finish() : 1;
}
