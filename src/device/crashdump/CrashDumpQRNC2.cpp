/*
 * Saves and loads a QRNC2 dump as an archive of three JSON entries: metadata, extra values and the
 * crash reports. toTar builds the texts and writes them together; fromTar reads the named entries
 * and passes them to fromEntries, which CrashDump::load also calls with entries it has already
 * read.
 */
#include "tavk/device/CrashDumpQRNC2.hpp"

#include <stdexcept>

#include "device/crashdump/CrashDumpFiles.hpp"
#include "tavk/serialization/Json.hpp"
#include "utility/archive/ArchiveEntries.hpp"

namespace tavk {
namespace {
constexpr const char* kReports = "crash_reports.json";
}

CrashDumpQRNC2::CrashDumpQRNC2(const std::filesystem::path& path) {
    fromTar(path);
}

void CrashDumpQRNC2::toTar(const std::filesystem::path& path) const {
    nlohmann::json metadata = nlohmann::json::object();
    writeMetadata(metadata);
    // The texts are named locals because the archive list below only views their bytes. Strict
    // mode makes invalid UTF-8 in metadata or extra throw before the archive is written.
    const std::string metadataText = crashdump::jsonText(metadata, true);
    const std::string extraText = crashdump::jsonText(extra, true);
    // The device's texts are kept even when they are not valid UTF-8.
    const std::string reportsText = crashdump::jsonText(nlohmann::json(crashReportCollection), false);
    utility::writeArchiveFromMemory(path,
                                    {{"metadata.json", crashdump::bytesOf(metadataText)},
                                     {"extra.json", crashdump::bytesOf(extraText)},
                                     {kReports, crashdump::bytesOf(reportsText)}},
                                    true);
}

void CrashDumpQRNC2::fromTar(const std::filesystem::path& path) {
    fromEntries(crashdump::readEntries(path, {"metadata.json", "extra.json", kReports}));
}

void CrashDumpQRNC2::fromEntries(std::map<std::string, std::vector<std::uint8_t>>&& entries) {
    const auto metadata = entries.find("metadata.json");
    if (metadata == entries.end()) {
        throw std::runtime_error("Invalid crash dump tar: missing metadata file");
    }
    readMetadata(crashdump::parseJson(metadata->second));
    if (const auto extraEntry = entries.find("extra.json"); extraEntry != entries.end()) {
        extra = crashdump::parseJson(extraEntry->second);
        // A stored null becomes an empty object, so a const lookup of a missing key fails as out
        // of range and a later save writes {} instead of null.
        if (extra.is_null()) extra = nlohmann::json::object();
    } else {
        extra = nlohmann::json::object();
    }
    const auto reports = entries.find(kReports);
    // Unlike extra.json, the reports entry must be present.
    if (reports == entries.end()) {
        throw std::runtime_error("Invalid crash dump tar: missing crash_reports.json");
    }
    crashReportCollection = crashdump::parseJson(reports->second).get<CrashReportCollection>();
}

}  // namespace tavk
