// Reuse of large packet buffers. Fresh memory costs a page fault per page on first touch, which
// for a packet of a few MiB takes longer than moving it over loopback TCP; a received packet's
// buffer therefore goes back to a bounded pool when released and serves the next packet of
// the same size class. A pooled buffer not taken again within twenty seconds goes back to the system.
#pragma once

#include "utility/InternalApi.hpp"

#include <cstdint>

// How long a pooled buffer may wait for its next take before it goes back to the system.
constexpr uint64_t kZiprailBufferDefaultMaxIdleMs = 20000;

// A 64-byte-aligned buffer of at least `size` bytes, from the pool when one of its class is free.
TAVK_INTERNAL_API void* ziprailBufferTake(uint64_t size);
// Gives back a buffer from ziprailBufferTake with the same size. It is kept, in place of the
// oldest pooled buffers when the pool is full, unless it alone is larger than the whole pool.
TAVK_INTERNAL_API void ziprailBufferGive(void* buffer, uint64_t size);
// Frees every pooled buffer (a link ended: its streams' buffers are not wanted any more).
TAVK_INTERNAL_API void ziprailBufferTrim();
// Bytes held by the pool now.
TAVK_INTERNAL_API uint64_t ziprailBufferPooledBytes();
// Bytes of pooled-class buffers taken and not given back yet: packets in flight or held by
// messages. With the pooled bytes, what the packet buffers add to the process's memory.
TAVK_INTERNAL_API uint64_t ziprailBufferOutstandingBytes();
// How long a pooled buffer may wait to be taken again (kZiprailBufferDefaultMaxIdleMs unless set).
TAVK_INTERNAL_API void ziprailBufferSetMaxIdle(uint64_t milliseconds);
// Memory of the pool's kind that the pool neither counts nor keeps: a 64-byte-aligned buffer of
// `size` bytes whose pages are taken only as they are first written, and its return.
TAVK_INTERNAL_API void* ziprailBufferMapUnpooled(uint64_t size);
TAVK_INTERNAL_API void ziprailBufferUnmapUnpooled(void* buffer, uint64_t size);
