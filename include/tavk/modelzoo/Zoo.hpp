#pragma once

#include "tavk/utility/Export.hpp"

#include <filesystem>
#include <string>

#include "tavk/modelzoo/NNModelDescription.hpp"

namespace tavk {

/// The absolute path of the model file for `description`: served from the model cache when
/// `useCached` allows and it is current, else downloaded from the model hub into the cache.
/// Threads and processes asking for one model wait for each other. An empty `cacheDirectory`
/// means TARVIK_ZOO_CACHE_PATH or the default cache path; an empty `apiKey` means
/// TARVIK_HUB_API_KEY. `progressFormat` is "json", "pretty" or "none".
TAVK_API std::string getModelFromZoo(const NNModelDescription& description, bool useCached = true,
                            const std::filesystem::path& cacheDirectory = {}, const std::string& apiKey = {},
                            const std::string& progressFormat = "none");

/// Fetches every model described by a YAML file below `path` into the cache; true when all succeeded.
TAVK_API bool downloadModelsFromZoo(const std::filesystem::path& path, const std::filesystem::path& cacheDirectory = {},
                           const std::string& apiKey = {}, const std::string& format = "none");

}  // namespace tavk
