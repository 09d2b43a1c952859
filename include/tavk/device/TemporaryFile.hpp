#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavk {

/// Writes `data` into `directory` (empty: the system temporary directory) under the last
/// component of `filename`, so a name that came from a device cannot leave the directory.
/// Returns the path written, or nothing after logging an error (also for a name with no usable
/// last component, such as "", ".." or "dir/").
TAVK_API std::optional<std::string> saveFileToTemporaryDirectory(const std::vector<std::uint8_t>& data,
                                                        const std::string& filename,
                                                        std::filesystem::path directory);

}  // namespace tavk
