#pragma once

#include "tavk/utility/ArchiveEnums.hpp"
#include "tavk/utility/Export.hpp"

namespace tavk {

/// The archive-reading choices an NN archive is opened with.
struct TAVK_API NNArchiveEntry {
    /// Container of an NN archive. Defined with the archive reader, which sits below the NN
    /// archives and reads other packages too.
    using Compression = utility::ArchiveCompression;

    /// Origin of a seek request.
    using Seek = utility::ArchiveSeek;
};

}  // namespace tavk
