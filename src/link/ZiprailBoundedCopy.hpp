// Bounded copy of a C string into a fixed field, checked the way the link's records need it.
#pragma once

#include "utility/InternalApi.hpp"

#include <cstddef>

// Copies at most count characters and always terminates; 0, or nonzero (and dst emptied where it
// can be) for sizes above 4096, a destination too small, or overlapping buffers.
TAVK_INTERNAL_API int boundedStrncpy(char* dst, size_t dstSize, const char* src, size_t count);
