#include "tavk/modelzoo/NNModelDescription.hpp"

#include <fmt/format.h>

#include <cstring>
#include <cwctype>
#include <fstream>
#include <utility>
#include <vector>
#include <sstream>
#include <stdexcept>

#include "modelzoo/DescriptionYaml.hpp"
#include "tavk/modelzoo/Settings.hpp"
#include "tavk/utility/Environment.hpp"
#include "utility/text/Utf8.hpp"
#include "utility/text/YamlHelpers.hpp"

namespace tavk {
namespace {

// YAML keys of the six options, in the order of the text form and the YAML file.
const char* const OPTION_KEYS[] = {"platform", "optimization_level", "compression_level", "snpe_version", "model_precision_type"};

// The head of every refusal of the writer.
constexpr const char* NOT_WRITTEN = "Model description not written: ";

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
    // What is read can be saved: a value of raw bytes (YAML text is Unicode) or one that YAML
    // cannot write back exactly is refused here, with the reason the writer would give.
    try {
        (void)descriptionToYaml(description);
    } catch (const std::runtime_error& e) {
        std::string reason = e.what();
        if (reason.rfind(NOT_WRITTEN, 0) == 0) reason.erase(0, std::strlen(NOT_WRITTEN));
        throw std::runtime_error(fmt::format("Model file `{}` not read: {}", path.string(), reason));
    }
    description.globalMetadataKey = yamlPath.string();
    return description;
}

namespace {

// True for a code point that YAML readers do not all take as it stands in a plain or quoted
// scalar: controls, DEL, the C1 range, the Unicode line and paragraph separators, the byte order
// mark and the noncharacters U+FFFE and U+FFFF. Such a value is written double-quoted with
// every non-ASCII character escaped.
bool needsEscapes(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utility::utf8SequenceLength(text, i);
        std::uint32_t c = static_cast<unsigned char>(text[i]);
        if (length > 1) {
            c &= 0xFFu >> (length + 1);
            for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE ||
            c == 0xFFFF)
            return true;
        i += length;
    }
    return false;
}

}  // namespace

std::string descriptionToYaml(const NNModelDescription& description) {
    std::vector<std::pair<const char*, const std::string*>> entries{{"model", &description.model}};
    for (std::size_t i = 0; i < std::size(OPTION_KEYS); ++i)
        if (!(description.*OPTION_FIELDS[i]).empty()) entries.emplace_back(OPTION_KEYS[i], &(description.*OPTION_FIELDS[i]));
    YAML::Emitter out;
    out << YAML::BeginMap;
    for (const auto& [key, value] : entries) {
        // YAML text is Unicode: raw bytes have no form in it, and a reader would get other text.
        if (!utility::isValidUtf8(*value)) {
            throw std::runtime_error(fmt::format("{}its {} is not valid UTF-8", NOT_WRITTEN, key));
        }
        out << YAML::Key << key << YAML::Value;
        if (needsEscapes(*value)) out << YAML::EscapeNonAscii << YAML::DoubleQuoted;
        out << *value;
    }
    out << YAML::EndMap;
    std::string text = out.c_str();
    if (!out.good()) throw std::runtime_error(NOT_WRITTEN + out.GetLastError());
    // What the emitter cannot carry (it replaces some characters) is refused rather than changed.
    const YAML::Node back = YAML::Load(text);
    for (const auto& [key, value] : entries) {
        if (back[key].as<std::string>() != *value) {
            throw std::runtime_error(fmt::format("{}its {} has no exact YAML form", NOT_WRITTEN, key));
        }
    }
    return text + "\n";
}

void NNModelDescription::saveToYamlFile(const std::filesystem::path& path) const {
    const std::string text = descriptionToYaml(*this);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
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
