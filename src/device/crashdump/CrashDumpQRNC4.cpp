/*
 * Saves and loads a QRNC4 dump, whose core is an archive from the device, carried as opaque bytes
 * inside the outer archive. Metadata and extra are JSON entries beside it, with the device's file
 * name added to the metadata. Loading by path and CrashDump::load meet in fromEntries, which needs
 * the metadata and core entries and treats extra.json as optional.
 */
#include "tavk/device/CrashDumpQRNC4.hpp"

#include <stdexcept>

#include "device/crashdump/CrashDumpFiles.hpp"
#include "utility/archive/ArchiveEntries.hpp"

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
    // Added separately because this key is not in the shared field table; fromEntries reads it
    // back itself.
    metadata["originalFilename"] = originalFilename;
    const std::string metadataText = crashdump::jsonText(metadata, true);
    const std::string extraText = crashdump::jsonText(extra, true);
    // From memory: the same archive as from files holding these bytes, without writing the core
    // dump out and reading it back.
    utility::writeArchiveFromMemory(path,
                                    {{"metadata.json", crashdump::bytesOf(metadataText)},
                                     {"extra.json", crashdump::bytesOf(extraText)},
                                     {kCore, crashDumpArchive}},
                                    true);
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
    // Tested left to right, so at is reached only for an object that has the key. A missing or
    // null name gives an empty string, while a value of another type throws.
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
    // Moved, not copied, as a core dump can be very large; the entry in the map gives up its data.
    crashDumpArchive = std::move(core->second);
}

}  // namespace tavk
