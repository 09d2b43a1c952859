#pragma once

#include "tavk/utility/Export.hpp"

#include <filesystem>

namespace tavk::model {

/// Kind of a model file, told from its name alone.
enum class ModelType {
    BLOB = 0,       ///< ".blob": a compiled QRNC2 network for one shave count
    SUPERBLOB = 1,  ///< ".superblob": QRNC2 blobs for every shave count in one file
    DLC = 2,        ///< ".dlc": a QRNC4 network
    NNARCHIVE = 3,  ///< ".tar", ".tar.gz" or ".tar.xz": an NN archive (model and "config.json")
    OTHER = 4,      ///< any other name: passed to the device as raw bytes
};

/// The kind named by the ending of `path` (case counts); never touches the file system.
TAVK_API ModelType readModelType(const std::filesystem::path& path);

}  // namespace tavk::model
