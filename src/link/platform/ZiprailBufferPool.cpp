#include "link/platform/ZiprailBufferPool.hpp"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {
constexpr uint64_t kAlignment = 64;
constexpr uint64_t kPooledFrom = 64 << 10;  // smaller buffers come cheaply from the allocator's caches
constexpr uint64_t kClass = 64 << 10;       // sizes are rounded up to this, so near sizes share buffers
constexpr uint64_t kMaxPooledBytes = 64ull << 20;
constexpr size_t kMaxPooledBuffers = 32;

struct Pool {
    std::mutex mutex;
    std::vector<std::pair<void*, uint64_t>> free;  // buffer and its capacity
    uint64_t bytes = 0;
    ~Pool() {
        for (auto& entry : free) std::free(entry.first);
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
    if (capacity >= kPooledFrom) {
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
    return std::aligned_alloc(kAlignment, capacity);
}

void ziprailBufferGive(void* buffer, uint64_t size) {
    if (buffer == nullptr) return;
    const uint64_t capacity = capacityFor(size == 0 ? 1 : size);
    if (capacity >= kPooledFrom) {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.free.size() < kMaxPooledBuffers && p.bytes + capacity <= kMaxPooledBytes) {
            p.free.emplace_back(buffer, capacity);
            p.bytes += capacity;
            return;
        }
    }
    std::free(buffer);
}

void ziprailBufferTrim() {
    std::vector<std::pair<void*, uint64_t>> dropped;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        dropped.swap(p.free);
        p.bytes = 0;
    }
    for (auto& entry : dropped) std::free(entry.first);
}
