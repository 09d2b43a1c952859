#include "link/platform/ZiprailBufferPool.hpp"

#include <sys/mman.h>

#include <atomic>
#include <chrono>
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
// Bounds on what the pool keeps, sized for the buffers several devices' streams cycle through:
// eight 720p streams into host queues had some 110 buffers (160 MB) out at their peak, and with
// the pool kept to 32 buffers and 64 MiB the rest were mapped and zeroed afresh, frame after
// frame: about a fifth of the processor time each carried megabyte cost, host and devices
// together. What a burst leaves beyond what its streams take back still goes back within the
// idle limit below.
constexpr uint64_t kMaxPooledBytes = 256ull << 20;
constexpr size_t kMaxPooledBuffers = 128;

// A pooled buffer not taken again within this long goes back to the system. Streams take their
// buffers back within a frame's time, so what ages out is what a burst left: without it the pool
// kept as many buffers as were ever out at once, up to its bounds, and a host streaming for
// minutes grew by a frame buffer at each new peak. Long enough that the bursts of a busy host,
// seconds apart, reuse one another's buffers instead of mapping and zeroing fresh ones each time.
std::atomic<int64_t> maxIdleMs{static_cast<int64_t>(kZiprailBufferDefaultMaxIdleMs)};

using Clock = std::chrono::steady_clock;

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

struct Pooled {
    void* buffer;
    uint64_t capacity;
    Clock::time_point given;
};

struct Pool {
    std::mutex mutex;
    std::vector<Pooled> free;  // oldest first: buffers are taken from the back
    uint64_t bytes = 0;
    uint64_t outstanding = 0;  // taken and not given back
    ~Pool() {
        for (auto& entry : free) deleteBuffer(entry.buffer, entry.capacity);
    }
    // Moves the buffers idle for longer than the limit to `dropped`; called with the lock held.
    void dropIdle(Clock::time_point now, std::vector<Pooled>& dropped) {
        const auto limit = std::chrono::milliseconds(maxIdleMs.load(std::memory_order_relaxed));
        size_t idle = 0;
        while (idle < free.size() && now - free[idle].given > limit) {
            bytes -= free[idle].capacity;
            dropped.push_back(free[idle++]);
        }
        free.erase(free.begin(), free.begin() + static_cast<std::ptrdiff_t>(idle));
    }
    // Makes room for one more buffer of `capacity` by moving the oldest to `dropped`; called with
    // the lock held. The buffer just given back is the one its stream takes next, while the
    // oldest are what a size no longer streamed left: keeping those instead made every frame of
    // a new size map and fault in fresh memory until they aged out.
    void makeRoomFor(uint64_t capacity, std::vector<Pooled>& dropped) {
        size_t oldest = 0;
        while (oldest < free.size() && (free.size() - oldest >= kMaxPooledBuffers || bytes + capacity > kMaxPooledBytes)) {
            bytes -= free[oldest].capacity;
            dropped.push_back(free[oldest++]);
        }
        free.erase(free.begin(), free.begin() + static_cast<std::ptrdiff_t>(oldest));
    }
};

void deleteAll(const std::vector<Pooled>& dropped) {
    for (const auto& entry : dropped) deleteBuffer(entry.buffer, entry.capacity);
}

Pool& pool() {
    // Never destroyed, like the descriptor table: a link's threads may give buffers back while
    // the process exits.
    static Pool& instance = *new Pool;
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
    void* buffer = nullptr;
    std::vector<Pooled> dropped;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        p.dropIdle(Clock::now(), dropped);
        p.outstanding += capacity;
        for (auto it = p.free.rbegin(); it != p.free.rend(); ++it) {
            if (it->capacity != capacity) continue;
            buffer = it->buffer;
            p.bytes -= capacity;
            p.free.erase(std::next(it).base());
            break;
        }
    }
    deleteAll(dropped);
    if (buffer == nullptr) buffer = newBuffer(capacity);
    if (buffer == nullptr) {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        p.outstanding -= capacity;
    }
    return buffer;
}

void ziprailBufferGive(void* buffer, uint64_t size) {
    if (buffer == nullptr) return;
    const uint64_t capacity = capacityFor(size == 0 ? 1 : size);
    if (capacity < kPooledFrom) {
        std::free(buffer);
        return;
    }
    std::vector<Pooled> dropped;
    bool kept = false;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        const auto now = Clock::now();
        p.dropIdle(now, dropped);
        p.outstanding -= capacity;
        if (capacity <= kMaxPooledBytes) {
            p.makeRoomFor(capacity, dropped);
            p.free.push_back({buffer, capacity, now});
            p.bytes += capacity;
            kept = true;
        }
    }
    deleteAll(dropped);
    if (!kept) deleteBuffer(buffer, capacity);
}

void ziprailBufferTrim() {
    std::vector<Pooled> dropped;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        dropped.swap(p.free);
        p.bytes = 0;
    }
    deleteAll(dropped);
}

uint64_t ziprailBufferPooledBytes() {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.bytes;
}

uint64_t ziprailBufferOutstandingBytes() {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.outstanding;
}

void ziprailBufferSetMaxIdle(uint64_t milliseconds) {
    maxIdleMs = static_cast<int64_t>(milliseconds);
}

void* ziprailBufferMapUnpooled(uint64_t size) {
    return newBuffer(capacityFor(size == 0 ? 1 : size));
}

void ziprailBufferUnmapUnpooled(void* buffer, uint64_t size) {
    if (buffer != nullptr) deleteBuffer(buffer, capacityFor(size == 0 ? 1 : size));
}
