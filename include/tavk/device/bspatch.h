#ifndef TAVK_DEVICE_BSPATCH_H
#define TAVK_DEVICE_BSPATCH_H

/* Applies BSDIFF40 patches (bsdiff 4 format, bzip2-compressed blocks) to buffers in memory. */

#include <stdint.h>

#include "tavk/utility/Export.hpp"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the patched file named in the patch header; -1 when the header is not valid. */
TAVK_API int64_t bspatch_mem_get_newsize(const uint8_t* patch, int64_t patchsize);

/* Writes the patched file (bspatch_mem_get_newsize bytes) to newdata. Returns 0 on success,
   -1 on any error; on error the content of newdata is undefined. */
TAVK_API int bspatch_mem(const uint8_t* olddata, int64_t oldsize, const uint8_t* patch, int64_t patchsize, uint8_t* newdata);

#ifdef __cplusplus
}
#endif

#endif
