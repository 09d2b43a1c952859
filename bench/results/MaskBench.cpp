// Label-mask operations of SegmentationMask against the OpenCV functions doing the same work on
// the same 1920 × 1080 mask. Each pair runs back to back; compare the times of a pair.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tavk/pipeline/datatype/SegmentationMask.hpp"

namespace {

const cv::Mat& scene() {
    static const cv::Mat mask = [] {
        cv::Mat m(1080, 1920, CV_8UC1, cv::Scalar(255));
        cv::rectangle(m, {100, 100, 400, 300}, cv::Scalar(0), cv::FILLED);
        cv::circle(m, {1200, 600}, 250, cv::Scalar(1), cv::FILLED);
        cv::ellipse(m, {800, 800}, {300, 120}, 30, 0, 360, cv::Scalar(2), cv::FILLED);
        return m;
    }();
    return mask;
}

const tavk::SegmentationMask& message() {
    static const tavk::SegmentationMask mask(std::vector<std::uint8_t>(scene().data, scene().data + scene().total()),
                                             1920, 1080);
    return mask;
}

void Area_Tarvik(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(message().getArea(1));
}
void Area_OpenCvCompareCountNonZero(benchmark::State& state) {
    cv::Mat hit;
    for (auto _ : state) {
        cv::compare(scene(), cv::Scalar(1), hit, cv::CMP_EQ);
        benchmark::DoNotOptimize(cv::countNonZero(hit));
    }
}

void Centroid_Tarvik(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(message().getCentroid(1));
}
void Centroid_OpenCvMoments(benchmark::State& state) {
    cv::Mat hit;
    for (auto _ : state) {
        cv::compare(scene(), cv::Scalar(1), hit, cv::CMP_EQ);
        benchmark::DoNotOptimize(cv::moments(hit, true));
    }
}

void MaskByIndex_Tarvik(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(message().getMaskByIndex(1));
}
void MaskByIndex_OpenCvCompare(benchmark::State& state) {
    for (auto _ : state) {
        cv::Mat hit;
        cv::compare(scene(), cv::Scalar(1), hit, cv::CMP_EQ);
        benchmark::DoNotOptimize(hit.data);
    }
}

void UniqueIndices_Tarvik(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(message().getUniqueIndices());
}
void UniqueIndices_OpenCvHistogram(benchmark::State& state) {
    const int channels[] = {0};
    const int bins[] = {256};
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    cv::Mat hist;
    for (auto _ : state) {
        cv::calcHist(&scene(), 1, channels, cv::Mat(), hist, 1, bins, ranges);
        benchmark::DoNotOptimize(hist.data);
    }
}

}  // namespace

BENCHMARK(Area_Tarvik);
BENCHMARK(Area_OpenCvCompareCountNonZero);
BENCHMARK(Centroid_Tarvik);
BENCHMARK(Centroid_OpenCvMoments);
BENCHMARK(MaskByIndex_Tarvik);
BENCHMARK(MaskByIndex_OpenCvCompare);
BENCHMARK(UniqueIndices_Tarvik);
BENCHMARK(UniqueIndices_OpenCvHistogram);

BENCHMARK_MAIN();
