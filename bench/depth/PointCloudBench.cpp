// Point-cloud computation of a 1280 x 800 RAW16 frame on one thread and on 2 and 8 threads,
// against OpenCV's cv::rgbd::depthTo3d of the same frame (organized, metres). The ray cache is
// built once before timing, as in a running pipeline. The RGBD node's coloured cloud of the
// same frame with an RGB888i image, on one thread and in 2 and 8 row chunks, against depthTo3d
// plus a copy of the colour image. The one-thread forms are measured against OpenCV on one
// thread; the threaded forms against the one-thread form (a scaling figure).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include <opencv2/rgbd.hpp>

#include "../support/Rules.hpp"
#include "pipeline/node/depth/PointCloudImpl.hpp"
#include "pipeline/node/depth/RGBDImpl.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Impl = tavk::node::PointCloud::Impl;

// Seconds for `runs` calls of `work`: one side of a paired round.
std::function<double()> perRound(std::function<void()> work, int runs) {
    return [work = std::move(work), runs] {
        return benchsupport::timed([&] {
            for (int i = 0; i < runs; ++i) work();
        });
    };
}

// The goal of N threads against one: never slower than one. The work streams about 22 bytes of
// memory per pixel for one multiply, so more threads gain little once memory is the limit.
benchsupport::Goal scaling(std::uint32_t) {
    return benchsupport::atMost(1.0);
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "bench_pointcloud", 6);
    cv::setNumThreads(1);
    const int runs = 10, w = 1280, h = 800;
    const float fx = 800, fy = 800, cx = 640, cy = 400;
    cv::Mat depth(h, w, CV_16UC1);
    cv::randu(depth, 500, 5000);
    const std::span<const std::uint8_t> bytes(depth.data, depth.total() * depth.elemSize());
    const cv::Matx33f k(fx, 0, cx, 0, fy, cy, 0, 0, 1);

    cv::Mat peerOut;
    const auto peer = perRound([&] { cv::rgbd::depthTo3d(depth, cv::Mat(k), peerOut); }, runs);

    std::vector<tavk::Point3f> out;
    const auto cloudWith = [&](std::uint32_t threads) {  // 0: the single-thread back-end
        auto impl = std::make_shared<Impl>();
        impl->setLengthUnit(tavk::LengthUnit::METER);
        impl->setIntrinsics(fx, fy, cx, cy, w, h);
        if (threads) impl->useCPUMT(threads);
        return perRound([&, impl] { impl->computePointCloudDense(bytes, out); }, runs);
    };
    const auto single = cloudWith(0);
    bench.cost("PointCloud CPU 1280x800, 1 thread", "cv::rgbd::depthTo3d, 1 thread", single, peer,
               benchsupport::atMost(1.2));
    for (const std::uint32_t threads : {2u, 8u}) {
        bench.cost("PointCloud CPU_MT x" + std::to_string(threads) + " 1280x800", "PointCloud CPU, 1 thread",
                   cloudWith(threads), single, scaling(threads));
    }

    cv::Mat colour(h, w, CV_8UC3);
    cv::randu(colour, 0, 256);
    std::vector<std::uint8_t> colourCopy(colour.total() * colour.elemSize());
    const auto rgbPeer = perRound(
        [&] {
            cv::rgbd::depthTo3d(depth, cv::Mat(k), peerOut);
            std::memcpy(colourCopy.data(), colour.data, colourCopy.size());
        },
        runs);
    const tavk::node::RGBDPlane d{depth.data, depth.step[0]}, c{colour.data, colour.step[0]};
    const auto rgbdWith = [&](std::uint32_t threads) {
        auto impl = std::make_shared<tavk::node::RGBD::Impl>();
        impl->setDepthUnit(tavk::LengthUnit::MILLIMETER);
        impl->fx = fx, impl->fy = fy, impl->cx = cx, impl->cy = cy;
        impl->width = w, impl->height = h;
        impl->pointCount = std::uint64_t(w) * h;
        impl->threadCount = threads;
        // The node keeps its points buffer from group to group and writes every point each time.
        auto points = std::make_shared<std::vector<tavk::Point3fRGBA>>(impl->pointCount);
        return perRound(
            [&, impl, threads, points] {
                if (threads)
                    impl->computePointCloudCPUMT(d, c, *points);
                else
                    impl->calcPointsChunk(d, c, *points, 0, h);
            },
            runs);
    };
    const auto rgbdSingle = rgbdWith(0);
    bench.cost("RGBD coloured cloud 1280x800, 1 thread", "depthTo3d + colour memcpy, 1 thread", rgbdSingle, rgbPeer,
               benchsupport::atMost(1.2));
    for (const std::uint32_t threads : {2u, 8u}) {
        bench.cost("RGBD coloured cloud, " + std::to_string(threads) + " row chunks", "RGBD, 1 thread",
                   rgbdWith(threads), rgbdSingle, scaling(threads));
    }
    return bench.finish();
}
