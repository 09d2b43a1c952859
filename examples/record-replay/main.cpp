// Records a camera stream of a device into a video file (lossless FFV1 in AVI) with each
// frame's metadata (sequence number, timestamps) in an mcap file, then replays both in a
// pipeline without any device and checks that every replayed frame is a recorded one: same
// sequence number, same device time, same picture (within the colour conversions' rounding).
// RecordVideo without setFps measures the frame rate over the first 10 frames and records
// from the 10th: the first 9 frames are not in the recording.
// Usage: tarvik-record-replay [--device ADDRESS] [--frames N] [--fps RATE] [--dir DIRECTORY]
// Against the emulator:
//   build/emulator/app/tarvik-emulator --address 127.0.0.2 --profile qrnc4-poe &
//   build/examples/record-replay/tarvik-record-replay --device 127.0.0.2
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tavk/device/Device.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/host/Record.hpp"
#include "tavk/pipeline/node/host/Replay.hpp"

namespace {

struct Seen {
    std::int64_t deviceNs = 0;
    std::vector<std::uint8_t> luma;  // the Y plane of the NV12 frame
};

std::vector<std::uint8_t> lumaOf(const tavk::ImgFrame& frame) {
    const auto data = frame.getData();
    const std::size_t size = static_cast<std::size_t>(frame.getWidth()) * frame.getHeight();
    return {data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(size, data.size()))};
}

double meanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 255.0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    return sum / static_cast<double>(a.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::string address;
    int frames = 40;
    float fps = 30.0f;
    std::filesystem::path dir = ".";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--device") address = argv[i + 1];
        else if (option == "--frames") frames = std::stoi(argv[i + 1]);
        else if (option == "--fps") fps = std::stof(argv[i + 1]);
        else if (option == "--dir") dir = argv[i + 1];
    }
    const auto video = dir / "camera.avi";
    const auto metadata = dir / "camera.mcap";
    std::map<std::int64_t, Seen> recorded;  // what the application saw, by sequence number
    try {
        {
            auto device = address.empty() ? std::make_shared<tavk::Device>() : std::make_shared<tavk::Device>(address);
            tavk::Pipeline pipeline(device);
            auto camera = pipeline.create<tavk::node::Camera>()->build(tavk::CameraBoardSocket::CAM_A);
            auto* output = camera->requestOutput({640, 400}, tavk::ImgFrame::Type::NV12, tavk::ImgResizeMode::CROP, fps);
            auto record = pipeline.create<tavk::node::RecordVideo>();
            record->setRecordVideoFile(video).setRecordMetadataFile(metadata);
            output->link(record->input);
            auto seen = output->createOutputQueue(64, true);
            pipeline.start();
            for (int n = 0; n < frames; ++n) {
                const auto frame = seen->get<tavk::ImgFrame>();
                recorded[frame->getSequenceNum()] = {frame->getTimestampDevice().time_since_epoch().count(), lumaOf(*frame)};
            }
            pipeline.stop();
        }  // the pipeline is gone: the files are closed
        std::printf("recorded %d frames into %s and %s\n", frames, video.string().c_str(), metadata.string().c_str());

        tavk::Pipeline replay(false);  // no device
        auto player = replay.create<tavk::node::ReplayVideo>();
        player->setReplayVideoFile(video).setReplayMetadataFile(metadata).setOutFrameType(tavk::ImgFrame::Type::NV12);
        player->setLoop(false);
        auto frameQueue = player->out.createOutputQueue(64, true);
        replay.start();
        int replayed = 0, matching = 0;
        std::int64_t firstSequence = -1;
        while (true) {
            bool timedOut = false;
            std::shared_ptr<tavk::ImgFrame> frame;
            try {
                frame = frameQueue->get<tavk::ImgFrame>(std::chrono::seconds(5), timedOut);
            } catch (const tavk::MessageQueue::QueueException&) {
                break;  // the player stops the pipeline at the recording's end, which closes the queue
            }
            if (timedOut || !frame) break;
            ++replayed;
            if (firstSequence < 0) firstSequence = frame->getSequenceNum();
            const auto original = recorded.find(frame->getSequenceNum());
            const bool same = original != recorded.end() &&
                              original->second.deviceNs == frame->getTimestampDevice().time_since_epoch().count() &&
                              meanDifference(original->second.luma, lumaOf(*frame)) <= 2.0;
            matching += same;
            if (!same) std::printf("replayed frame %lld does not match a recorded one\n",
                                   static_cast<long long>(frame->getSequenceNum()));
        }
        replay.stop();
        replay.wait();
        std::printf("replayed %d frames from sequence %lld without a device, %d match the recorded frames\n", replayed,
                    static_cast<long long>(firstSequence), matching);
        return replayed > 0 && matching == replayed ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "tarvik-record-replay: " << e.what() << "\n";
        return 1;
    }
}
