// The transports by protocol: which implementation of the transport interface serves each
// protocol, and the order they start in. Only the platform layer looks here.
#pragma once

#include "link/platform/ZiprailTransportOps.hpp"

// Null for a protocol no transport serves.
extern const ZiprailTransportOps* const ziprailTransportByProtocol[ZIP_RAIL_NMB_OF_PROTOCOLS];
// Each transport once, in the order they start.
extern const ZiprailTransportOps* const ziprailTransportsInStartOrder[];
extern const int ziprailTransportCount;
