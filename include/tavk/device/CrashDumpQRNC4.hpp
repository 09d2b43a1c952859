#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tavk/device/CrashDump.hpp"

namespace tavk {

/// The crash dump of a QRNC4 device: the core-dump file its gate service hands out, kept byte
/// for byte (never unpacked or inspected) as "crash_dump.tar.gz" in the dump's file.
class TAVK_API CrashDumpQRNC4 : public CrashDump {
public:
    CrashDumpQRNC4() = default;
    /// Loads the file at `path` (see fromTar).
    explicit CrashDumpQRNC4(const std::filesystem::path& path);

    /// Always Platform::QRNC4.
    Platform getPlatform() const override { return Platform::QRNC4; }
    /// The layout version of this dump kind: "1.0.0".
    std::string getCrashDumpVersion() const override { return "1.0.0"; }
    void toTar(const std::filesystem::path& path) const override;
    void fromTar(const std::filesystem::path& path) override;

    /// The gate's core-dump file, byte for byte (a gzip-compressed tar).
    std::vector<std::uint8_t> crashDumpArchive;
    /// The name the gate gave the core-dump file.
    std::string originalFilename;

private:
    friend class CrashDump;
    // fromTar's steps on entries already read: CrashDump::load reads the file once for both.
    void fromEntries(std::map<std::string, std::vector<std::uint8_t>>&& entries);
};

}  // namespace tavk
