// Two devices in one pipeline, their camera frames paired on the host by time: a Sync node
// groups the frames of both devices whose timestamps (each device's clock synchronised to the
// host's) lie within 10 ms, and the example prints each pair's sequence numbers and spread.
// Devices whose cameras share a frame clock (an external frame-sync line, or the emulator's rig
// devices, which start their frames on a common grid) give spreads far below a frame period.
// Usage: tarvik-two-devices ADDRESS_A ADDRESS_B [--pairs N]
// Against the emulator:
//   build/emulator/app/tarvik-emulator --address 127.0.0.2 --profile qrnc2-rig-a &
//   build/emulator/app/tarvik-emulator --address 127.0.0.3 --profile qrnc2-rig-b &
//   build/examples/two-devices/tarvik-two-devices 127.0.0.2 127.0.0.3
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/Sync.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " ADDRESS_A ADDRESS_B [--pairs N]\n";
        return 2;
    }
    const int pairs = argc > 4 && std::string(argv[3]) == "--pairs" ? std::stoi(argv[4]) : 30;
    using namespace std::chrono_literals;
    try {
        const auto first = std::make_shared<tavk::Device>(argv[1]);
        const auto second = std::make_shared<tavk::Device>(argv[2]);
        tavk::Pipeline pipeline(first);
        pipeline.addDevice(second);
        auto sync = pipeline.create<tavk::node::Sync>();
        sync->setRunOnHost(true);  // it joins two devices, so it runs where both arrive
        sync->setSyncThreshold(10ms);
        for (const auto& device : {first, second}) {
            auto camera = tavk::node::Camera::create(device);
            camera->build(tavk::CameraBoardSocket::CAM_A);
            pipeline.add(camera);
            camera->requestOutput({640, 400}, tavk::ImgFrame::Type::NV12, tavk::ImgResizeMode::CROP, 30.0f)
                ->link(sync->inputs[device->getDeviceId()]);
        }
        auto groups = sync->out.createOutputQueue(8, false);
        pipeline.start();
        double worstMs = 0;
        for (int n = 0; n < pairs; ++n) {
            const auto group = groups->get<tavk::MessageGroup>();
            std::printf("pair %2d:", n);
            for (const auto& [deviceId, message] : *group) {
                const auto frame = std::dynamic_pointer_cast<tavk::ImgFrame>(message);
                std::printf("  %s frame %lld", deviceId.c_str(), static_cast<long long>(frame->getSequenceNum()));
            }
            const double spreadMs = static_cast<double>(group->getIntervalNs()) / 1e6;
            worstMs = std::max(worstMs, spreadMs);
            std::printf("  spread %.3f ms\n", spreadMs);
        }
        pipeline.stop();
        std::printf("%d pairs, largest spread %.3f ms\n", pairs, worstMs);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tarvik-two-devices: " << e.what() << "\n";
        return 1;
    }
}
