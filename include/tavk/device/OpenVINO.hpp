#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavk {

/// OpenVINO releases and the rules that tie a compiled network's format version to them.
class OpenVINO {
public:
    enum Version : int32_t {
        VERSION_2020_3,
        VERSION_2020_4,
        VERSION_2021_1,
        VERSION_2021_2,
        VERSION_2021_3,
        VERSION_2021_4,
        VERSION_2022_1,
        VERSION_UNIVERSAL
    };

    /// VERSION_2020_3 to VERSION_2022_1 in value order (the universal release is not listed).
    static std::vector<Version> getVersions();
    /// "2020.3" … "2022.1", "universal"; other values throw std::logic_error.
    static std::string getVersionName(Version version);
    /// The release from getVersions() with exactly this name; others throw std::logic_error.
    static Version parseVersionName(const std::string& versionString);

    /// The release assumed for a blob of format version (major, minor); unknown pairs throw
    /// std::out_of_range "invalid map<K, T> key".
    static Version getBlobVersion(uint32_t majorVersion, uint32_t minorVersion);
    /// The releases that run a blob of format version (major, minor); empty when unknown.
    static std::vector<Version> getBlobSupportedVersions(uint32_t majorVersion, uint32_t minorVersion);
    /// Whether blobs of the two releases can share a device.
    static bool areVersionsBlobCompatible(Version v1, Version v2);

private:
    using BlobVersion = std::pair<uint32_t, uint32_t>;
    static const std::map<BlobVersion, Version> blobVersionToOpenvinoGuessMapping;
    static const std::map<BlobVersion, std::vector<Version>> blobVersionToOpenvinoMapping;
};

}  // namespace tavk
