#pragma once

#include "utility/InternalApi.hpp"
// Turning the value of TARVIK_RECORD into record settings, and name-list matching of the
// holistic record and replay set-up.

#include <filesystem>
#include <string>
#include <vector>

#include "tavk/utility/RecordConfig.hpp"

namespace tavk::utility {

/// `recordPath` names a directory (created when missing, unless it ends in ".json") or a JSON
/// settings file. On success `config` holds the settings, `recordPath` the record directory,
/// and the result is true; otherwise a warning is logged and the result is false. A directory
/// that cannot be created throws std::filesystem::filesystem_error.
TAVK_INTERNAL_API bool checkRecordConfig(std::filesystem::path& recordPath, RecordConfig& config);

/// True when every required name occurs among the available ones (exact comparison).
TAVK_INTERNAL_API bool allMatch(const std::vector<std::string>& required, const std::vector<std::string>& available);

}  // namespace tavk::utility
