// Point-cloud computation of a 1280 x 800 RAW16 frame on one thread and on 2 and 8 threads,
// against OpenCV's cv::rgbd::depthTo3d of the same frame (organized, metres). The ray cache is
// built once before timing, as in a running pipeline.
#include <chrono>
#include <cstdio>
#include <functional>

#include <opencv2/rgbd.hpp>

#include "pipeline/node/PointCloudImpl.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Impl = tavk::node::PointCloud::Impl;

double perCall(const std::function<void()>& work, int runs) {
    work();
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

}  // namespace

int main() {
    const int runs = 20, w = 1280, h = 800;
    const float fx = 800, fy = 800, cx = 640, cy = 400;
    cv::Mat depth(h, w, CV_16UC1);
    cv::randu(depth, 500, 5000);
    const std::span<const std::uint8_t> bytes(depth.data, depth.total() * depth.elemSize());
    const cv::Matx33f k(fx, 0, cx, 0, fy, cy, 0, 0, 1);

    cv::Mat peerOut;
    const double peer = perCall([&] { cv::rgbd::depthTo3d(depth, cv::Mat(k), peerOut); }, runs);
    std::printf("depthTo3d 1280x800: %.3f ms\n", peer);

    std::vector<tavk::Point3f> out;
    struct Mode {
        const char* name;
        std::uint32_t threads;  // 0: the single-thread back-end
    };
    for (const Mode& m : {Mode{"CPU", 0}, Mode{"CPU_MT x2", 2}, Mode{"CPU_MT x8", 8}}) {
        Impl impl;
        impl.setLengthUnit(tavk::LengthUnit::METER);
        impl.setIntrinsics(fx, fy, cx, cy, w, h);
        if (m.threads) impl.useCPUMT(m.threads);
        const double ms = perCall([&] { impl.computePointCloudDense(bytes, out); }, runs);
        std::printf("PointCloud %-10s: %.3f ms, ratio to depthTo3d %.2f\n", m.name, ms, ms / peer);
    }
    return 0;
}
