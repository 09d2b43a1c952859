#pragma once

#include "tavk/utility/Export.hpp"
// Crash dumps of crashed devices: stored on the host and, unless switched off, uploaded with the
// description of the pipeline that ran to the log-collection service (TARVIK_LOG_COLLECTION_URL).

#include <filesystem>
#include <optional>
#include <string>

#include "tavk/device/CrashDump.hpp"
#include "tavk/device/DeviceInfo.hpp"
#include "tavk/pipeline/PipelineSchema.hpp"

namespace tavk::logCollection {

/// One file of an upload: its bytes, their SHA-1 (the file's id) and the name sent with it.
struct TAVK_API FileWithSHA1 {
    std::string content;   ///< the file's bytes
    std::string sha1;      ///< their SHA-1 in hexadecimal
    std::string fileName;  ///< the name sent with them
};

/// Stores the dump in the crash-dump folder (a file is never replaced) and uploads the very
/// bytes stored, unless TARVIK_DISABLE_FEEDBACK or TARVIK_DISABLE_CRASHDUMP_COLLECTION say
/// otherwise. Returns the stored file, or nothing when TARVIK_CRASHDUMP is "0".
TAVK_API std::optional<std::filesystem::path> logCrashDump(const std::optional<PipelineSchema>& pipelineSchema,
                                                  const CrashDump& dump, const DeviceInfo& deviceInfo);

/// One multipart POST to "<TARVIK_LOG_COLLECTION_URL>/logs", bounded by
/// TARVIK_LOG_UPLOAD_TIMEOUT milliseconds; true when the service answered 200.
TAVK_API bool sendLogsToServer(const std::optional<FileWithSHA1>& pipelineFile, const std::optional<FileWithSHA1>& crashDumpFile,
                      const DeviceInfo& deviceInfo);

/// "crash_dump_<sanitized time stamp>.tar.gz"; "unknown_time" for a dump without one.
TAVK_API std::string getCrashDumpFilename(const CrashDump& dump);
/// Every character other than letters, digits, '_' and '-' becomes '_'.
TAVK_API std::string sanitizeCrashDumpTimestamp(std::string timestamp);

/// The platform's name in crash-dump uploads.
TAVK_API std::string platformToString(ZiprailPlatform_t platform);
/// The protocol's name in crash-dump uploads.
TAVK_API std::string protocolToString(ZiprailProtocol_t protocol);

}  // namespace tavk::logCollection
