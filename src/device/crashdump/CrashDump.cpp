// The crash-dump base: metadata, loading a file of either form, and the byte forms.
#include "tavk/device/CrashDump.hpp"

#include <stdexcept>

#include "device/crashdump/CrashDumpFiles.hpp"
#include "tavk/device/CrashDumpQRNC2.hpp"
#include "tavk/device/CrashDumpQRNC4.hpp"

namespace tavk {
namespace {

// The metadata fields and their keys, in declaration order.
struct Field {
    const char* key;
    // One table drives both the writing and the reading, so a row added below takes part in both.
    // A changed key leaves the field empty when a file with the previous key is read.
    std::string CrashDump::*member;
};
constexpr Field kFields[] = {
    {"tarvikVersion", &CrashDump::tarvikVersion},
    {"tarvikVersionMajor", &CrashDump::tarvikVersionMajor},
    {"tarvikVersionMinor", &CrashDump::tarvikVersionMinor},
    {"tarvikVersionPatch", &CrashDump::tarvikVersionPatch},
    {"tarvikVersionPreReleaseType", &CrashDump::tarvikVersionPreReleaseType},
    {"tarvikVersionPreReleaseVersion", &CrashDump::tarvikVersionPreReleaseVersion},
    {"tarvikVersionBuildInfo", &CrashDump::tarvikVersionBuildInfo},
    {"tarvikCommitHash", &CrashDump::tarvikCommitHash},
    {"tarvikCommitDatetime", &CrashDump::tarvikCommitDatetime},
    {"tarvikBuildDatetime", &CrashDump::tarvikBuildDatetime},
    {"tarvikDeviceVersion", &CrashDump::tarvikDeviceVersion},
    {"tarvikBootloaderVersion", &CrashDump::tarvikBootloaderVersion},
    {"tarvikDeviceQRNC3Version", &CrashDump::tarvikDeviceQRNC3Version},
    {"tarvikDeviceQRNC4Version", &CrashDump::tarvikDeviceQRNC4Version},
    {"osPlatform", &CrashDump::osPlatform},
    {"crashdumpTimestamp", &CrashDump::crashdumpTimestamp},
    {"deviceId", &CrashDump::deviceId},
};

}  // namespace

// Sets keys on the caller's object and leaves its other keys alone, so a dump form can add its
// own. The platform and version entries come from getters and are not read back by readMetadata;
// load uses the platform entry to choose the class.
void CrashDump::writeMetadata(nlohmann::json& out) const {
    out["platform"] = platform2string(getPlatform());
    out["crashdumpVersion"] = getCrashDumpVersion();
    for (const auto& field : kFields) out[field.key] = this->*field.member;
}

// Metadata that is no object, or a key that is missing or null, empties the field instead of
// failing, whatever the dump held before. A present value of another type, such as the number 3,
// makes get throw.
void CrashDump::readMetadata(const nlohmann::json& in) {
    for (const auto& field : kFields) {
        auto& value = this->*field.member;
        if (in.is_object() && in.contains(field.key) && !in.at(field.key).is_null()) {
            value = in.at(field.key).get<std::string>();
        } else {
            value.clear();
        }
    }
}

// A missing key is inserted with a null value, so even a lookup through a non-const dump can add
// to what toTar writes.
nlohmann::json& CrashDump::operator[](const std::string& key) {
    return extra[key];
}

// at throws for a missing key, where the const operator[] of the JSON library has undefined
// behaviour.
const nlohmann::json& CrashDump::operator[](const std::string& key) const {
    return extra.at(key);
}

std::unique_ptr<CrashDump> CrashDump::load(const std::filesystem::path& path) {
    // One walk of the archive serves both the platform and the dump: a compressed archive is
    // decompressed whole by every walk, even one that wants only its first entry.
    auto entries =
        crashdump::readEntries(path, {"metadata.json", "extra.json", "crash_reports.json", "crash_dump.tar.gz"});
    const auto metadataEntry = entries.find("metadata.json");
    if (metadataEntry == entries.end()) {
        throw std::runtime_error("Invalid crash dump tar: missing metadata.json");
    }
    const nlohmann::json metadata = crashdump::parseJson(metadataEntry->second);
    if (!metadata.is_object() || !metadata.contains("platform")) {
        throw std::runtime_error("Invalid crash dump metadata: missing platform field");
    }
    const Platform platform = string2platform(metadata.at("platform").get<std::string>());
    // The entries of both forms were requested because the platform is known only now. Each form
    // takes what it needs from the moved map and reports its own missing entries.
    switch (platform) {
        case Platform::QRNC2: {
            auto dump = std::make_unique<CrashDumpQRNC2>();
            dump->fromEntries(std::move(entries));
            return dump;
        }
        case Platform::QRNC4: {
            auto dump = std::make_unique<CrashDumpQRNC4>();
            dump->fromEntries(std::move(entries));
            return dump;
        }
        default:
            throw std::runtime_error("Unsupported platform in crash dump: " + platform2string(platform));
    }
}

// load works on paths, so the bytes pass through a file. dir outlives the load, and its destructor
// removes the file even when load throws.
std::unique_ptr<CrashDump> CrashDump::fromBytes(const std::vector<std::uint8_t>& bytes) {
    crashdump::TemporaryDirectory dir;
    crashdump::writeBytes(dir / "crashdump.tar", bytes);
    return load(dir / "crashdump.tar");
}

std::vector<std::uint8_t> CrashDump::toBytes() const {
    crashdump::TemporaryDirectory dir;
    // Gzip-compressed whatever the name says.
    toTar(dir / "crashdump.tar");
    return crashdump::readBytes(dir / "crashdump.tar");
}

}  // namespace tavk
