#pragma once

#include <cstdint>

namespace tavk {

/// A physical interface through which a device can be reached; the device reports its own.
enum class ConnectionInterface : std::int32_t { USB = 0, ETHERNET = 1, WIFI = 2 };

}  // namespace tavk
