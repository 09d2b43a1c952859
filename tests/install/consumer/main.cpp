// A small application built outside the project against an installed SDK: it opens the device
// at the given address, runs a camera on it, waits for one frame and prints it. It also calls
// the calibration library, which the package gives as a target of its own.
#include <chrono>
#include <iostream>
#include <memory>

#include "tavk/build/version.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/device/PipelineAlreadyRunning.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "vrnf/version.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " DEVICE_ADDRESS\n";
        return 2;
    }
    try {
        std::cout << "tarvik-core " << tavk::build::VERSION << ", vernier_fit " << vrnf::version() << "\n";
        tavk::Pipeline pipeline(std::make_shared<tavk::Device>(tavk::DeviceInfo(argv[1])));
        auto camera = pipeline.create<tavk::node::Camera>()->build();
        auto frames = camera->requestOutput({320, 200}, tavk::ImgFrame::Type::NV12)->createOutputQueue(4, false);
        pipeline.start();
        bool timedOut = false;
        const auto frame = frames->get<tavk::ImgFrame>(std::chrono::seconds(30), timedOut);
        if (timedOut || !frame) {
            std::cerr << "no frame within 30 s\n";
            return 1;
        }
        std::cout << "frame " << frame->getSequenceNum() << " " << frame->getWidth() << "x" << frame->getHeight()
                  << "\n";
        pipeline.stop();
        return 0;
    } catch (const tavk::session::PipelineAlreadyRunning& e) {
        std::cerr << "the device already runs a pipeline: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
