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
    /// An error of `status` on the stream `streamName`, with `message` as what().
    ZiprailError(ZiprailError_t status, std::string streamName, const std::string& message)
        : std::runtime_error(message), status(status), streamName(std::move(streamName)) {}
    /// The link library's status of the failure.
    ZiprailError_t status;
    /// The name of the stream it happened on.
    std::string streamName;
};

/// "Couldn't read data from stream: '<name>' (<STATUS>)".
class TAVK_API ZiprailReadError : public ZiprailError {
public:
    /// The read error of `status` on `streamName`.
    ZiprailReadError(ZiprailError_t status, const std::string& streamName);
};

/// "Couldn't write data to stream: '<name>' (<STATUS>)".
class TAVK_API ZiprailWriteError : public ZiprailError {
public:
    /// The write error of `status` on `streamName`.
    ZiprailWriteError(ZiprailError_t status, const std::string& streamName);
};

/// A packet moved out of a stream; owns its 64-byte-aligned buffer and frees it through the link library.
struct TAVK_API StreamPacketDesc : streamPacketDesc_t {
    StreamPacketDesc() noexcept;
    /// Takes over `other`'s buffer; `other` is left empty.
    StreamPacketDesc(StreamPacketDesc&& other) noexcept;
    /// Frees this packet's buffer and takes over `other`'s; `other` is left empty.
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
    /// Takes over `other`'s stream; `other` is left without one.
    ZiprailStream(ZiprailStream&& other) noexcept;
    /// Takes over `other`'s stream; `other` is left without one.
    ZiprailStream& operator=(ZiprailStream&& other) noexcept;
    ~ZiprailStream();

    // Blocking writes; each is one packet.
    /// Writes `data` as one packet. Throws ZiprailWriteError on a link failure or for 2 GiB or more.
    void write(std::span<const std::uint8_t> data);
    /// Writes `data` followed by `data2` as one packet.
    void write(std::span<const std::uint8_t> data, std::span<const std::uint8_t> data2);
    /// Writes `size` bytes from `data` as one packet.
    void write(const void* data, std::size_t size);
    /// Sends the file descriptor `fd` (shared memory) as a packet of its own.
    void write(long fd);
    /// Sends `data` with the file descriptor `fd` in one packet.
    void write(long fd, std::span<const std::uint8_t> data);
    // Timed writes: false on time-out.
    /// Writes `data` as one packet, waiting at most `timeout`; false when it runs out.
    bool write(const std::vector<std::uint8_t>& data, std::chrono::milliseconds timeout);
    /// Writes `size` bytes as one packet, waiting at most `timeout`; false when it runs out.
    bool write(const std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout);
    /// Writes `size` bytes as one packet, waiting at most `timeout`; false when it runs out.
    bool write(const void* data, std::size_t size, std::chrono::milliseconds timeout);
    /// Consecutive packets of at most `split` bytes (split > 0).
    void writeSplit(const void* data, std::size_t size, std::size_t split);
    /// As above for the bytes of `data`.
    void writeSplit(const std::vector<std::uint8_t>& data, std::size_t split);

    // Blocking reads; each is one whole packet (plus the shared memory behind its descriptor).
    /// Reads one packet: its bytes into `data`, the file descriptor it carries into `fd` (-1: none) and
    /// the time it was received.
    void read(std::vector<std::uint8_t>& data, long& fd, ZiprailTimespec& timestampReceived);
    /// As above without the receive time.
    void read(std::vector<std::uint8_t>& data, long& fd);
    /// Reads one packet into `data`, followed by the bytes of the shared memory it refers to.
    void read(std::vector<std::uint8_t>& data);
    /// As above, also giving the time the packet was received.
    void read(std::vector<std::uint8_t>& data, ZiprailTimespec& timestampReceived);
    /// Reads one packet (with the shared memory it refers to) and returns its bytes.
    std::vector<std::uint8_t> read();
    /// As above, also giving the time the packet was received.
    std::vector<std::uint8_t> read(ZiprailTimespec& timestampReceived);
    /// False on time-out.
    bool read(std::vector<std::uint8_t>& data, std::chrono::milliseconds timeout);
    /// Throws ZiprailReadError with ZIP_RAIL_TIMEOUT on time-out.
    std::vector<std::uint8_t> read(std::chrono::milliseconds timeout);
    /// Reads one packet and hands over its buffer without a copy.
    StreamPacketDesc readMove();
    /// False on time-out.
    bool readMove(StreamPacketDesc& packet, std::chrono::milliseconds timeout);
    /// The link's own packet record, valid until readRawRelease.
    streamPacketDesc_t* readRaw();
    /// As readRaw, waiting at most `timeout`; false when it runs out.
    bool readRaw(streamPacketDesc_t*& packet, std::chrono::milliseconds timeout);
    /// Gives the packet of the last readRaw back to the link library.
    void readRawRelease();

    /// Has the link receive each message the peer splits into chunks (announced by a
    /// PacketizedData packet) into one buffer, so the reader puts it together without a copy.
    /// Announced totals above maxTotalSize are received chunk by chunk.
    void receiveSplitMessagesWhole(std::uint64_t maxTotalSize);

    /// The stream's name.
    std::string getStreamName() const { return streamName; }
    /// The link library's id of the stream.
    streamId_t getStreamId() const { return streamId; }

private:
    std::shared_ptr<ZiprailConnection> connection;
    std::string streamName;
    streamId_t streamId = INVALID_STREAM_ID;
};

}  // namespace tavk
