#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavk/device/DevicePlatform.hpp"

namespace tavk {

/// One firmware crash of a device and the facts of the library that collected it. Stored as a
/// gzip-compressed tar with "metadata.json" (naming the platform), "extra.json" and the
/// platform's own payload entry, so a stored dump loads back without knowing its class.
class TAVK_API CrashDump {
public:
    CrashDump() = default;
    virtual ~CrashDump() = default;
    /// A copy of every field.
    CrashDump(const CrashDump&) = default;
    /// Copies every field.
    CrashDump& operator=(const CrashDump&) = default;
    /// Takes over every field.
    CrashDump(CrashDump&&) = default;
    /// Takes over every field.
    CrashDump& operator=(CrashDump&&) = default;

    /// The platform generation of the device the dump comes from.
    virtual Platform getPlatform() const = 0;
    /// The version of this dump kind's file layout (for example "1.0.0").
    virtual std::string getCrashDumpVersion() const = 0;
    /// Writes the dump's file at `path` (created or replaced).
    virtual void toTar(const std::filesystem::path& path) const = 0;
    /// Replaces the contents of this dump from the file at `path` (any tar the archive library
    /// reads, compressed or not). A failure may leave the dump partly replaced.
    virtual void fromTar(const std::filesystem::path& path) = 0;

    /// Loads a dump file of any platform; the class is the one its metadata names.
    static std::unique_ptr<CrashDump> load(const std::filesystem::path& path);
    /// As load, for the bytes of a dump file (as toBytes gives them).
    static std::unique_ptr<CrashDump> fromBytes(const std::vector<std::uint8_t>& bytes);
    /// The bytes of the dump's file (gzip magic 1F 8B first).
    std::vector<std::uint8_t> toBytes() const;

    /// The value of `key` in `extra`, added as null when new.
    nlohmann::json& operator[](const std::string& key);
    /// Checked access: a missing key or a non-object `extra` throws the JSON library's error.
    const nlohmann::json& operator[](const std::string& key) const;

    // Metadata: each field is stored under its own name in "metadata.json".
    std::string tarvikVersion;                   ///< version of the library that collected the dump
    std::string tarvikVersionMajor;              ///< its major number, in decimal
    std::string tarvikVersionMinor;              ///< its minor number, in decimal
    std::string tarvikVersionPatch;              ///< its patch number, in decimal
    std::string tarvikVersionPreReleaseType;     ///< its pre-release kind; empty for a release
    std::string tarvikVersionPreReleaseVersion;  ///< its pre-release number, in decimal
    std::string tarvikVersionBuildInfo;          ///< its build information
    std::string tarvikCommitHash;                ///< source commit the library was built from
    std::string tarvikCommitDatetime;            ///< date and time of that commit
    std::string tarvikBuildDatetime;             ///< date and time the library was built
    std::string tarvikDeviceVersion;             ///< commit of the QRNC2 firmware the library carries
    std::string tarvikBootloaderVersion;         ///< version of the bootloaders the library carries
    std::string tarvikDeviceQRNC3Version;        ///< QRNC3 firmware version the library expects
    std::string tarvikDeviceQRNC4Version;        ///< QRNC4 firmware version the library expects
    std::string osPlatform;                      ///< host operating system ("Linux")
    std::string crashdumpTimestamp;              ///< host local time of collection, "YYYY-MM-DD hh:mm:ss"
    std::string deviceId;                        ///< id of the device that crashed

    /// Free-form additions of the application ("extra.json").
    nlohmann::json extra = nlohmann::json::object();

protected:
    /// Sets "platform", "crashdumpVersion" and the seventeen metadata fields on `out`.
    void writeMetadata(nlohmann::json& out) const;
    /// Sets the seventeen fields from `in`; a field without a non-null value becomes empty.
    void readMetadata(const nlohmann::json& in);
};

}  // namespace tavk
