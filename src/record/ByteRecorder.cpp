/*
 * Writes serialized protobuf messages into an mcap file that holds a single channel. init opens
 * the file, registers the schema of the message type and then the channel, and only then sets the
 * initialized flag; write stamps each payload with the channel id, a running number and the
 * current time. close finishes the file, and the destructor does the same for a recording still
 * open. The order is therefore init, any number of write calls, close, after which init is
 * accepted again.
 */
#include "record/ByteRecorder.hpp"

#include <chrono>
#include <stdexcept>

#include "EncodedFrame.pb.h"
#include "IMUData.pb.h"
#include "ImgFrame.pb.h"
#include "PointCloudData.pb.h"
#include "proto/ProtoDescriptors.hpp"
#include "record/McapSchema.hpp"

namespace tavk::utility {

mcap::McapWriterOptions recordingWriterOptions(RecordConfig::CompressionLevel level) {
    mcap::McapWriterOptions options("protobuf");
    options.library = RECORDING_LIBRARY;
    options.compression = mcap::Compression::Lz4;
    // The switch works on the plain number because the JSON settings accept any 8-bit value and
    // cast it to the enum, so a value such as 9 can arrive here and must land in the default
    // branch.
    switch (static_cast<std::uint8_t>(level)) {
        case 1:
            options.compressionLevel = mcap::CompressionLevel::Fastest;
            break;
        case 2:
            options.compressionLevel = mcap::CompressionLevel::Fast;
            break;
        case 3:
            options.compressionLevel = mcap::CompressionLevel::Default;
            break;
        case 4:
            options.compressionLevel = mcap::CompressionLevel::Slow;
            break;
        case 5:
            options.compressionLevel = mcap::CompressionLevel::Slowest;
            break;
        default:
            break;  // the writer's default level
    }
    return options;
}

// The writer object exists from the start, but it has no file until init opens one.
ByteRecorder::ByteRecorder() : writer(std::make_unique<mcap::McapWriter>()) {}

ByteRecorder::~ByteRecorder() {
    // A destructor cannot report; callers that must know call close themselves.
    if (initialized) writer->close();
}

// Opening is the first step of init that can fail on the file system. When it throws, initialized
// is still false, so neither close nor the destructor tries to finish a file.
void ByteRecorder::setWriter(const std::string& filePath, RecordConfig::CompressionLevel compressionLevel) {
    const auto status = writer->open(filePath, recordingWriterOptions(compressionLevel));
    if (!status.ok()) throw std::runtime_error("Failed to open file for writing: " + status.message);
}

// The schema is taken by value because addSchema writes the assigned id into it. The channel needs
// that id, so the schema is registered first; addChannel in turn fills in channel.id, which write
// puts into each message.
void ByteRecorder::addChannel(mcap::Schema schema, const std::string& channelName) {
    writer->addSchema(schema);
    mcap::Channel channel(channelName, "protobuf", schema.id);
    writer->addChannel(channel);
    channelId = channel.id;
    // Set last: from here on close and the destructor have a file to finish.
    initialized = true;
}

template <class T>
void ByteRecorder::init(const std::string& filePath, RecordConfig::CompressionLevel compressionLevel,
                        const std::string& channelName) {
    if (initialized) throw std::runtime_error("ByteRecorder already initialized");
    if (filePath.empty()) throw std::runtime_error("ByteRecorder file path is empty");
    setWriter(filePath, compressionLevel);
    utility::buildProtoDescriptorsOnce();
    // The schema comes from T's own descriptor, so the file describes the type that init was
    // instantiated with, and write takes bytes without looking at their type.
    addChannel(createSchema(T::descriptor()), channelName);
}

// Exported explicitly: clang gives an instantiation over a protobuf class (which has no
// visibility of its own) hidden visibility, and the programs linking these would not find it.
template TAVK_INTERNAL_API void ByteRecorder::init<proto::img_frame::ImgFrame>(const std::string&,
                                                                               RecordConfig::CompressionLevel,
                                                                               const std::string&);
template TAVK_INTERNAL_API void ByteRecorder::init<proto::imu_data::IMUData>(const std::string&,
                                                                             RecordConfig::CompressionLevel,
                                                                             const std::string&);
template TAVK_INTERNAL_API void ByteRecorder::init<proto::encoded_frame::EncodedFrame>(const std::string&,
                                                                                       RecordConfig::CompressionLevel,
                                                                                       const std::string&);
template TAVK_INTERNAL_API void ByteRecorder::init<proto::point_cloud_data::PointCloudData>(
    const std::string&, RecordConfig::CompressionLevel, const std::string&);

void ByteRecorder::write(const std::vector<std::uint8_t>& data) {
    // The system clock at 100 ns resolution, in nanoseconds.
    const auto now = std::chrono::time_point_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
        std::chrono::system_clock::now());
    // One tick is 100 ns, hence the factor: 1.5 s after the epoch is 15000000 ticks, which gives
    // 1500000000 ns.
    const auto nanoseconds = static_cast<mcap::Timestamp>(now.time_since_epoch().count()) * 100;
    mcap::Message message;
    message.channelId = channelId;
    // The sequence field has 32 bits, so the number starts again at 0 after 4294967295 while count
    // goes on.
    message.sequence = static_cast<std::uint32_t>(count);
    message.logTime = nanoseconds;
    message.publishTime = nanoseconds;
    // The message only points at the caller's bytes; data outlives the write call below, so no
    // copy is made here.
    message.data = data.data();
    message.dataSize = data.size();
    ++count;
    const auto status = writer->write(message);
    if (!status.ok()) {
        writer->close();
        throw std::runtime_error("Failed to write video frame metadata: " + status.message);
    }
}

void ByteRecorder::close() {
    if (!initialized) return;
    // Cleared before the writer is closed, so when finishing fails and this throws, neither a
    // second close nor the destructor tries again.
    initialized = false;
    const auto status = writer->close();
    if (!status.ok()) throw std::runtime_error("Failed to finish recording: " + status.message);
}

}  // namespace tavk::utility
