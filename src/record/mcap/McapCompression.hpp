#pragma once

#include "utility/InternalApi.hpp"
// Chunk compression of mcap files: LZ4 frames and Zstandard frames.
//
// Levels, from fastest to slowest:
//   LZ4:  -8, -2 (LZ4 with acceleration 8 and 2), 0 (plain LZ4), 6 and 12 (LZ4 HC, 12 its best)
//   zstd: -5, 1, 3 (zstd's own default), 9, 19
// "Default" is what a writer uses unless told otherwise.

#include <cstdint>
#include <string>
#include <vector>

namespace tavk::mcap {

enum class Compression { None, Lz4, Zstd };
enum class CompressionLevel { Fastest, Fast, Default, Slow, Slowest };

/// The compression's name in chunk records ("", "lz4", "zstd").
TAVK_INTERNAL_API const char* compressionName(Compression compression);
TAVK_INTERNAL_API int lz4Level(CompressionLevel level);
TAVK_INTERNAL_API int zstdLevel(CompressionLevel level);

/// Compresses `size` bytes into `out` (replaced). Throws std::runtime_error on a library error.
TAVK_INTERNAL_API void compress(Compression compression, CompressionLevel level, const std::uint8_t* data, std::size_t size,
              std::vector<std::uint8_t>& out);

/// Decompresses a chunk's records into `out`, which must come out exactly `uncompressedSize`
/// bytes long: the caller has bounded that size by what the compression can expand `size`
/// bytes to before calling. zstd output is grown as it is produced, so memory follows the data
/// rather than the declared size. "" is a plain copy. Throws std::runtime_error for an unknown
/// compression, corrupt data or a size mismatch.
TAVK_INTERNAL_API void decompress(const std::string& compression, const std::uint8_t* data, std::size_t size,
                std::uint64_t uncompressedSize, std::vector<std::uint8_t>& out);

}  // namespace tavk::mcap
