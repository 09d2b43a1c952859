#include "tavk/modelzoo/NNModelDescription.hpp"

#include <fmt/format.h>

#include <cwctype>
#include <sstream>
#include <stdexcept>

#include "modelzoo/DescriptionYaml.hpp"
#include "tavk/modelzoo/Settings.hpp"
#include "tavk/utility/Environment.hpp"
#include "utility/YamlHelpers.hpp"

namespace tavk {
namespace {

// YAML keys of the six options, in the order of the text form and the YAML file.
const char* const OPTION_KEYS[] = {"platform", "optimization_level", "compression_level", "snpe_version", "model_precision_type"};

std::string NNModelDescription::*const OPTION_FIELDS[] = {&NNModelDescription::platform, &NNModelDescription::optimizationLevel,
                                                          &NNModelDescription::compressionLevel, &NNModelDescription::snpeVersion,
                                                          &NNModelDescription::modelPrecisionType};

}  // namespace

std::filesystem::path getYamlFilePath(const std::filesystem::path& yamlPath, const std::filesystem::path& modelsPath) {
    const std::string name = yamlPath.string();
    if (name.empty()) throw std::runtime_error("name cannot be empty!");
    const auto first = static_cast<unsigned char>(name.front());
    if (!std::iswalnum(static_cast<wint_t>(first))) return yamlPath;

    std::filesystem::path folder = modelsPath;
    if (folder.empty()) {
        folder = utility::getEnvAs<std::filesystem::path>("TARVIK_ZOO_MODELS_PATH", modelzoo::getDefaultModelsPath(), false);
    }
    const std::filesystem::path candidate = folder / yamlPath;
    if (utility::isYamlFile(candidate) || candidate.has_extension()) return candidate;

    std::filesystem::path yamlCandidate = candidate;
    yamlCandidate += ".yaml";
    std::filesystem::path ymlCandidate = candidate;
    ymlCandidate += ".yml";
    if (std::filesystem::exists(yamlCandidate)) return yamlCandidate;
    if (std::filesystem::exists(ymlCandidate)) return ymlCandidate;
    throw std::runtime_error(fmt::format(
        "Model file not found: (neither `{}` nor `{}` exists) | If you meant to use a relative path, prefix it with ./ (e.g. `./{}`) | "
        "Also, make sure the file exists. Read the documentation for more information.",
        yamlCandidate.string(), ymlCandidate.string(), name));
}

NNModelDescription NNModelDescription::fromYamlFile(const std::filesystem::path& yamlPath, const std::filesystem::path& modelsPath) {
    const auto path = getYamlFilePath(yamlPath, modelsPath);
    if (!std::filesystem::exists(path)) {
        throw std::runtime_error(fmt::format(
            "Model file not found: `{}` | If you meant to use a relative path, prefix with ./ (e.g. `./{}`) | Also, make sure the file "
            "exists. Read the documentation for more information.",
            path.string(), yamlPath.string()));
    }
    const YAML::Node yaml = utility::loadYaml(path);
    NNModelDescription description;
    description.model = utility::yamlGet(yaml, "model");
    for (std::size_t i = 0; i < std::size(OPTION_KEYS); ++i) description.*OPTION_FIELDS[i] = utility::yamlGet(yaml, OPTION_KEYS[i], "");
    description.globalMetadataKey = yamlPath.string();
    return description;
}

YAML::Node descriptionToYaml(const NNModelDescription& description) {
    YAML::Node yaml(YAML::NodeType::Map);
    yaml["model"] = description.model;
    for (std::size_t i = 0; i < std::size(OPTION_KEYS); ++i)
        if (!(description.*OPTION_FIELDS[i]).empty()) yaml[OPTION_KEYS[i]] = description.*OPTION_FIELDS[i];
    return yaml;
}

void NNModelDescription::saveToYamlFile(const std::filesystem::path& path) const {
    utility::saveYaml(descriptionToYaml(*this), path);
}

std::string NNModelDescription::toString() const {
    std::string text = "NNModelDescription [\n  model: " + model + "\n";
    for (std::size_t i = 0; i < std::size(OPTION_KEYS); ++i) text += std::string("  ") + OPTION_KEYS[i] + ": " + this->*OPTION_FIELDS[i] + "\n";
    return text + "]";
}

bool NNModelDescription::check() const {
    return !model.empty() && !platform.empty();
}

std::ostream& operator<<(std::ostream& out, const NNModelDescription& description) {
    return out << description.toString();
}

SlugComponents SlugComponents::split(const std::string& slug) {
    SlugComponents components;
    std::istringstream in(slug);
    std::string part;
    for (int index = 0; std::getline(in, part, ':'); ++index) {
        if (index == 0) {
            const auto slash = part.find('/');
            if (slash == std::string::npos) {
                components.model = part;
            } else {
                components.team = part.substr(0, slash);
                components.model = part.substr(slash + 1);
            }
        } else if (index == 1) {
            components.variant = part;
        } else if (index == 2) {
            components.version = part;
        }
    }
    return components;
}

std::string SlugComponents::merge() const {
    std::string slug;
    if (!team.empty()) slug += team + "/";
    slug += model;
    if (!variant.empty()) slug += ":" + variant;
    if (!version.empty()) slug += ":" + version;
    return slug;
}

}  // namespace tavk
