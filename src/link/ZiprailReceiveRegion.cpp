#include "link/ZiprailReceiveRegion.hpp"

#include <atomic>
#include <iterator>
#include <map>
#include <mutex>

#include "link/platform/ZiprailBufferPool.hpp"

namespace {

uint64_t roundUp64(uint64_t size) {
    return (size + 63) & ~uint64_t{63};
}

struct Region {
    uint64_t size;
    uint64_t references;
};

std::mutex regionsMutex;
// By start address, so the region holding any pointer is found by one ordered lookup. Never
// destroyed: a link's detached reader frees packets, and may do so while the process exits.
auto& regions = *new std::map<const uint8_t*, Region>;
// Lets the free path of ordinary packets skip the lookup while no region exists.
std::atomic<uint64_t> liveRegions{0};

}  // namespace

uint8_t* ziprailRegionCreate(uint64_t size) {
    auto* base = static_cast<uint8_t*>(ziprailBufferTake(roundUp64(size)));
    if (base == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(regionsMutex);
    regions[base] = Region{size, 1};
    liveRegions.fetch_add(1, std::memory_order_relaxed);
    return base;
}

void ziprailRegionRetain(uint8_t* base) {
    std::lock_guard<std::mutex> lock(regionsMutex);
    const auto at = regions.find(base);
    if (at != regions.end()) ++at->second.references;
}

bool ziprailRegionRelease(const uint8_t* pointer) {
    if (liveRegions.load(std::memory_order_relaxed) == 0) return false;
    uint8_t* freed = nullptr;
    uint64_t freedSize = 0;
    {
        std::lock_guard<std::mutex> lock(regionsMutex);
        auto at = regions.upper_bound(pointer);
        if (at == regions.begin()) return false;
        at = std::prev(at);
        // Empty packets are never received into a region, so its end belongs to it no more.
        if (pointer >= at->first + at->second.size) return false;
        if (--at->second.references > 0) return true;
        freed = const_cast<uint8_t*>(at->first);
        freedSize = at->second.size;
        regions.erase(at);
        liveRegions.fetch_sub(1, std::memory_order_relaxed);
    }
    ziprailBufferGive(freed, roundUp64(freedSize));
    return true;
}

void ziprailFreePacketData(uint8_t* data, uint32_t length) {
    if (data == nullptr) return;
    if (ziprailRegionRelease(data)) return;
    ziprailBufferGive(data, roundUp64(length));
}
