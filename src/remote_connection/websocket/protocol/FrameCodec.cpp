/*
 * Lays out the server's binary frames, with the opcode in the first byte and integers in
 * little-endian order whatever the host's byte order. It also hashes operation names and reads ids
 * out of parsed JSON, where a value that does not fit is refused by an exception.
 */
#include "remote_connection/websocket/protocol/FrameCodec.hpp"

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace foxglove {

namespace {
// Overwrites four existing bytes, so the string must already reach offset + 4. 0x01020304 is
// stored as 04 03 02 01.
void putLe32(std::string& out, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[offset + i] = char(uint8_t(v >> (8 * i)));
}
void putLe64(std::string& out, size_t offset, uint64_t v) {
    for (int i = 0; i < 8; ++i) out[offset + i] = char(uint8_t(v >> (8 * i)));
}
}  // namespace

std::string jsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

MessageDataHeader messageDataHeader(uint32_t subscriptionId, uint64_t timestamp) {
    MessageDataHeader header;
    header[0] = uint8_t(ServerBinaryOpcode::MESSAGE_DATA);
    for (int i = 0; i < 4; ++i) header[1 + i] = uint8_t(subscriptionId >> (8 * i));
    for (int i = 0; i < 8; ++i) header[5 + i] = uint8_t(timestamp >> (8 * i));
    return header;
}

std::string messageDataFrame(uint32_t subscriptionId, uint64_t timestamp, const uint8_t* payload, size_t size) {
    const auto header = messageDataHeader(subscriptionId, timestamp);
    std::string out;
    out.reserve(header.size() + size);
    out.append(reinterpret_cast<const char*>(header.data()), header.size());
    // An empty message ends after the header, and its payload pointer is not used, so it may be
    // null.
    if (size != 0) out.append(reinterpret_cast<const char*>(payload), size);
    return out;
}

std::string timeFrame(uint64_t timestamp) {
    std::string out(9, '\0');
    out[0] = char(ServerBinaryOpcode::TIME_DATA);
    putLe64(out, 1, timestamp);
    return out;
}

std::string serviceResponseFrame(const ServiceResponse& response) {
    std::string out(1 + response.size(), '\0');
    out[0] = char(ServerBinaryOpcode::SERVICE_CALL_RESPONSE);
    response.write(reinterpret_cast<uint8_t*>(out.data() + 1));
    return out;
}

std::string fetchAssetResponseFrame(const AssetReply& reply) {
    // Error text is sent only with status 1 and data only with status 0; another status yields
    // just the 10 header bytes. A 5-byte error text gives a 15-byte frame with 5 in the length
    // field at offset 6.
    const size_t errorSize = reply.status == 1 ? reply.errorText.size() : 0;
    const size_t dataSize = reply.status == 0 ? reply.data.size() : 0;
    std::string out(10 + errorSize + dataSize, '\0');
    out[0] = char(ServerBinaryOpcode::FETCH_ASSET_RESPONSE);
    putLe32(out, 1, reply.requestId);
    out[5] = char(reply.status);
    putLe32(out, 6, uint32_t(errorSize));
    if (errorSize != 0) std::memcpy(out.data() + 10, reply.errorText.data(), errorSize);
    if (dataSize != 0) std::memcpy(out.data() + 10 + errorSize, reply.data.data(), dataSize);
    return out;
}

uint32_t operationHash(std::string_view op) {
    uint32_t hash = 2166136261u;
    for (char c : op) {
        // Sign extension matters from 0x80 up: that byte becomes 0xFFFFFF80 and also flips the
        // upper 24 bits of the hash. Plain ASCII names hash as in ordinary FNV-1a.
        hash ^= uint32_t(int32_t(static_cast<signed char>(c)));
        hash *= 16777619u;
    }
    return hash;
}

uint32_t readId(const nlohmann::json& value) {
    // Parsed non-negative integers are stored as unsigned. Negative numbers, fractions and
    // booleans reach the throw below, because the library's own conversion would accept them: -1
    // as 4294967295, 1.5 as 1, true as 1. A json value built from a signed C++ integer is refused
    // too, even when positive.
    if (value.is_number_unsigned()) {
        const auto v = value.get<uint64_t>();
        if (v <= std::numeric_limits<uint32_t>::max()) return uint32_t(v);
    } else if (!value.is_number() && !value.is_boolean()) {
        return value.get<uint32_t>();  // the JSON library's type error names the kind
    }
    throw std::out_of_range("Invalid id " + value.dump() + ": ids are unsigned 32-bit integers");
}

uint32_t readId(const nlohmann::json& object, const char* key) {
    return readId(object.at(key));
}

}  // namespace foxglove
