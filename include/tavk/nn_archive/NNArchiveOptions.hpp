#pragma once

#include "tavk/utility/Export.hpp"

#include "tavk/nn_archive/NNArchiveEntry.hpp"

namespace tavk {

/// How an NN archive is opened. With AUTO the container is told from the file's content.
struct TAVK_API NNArchiveOptions {
    NNArchiveEntry::Compression compression = NNArchiveEntry::Compression::AUTO;  ///< the container's format
};

}  // namespace tavk
