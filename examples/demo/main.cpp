// Streams frames of a device's colour camera into the application and prints, once a second,
// the frame rate, size, sequence number and latency (host time of arrival minus the frame's
// device time, synchronised to the host clock).
// Usage: tarvik-demo [--device ADDRESS] [--frames N] [--size WIDTHxHEIGHT] [--save PATH] [--viewer]
//   --device   the device's address; without it the first available device is taken
//   --frames   stop after N frames (default 150; 0 runs until Ctrl-C)
//   --size     the output size (default 640x400)
//   --save     write the first frame to PATH (PNG by its extension)
//   --viewer   also publish the frames to the web viewer (websocket 127.0.0.1:8765, page on
//              127.0.0.1:8082) and run until Ctrl-C unless --frames is given
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tavk/build/version.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/remote_connection/RemoteConnection.hpp"

namespace {

std::atomic<bool> interrupted{false};
void onSignal(int) {
    interrupted = true;
}

struct Options {
    std::string device;
    long frames = 150;
    std::uint32_t width = 640, height = 400;
    std::string save;
    bool viewer = false;
    bool framesGiven = false;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--device" && hasValue) {
            options.device = argv[++i];
        } else if (arg == "--frames" && hasValue) {
            options.frames = std::stol(argv[++i]);
            options.framesGiven = true;
        } else if (arg == "--size" && hasValue) {
            if (std::sscanf(argv[++i], "%ux%u", &options.width, &options.height) != 2) return false;
        } else if (arg == "--save" && hasValue) {
            options.save = argv[++i];
        } else if (arg == "--viewer") {
            options.viewer = true;
        } else {
            return false;
        }
    }
    if (options.viewer && !options.framesGiven) options.frames = 0;
    return options.frames >= 0 && options.width > 0 && options.height > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        if (!parse(argc, argv, options)) {
            std::cerr << "usage: " << argv[0] << " [--device ADDRESS] [--frames N] [--size WIDTHxHEIGHT] [--save PATH] [--viewer]\n";
            return 2;
        }
    } catch (const std::exception&) {
        std::cerr << "tarvik-demo: --frames takes a number\n";
        return 2;
    }
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    using Clock = std::chrono::steady_clock;
    try {
        std::cout << "tarvik-core " << tavk::build::VERSION << "\n";
        auto pipeline = options.device.empty()
                            ? tavk::Pipeline(true)
                            : tavk::Pipeline(std::make_shared<tavk::Device>(tavk::DeviceInfo(options.device)));
        const auto device = pipeline.getDefaultDevice();
        std::cout << "device " << device->getDeviceId() << " at " << device->getDeviceInfo().name << "\n";

        auto camera = pipeline.create<tavk::node::Camera>()->build();
        auto* output = camera->requestOutput({options.width, options.height}, tavk::ImgFrame::Type::NV12);
        auto frames = output->createOutputQueue(4, false);
        std::unique_ptr<tavk::RemoteConnection> remote;
        if (options.viewer) {
            // The connection prints where to open the viewer.
            remote = std::make_unique<tavk::RemoteConnection>();
            remote->addTopic("camera", *output, "camera");
        }
        pipeline.start();
        if (remote) remote->registerPipeline(pipeline);

        long count = 0;
        auto windowStart = Clock::now();
        long windowFrames = 0;
        while (!interrupted && pipeline.isRunning() && (options.frames == 0 || count < options.frames)) {
            bool timedOut = false;
            const auto frame = frames->get<tavk::ImgFrame>(std::chrono::seconds(5), timedOut);
            if (timedOut || !frame) {
                std::cerr << "no frame for 5 s\n";
                break;
            }
            ++count;
            ++windowFrames;
            if (count == 1 && !options.save.empty()) {
                if (!cv::imwrite(options.save, frame->getCvFrame())) {
                    std::cerr << "could not write " << options.save << "\n";
                } else {
                    std::cout << "saved frame " << frame->getSequenceNum() << " to " << options.save << "\n";
                }
            }
            const auto now = Clock::now();
            const double window = std::chrono::duration<double>(now - windowStart).count();
            if (window >= 1.0 || count == options.frames) {
                const double latencyMs = std::chrono::duration<double, std::milli>(now - frame->getTimestamp()).count();
                std::printf("fps %6.2f  size %ux%u  sequence %lld  latency %.2f ms\n", windowFrames / window,
                            frame->getWidth(), frame->getHeight(), static_cast<long long>(frame->getSequenceNum()),
                            latencyMs);
                std::fflush(stdout);
                windowStart = now;
                windowFrames = 0;
            }
        }
        pipeline.stop();
        std::cout << "received " << count << " frames\n";
        return count > 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "tarvik-demo: " << e.what() << "\n";
        return 1;
    }
}
