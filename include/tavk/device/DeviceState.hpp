#pragma once

#include <cstdint>

namespace tavk {

/// A device's connection state as its session reports it to a pipeline.
enum class DeviceState : std::int32_t { CONNECTED = 0, DISCONNECTED = 1, RECONNECTING = 2, CLOSED = 3 };

}  // namespace tavk
