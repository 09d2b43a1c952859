// Reading one UDP answer to a discovery request: the short form (command 1: 32-byte id, state)
// and the full form (command 4: then protocol and platform). Every field is little-endian.
#pragma once

#include "utility/InternalApi.hpp"

#include <cstddef>
#include <cstdint>

#include "tavk/link/ZiprailPublicDefines.h"

#define ZIPRAIL_TCPIP_SHORT_ANSWER 1
#define ZIPRAIL_TCPIP_FULL_ANSWER 4

namespace ziprail::tcpip {

struct TAVK_INTERNAL_API DiscoveryAnswer {
    char id[ZIPRAIL_MAX_MX_ID_SIZE] = {};
    ZiprailDeviceState_t state = ZIP_RAIL_ANY_STATE;
    ZiprailProtocol_t protocol = ZIP_RAIL_TCP_IP;
    ZiprailPlatform_t platform = ZIP_RAIL_MYRIAD_X;
};

/// False for anything that is not a discovery answer or is shorter than its kind's fields; such
/// datagrams are dropped, never read as zeros. Unknown states, protocols and platforms read as "any".
TAVK_INTERNAL_API bool parseDiscoveryAnswer(const std::uint8_t* data, std::size_t size, DiscoveryAnswer& out);

}  // namespace ziprail::tcpip
