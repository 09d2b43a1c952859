#pragma once

#include "utility/InternalApi.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tavk::remote {

/// The server capability that a client request of the viewer's websocket protocol needs,
/// by the "op" of a text message and by the opcode of a binary message.
TAVK_INTERNAL_API extern const std::unordered_map<std::string, std::string> capabilityByClientOperation;
TAVK_INTERNAL_API extern const std::unordered_map<uint8_t, std::string> capabilityByClientBinaryOpcode;

}  // namespace tavk::remote
