#include "link/platform/ZiprailBufferPool.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZIPRAIL_POOL_FROM_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZIPRAIL_POOL_FROM_ALLOCATOR 1
#endif
#endif

namespace {
constexpr uint64_t kAlignment = 64;
constexpr uint64_t kPooledFrom = 64 << 10;  // smaller buffers come cheaply from the allocator's caches
constexpr uint64_t kClass = 64 << 10;       // sizes are rounded up to this, so near sizes share buffers
constexpr uint64_t kMaxPooledBytes = 64ull << 20;
constexpr size_t kMaxPooledBuffers = 32;

// Buffers of the pooled classes are mapped from the system, not taken from the allocator. Once
// glibc has seen a large block freed it serves blocks of that size from the arena of the thread
// that asks, and every link has a reader thread of its own: the buffers of each ended link stayed
// behind as free space in arenas that later threads did not reuse, and a host's memory grew with
// every reconnection. A mapping given back returns to the system at once. AddressSanitizer
// builds keep the allocator, whose red zones and leak checks cover the packet buffers.
void* newBuffer(uint64_t capacity) {
#ifdef ZIPRAIL_POOL_FROM_ALLOCATOR
    return std::aligned_alloc(kAlignment, capacity);
#else
    void* buffer = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return buffer == MAP_FAILED ? nullptr : buffer;  // page-aligned, so kAlignment-aligned too
#endif
}

void deleteBuffer(void* buffer, uint64_t capacity) {
#ifdef ZIPRAIL_POOL_FROM_ALLOCATOR
    (void)capacity;
    std::free(buffer);
#else
    ::munmap(buffer, capacity);
#endif
}

struct Pool {
    std::mutex mutex;
    std::vector<std::pair<void*, uint64_t>> free;  // buffer and its capacity
    uint64_t bytes = 0;
    ~Pool() {
        for (auto& entry : free) deleteBuffer(entry.first, entry.second);
    }
};

Pool& pool() {
    static Pool instance;
    return instance;
}

uint64_t capacityFor(uint64_t size) {
    if (size < kPooledFrom) return (size + kAlignment - 1) / kAlignment * kAlignment;
    return (size + kClass - 1) / kClass * kClass;
}
}  // namespace

void* ziprailBufferTake(uint64_t size) {
    const uint64_t capacity = capacityFor(size == 0 ? 1 : size);
    if (capacity < kPooledFrom) return std::aligned_alloc(kAlignment, capacity);
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        for (auto it = p.free.rbegin(); it != p.free.rend(); ++it) {
            if (it->second != capacity) continue;
            void* buffer = it->first;
            p.bytes -= capacity;
            p.free.erase(std::next(it).base());
            return buffer;
        }
    }
    return newBuffer(capacity);
}

void ziprailBufferGive(void* buffer, uint64_t size) {
    if (buffer == nullptr) return;
    const uint64_t capacity = capacityFor(size == 0 ? 1 : size);
    if (capacity < kPooledFrom) {
        std::free(buffer);
        return;
    }
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.free.size() < kMaxPooledBuffers && p.bytes + capacity <= kMaxPooledBytes) {
            p.free.emplace_back(buffer, capacity);
            p.bytes += capacity;
            return;
        }
    }
    deleteBuffer(buffer, capacity);
}

void ziprailBufferTrim() {
    std::vector<std::pair<void*, uint64_t>> dropped;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        dropped.swap(p.free);
        p.bytes = 0;
    }
    for (auto& entry : dropped) deleteBuffer(entry.first, entry.second);
}
