// Waiting for a stream the peer opens, for the side of a link that does not choose its streams.
#pragma once

#include "tavk/utility/Export.hpp"

#include "tavk/link/ZiprailPublicDefines.h"

// Waits up to timeoutMs (0: looks once) until a stream of this name exists on the link, opened by
// either side, and returns its id; INVALID_STREAM_ID on timeout or once the link is not up. It
// wakes when a stream is created or a link ends, and not otherwise.
TAVK_API streamId_t ZiprailWaitForStream(linkId_t id, const char* name, int32_t timeoutMs);
