#pragma once
// Asks the system to back a large, freshly reserved byte vector with huge pages: a blob of
// hundreds of megabytes faulted in 4 KiB at a time costs several times the copy into it.

#include <cstdint>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace tavk::utility {

/// Advises the whole 2 MiB pages inside `storage`'s capacity; small vectors are left alone.
inline void preferHugePages(std::vector<std::uint8_t>& storage) {
#ifdef __linux__
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    if (storage.capacity() < 4 * huge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(storage.data());
    const auto first = (begin + huge - 1) & ~(huge - 1);
    const auto last = (begin + storage.capacity()) & ~(huge - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)storage;
#endif
}

}  // namespace tavk::utility
