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
    uint64_t references;  // packets and plans; for a kept region its holders too
    uint64_t received;    // a kept region's packets and plans alone: 0 when it is free for a plan
    bool kept;
};

std::mutex regionsMutex;
// By start address, so the region holding any pointer is found by one ordered lookup. Never
// destroyed: a link's detached reader frees packets, and may do so while the process exits.
auto& regions = *new std::map<const uint8_t*, Region>;
// Lets the free path of ordinary packets skip the lookup while no region exists.
std::atomic<uint64_t> liveRegions{0};

// Drops one reference of the region at `at`; returns it when that was the last, so the caller
// frees it outside the lock. Called with the lock held.
Region dropReference(std::map<const uint8_t*, Region>::iterator at, uint8_t** freed) {
    Region region = at->second;
    if (--at->second.references > 0) return region;
    *freed = const_cast<uint8_t*>(at->first);
    regions.erase(at);
    liveRegions.fetch_sub(1, std::memory_order_relaxed);
    return region;
}

void freeRegion(uint8_t* base, const Region& region) {
    if (region.kept)
        ziprailBufferUnmapUnpooled(base, roundUp64(region.size));
    else
        ziprailBufferGive(base, roundUp64(region.size));
}

}  // namespace

uint8_t* ziprailRegionCreate(uint64_t size) {
    auto* base = static_cast<uint8_t*>(ziprailBufferTake(roundUp64(size)));
    if (base == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(regionsMutex);
    regions[base] = Region{size, 1, 0, false};
    liveRegions.fetch_add(1, std::memory_order_relaxed);
    return base;
}

uint8_t* ziprailRegionCreateKept(uint64_t size) {
    if (size == 0) return nullptr;
    auto* base = static_cast<uint8_t*>(ziprailBufferMapUnpooled(roundUp64(size)));
    if (base == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(regionsMutex);
    regions[base] = Region{size, 1, 0, true};
    liveRegions.fetch_add(1, std::memory_order_relaxed);
    return base;
}

void ziprailRegionRetain(uint8_t* base) {
    std::lock_guard<std::mutex> lock(regionsMutex);
    const auto at = regions.find(base);
    if (at == regions.end()) return;
    ++at->second.references;
    if (at->second.kept) ++at->second.received;
}

bool ziprailRegionHold(uint8_t* base) {
    std::lock_guard<std::mutex> lock(regionsMutex);
    const auto at = regions.find(base);
    if (at == regions.end() || !at->second.kept) return false;
    ++at->second.references;
    return true;
}

void ziprailRegionDrop(uint8_t* base) {
    uint8_t* freed = nullptr;
    Region region{};
    {
        std::lock_guard<std::mutex> lock(regionsMutex);
        const auto at = regions.find(base);
        if (at == regions.end() || !at->second.kept) return;
        region = dropReference(at, &freed);
    }
    if (freed != nullptr) freeRegion(freed, region);
}

bool ziprailRegionClaim(uint8_t* base, uint64_t size) {
    std::lock_guard<std::mutex> lock(regionsMutex);
    const auto at = regions.find(base);
    if (at == regions.end() || !at->second.kept || at->second.received > 0 || size > at->second.size) return false;
    ++at->second.references;
    ++at->second.received;
    return true;
}

bool ziprailRegionRelease(const uint8_t* pointer) {
    if (liveRegions.load(std::memory_order_relaxed) == 0) return false;
    uint8_t* freed = nullptr;
    Region region{};
    {
        std::lock_guard<std::mutex> lock(regionsMutex);
        auto at = regions.upper_bound(pointer);
        if (at == regions.begin()) return false;
        at = std::prev(at);
        // Empty packets are never received into a region, so its end belongs to it no more.
        if (pointer >= at->first + at->second.size) return false;
        if (at->second.kept) --at->second.received;
        region = dropReference(at, &freed);
    }
    if (freed != nullptr) freeRegion(freed, region);
    return true;
}

void ziprailFreePacketData(uint8_t* data, uint32_t length) {
    if (data == nullptr) return;
    if (ziprailRegionRelease(data)) return;
    ziprailBufferGive(data, roundUp64(length));
}
