#pragma once
// A slow network in front of the device: the firmware setting "linkRateLimit" (bytes per
// second, absent or 0: none) caps what all of the device's bridge streams write together.

#include <atomic>
#include <cstddef>

namespace tavk::emulator {

class Firmware;

/// Waits until the link has room for `bytes` more at the set rate (returns early once `stop`
/// turns true).
void paceLinkWrite(Firmware& firmware, std::size_t bytes, const std::atomic<bool>& stop);

}  // namespace tavk::emulator
