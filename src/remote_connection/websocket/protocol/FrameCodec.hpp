#pragma once

#include "utility/InternalApi.hpp"
// Byte layouts of the server's binary frames, the compact JSON text of every operation, and
// the reading of ids from client frames.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "remote_connection/websocket/server/ServerTypes.hpp"

namespace foxglove {

/// Compact, members in ascending byte order, UTF-8 kept as is; throws on invalid UTF-8.
TAVK_INTERNAL_API std::string jsonText(const nlohmann::json& value);

/// Message data (opcode 1): 13 header bytes, then the payload. The header is the only part that
/// differs between the viewers of one message (their subscription ids).
using MessageDataHeader = std::array<uint8_t, 13>;
TAVK_INTERNAL_API MessageDataHeader messageDataHeader(uint32_t subscriptionId, uint64_t timestamp);
TAVK_INTERNAL_API std::string messageDataFrame(uint32_t subscriptionId, uint64_t timestamp, const uint8_t* payload, size_t size);
/// Time (opcode 2): 9 bytes.
TAVK_INTERNAL_API std::string timeFrame(uint64_t timestamp);
/// Service call response (opcode 3).
TAVK_INTERNAL_API std::string serviceResponseFrame(const ServiceResponse& response);
/// Fetch asset response (opcode 4).
TAVK_INTERNAL_API std::string fetchAssetResponseFrame(const AssetReply& reply);

/// 32-bit FNV-1a of an operation name (bytes taken as signed, as the protocol's peers do).
TAVK_INTERNAL_API uint32_t operationHash(std::string_view op);

/// Reads member `key` of a client frame as an id; refuses anything that is not an exact unsigned
/// 32-bit integer instead of wrapping it.
TAVK_INTERNAL_API uint32_t readId(const nlohmann::json& object, const char* key);
TAVK_INTERNAL_API uint32_t readId(const nlohmann::json& value);

}  // namespace foxglove
