#pragma once

#include <filesystem>
#include <string>

namespace tavk::modelzoo {

/// Defaults of the model-zoo client; each getter returns a copy, each setter replaces the value
/// (safe from any thread).
/// Where downloaded models are cached; initially the library cache directory joined with "models".
std::filesystem::path getDefaultCachePath();
void setDefaultCachePath(const std::filesystem::path& path);
/// The folder of model description files; initially "tarvik_models".
std::filesystem::path getDefaultModelsPath();
void setDefaultModelsPath(const std::filesystem::path& path);
/// The model-zoo service's download and health endpoints.
std::string getDownloadEndpoint();
void setDownloadEndpoint(const std::string& endpoint);
std::string getHealthEndpoint();
void setHealthEndpoint(const std::string& endpoint);

}  // namespace tavk::modelzoo
