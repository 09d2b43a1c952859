#include "tavk/device/OpenVINO.hpp"

#include <algorithm>
#include <stdexcept>

#include "tavk/utility/Logging.hpp"

namespace tavk {

const std::map<OpenVINO::BlobVersion, OpenVINO::Version> OpenVINO::blobVersionToOpenvinoGuessMapping = {
    {{5, 0}, VERSION_2020_3},    {{6, 0}, VERSION_2022_1},    {{2020, 3}, VERSION_2020_3},
    {{2020, 4}, VERSION_2020_4}, {{2021, 1}, VERSION_2021_1}, {{2021, 2}, VERSION_2021_2},
    {{2021, 3}, VERSION_2021_3}, {{2021, 4}, VERSION_2021_4}, {{2022, 1}, VERSION_2022_1},
};

const std::map<OpenVINO::BlobVersion, std::vector<OpenVINO::Version>> OpenVINO::blobVersionToOpenvinoMapping = {
    {{5, 0}, {VERSION_2020_3, VERSION_UNIVERSAL}},
    {{6, 0},
     {VERSION_2020_4, VERSION_2021_1, VERSION_2021_2, VERSION_2021_3, VERSION_2021_4, VERSION_2022_1,
      VERSION_UNIVERSAL}},
    {{2020, 3}, {VERSION_2020_3, VERSION_UNIVERSAL}},
    {{2020, 4}, {VERSION_2020_4, VERSION_UNIVERSAL}},
    {{2021, 1}, {VERSION_2021_1, VERSION_UNIVERSAL}},
    {{2021, 2}, {VERSION_2021_2, VERSION_UNIVERSAL}},
    {{2021, 3}, {VERSION_2021_3, VERSION_UNIVERSAL}},
    {{2021, 4}, {VERSION_2021_4, VERSION_UNIVERSAL}},
    {{2022, 1}, {VERSION_2022_1, VERSION_UNIVERSAL}},
};

std::vector<OpenVINO::Version> OpenVINO::getVersions() {
    return {VERSION_2020_3, VERSION_2020_4, VERSION_2021_1, VERSION_2021_2,
            VERSION_2021_3, VERSION_2021_4, VERSION_2022_1};
}

std::string OpenVINO::getVersionName(Version version) {
    switch (version) {
        case VERSION_2020_3:
            return "2020.3";
        case VERSION_2020_4:
            return "2020.4";
        case VERSION_2021_1:
            return "2021.1";
        case VERSION_2021_2:
            return "2021.2";
        case VERSION_2021_3:
            return "2021.3";
        case VERSION_2021_4:
            return "2021.4";
        case VERSION_2022_1:
            return "2022.1";
        case VERSION_UNIVERSAL:
            return "universal";
    }
    throw std::logic_error("OpenVINO - Unknown version enum specified");
}

OpenVINO::Version OpenVINO::parseVersionName(const std::string& versionString) {
    for (const auto version : getVersions()) {
        if (getVersionName(version) == versionString) return version;
    }
    throw std::logic_error("OpenVINO - Cannot parse version name: " + versionString);
}

OpenVINO::Version OpenVINO::getBlobVersion(uint32_t majorVersion, uint32_t minorVersion) {
    const auto it = blobVersionToOpenvinoGuessMapping.find({majorVersion, minorVersion});
    if (it == blobVersionToOpenvinoGuessMapping.end()) throw std::out_of_range("invalid map<K, T> key");
    return it->second;
}

std::vector<OpenVINO::Version> OpenVINO::getBlobSupportedVersions(uint32_t majorVersion, uint32_t minorVersion) {
    const auto it = blobVersionToOpenvinoMapping.find({majorVersion, minorVersion});
    return it == blobVersionToOpenvinoMapping.end() ? std::vector<Version>{} : it->second;
}

bool OpenVINO::areVersionsBlobCompatible(Version v1, Version v2) {
    if (v1 == VERSION_UNIVERSAL || v2 == VERSION_UNIVERSAL) return true;
    // The first list that names either release decides.
    for (const auto& [blobVersion, versions] : blobVersionToOpenvinoMapping) {
        const bool has1 = std::find(versions.begin(), versions.end(), v1) != versions.end();
        const bool has2 = std::find(versions.begin(), versions.end(), v2) != versions.end();
        if (has1 || has2) return has1 && has2;
    }
    logger::error("OpenVINO - version compatibility check with invalid values or unknown blob version");
    return false;
}

}  // namespace tavk
