#include <spdlog/async_logger.h>

#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ImgFrame.pb.h"
#include "pipeline/node/host/ReplayMessages.hpp"
#include "pipeline/node/host/ReplayTiming.hpp"
#include "proto/ProtoConversions.hpp"
#include "record/ByteRecorder.hpp"
#include "record/video/VideoRecorder.hpp"
#include "tavk/pipeline/node/host/Replay.hpp"
#include "tavk/utility/ProtoSchema.hpp"

namespace tavk::node {

struct ReplayVideo::Impl {
    std::optional<std::tuple<int, int>> size;
    std::optional<float> fps;
    std::filesystem::path videoFile;
    std::filesystem::path metadataFile;
    ImgFrame::Type outFrameType = ImgFrame::Type::YUV420p;
    bool loop = true;
};

ReplayVideo::ReplayVideo() : pimpl(std::make_unique<Impl>()) {}
ReplayVideo::~ReplayVideo() = default;

ReplayVideo& ReplayVideo::setReplayVideoFile(const std::filesystem::path& path) {
    pimpl->videoFile = path;
    return *this;
}
std::filesystem::path ReplayVideo::getReplayVideoFile() const { return pimpl->videoFile; }
ReplayVideo& ReplayVideo::setReplayMetadataFile(const std::filesystem::path& path) {
    pimpl->metadataFile = path;
    return *this;
}
std::filesystem::path ReplayVideo::getReplayMetadataFile() const { return pimpl->metadataFile; }
ReplayVideo& ReplayVideo::setOutFrameType(ImgFrame::Type type) {
    pimpl->outFrameType = type;
    return *this;
}
ImgFrame::Type ReplayVideo::getOutFrameType() const { return pimpl->outFrameType; }
ReplayVideo& ReplayVideo::setSize(int width, int height) {
    pimpl->size = std::make_tuple(width, height);
    return *this;
}
ReplayVideo& ReplayVideo::setSize(std::tuple<int, int> size) {
    pimpl->size = size;
    return *this;
}
std::tuple<int, int> ReplayVideo::getSize() const { return pimpl->size.value_or(std::make_tuple(0, 0)); }
ReplayVideo& ReplayVideo::setFps(float fps) {
    pimpl->fps = fps;
    return *this;
}
float ReplayVideo::getFps() const { return pimpl->fps.value_or(0.0f); }
ReplayVideo& ReplayVideo::setLoop(bool loop) {
    pimpl->loop = loop;
    return *this;
}
bool ReplayVideo::getLoop() const { return pimpl->loop; }

void ReplayVideo::run() {
    if (pimpl->videoFile.empty() && pimpl->metadataFile.empty()) {
        throw std::runtime_error("ReplayVideo node requires replayVideo or replayFile to be set");
    }
    utility::VideoPlayer videoPlayer;
    utility::BytePlayer bytePlayer;
    bool hasVideo = !pimpl->videoFile.empty();
    if (hasVideo) {
        try {
            videoPlayer.init(pimpl->videoFile.string());
            if (pimpl->size) {
                videoPlayer.setSize(static_cast<std::uint32_t>(std::get<0>(*pimpl->size)),
                                    static_cast<std::uint32_t>(std::get<1>(*pimpl->size)));
            }
        } catch (const std::exception& e) {
            getLogger()->warn("Video not replaying: {}", e.what());
            hasVideo = false;
        }
    }
    bool hasMetadata = !pimpl->metadataFile.empty();
    DatatypeEnum kind = DatatypeEnum::Buffer;
    if (hasMetadata) {
        try {
            kind = utility::schemaNameToDatatype(bytePlayer.init(pimpl->metadataFile.string()));
        } catch (const std::exception& e) {
            getLogger()->warn("Metadata not replaying: {}", e.what());
            hasMetadata = false;
        }
    }
    if (!hasVideo) throw std::runtime_error("Video file not found or could not be opened");

    replay::ReplayTiming timing(pimpl->fps);
    timing.begin();
    const auto start = timing.lastSendTime();
    std::int64_t counter = 0;

    while (mainLoop()) {
        std::shared_ptr<google::protobuf::Message> metadata;
        if (hasMetadata) {
            if (kind != DatatypeEnum::ImgFrame) throw std::runtime_error("Invalid message type, expected ImgFrame");
            metadata = getProtoMessage(bytePlayer, kind);
            if (!metadata) {
                if (timing.isFirst()) {
                    hasMetadata = false;
                } else if (pimpl->loop) {
                    timing.loop();
                    bytePlayer.restart();
                    videoPlayer.restart();
                    continue;
                } else {
                    stopPipeline();
                    break;
                }
            }
        }

        std::optional<std::vector<std::uint8_t>> picture;
        if (hasVideo) {
            picture = videoPlayer.next();
            if (!picture) {
                if (timing.isFirst()) {
                    hasVideo = false;
                } else if (pimpl->loop) {
                    if (hasMetadata) {
                        timing.loop();
                        bytePlayer.restart();
                    }
                    videoPlayer.restart();
                    continue;
                } else {
                    stopPipeline();
                    break;
                }
            }
        }

        auto frame = std::make_shared<ImgFrame>();
        if (hasMetadata) {
            if (!hasVideo) throw std::runtime_error("Video file not found");
            auto& proto = static_cast<proto::img_frame::ImgFrame&>(*metadata);
            if (pimpl->size) {
                proto.mutable_fb()->set_width(static_cast<std::uint32_t>(std::get<0>(*pimpl->size)));
                proto.mutable_fb()->set_height(static_cast<std::uint32_t>(std::get<1>(*pimpl->size)));
            }
            utility::setProtoMessage<ImgFrame>(*frame, &proto, true);
        } else {
            if (!hasVideo) break;
            const auto [width, height] = videoPlayer.size();
            frame->setSize(width, height);
            frame->setType(pimpl->outFrameType);
            // Stamped when its turn began, as a camera stamps its exposure, not after its decode:
            // decode times vary, and consecutive frames then showed less than the replay's pace.
            frame->setTimestampDevice(Buffer::SteadyTime(
                std::chrono::duration_cast<std::chrono::nanoseconds>(timing.lastSendTime() - start)));
            frame->setSequenceNum(counter++);
            frame->setTransformation(ImgTransformation(width, height));
        }

        // The decoded picture at its own size; metadata naming another size gets the picture
        // resized to it, never read past it.
        const auto [pictureWidth, pictureHeight] = videoPlayer.size();
        cv::Mat image(static_cast<int>(pictureHeight), static_cast<int>(pictureWidth), CV_8UC3, picture->data());
        const int width = frame->getWidth() > 0 ? static_cast<int>(frame->getWidth()) : image.cols;
        const int height = frame->getHeight() > 0 ? static_cast<int>(frame->getHeight()) : image.rows;
        if (width != image.cols || height != image.rows) {
            cv::Mat resized;
            cv::resize(image, resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
            image = resized;
        }
        frame->setCvFrame(image, pimpl->outFrameType);

        const auto stamp = timing.retime(frame->getSequenceNum(), frame->getTimestamp(), frame->getTimestampDevice());
        frame->setSequenceNum(stamp.sequence);
        frame->setTimestamp(stamp.host);
        frame->setTimestampDevice(stamp.device);

        if (hasMetadata) timing.paceBefore(stamp.device);
        {
            auto event = outputBlockEvent();
            out.send(frame);
        }
        timing.paceAfter(!hasMetadata);
        timing.sent(stamp.device);
    }
    getLogger()->info("Replay finished - stopping the pipeline!");
    videoPlayer.close();
    bytePlayer.close();
}

}  // namespace tavk::node
