// Point-cloud computation of a 1280 x 800 RAW16 frame on one thread and on 2 and 8 threads,
// against OpenCV's cv::rgbd::depthTo3d of the same frame (organized, metres). The ray cache is
// built once before timing, as in a running pipeline. The RGBD node's coloured cloud of the
// same frame with an RGB888i image, on one thread and in 2 and 8 row chunks, against depthTo3d
// plus a copy of the colour image.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include <opencv2/rgbd.hpp>

#include "pipeline/node/depth/PointCloudImpl.hpp"
#include "pipeline/node/depth/RGBDImpl.hpp"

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

    cv::Mat colour(h, w, CV_8UC3);
    cv::randu(colour, 0, 256);
    std::vector<std::uint8_t> colourCopy(colour.total() * colour.elemSize());
    const double rgbPeer = perCall(
        [&] {
            cv::rgbd::depthTo3d(depth, cv::Mat(k), peerOut);
            std::memcpy(colourCopy.data(), colour.data, colourCopy.size());
        },
        runs);
    std::printf("depthTo3d + colour memcpy 1280x800: %.3f ms\n", rgbPeer);
    for (const Mode& m : {Mode{"CPU", 0}, Mode{"CPU_MT x2", 2}, Mode{"CPU_MT x8", 8}}) {
        tavk::node::RGBD::Impl impl;
        impl.setDepthUnit(tavk::LengthUnit::MILLIMETER);
        impl.fx = fx, impl.fy = fy, impl.cx = cx, impl.cy = cy;
        impl.width = w, impl.height = h;
        impl.pointCount = std::uint64_t(w) * h;
        impl.threadCount = m.threads;
        const tavk::node::RGBDPlane d{depth.data, depth.step[0]}, c{colour.data, colour.step[0]};
        const double ms = perCall(
            [&] {
                std::vector<tavk::Point3fRGBA> points(impl.pointCount);  // one allocation per group, as the node does
                if (m.threads)
                    impl.computePointCloudCPUMT(d, c, points);
                else
                    impl.calcPointsChunk(d, c, points, 0, h);
            },
            runs);
        std::printf("RGBD %-10s: %.3f ms, ratio to depthTo3d + memcpy %.2f\n", m.name, ms, ms / rgbPeer);
    }
    return 0;
}
