#pragma once

#include "tavk/utility/Export.hpp"

#include <filesystem>
#include <string>

namespace tavk::modelzoo {

// Defaults of the model-zoo client; each getter returns a copy, each setter replaces the value
// (safe from any thread) for the downloads that start afterwards.

/// Where downloaded models are cached; initially the library cache directory joined with "models".
TAVK_API std::filesystem::path getDefaultCachePath();
/// Replaces the cache folder of later downloads; the folder is created when first used.
TAVK_API void setDefaultCachePath(const std::filesystem::path& path);
/// The folder of model description files; initially "tarvik_models".
TAVK_API std::filesystem::path getDefaultModelsPath();
/// Replaces the folder in which model names (getYamlFilePath) are looked up.
TAVK_API void setDefaultModelsPath(const std::filesystem::path& path);
/// The model-zoo service's download endpoint (URL), asked for a model's file links.
TAVK_API std::string getDownloadEndpoint();
/// Replaces the download endpoint, for example with a local mirror.
TAVK_API void setDownloadEndpoint(const std::string& endpoint);
/// The endpoint whose answer tells whether the model zoo can be reached.
TAVK_API std::string getHealthEndpoint();
/// Replaces the health endpoint.
TAVK_API void setHealthEndpoint(const std::string& endpoint);

}  // namespace tavk::modelzoo
