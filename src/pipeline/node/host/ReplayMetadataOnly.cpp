#include <spdlog/async_logger.h>

#include <stdexcept>

#include "pipeline/node/host/ReplayMessages.hpp"
#include "pipeline/node/host/ReplayTiming.hpp"
#include "record/ByteRecorder.hpp"
#include "tavk/pipeline/datatype/EncodedFrame.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/RGBDData.hpp"
#include "tavk/pipeline/node/host/Replay.hpp"
#include "tavk/utility/ProtoSchema.hpp"

namespace tavk::node {

namespace {

// The shifts the re-timing gave a message, applied to a frame inside it.
struct Shift {
    std::int64_t sequence;
    Buffer::SteadyTime::duration host;
    Buffer::SteadyTime::duration device;

    void apply(Buffer& buffer) const {
        buffer.setSequenceNum(buffer.getSequenceNum() + sequence);
        buffer.setTimestamp(buffer.getTimestamp() + host);
        buffer.setTimestampDevice(buffer.getTimestampDevice() + device);
    }
};

void shiftInner(const std::shared_ptr<ADatatype>& inner, const Shift& shift) {
    if (const auto buffer = std::dynamic_pointer_cast<Buffer>(inner)) shift.apply(*buffer);
}

}  // namespace

struct ReplayMetadataOnly::Impl {
    std::filesystem::path file;
    std::optional<float> fps;
    bool loop = true;
};

ReplayMetadataOnly::ReplayMetadataOnly() : pimpl(std::make_unique<Impl>()) {}
ReplayMetadataOnly::~ReplayMetadataOnly() = default;

ReplayMetadataOnly& ReplayMetadataOnly::setReplayFile(const std::filesystem::path& path) {
    pimpl->file = path;
    return *this;
}
std::filesystem::path ReplayMetadataOnly::getReplayFile() const { return pimpl->file; }
ReplayMetadataOnly& ReplayMetadataOnly::setFps(float fps) {
    pimpl->fps = fps;
    return *this;
}
float ReplayMetadataOnly::getFps() const { return pimpl->fps.value_or(0.0f); }
ReplayMetadataOnly& ReplayMetadataOnly::setLoop(bool loop) {
    pimpl->loop = loop;
    return *this;
}
bool ReplayMetadataOnly::getLoop() const { return pimpl->loop; }

void ReplayMetadataOnly::run() {
    if (pimpl->file.empty()) throw std::runtime_error("ReplayMetadataOnly node requires replayFile to be set");
    utility::BytePlayer player;
    DatatypeEnum kind = DatatypeEnum::Buffer;
    try {
        kind = utility::schemaNameToDatatype(player.init(pimpl->file.string()));
    } catch (const std::exception& e) {
        getLogger()->warn("Metadata not replaying: {}", e.what());
        throw std::runtime_error("Metadata file not found");
    }
    replay::ReplayTiming timing(pimpl->fps);
    timing.begin();
    while (mainLoop()) {
        if (!utility::deserializationSupported(kind)) throw std::runtime_error("Invalid message type. Cannot replay");
        const auto proto = getProtoMessage(player, kind);
        if (!proto) {
            if (timing.isFirst()) throw std::runtime_error("Metadata file contains no messages");
            if (!pimpl->loop) {
                stopPipeline();
                break;
            }
            timing.loop();
            player.restart();
            continue;
        }
        const auto message = getMessage(proto, kind);
        const auto stamp =
            timing.retime(message->getSequenceNum(), message->getTimestamp(), message->getTimestampDevice());
        const Shift shift{stamp.sequence - message->getSequenceNum(), stamp.host - message->getTimestamp(),
                          stamp.device - message->getTimestampDevice()};
        shift.apply(*message);
        if (const auto rgbd = std::dynamic_pointer_cast<RGBDData>(message)) {
            shiftInner(rgbd->colorFrame, shift);
            shiftInner(rgbd->depthFrame, shift);
        }
        timing.paceBefore(stamp.device);
        {
            auto event = outputBlockEvent();
            out.send(message);
        }
        timing.paceAfter(false);
        timing.sent(stamp.device);
    }
    player.close();
}

}  // namespace tavk::node
