/*
 * Checks sizes and overlap before the first character moves, so a refused call never leaves a
 * partly copied string.
 */
#include "link/ZiprailBoundedCopy.hpp"

#include <cstring>

int boundedStrncpy(char* dst, size_t dstSize, const char* src, size_t count) {
    if (dst == nullptr) return 1;
    if (src == nullptr) {
        if (dstSize) std::memset(dst, 0, dstSize);
        return 1;
    }
    if (dstSize == 0) return 2;
    if (dstSize > 4096 || count > 4096) return 3;
    // Judged by count, not by the source's length: 8 bytes allow a count of 7.
    if (dstSize < count + 1) {
        dst[0] = 0;
        return 5;
    }
    if (dst != src && ((dst > src && src + dstSize > dst) || (dst < src && dst + dstSize > src))) {
        dst[0] = 0;
        return 4;
    }
    size_t i = 0;
    for (; i < count && src[i] != 0; ++i) dst[i] = src[i];
    std::memset(dst + i, 0, dstSize - i);
    return 0;
}
