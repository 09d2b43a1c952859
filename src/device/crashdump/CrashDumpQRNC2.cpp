#include "tavk/device/CrashDumpQRNC2.hpp"

#include <stdexcept>

#include "device/crashdump/CrashDumpFiles.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/utility/ArchiveFiles.hpp"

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
    crashdump::TemporaryDirectory dir;
    crashdump::writeText(dir / "metadata.json", crashdump::jsonText(metadata, true));
    crashdump::writeText(dir / "extra.json", crashdump::jsonText(extra, true));
    // The device's texts are kept even when they are not valid UTF-8.
    crashdump::writeText(dir / kReports, crashdump::jsonText(nlohmann::json(crashReportCollection), false));
    utility::archiveFilesCompressed(path, {dir / "metadata.json", dir / "extra.json", dir / kReports},
                                    {"metadata.json", "extra.json", kReports});
}

void CrashDumpQRNC2::fromTar(const std::filesystem::path& path) {
    crashdump::TemporaryDirectory dir;
    crashdump::extractEntries(path, dir, {"metadata.json", "extra.json", kReports});
    if (!std::filesystem::exists(dir / "metadata.json")) {
        throw std::runtime_error("Invalid crash dump tar: missing metadata file");
    }
    readMetadata(crashdump::readJson(dir / "metadata.json"));
    if (std::filesystem::exists(dir / "extra.json")) {
        extra = crashdump::readJson(dir / "extra.json");
        if (extra.is_null()) extra = nlohmann::json::object();
    } else {
        extra = nlohmann::json::object();
    }
    if (!std::filesystem::exists(dir / kReports)) {
        throw std::runtime_error("Invalid crash dump tar: missing crash_reports.json");
    }
    crashReportCollection = crashdump::readJson(dir / kReports).get<CrashReportCollection>();
}

}  // namespace tavk
