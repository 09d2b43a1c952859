#pragma once

#include "utility/InternalApi.hpp"
// Message recordings: one mcap file holding one channel of protobuf messages of one type.
// The generated protobuf classes are only declared here; the templates are instantiated once,
// in the library, for the message types recordings use.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "record/mcap/McapWriter.hpp"
#include "tavk/build/version.hpp"
#include "tavk/utility/RecordConfig.hpp"

namespace tavk::utility {

/// The recordings' library text: product word and version, no separator.
inline const std::string RECORDING_LIBRARY = std::string("tarvik") + build::VERSION;

/// The writer options of a recording at a compression level (chunk compression always LZ4;
/// level 0 and values outside 1..5 keep the writer's default level).
TAVK_INTERNAL_API mcap::McapWriterOptions recordingWriterOptions(RecordConfig::CompressionLevel level);

class TAVK_INTERNAL_API ByteRecorder {
public:
    ByteRecorder();
    ~ByteRecorder();
    ByteRecorder(const ByteRecorder&) = delete;
    ByteRecorder& operator=(const ByteRecorder&) = delete;

    /// Creates the file with T's schema and one channel named `channelName`.
    template <class T>
    void init(const std::string& filePath, RecordConfig::CompressionLevel compressionLevel,
              const std::string& channelName);
    /// Appends one serialized message. A failure to store it (a full disk) closes the file and
    /// throws: a message is never taken as recorded when it is not.
    void write(const std::vector<std::uint8_t>& data);
    /// Finishes the file (remaining chunk, summary, footer). Throws when that cannot be written.
    void close();

private:
    void setWriter(const std::string& filePath, RecordConfig::CompressionLevel compressionLevel);
    void addChannel(mcap::Schema schema, const std::string& channelName);

    bool initialized = false;
    std::uint64_t count = 0;
    std::unique_ptr<mcap::McapWriter> writer;
    mcap::ChannelId channelId = 0;
};

class TAVK_INTERNAL_API BytePlayer {
public:
    BytePlayer();
    ~BytePlayer();
    BytePlayer(const BytePlayer&) = delete;
    BytePlayer& operator=(const BytePlayer&) = delete;

    /// Opens a recording and returns the schema name of its first message.
    std::string init(const std::string& filePath);
    /// The next message parsed as T; empty at the end (until restart).
    template <class T>
    std::optional<T> next();
    void restart();
    void close();

    /// Width and height of the first frame of an ImgFrame recording; empty without messages.
    static std::optional<std::tuple<std::uint32_t, std::uint32_t>> getVideoSize(const std::string& filePath);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    bool initialized = false;
};

}  // namespace tavk::utility
