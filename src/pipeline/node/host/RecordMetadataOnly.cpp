/*
 * Writes a stream of messages to one record file whose schema is fixed by the first message that
 * arrives. run() classifies each message with kindOf(), opens the recorder on the first one, and
 * from then on serialises messages of that kind and drops the others. The file path and
 * compression level must be set before that first message, as they are read only then.
 */
#include <spdlog/async_logger.h>

#include <stdexcept>

#include "EncodedFrame.pb.h"
#include "IMUData.pb.h"
#include "ImgFrame.pb.h"
#include "PointCloudData.pb.h"
#include "record/ByteRecorder.hpp"
#include "tavk/pipeline/datatype/EncodedFrame.hpp"
#include "tavk/pipeline/datatype/IMUData.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"
#include "tavk/pipeline/node/host/Record.hpp"

namespace tavk::node {

namespace {

// The kinds a message file can hold, tested in this order.
DatatypeEnum kindOf(const Buffer& message) {
    // A dynamic_cast also accepts subclasses, so the first test that matches decides the kind.
    if (dynamic_cast<const ImgFrame*>(&message)) return DatatypeEnum::ImgFrame;
    if (dynamic_cast<const IMUData*>(&message)) return DatatypeEnum::IMUData;
    if (dynamic_cast<const EncodedFrame*>(&message)) return DatatypeEnum::EncodedFrame;
    if (dynamic_cast<const PointCloudData*>(&message)) return DatatypeEnum::PointCloudData;
    // Stands for every unsupported type. run() throws if the first message is of this kind and
    // drops such a message later on.
    return DatatypeEnum::Buffer;
}

}  // namespace

struct RecordMetadataOnly::Impl {
    std::filesystem::path file;
    RecordConfig::CompressionLevel compressionLevel = RecordConfig::CompressionLevel::DEFAULT;
};

RecordMetadataOnly::RecordMetadataOnly() : pimpl(std::make_unique<Impl>()) {}
RecordMetadataOnly::~RecordMetadataOnly() = default;

RecordMetadataOnly& RecordMetadataOnly::setRecordFile(const std::filesystem::path& path) {
    pimpl->file = path;
    return *this;
}
std::filesystem::path RecordMetadataOnly::getRecordFile() const { return pimpl->file; }
RecordMetadataOnly& RecordMetadataOnly::setCompressionLevel(RecordConfig::CompressionLevel level) {
    pimpl->compressionLevel = level;
    return *this;
}
RecordConfig::CompressionLevel RecordMetadataOnly::getCompressionLevel() const { return pimpl->compressionLevel; }

void RecordMetadataOnly::run() {
    utility::ByteRecorder recorder;
    DatatypeEnum kind = DatatypeEnum::Buffer;
    bool detected = false;
    bool warnedOtherKind = false;
    while (mainLoop()) {
        std::shared_ptr<ADatatype> message;
        {
            auto event = inputBlockEvent();
            message = input.get();
        }
        const auto buffer = std::dynamic_pointer_cast<Buffer>(message);
        // Null messages and those that are not a Buffer are skipped before detection, so they
        // cannot fix the kind of the file.
        if (!buffer) continue;
        const DatatypeEnum messageKind = kindOf(*buffer);
        if (!detected) {
            // Path and level are copied at this moment; calling the setters afterwards does not
            // affect the open file.
            const auto path = pimpl->file.string();
            const auto level = pimpl->compressionLevel;
            switch (messageKind) {
                case DatatypeEnum::ImgFrame: recorder.init<proto::img_frame::ImgFrame>(path, level, "img_frame"); break;
                case DatatypeEnum::IMUData: recorder.init<proto::imu_data::IMUData>(path, level, "imu"); break;
                case DatatypeEnum::EncodedFrame:
                    recorder.init<proto::encoded_frame::EncodedFrame>(path, level, "encoded_frame");
                    break;
                case DatatypeEnum::PointCloudData:
                    recorder.init<proto::point_cloud_data::PointCloudData>(path, level, "point_cloud");
                    break;
                default: throw std::runtime_error("RecordMetadataOnly node does not support this type of message");
            }
            // Reached only after a successful init, since the default case leaves run() by
            // throwing.
            kind = messageKind;
            detected = true;
            getLogger()->trace("RecordMetadataOnly node detected stream type {}", static_cast<int>(kind));
        }
        // The file has one schema: a message of another kind would be unreadable under it.
        if (messageKind != kind) {
            // Warns once per run. If the first message is IMUData and a hundred ImgFrames follow,
            // all hundred are dropped but only the first is logged.
            if (!warnedOtherKind) {
                getLogger()->warn("RecordMetadataOnly node records only messages of the first kind ({}); dropping "
                                  "a message of kind {}",
                                  static_cast<int>(kind), static_cast<int>(messageKind));
                warnedOtherKind = true;
            }
            continue;
        }
        const auto serializable = std::dynamic_pointer_cast<ProtoSerializable>(buffer);
        // The cast can fail only if a type accepted by kindOf() does not implement
        // ProtoSerializable; that ends the recording with an error.
        if (!serializable) throw std::runtime_error("RecordMetadataOnly unsupported message type");
        recorder.write(serializable->serializeProto(false));
    }
    // Also reached when no message came and init() was never called, so close() has to cope with
    // an unopened recorder. An exception above bypasses this line.
    recorder.close();
}

}  // namespace tavk::node
