// Buffers that several consecutive packets of one stream are received into, one after another,
// so a message the peer split into chunks lies whole in memory where it landed. Each packet
// received into a region holds a reference to it; the region is freed with the last one.
//
// A kept region is a receiver's own memory (ZiprailReceiveMemoryCreate): its owner and the
// streams set to receive into it hold it too, and it serves one planned message after another,
// each only once nothing received into it before is still held. It is mapped outside the pool,
// so its pages stay with it from one message to the next, whatever the pool gives back.
#pragma once

#include <cstdint>

// A new region of `size` bytes holding one reference (its receiver's); nullptr when out of memory.
uint8_t* ziprailRegionCreate(uint64_t size);
// One more reference to the region that `base` starts (a packet received into it).
void ziprailRegionRetain(uint8_t* base);
// Drops one reference to the region that holds `pointer` (a packet's or a plan's); false when no
// region holds it.
bool ziprailRegionRelease(const uint8_t* pointer);
// Frees a received packet's data: drops its region reference, or gives its own buffer back.
void ziprailFreePacketData(uint8_t* data, uint32_t length);

// A new kept region of `size` bytes, held by its owner; nullptr when out of memory.
uint8_t* ziprailRegionCreateKept(uint64_t size);
// One more holder of the kept region that `base` starts (a stream set to it); false when there
// is no such region.
bool ziprailRegionHold(uint8_t* base);
// A holder lets the kept region that `base` starts go; it is freed once nothing holds it.
void ziprailRegionDrop(uint8_t* base);
// Takes the kept region that `base` starts for a plan of `size` bytes (one reference, the plan's,
// as ziprailRegionCreate gives): true when it is that large and no packet or plan holds it.
bool ziprailRegionClaim(uint8_t* base, uint64_t size);
