#include "tavk/device/CrashDumpQRNC4.hpp"

#include <stdexcept>

#include "device/crashdump/CrashDumpFiles.hpp"
#include "tavk/utility/ArchiveFiles.hpp"

namespace tavk {
namespace {
constexpr const char* kCore = "crash_dump.tar.gz";
}

CrashDumpQRNC4::CrashDumpQRNC4(const std::filesystem::path& path) {
    fromTar(path);
}

void CrashDumpQRNC4::toTar(const std::filesystem::path& path) const {
    nlohmann::json metadata = nlohmann::json::object();
    writeMetadata(metadata);
    metadata["originalFilename"] = originalFilename;
    crashdump::TemporaryDirectory dir;
    crashdump::writeText(dir / "metadata.json", crashdump::jsonText(metadata, true));
    crashdump::writeText(dir / "extra.json", crashdump::jsonText(extra, true));
    crashdump::writeBytes(dir / kCore, crashDumpArchive);
    utility::archiveFilesCompressed(path, {dir / "metadata.json", dir / "extra.json", dir / kCore},
                                    {"metadata.json", "extra.json", kCore});
}

void CrashDumpQRNC4::fromTar(const std::filesystem::path& path) {
    fromEntries(crashdump::readEntries(path, {"metadata.json", "extra.json", kCore}));
}

void CrashDumpQRNC4::fromEntries(std::map<std::string, std::vector<std::uint8_t>>&& entries) {
    const auto metadataEntry = entries.find("metadata.json");
    if (metadataEntry == entries.end()) {
        throw std::runtime_error("Invalid crash dump tar: missing metadata file");
    }
    const auto metadata = crashdump::parseJson(metadataEntry->second);
    readMetadata(metadata);
    originalFilename = metadata.is_object() && metadata.contains("originalFilename") &&
                               !metadata.at("originalFilename").is_null()
                           ? metadata.at("originalFilename").get<std::string>()
                           : std::string();
    if (const auto extraEntry = entries.find("extra.json"); extraEntry != entries.end()) {
        extra = crashdump::parseJson(extraEntry->second);
        if (extra.is_null()) extra = nlohmann::json::object();
    } else {
        extra = nlohmann::json::object();
    }
    auto core = entries.find(kCore);
    if (core == entries.end()) {
        throw std::runtime_error("Invalid crash dump tar: missing crash_dump.tar.gz");
    }
    crashDumpArchive = std::move(core->second);
}

}  // namespace tavk
