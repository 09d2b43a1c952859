#pragma once

#include "tavk/utility/Export.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavk/link/ZiprailPublicDefines.h"
#include "tavk/pipeline/datatype/StreamPacketMemory.hpp"

namespace tavk {

class ZiprailConnection;

/// A link failure on a named stream.
class TAVK_API ZiprailError : public std::runtime_error {
public:
    ZiprailError(ZiprailError_t status, std::string streamName, const std::string& message)
        : std::runtime_error(message), status(status), streamName(std::move(streamName)) {}
    ZiprailError_t status;
    std::string streamName;
};

/// "Couldn't read data from stream: '<name>' (<STATUS>)".
class TAVK_API ZiprailReadError : public ZiprailError {
public:
    ZiprailReadError(ZiprailError_t status, const std::string& streamName);
};

/// "Couldn't write data to stream: '<name>' (<STATUS>)".
class TAVK_API ZiprailWriteError : public ZiprailError {
public:
    ZiprailWriteError(ZiprailError_t status, const std::string& streamName);
};

/// A packet moved out of a stream; owns its 64-byte-aligned buffer and frees it through the link library.
struct TAVK_API StreamPacketDesc : streamPacketDesc_t {
    StreamPacketDesc() noexcept;
    StreamPacketDesc(StreamPacketDesc&& other) noexcept;
    StreamPacketDesc& operator=(StreamPacketDesc&& other) noexcept;
    StreamPacketDesc(const StreamPacketDesc&) = delete;
    StreamPacketDesc& operator=(const StreamPacketDesc&) = delete;
    ~StreamPacketDesc();

    /// Hands the buffer to a payload owner (for StreamPacketMemory); this packet is left empty.
    OwnedPacket release() &&;
};

/// One named stream on a connected ZiprailConnection. Every link failure becomes a ZiprailError.
class TAVK_API ZiprailStream {
public:
    /// Opens the stream (5 tries, 50 ms apart). Throws std::invalid_argument for an empty name
    /// or an unconnected connection, std::runtime_error "Couldn't open stream".
    ZiprailStream(std::shared_ptr<ZiprailConnection> conn, const std::string& name, std::size_t maxWriteSize);
    ZiprailStream(const ZiprailStream&) = delete;
    ZiprailStream& operator=(const ZiprailStream&) = delete;
    ZiprailStream(ZiprailStream&& other) noexcept;
    ZiprailStream& operator=(ZiprailStream&& other) noexcept;
    ~ZiprailStream();

    // Blocking writes; each is one packet.
    void write(std::span<const std::uint8_t> data);
    void write(std::span<const std::uint8_t> data, std::span<const std::uint8_t> data2);
    void write(const void* data, std::size_t size);
    void write(long fd);
    void write(long fd, std::span<const std::uint8_t> data);
    // Timed writes: false on time-out.
    bool write(const std::vector<std::uint8_t>& data, std::chrono::milliseconds timeout);
    bool write(const std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout);
    bool write(const void* data, std::size_t size, std::chrono::milliseconds timeout);
    /// Consecutive packets of at most `split` bytes (split > 0).
    void writeSplit(const void* data, std::size_t size, std::size_t split);
    void writeSplit(const std::vector<std::uint8_t>& data, std::size_t split);

    // Blocking reads; each is one whole packet (plus the shared memory behind its descriptor).
    void read(std::vector<std::uint8_t>& data, long& fd, ZiprailTimespec& timestampReceived);
    void read(std::vector<std::uint8_t>& data, long& fd);
    void read(std::vector<std::uint8_t>& data);
    void read(std::vector<std::uint8_t>& data, ZiprailTimespec& timestampReceived);
    std::vector<std::uint8_t> read();
    std::vector<std::uint8_t> read(ZiprailTimespec& timestampReceived);
    /// False on time-out.
    bool read(std::vector<std::uint8_t>& data, std::chrono::milliseconds timeout);
    /// Throws ZiprailReadError with ZIP_RAIL_TIMEOUT on time-out.
    std::vector<std::uint8_t> read(std::chrono::milliseconds timeout);
    StreamPacketDesc readMove();
    /// False on time-out.
    bool readMove(StreamPacketDesc& packet, std::chrono::milliseconds timeout);
    /// The link's own packet record, valid until readRawRelease.
    streamPacketDesc_t* readRaw();
    bool readRaw(streamPacketDesc_t*& packet, std::chrono::milliseconds timeout);
    void readRawRelease();

    /// Has the link receive each message the peer splits into chunks (announced by a
    /// PacketizedData packet) into one buffer, so the reader puts it together without a copy.
    /// Announced totals above maxTotalSize are received chunk by chunk.
    void receiveSplitMessagesWhole(std::uint64_t maxTotalSize);

    std::string getStreamName() const { return streamName; }
    streamId_t getStreamId() const { return streamId; }

private:
    std::shared_ptr<ZiprailConnection> connection;
    std::string streamName;
    streamId_t streamId = INVALID_STREAM_ID;
};

}  // namespace tavk
