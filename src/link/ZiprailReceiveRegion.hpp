// Buffers that several consecutive packets of one stream are received into, one after another,
// so a message the peer split into chunks lies whole in memory where it landed. Each packet
// received into a region holds a reference to it; the region is freed with the last one.
#pragma once

#include <cstdint>

// A new region of `size` bytes holding one reference (its receiver's); nullptr when out of memory.
uint8_t* ziprailRegionCreate(uint64_t size);
// One more reference to the region that `base` starts.
void ziprailRegionRetain(uint8_t* base);
// Drops one reference to the region that holds `pointer`; false when no region holds it.
bool ziprailRegionRelease(const uint8_t* pointer);
// Frees a received packet's data: drops its region reference, or gives its own buffer back.
void ziprailFreePacketData(uint8_t* data, uint32_t length);
