#pragma once

#include <cstdint>

namespace tavk::utility {

/// Container of an archive. NNArchiveEntry::Compression names the same type.
enum class ArchiveCompression : std::uint8_t {
    AUTO = 0,    ///< detect: every filter and format libarchive offers
    RAW_FS = 1,  ///< a plain file, not an archive
    TAR = 2,     ///< tar without compression
    TAR_GZ = 3,  ///< gzip-compressed tar
    TAR_XZ = 4,  ///< xz-compressed tar
};

/// Origin of a seek request. NNArchiveEntry::Seek names the same type.
enum class ArchiveSeek : std::uint8_t {
    SET = 0,  ///< from the start
    CUR = 1,  ///< from the current position
    END = 2,  ///< from the end
};

}  // namespace tavk::utility
