// Publishes a detection network's results to the web viewer: the camera frames the network saw
// on topic "camera" and its detections on topic "detections" (the viewer draws them over the
// frames). Open the printed page in a browser while it runs.
// It uses the model archive of the detection-tracker example (scene-detector.tar, which the
// emulator's stand-in network "infers" from its test scene).
// Usage: tarvik-viewer-detections [--device ADDRESS] [--archive PATH] [--seconds N] [--port WEBSOCKET_PORT]
//                                 [--http-port PAGE_PORT]
//   --seconds  how long to run (default: until Ctrl-C)
// Against the emulator:
//   build/emulator/app/tarvik-emulator --address 127.0.0.2 --profile qrnc4-poe &
//   build/examples/viewer-detections/tarvik-viewer-detections --device 127.0.0.2
// then open http://127.0.0.1:8082/?port=8765
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "tavk/device/Device.hpp"
#include "tavk/nn_archive/NNArchive.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/DetectionNetwork.hpp"
#include "tavk/remote_connection/RemoteConnection.hpp"

namespace {
std::atomic<bool> interrupted{false};
void onSignal(int) {
    interrupted = true;
}
}  // namespace

int main(int argc, char** argv) {
    std::string address;
    std::filesystem::path archivePath =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../detection-tracker/scene-detector.tar";
    int seconds = 0;
    int port = tavk::RemoteConnection::DEFAULT_WEBSOCKET_PORT;
    int httpPort = tavk::RemoteConnection::DEFAULT_HTTP_PORT;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--device") address = argv[i + 1];
        else if (option == "--archive") archivePath = argv[i + 1];
        else if (option == "--seconds") seconds = std::stoi(argv[i + 1]);
        else if (option == "--port") port = std::stoi(argv[i + 1]);
        else if (option == "--http-port") httpPort = std::stoi(argv[i + 1]);
    }
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    try {
        auto device = address.empty() ? std::make_shared<tavk::Device>() : std::make_shared<tavk::Device>(address);
        tavk::Pipeline pipeline(device);
        auto camera = pipeline.create<tavk::node::Camera>()->build(tavk::CameraBoardSocket::CAM_A);
        auto network = pipeline.create<tavk::node::DetectionNetwork>()->build(camera, tavk::NNArchive(archivePath), 10.0f);

        // The websocket server and the viewer page, on 127.0.0.1 (it prints where to open the page).
        tavk::RemoteConnection remote(tavk::RemoteConnection::DEFAULT_ADDRESS, static_cast<std::uint16_t>(port), true,
                                      static_cast<std::uint16_t>(httpPort));
        remote.addTopic("camera", network->passthrough, "detection");
        remote.addTopic("detections", network->out, "detection");
        pipeline.start();
        remote.registerPipeline(pipeline);  // the viewer shows the pipeline's graph too
        std::printf("publishing topics \"camera\" and \"detections\" on ws://127.0.0.1:%d\n", port);
        std::fflush(stdout);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!interrupted && pipeline.isRunning() && (seconds == 0 || std::chrono::steady_clock::now() < end))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pipeline.stop();
        std::printf("stopped\n");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tarvik-viewer-detections: " << e.what() << "\n";
        return 1;
    }
}
