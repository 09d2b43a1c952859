#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>

namespace tavk {

struct TAVK_API NNArchiveEntry {
    /// Container of an NN archive.
    enum class Compression : std::uint8_t {
        AUTO = 0,    ///< detect: every filter and format libarchive offers
        RAW_FS = 1,  ///< a plain file, not an archive
        TAR = 2,     ///< tar without compression
        TAR_GZ = 3,  ///< gzip-compressed tar
        TAR_XZ = 4,  ///< xz-compressed tar
    };

    /// Origin of a seek request.
    enum class Seek : std::uint8_t {
        SET = 0,
        CUR = 1,
        END = 2,
    };
};

}  // namespace tavk
