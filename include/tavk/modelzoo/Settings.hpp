#pragma once

#include "tavk/utility/Export.hpp"

#include <filesystem>
#include <string>

namespace tavk::modelzoo {

/// Defaults of the model-zoo client; each getter returns a copy, each setter replaces the value
/// (safe from any thread).
/// Where downloaded models are cached; initially the library cache directory joined with "models".
TAVK_API std::filesystem::path getDefaultCachePath();
TAVK_API void setDefaultCachePath(const std::filesystem::path& path);
/// The folder of model description files; initially "tarvik_models".
TAVK_API std::filesystem::path getDefaultModelsPath();
TAVK_API void setDefaultModelsPath(const std::filesystem::path& path);
/// The model-zoo service's download and health endpoints.
TAVK_API std::string getDownloadEndpoint();
TAVK_API void setDownloadEndpoint(const std::string& endpoint);
TAVK_API std::string getHealthEndpoint();
TAVK_API void setHealthEndpoint(const std::string& endpoint);

}  // namespace tavk::modelzoo
