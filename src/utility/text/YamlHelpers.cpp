/*
 * Reads values from yaml-cpp nodes and loads and saves whole files. A missing key or unopenable
 * input throws std::runtime_error, while yaml-cpp's own exceptions for malformed text or values of
 * the wrong kind pass through to the caller.
 */
#include "utility/text/YamlHelpers.hpp"

#include <fmt/format.h>

#include <fstream>
#include <stdexcept>

#include "platform/FileReplace.hpp"

namespace tavk::utility {

std::string yamlGet(const YAML::Node& node, const std::string& key, const std::string& defaultValue) {
    // The default covers only a missing key; a key that holds a map or a sequence throws.
    if (node[key]) return node[key].as<std::string>();
    return defaultValue;
}

std::string yamlGet(const YAML::Node& node, const std::string& key) {
    if (!node[key]) throw std::runtime_error("Key not found in yaml: " + key);
    return node[key].as<std::string>();
}

std::vector<std::string> yamlGetList(const YAML::Node& node, const std::string& key) {
    if (!node[key]) throw std::runtime_error("Key not found in yaml: " + key);
    return node[key].as<std::vector<std::string>>();
}

YAML::Node loadYaml(const std::filesystem::path& path) {
    std::ifstream in(path);
    // Without this check an unopened stream would parse as an empty document and return a null
    // node.
    if (!in) throw std::runtime_error(fmt::format("Failed to open yaml file: {}", path.string()));
    return YAML::Load(in);
}

void saveYaml(const YAML::Node& node, const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << YAML::Dump(node);
}

std::string saveYamlReplacing(const YAML::Node& node, const std::filesystem::path& path) {
    std::string text = YAML::Dump(node);
    // YAML::Dump does not end its text with a line break, so one is added.
    if (!text.empty() && text.back() != '\n') text += '\n';
    return platform::writeFileReplacing(path.string(), text);
}

bool isYamlFile(const std::filesystem::path& path) {
    // The extension of a file named just ".yaml" is empty, so that gives false.
    const auto extension = path.extension();
    return extension == ".yaml" || extension == ".yml";
}

}  // namespace tavk::utility
