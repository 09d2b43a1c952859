#pragma once
// A link event header as a peer writes it by hand: acknowledged, with a stream name.

#include <cstdint>
#include <cstdio>

#include "link/ZiprailPrivateDefines.hpp"

namespace linktest {

inline ZiprailEventHeader_t eventHeader(int type, int id, uint32_t streamId, uint32_t size, const char* name = "") {
    ZiprailEventHeader_t h{};
    h.type = type;
    h.id = id;
    h.streamId = streamId;
    h.size = size;
    h.flags.bitField.ack = 1;
    std::snprintf(h.streamName, sizeof h.streamName, "%s", name);
    return h;
}

}  // namespace linktest
