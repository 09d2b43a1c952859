/*
 * Reads the configuration of a neural network archive from a path, a memory buffer or a set of
 * callbacks, and keeps it as a typed record with its version. The constructors differ only in how
 * they obtain the JSON: directly, or as the configuration entry of an archive. From there they
 * share one route, in which the text is parsed and initConfig fills the record. A constructor
 * either completes with both config and version set or throws.
 */
#include "tavk/nn_archive/NNArchiveVersionedConfig.hpp"

#include <fmt/format.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "tavk/serialization/JsonReadPlace.hpp"
#include "tavk/utility/ArchiveUtil.hpp"

namespace tavk {
namespace {

// The error messages below spell this name out themselves, so a change here has to be made there
// as well.
constexpr const char* CONFIG_ENTRY = "config.json";

// Strict parsing: no callback, exceptions on, comments refused.
template <typename Input>
nlohmann::json parseDocument(Input&& input) {
    return nlohmann::json::parse(std::forward<Input>(input), nullptr, true, false);
}

// The "config.json" entry of an opened archive; empty when the archive has none. The reader is
// released before the document is parsed.
std::optional<std::vector<std::uint8_t>> readConfigEntry(std::unique_ptr<utility::ArchiveUtil> reader) {
    std::vector<std::uint8_t> bytes;
    // Absence and emptiness stay distinct: a missing entry gives nullopt and the caller's own
    // error, while an empty entry gives an empty vector, which the JSON parser then rejects.
    const bool found = reader->readEntry(CONFIG_ENTRY, bytes);
    reader.reset();
    if (!found) return std::nullopt;
    return bytes;
}

using utility::serialization::readNamedDocument;

}  // namespace

NNArchiveVersionedConfig::NNArchiveVersionedConfig(const std::filesystem::path& path,
                                                   NNArchiveEntry::Compression compression) {
    // RAW_FS treats the file as plain JSON whatever its name. AUTO does so only if isJsonPath
    // accepts the path; otherwise the file is opened as an archive.
    if (compression == NNArchiveEntry::Compression::RAW_FS ||
        (compression == NNArchiveEntry::Compression::AUTO && utility::ArchiveUtil::isJsonPath(path))) {
        std::ifstream file(path);
        if (!file) throw std::runtime_error(fmt::format("Couldn't open {} for reading.", path.string()));
        // The lambda captures the local stream by reference, so it has to run before the
        // constructor returns. The same holds for the byte buffers captured below.
        readNamedDocument(path.string(), [&] { initConfig(parseDocument(file)); });
        return;
    }
    const auto bytes = readConfigEntry(std::make_unique<utility::ArchiveUtil>(path, compression));
    if (!bytes) {
        throw std::runtime_error(fmt::format("Didn't find the config.json file inside the {} archive.", path.string()));
    }
    readNamedDocument(fmt::format("config.json of the archive {}", path.string()), [&] { initConfig(parseDocument(*bytes)); });
}

NNArchiveVersionedConfig::NNArchiveVersionedConfig(const std::vector<std::uint8_t>& data,
                                                   NNArchiveEntry::Compression compression) {
    // There is no path to judge by here, so AUTO goes to the archive reader. Plain JSON in memory
    // has to be passed with RAW_FS.
    if (compression == NNArchiveEntry::Compression::RAW_FS) {
        readNamedDocument("the NN archive configuration read from memory", [&] { initConfig(parseDocument(data)); });
        return;
    }
    const auto bytes = readConfigEntry(std::make_unique<utility::ArchiveUtil>(data, compression));
    if (!bytes) throw std::runtime_error("Didn't find the config.json file inside the NNArchive read from memory.");
    readNamedDocument("config.json of the NN archive read from memory", [&] { initConfig(parseDocument(*bytes)); });
}

NNArchiveVersionedConfig::NNArchiveVersionedConfig(
    const std::function<int()>& openCallback,
    const std::function<std::shared_ptr<std::vector<std::uint8_t>>()>& readCallback,
    const std::function<std::int64_t(std::int64_t, NNArchiveEntry::Seek)>& seekCallback,
    const std::function<std::int64_t(std::int64_t)>& skipCallback, const std::function<int()>& closeCallback,
    NNArchiveEntry::Compression compression) {
    // Refused up front, before any of the callbacks is called.
    if (compression == NNArchiveEntry::Compression::RAW_FS) {
        throw std::runtime_error("RAW_FS with callbacks NOT IMPLEMENTED YET for NNArchiveVersionedConfig");
    }
    const auto bytes = readConfigEntry(std::make_unique<utility::ArchiveUtil>(
        openCallback, readCallback, seekCallback, skipCallback, closeCallback, compression));
    if (!bytes) throw std::runtime_error("Didn't find the config.json file inside the NNArchive.");
    readNamedDocument("config.json of the NN archive", [&] { initConfig(parseDocument(*bytes)); });
}

NNArchiveConfigVersion NNArchiveVersionedConfig::getVersion() const {
    return version;
}

// The reference is to a member and stays valid only as long as this object does.
const NNArchiveVersionedConfig::Config& NNArchiveVersionedConfig::getConfig() const {
    return config;
}

void NNArchiveVersionedConfig::initConfig(const std::optional<nlohmann::json>& document) {
    // Read into a fresh record first, so a failing document leaves nothing half-filled.
    nn_archive::v1::Config v1Config;
    // value() throws on an empty optional, so a caller must supply a document; the constructors
    // above do.
    nn_archive::v1::from_json(document.value(), v1Config);
    // Both members are set only after the conversion has succeeded, so version describes the
    // record held in config.
    config = std::move(v1Config);
    version = NNArchiveConfigVersion::V1;
}

}  // namespace tavk
