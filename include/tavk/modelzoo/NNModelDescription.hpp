#pragma once

#include "tavk/utility/Export.hpp"

#include <filesystem>
#include <ostream>
#include <string>

namespace tavk {

/// A model on the model hub: its slug, the target platform and optional conversion options.
struct TAVK_API NNModelDescription {
    std::string model;               ///< the hub slug "[team/]model[:variant[:version]]" (required)
    std::string platform;            ///< target platform as getPlatformAsString names it, such as "QRNC4" (required)
    std::string optimizationLevel;   ///< hub conversion option; empty: the hub's default
    std::string compressionLevel;    ///< hub conversion option; empty: the hub's default
    std::string snpeVersion;         ///< converter version for QRNC4 models; empty: the hub's default
    std::string modelPrecisionType;  ///< precision of the converted model; empty: the hub's default
    /// Key of the model in the cache-wide metadata file; set by fromYamlFile to the name it was
    /// given. Not written to YAML and not part of the text form.
    std::string globalMetadataKey;

    /// Reads a model YAML file found by getYamlFilePath(yamlPath, modelsPath). Throws
    /// std::runtime_error for a file that is missing, is not YAML, lacks "model", or holds a
    /// value that is not valid UTF-8.
    static NNModelDescription fromYamlFile(const std::filesystem::path& yamlPath,
                                           const std::filesystem::path& modelsPath = {});
    /// Writes "model" and every non-empty option as a YAML mapping. Throws std::runtime_error for
    /// a value that is not valid UTF-8 or that YAML cannot carry exactly (nothing is written then).
    void saveToYamlFile(const std::filesystem::path& path) const;
    /// The fixed text form; the model cache names folders by its SHA-1, so it must never change.
    std::string toString() const;
    /// True when model and platform are both set.
    bool check() const;
};

/// Writes `description.toString()`.
TAVK_API std::ostream& operator<<(std::ostream& out, const NNModelDescription& description);

/// The parts of a slug "[team/]model[:variant[:version]]".
struct TAVK_API SlugComponents {
    std::string team;     ///< before the '/', empty when the slug has none
    std::string model;    ///< the model name
    std::string variant;  ///< after the first ':', empty when absent
    std::string version;  ///< after the second ':', empty when absent

    /// Splits a slug; parts after a third ':' are ignored. Never throws.
    static SlugComponents split(const std::string& slug);
    /// The slug again, leaving out the separators of empty parts.
    std::string merge() const;
};

/// The model YAML file named by `yamlPath`: a name starting with a letter or digit is looked up
/// in `modelsPath` (or TARVIK_ZOO_MODELS_PATH, or the default models path) and completed with
/// ".yaml" or ".yml" when it has no extension; any other name is a path as it stands.
TAVK_API std::filesystem::path getYamlFilePath(const std::filesystem::path& yamlPath, const std::filesystem::path& modelsPath = {});

}  // namespace tavk
