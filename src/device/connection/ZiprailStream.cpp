#include "tavk/device/ZiprailStream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>

#include "tavk/device/ZiprailConnection.hpp"
#include "tavk/link/Ziprail.h"
#include "tavk/serialization/StreamMessageReader.hpp"

namespace tavk {

namespace {

constexpr int kOpenAttempts = 5;
constexpr std::chrono::milliseconds kOpenRetryPause{50};

// The link library takes packet sizes as signed 32-bit values: a larger size would be cut
// to another (or a negative) length, so it is refused here.
int32_t packetSize(std::size_t size, const std::string& streamName) {
    if (size > static_cast<std::size_t>(INT32_MAX)) throw ZiprailWriteError(ZIP_RAIL_ERROR, streamName);
    return static_cast<int32_t>(size);
}

int32_t timeoutMs(std::chrono::milliseconds timeout) {
    return static_cast<int32_t>(std::clamp<std::int64_t>(timeout.count(), 0, INT32_MAX));
}

// A packet that claims bytes it has no buffer for is a broken link, not data.
void checkPacket(const streamPacketDesc_t& packet, const std::string& streamName) {
    if (packet.data == nullptr && packet.length != 0) throw ZiprailReadError(ZIP_RAIL_ERROR, streamName);
}

void clearPacket(streamPacketDesc_t& packet) {
    packet.data = nullptr;
    packet.length = 0;
    packet.fd = -1;
    packet.sentTime = {};
    packet.receivedTime = {};
}

}  // namespace

ZiprailReadError::ZiprailReadError(ZiprailError_t status, const std::string& streamName)
    : ZiprailError(status, streamName,
                   fmt::format("Couldn't read data from stream: '{}' ({})", streamName, ZiprailErrorName(status))) {}

ZiprailWriteError::ZiprailWriteError(ZiprailError_t status, const std::string& streamName)
    : ZiprailError(status, streamName,
                   fmt::format("Couldn't write data to stream: '{}' ({})", streamName, ZiprailErrorName(status))) {}

StreamPacketDesc::StreamPacketDesc() noexcept : streamPacketDesc_t() {
    clearPacket(*this);
}

StreamPacketDesc::StreamPacketDesc(StreamPacketDesc&& other) noexcept : streamPacketDesc_t(other) {
    other.data = nullptr;
    other.length = 0;
}

StreamPacketDesc& StreamPacketDesc::operator=(StreamPacketDesc&& other) noexcept {
    if (this != &other) {
        if (data != nullptr) ZiprailFreeMovedPacket(data, length);
        static_cast<streamPacketDesc_t&>(*this) = other;
        clearPacket(other);
    }
    return *this;
}

StreamPacketDesc::~StreamPacketDesc() {
    if (data != nullptr) ZiprailFreeMovedPacket(data, length);
}

OwnedPacket StreamPacketDesc::release() && {
    const std::uint32_t size = length;
    OwnedPacket owned(data, length, fd, [size](std::uint8_t* p) { ZiprailFreeMovedPacket(p, size); });
    clearPacket(*this);
    return owned;
}

ZiprailStream::ZiprailStream(std::shared_ptr<ZiprailConnection> conn, const std::string& name, std::size_t maxWriteSize)
    : connection(std::move(conn)), streamName(name) {
    if (streamName.empty()) throw std::invalid_argument("Cannot create ZiprailStream using empty stream name");
    if (!connection || connection->getLinkId() == -1)
        throw std::invalid_argument("Cannot create ZiprailStream using unconnected ZiprailConnection");
    if (maxWriteSize > static_cast<std::size_t>(INT32_MAX))
        throw std::invalid_argument("Cannot create ZiprailStream with a write size of 2 GiB or more");
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        streamId = ZiprailOpenStream(static_cast<linkId_t>(connection->getLinkId()), streamName.c_str(),
                                     static_cast<int32_t>(maxWriteSize));
        if (streamId != INVALID_STREAM_ID) break;
        std::this_thread::sleep_for(kOpenRetryPause);
    }
    if (streamId == INVALID_STREAM_ID) throw std::runtime_error("Couldn't open stream");
}

ZiprailStream::ZiprailStream(ZiprailStream&& other) noexcept
    : connection(std::move(other.connection)),
      streamName(std::move(other.streamName)),
      streamId(std::exchange(other.streamId, INVALID_STREAM_ID)) {}

ZiprailStream& ZiprailStream::operator=(ZiprailStream&& other) noexcept {
    if (this != &other) {
        connection = std::move(other.connection);
        streamName = std::move(other.streamName);
        streamId = std::exchange(other.streamId, INVALID_STREAM_ID);
    }
    return *this;
}

ZiprailStream::~ZiprailStream() {
    if (streamId != INVALID_STREAM_ID) ZiprailCloseStream(streamId);
}

// Writes

void ZiprailStream::write(std::span<const std::uint8_t> data) {
    write(data.data(), data.size());
}

void ZiprailStream::write(std::span<const std::uint8_t> data, std::span<const std::uint8_t> data2) {
    const int32_t size1 = packetSize(data.size(), streamName);
    const int32_t size2 = packetSize(data2.size(), streamName);
    packetSize(data.size() + data2.size(), streamName);
    const ZiprailError_t status = ZiprailWriteData2(streamId, data.data(), size1, data2.data(), size2);
    if (status != ZIP_RAIL_SUCCESS) throw ZiprailWriteError(status, streamName);
}

void ZiprailStream::write(const void* data, std::size_t size) {
    const ZiprailError_t status = ZiprailWriteData(streamId, data, packetSize(size, streamName));
    if (status != ZIP_RAIL_SUCCESS) throw ZiprailWriteError(status, streamName);
}

void ZiprailStream::write(long fd) {
    const ZiprailError_t status = ZiprailWriteFd(streamId, static_cast<int32_t>(fd));
    if (status != ZIP_RAIL_SUCCESS) throw ZiprailWriteError(status, streamName);
}

void ZiprailStream::write(long fd, std::span<const std::uint8_t> data) {
    const ZiprailError_t status =
        ZiprailWriteFdData(streamId, static_cast<int32_t>(fd), data.data(), packetSize(data.size(), streamName));
    if (status != ZIP_RAIL_SUCCESS) throw ZiprailWriteError(status, streamName);
}

bool ZiprailStream::write(const std::vector<std::uint8_t>& data, std::chrono::milliseconds timeout) {
    return write(data.data(), data.size(), timeout);
}

bool ZiprailStream::write(const std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout) {
    return write(static_cast<const void*>(data), size, timeout);
}

bool ZiprailStream::write(const void* data, std::size_t size, std::chrono::milliseconds timeout) {
    const ZiprailError_t status =
        ZiprailWriteDataWithTimeout(streamId, data, packetSize(size, streamName), timeoutMs(timeout));
    if (status == ZIP_RAIL_TIMEOUT) return false;
    if (status != ZIP_RAIL_SUCCESS) throw ZiprailWriteError(status, streamName);
    return true;
}

void ZiprailStream::writeSplit(const void* data, std::size_t size, std::size_t split) {
    if (split == 0) throw std::invalid_argument("Split size must be greater than zero");
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t offset = 0;
    while (offset < size) {
        const std::size_t chunk = std::min(split, size - offset);
        const ZiprailError_t status = ZiprailWriteData(streamId, bytes + offset, packetSize(chunk, streamName));
        offset += chunk;
        if (status != ZIP_RAIL_SUCCESS) throw ZiprailWriteError(status, streamName);
    }
}

void ZiprailStream::writeSplit(const std::vector<std::uint8_t>& data, std::size_t split) {
    writeSplit(data.data(), data.size(), split);
}

// Reads

void ZiprailStream::read(std::vector<std::uint8_t>& data, long& fd, ZiprailTimespec& timestampReceived) {
    StreamPacketDesc packet;
    const ZiprailError_t status = ZiprailReadMoveData(streamId, &packet);
    if (status != ZIP_RAIL_SUCCESS) throw ZiprailReadError(status, streamName);
    checkPacket(packet, streamName);
    data.assign(packet.data, packet.data + packet.length);
    fd = packet.fd;
    timestampReceived = packet.receivedTime;
}  // the packet's buffer goes back here

void ZiprailStream::read(std::vector<std::uint8_t>& data, long& fd) {
    ZiprailTimespec received{};
    read(data, fd, received);
}

void ZiprailStream::read(std::vector<std::uint8_t>& data, ZiprailTimespec& timestampReceived) {
    long fd = -1;
    read(data, fd, timestampReceived);
    if (fd >= 0) {
        // Bytes of the shared memory behind the descriptor follow the packet's own bytes.
        SharedMemory memory(fd);
        const auto shared = memory.getData();
        data.insert(data.end(), shared.begin(), shared.end());
    }
}

void ZiprailStream::read(std::vector<std::uint8_t>& data) {
    ZiprailTimespec received{};
    read(data, received);
}

std::vector<std::uint8_t> ZiprailStream::read() {
    std::vector<std::uint8_t> data;
    read(data);
    return data;
}

std::vector<std::uint8_t> ZiprailStream::read(ZiprailTimespec& timestampReceived) {
    std::vector<std::uint8_t> data;
    read(data, timestampReceived);
    return data;
}

bool ZiprailStream::read(std::vector<std::uint8_t>& data, std::chrono::milliseconds timeout) {
    StreamPacketDesc packet;
    const ZiprailError_t status = ZiprailReadMoveDataWithTimeout(streamId, &packet, timeoutMs(timeout));
    if (status == ZIP_RAIL_TIMEOUT) return false;
    if (status != ZIP_RAIL_SUCCESS) throw ZiprailReadError(status, streamName);
    checkPacket(packet, streamName);
    data.assign(packet.data, packet.data + packet.length);
    return true;
}

std::vector<std::uint8_t> ZiprailStream::read(std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> data;
    if (!read(data, timeout)) throw ZiprailReadError(ZIP_RAIL_TIMEOUT, streamName);
    return data;
}

void ZiprailStream::receiveSplitMessagesWhole(std::uint64_t maxTotalSize) {
    const ZiprailError_t status = ZiprailSetReceivePlanner(streamId, planPacketizedReceive, maxTotalSize);
    if (status != ZIP_RAIL_SUCCESS) {
        throw ZiprailError(status, streamName,
                           fmt::format("Couldn't set up whole receiving of stream: '{}' ({})", streamName,
                                       ZiprailErrorName(status)));
    }
}

StreamPacketDesc ZiprailStream::readMove() {
    StreamPacketDesc packet;
    const ZiprailError_t status = ZiprailReadMoveData(streamId, &packet);
    if (status != ZIP_RAIL_SUCCESS) throw ZiprailReadError(status, streamName);
    return packet;
}

bool ZiprailStream::readMove(StreamPacketDesc& packet, std::chrono::milliseconds timeout) {
    StreamPacketDesc received;
    const ZiprailError_t status = ZiprailReadMoveDataWithTimeout(streamId, &received, timeoutMs(timeout));
    if (status == ZIP_RAIL_TIMEOUT) return false;
    if (status != ZIP_RAIL_SUCCESS) throw ZiprailReadError(status, streamName);
    packet = std::move(received);
    return true;
}

streamPacketDesc_t* ZiprailStream::readRaw() {
    streamPacketDesc_t* packet = nullptr;
    const ZiprailError_t status = ZiprailReadData(streamId, &packet);
    if (status != ZIP_RAIL_SUCCESS) throw ZiprailReadError(status, streamName);
    return packet;
}

bool ZiprailStream::readRaw(streamPacketDesc_t*& packet, std::chrono::milliseconds timeout) {
    const ZiprailError_t status = ZiprailReadDataWithTimeout(streamId, &packet, timeoutMs(timeout));
    if (status == ZIP_RAIL_TIMEOUT) return false;
    if (status != ZIP_RAIL_SUCCESS) throw ZiprailReadError(status, streamName);
    return true;
}

void ZiprailStream::readRawRelease() {
    const ZiprailError_t status = ZiprailReleaseData(streamId);
    if (status != ZIP_RAIL_SUCCESS) throw ZiprailReadError(status, streamName);
}

}  // namespace tavk
