#pragma once

#include "tavk/utility/Export.hpp"

#include <filesystem>

namespace tavk::model {

/// Kind of a model file, told from its name alone.
enum class ModelType { BLOB = 0, SUPERBLOB = 1, DLC = 2, NNARCHIVE = 3, OTHER = 4 };

/// The kind named by the ending of `path` (case counts); never touches the file system.
TAVK_API ModelType readModelType(const std::filesystem::path& path);

}  // namespace tavk::model
