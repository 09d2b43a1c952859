#pragma once

#include <cstdint>

namespace tavk {

/// A device's connection state as its session reports it to a pipeline.
enum class DeviceState : std::int32_t {
    CONNECTED = 0,     ///< the link is up
    DISCONNECTED = 1,  ///< the link was lost
    RECONNECTING = 2,  ///< the link was lost and the session is trying to reconnect
    CLOSED = 3         ///< the session is over: closed, or the device lost for good
};

}  // namespace tavk
