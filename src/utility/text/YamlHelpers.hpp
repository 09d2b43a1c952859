#pragma once

#include "utility/InternalApi.hpp"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <string>
#include <vector>

// Small YAML helpers of the model-zoo client, over yaml-cpp.
namespace tavk::utility {

/// The key's value as text, or `defaultValue` when the node does not define it.
TAVK_INTERNAL_API std::string yamlGet(const YAML::Node& node, const std::string& key, const std::string& defaultValue);
/// The key's value as text; a missing key throws "Key not found in yaml: <key>".
TAVK_INTERNAL_API std::string yamlGet(const YAML::Node& node, const std::string& key);
/// The key's value, a sequence of scalars, as texts; a missing key throws as above.
TAVK_INTERNAL_API std::vector<std::string> yamlGetList(const YAML::Node& node, const std::string& key);

/// Parses a YAML file; one that cannot be opened throws "Failed to open yaml file: <path>".
TAVK_INTERNAL_API YAML::Node loadYaml(const std::filesystem::path& path);
/// Writes the node's emission to `path` (created or truncated). Reports nothing.
TAVK_INTERNAL_API void saveYaml(const YAML::Node& node, const std::filesystem::path& path);
/// As saveYaml, but written next to the target and renamed over it once complete; returns an
/// error text, empty on success.
TAVK_INTERNAL_API std::string saveYamlReplacing(const YAML::Node& node, const std::filesystem::path& path);
/// True when the extension is exactly ".yaml" or ".yml".
TAVK_INTERNAL_API bool isYamlFile(const std::filesystem::path& path);

}  // namespace tavk::utility
