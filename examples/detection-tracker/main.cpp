// A detection network on the device and an object tracker on the host: prints, per frame, the
// detections and the tracks (id, label, status, box) the tracker keeps across frames.
// The model archive scene-detector.tar (packed by the build from model/, next to this program;
// its format is in examples/README.md) holds the emulator's stand-in model: the emulator's
// network node "infers" the boxes its test scene drew, so the tracks follow the scene's boxes.
// A real device needs an archive of a real network; the code stays the same.
// Usage: tarvik-detection-tracker [--device ADDRESS] [--archive PATH] [--frames N]
// Against the emulator (a QRNC4 device, as the archive's ".dlc" model needs):
//   build/emulator/app/tarvik-emulator --address 127.0.0.2 --profile qrnc4-poe &
//   build/examples/detection-tracker/tarvik-detection-tracker --device 127.0.0.2
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "tavk/device/Device.hpp"
#include "tavk/nn_archive/NNArchive.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/Tracklets.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/DetectionNetwork.hpp"
#include "tavk/pipeline/node/ObjectTracker.hpp"

namespace {

const char* statusName(tavk::Tracklet::TrackingStatus status) {
    switch (status) {
        case tavk::Tracklet::TrackingStatus::NEW: return "NEW";
        case tavk::Tracklet::TrackingStatus::TRACKED: return "TRACKED";
        case tavk::Tracklet::TrackingStatus::LOST: return "LOST";
        default: return "REMOVED";
    }
}

std::filesystem::path besideThisProgram(const std::string& name) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address;
    std::filesystem::path archivePath = besideThisProgram("scene-detector.tar");
    int frames = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--device") address = argv[i + 1];
        else if (option == "--archive") archivePath = argv[i + 1];
        else if (option == "--frames") frames = std::stoi(argv[i + 1]);
    }
    try {
        auto device = address.empty() ? std::make_shared<tavk::Device>() : std::make_shared<tavk::Device>(address);
        tavk::Pipeline pipeline(device);
        const tavk::NNArchive archive(archivePath);
        auto camera = pipeline.create<tavk::node::Camera>()->build(tavk::CameraBoardSocket::CAM_A);
        // The camera output is sized and formatted for the network's input, as the archive says.
        auto network = pipeline.create<tavk::node::DetectionNetwork>()->build(camera, archive, 10.0f);
        const auto classes = network->getClasses().value_or(std::vector<std::string>{});

        auto tracker = pipeline.create<tavk::node::ObjectTracker>();
        tracker->setRunOnHost(true);
        network->out.link(tracker->inputDetections);
        network->passthrough.link(tracker->inputTrackerFrame);
        auto tracks = tracker->out.createOutputQueue(8, true);
        auto detections = tracker->passthroughDetections.createOutputQueue(8, true);
        pipeline.start();

        int tracked = 0;
        for (int n = 0; n < frames; ++n) {
            const auto found = detections->get<tavk::ImgDetections>();
            const auto current = tracks->get<tavk::Tracklets>();
            std::printf("frame %lld: %zu detections, %zu tracks\n", static_cast<long long>(found->getSequenceNum()),
                        found->detections.size(), current->tracklets.size());
            for (const auto& t : current->tracklets) {
                const auto label = t.label >= 0 && static_cast<std::size_t>(t.label) < classes.size() ? classes[t.label]
                                                                                                      : std::to_string(t.label);
                std::printf("  track %d %-5s %-7s x %.3f y %.3f w %.3f h %.3f\n", t.id, label.c_str(), statusName(t.status),
                            t.roi.x, t.roi.y, t.roi.width, t.roi.height);
                tracked += t.status == tavk::Tracklet::TrackingStatus::TRACKED;
            }
        }
        pipeline.stop();
        std::cout << (tracked > 0 ? "tracks confirmed" : "no track was confirmed") << "\n";
        return tracked > 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "tarvik-detection-tracker: " << e.what() << "\n";
        return 1;
    }
}
