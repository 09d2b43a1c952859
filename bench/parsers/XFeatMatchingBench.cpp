// XFeat matching of 4096 against 4096 keypoints with 64-value descriptors, next to
// cv::BFMatcher (NORM_L2, cross-check) on the same descriptors in the same run. Prints the time
// ratio (goal: no slower, <= 1.0) and the peak resident memory of a child process doing one
// match of each kind.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <random>
#include <vector>

#include "../support/Rules.hpp"
#include "tavk/beta/utilities/XFeatUtils.hpp"

namespace xu = tavk::beta::utilities::XFeatUtils;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPoints = 4096;
constexpr int kSize = 64;

xu::XFeatResult randomResult(std::mt19937& random) {
    std::normal_distribution<float> normal;
    xu::XFeatResult result;
    result.descriptorSize = kSize;
    for (int i = 0; i < kPoints; ++i) {
        result.keypoints.emplace_back(static_cast<float>(i % 640), static_cast<float>(i / 640));
        result.scores.push_back(1.0f);
        std::vector<float> v(kSize);
        float norm = 0;
        for (auto& x : v) {
            x = normal(random);
            norm += x * x;
        }
        // Float values, so that both sides see exactly the same descriptors.
        for (const float x : v) result.descriptors.push_back(static_cast<double>(x / std::sqrt(norm)));
    }
    return result;
}

cv::Mat matrixOf(const xu::XFeatResult& result) {
    cv::Mat m(kPoints, kSize, CV_32F);
    for (int i = 0; i < kPoints; ++i)
        for (int k = 0; k < kSize; ++k) m.at<float>(i, k) = static_cast<float>(result.descriptors[i * kSize + k]);
    return m;
}

/// Peak resident memory (MB) of a child process that runs `work` once.
double childPeakMegabytes(const std::function<void()>& work) {
    const pid_t child = fork();
    if (child == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "parsers_xfeat_matching_bench", 1);
    cv::setNumThreads(1);  // both sides on one thread
    std::mt19937 random(4096);
    const auto reference = randomResult(random);
    const auto target = randomResult(random);
    const cv::Mat query = matrixOf(reference);
    const cv::Mat train = matrixOf(target);

    std::size_t ourCount = 0;
    std::size_t theirCount = 0;
    const auto ours = [&] {
        const auto start = Clock::now();
        ourCount = xu::matchResults(reference, target, -1.0).referencePoints.size();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const auto theirs = [&] {
        const auto start = Clock::now();
        std::vector<cv::DMatch> matches;
        cv::BFMatcher(cv::NORM_L2, true).match(query, train, matches);
        theirCount = matches.size();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    bench.cost("XFeat matchResults " + std::to_string(kPoints) + " x " + std::to_string(kPoints),
               "cv::BFMatcher cross-check", ours, theirs, benchsupport::atMost(1.0));
    bench.note("%zu and %zu matches (%d values per point)", ourCount, theirCount, kSize);
    const double baseline = childPeakMegabytes([] {});
    std::printf("  peak resident memory of one match in a child: matchResults %.1f MB, cv::BFMatcher %.1f MB (child at rest %.1f MB)\n",
                childPeakMegabytes([&] { ours(); }), childPeakMegabytes([&] { theirs(); }), baseline);
    return bench.finish();
}
