#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "tavk/nn_archive/NNArchiveEntry.hpp"
#include "tavk/nn_archive/v1/Config.hpp"

namespace tavk {

/// Version of an NN archive's "config.json" layout.
enum class NNArchiveConfigVersion : std::int32_t {
    V1 = 0,  ///< "config_version" "1.0": the records of tavk::nn_archive::v1
};

/// The "config.json" of an NN archive, read completely into the records of its version.
/// Immutable once constructed.
class TAVK_API NNArchiveVersionedConfig {
public:
    /// The configuration of one of the known versions.
    using Config = std::variant<nn_archive::v1::Config>;

    /// Reads "config.json" from the archive at `path`, or, with RAW_FS (or AUTO and a ".json"
    /// path), the file itself as the document.
    NNArchiveVersionedConfig(const std::filesystem::path& path,
                             NNArchiveEntry::Compression compression = NNArchiveEntry::Compression::AUTO);
    /// The same from bytes in memory: an archive, or the document itself with RAW_FS.
    NNArchiveVersionedConfig(const std::vector<std::uint8_t>& data,
                             NNArchiveEntry::Compression compression = NNArchiveEntry::Compression::AUTO);
    /// The same from an archive delivered by the caller's functions (RAW_FS is not supported).
    NNArchiveVersionedConfig(const std::function<int()>& openCallback,
                             const std::function<std::shared_ptr<std::vector<std::uint8_t>>()>& readCallback,
                             const std::function<std::int64_t(std::int64_t, NNArchiveEntry::Seek)>& seekCallback,
                             const std::function<std::int64_t(std::int64_t)>& skipCallback,
                             const std::function<int()>& closeCallback,
                             NNArchiveEntry::Compression compression = NNArchiveEntry::Compression::AUTO);

    /// The layout version the document was read as.
    NNArchiveConfigVersion getVersion() const;
    /// The configuration; lives as long as this object.
    const Config& getConfig() const;

    /// The version-1 records, for callers that know the version.
    template <typename T>
    const T& getConfig() const {
        return std::get<T>(getConfig());
    }

private:
    void initConfig(const std::optional<nlohmann::json>& document);

    NNArchiveConfigVersion version = NNArchiveConfigVersion::V1;
    Config config;
};

}  // namespace tavk
