// Stereo depth from a device's left and right cameras, turned into a point cloud on the host and
// written as an ASCII PLY file (x, y, z in millimetres, in the depth camera's coordinates),
// which point-cloud viewers open.
// Usage: tarvik-stereo-pointcloud [--device ADDRESS] [--out cloud.ply]
// Against the emulator (a stereo device whose scene has known planes at known depths):
//   build/emulator/app/tarvik-emulator --address 127.0.0.2 --profile qrnc4-stereo &
//   build/examples/stereo-pointcloud/tarvik-stereo-pointcloud --device 127.0.0.2
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"
#include "tavk/pipeline/node/PointCloud.hpp"
#include "tavk/pipeline/node/StereoDepth.hpp"

int main(int argc, char** argv) {
    std::string address, out = "cloud.ply";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--device") address = argv[i + 1];
        else if (option == "--out") out = argv[i + 1];
    }
    try {
        auto device = address.empty() ? std::make_shared<tavk::Device>() : std::make_shared<tavk::Device>(address);
        tavk::Pipeline pipeline(device);
        // Cameras for the device's first stereo pair, 640 x 400 at 10 frames per second.
        auto stereo = pipeline.create<tavk::node::StereoDepth>()->build(true, tavk::node::StereoDepth::PresetMode::DEFAULT,
                                                                         {640, 400}, 10.0f);
        auto cloud = pipeline.create<tavk::node::PointCloud>();
        stereo->depth.link(cloud->depth);
        auto clouds = cloud->outputPointCloud.createOutputQueue(2, false);
        pipeline.start();
        const auto first = clouds->get<tavk::PointCloudData>();
        pipeline.stop();

        // Pixels without depth give points at the origin: they are left out.
        std::vector<tavk::Point3f> points;
        for (const auto& p : first->getPoints())
            if (p.z > 0.0f) points.push_back(p);
        std::ofstream ply(out);
        ply << "ply\nformat ascii 1.0\nelement vertex " << points.size()
            << "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
        for (const auto& p : points) ply << p.x << ' ' << p.y << ' ' << p.z << '\n';
        ply.close();
        if (!ply) throw std::runtime_error("could not write " + out);

        const auto [nearest, farthest] = std::minmax_element(
            points.begin(), points.end(), [](const tavk::Point3f& a, const tavk::Point3f& b) { return a.z < b.z; });
        std::printf("point cloud: %zu points with depth, z from %.0f to %.0f mm\n", points.size(),
                    points.empty() ? 0.0f : nearest->z, points.empty() ? 0.0f : farthest->z);
        std::printf("wrote %s\n", out.c_str());
        return points.empty() ? 1 : 0;
    } catch (const std::exception& e) {
        std::cerr << "tarvik-stereo-pointcloud: " << e.what() << "\n";
        return 1;
    }
}
