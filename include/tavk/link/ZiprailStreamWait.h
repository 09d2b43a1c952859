// Waits for the side of a link that serves its peer: for a stream the peer opens (that side does
// not choose its streams), and for its answers to go out before it ends the link on its own.
#pragma once

#include "tavk/utility/Export.hpp"

#include "tavk/link/ZiprailPublicDefines.h"

// Waits up to timeoutMs (0: looks once) until a stream of this name exists on the link, opened by
// either side, and returns its id; INVALID_STREAM_ID on timeout or once the link is not up. It
// wakes when a stream is created or a link ends, and not otherwise.
TAVK_API streamId_t ZiprailWaitForStream(linkId_t id, const char* name, int32_t timeoutMs);

// Waits up to timeoutMs (0: looks once) until every request of the peer received so far on the
// link has its answer written: ZIP_RAIL_SUCCESS, ZIP_RAIL_TIMEOUT, or ZIP_RAIL_ERROR once the link
// is not up. A write's data can be read before its answer is made, so a side that ends the link
// right after taking the data (a device restarting into an image it was sent) asks this first,
// or the peer's write would fail for want of its answer.
TAVK_API ZiprailError_t ZiprailWaitForAnswersSent(linkId_t id, int32_t timeoutMs);
