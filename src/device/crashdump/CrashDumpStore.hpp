#pragma once

#include "utility/InternalApi.hpp"
// Where collected crash dumps are kept: the crash-dump folder, and files a device hands over
// (saveFileToTemporaryDirectory, public in tavk/device/TemporaryFile.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavk/device/CrashDump.hpp"
#include "tavk/device/DeviceInfo.hpp"
#include "tavk/device/TemporaryFile.hpp"
#include "tavk/pipeline/PipelineSchema.hpp"
#include "tavk/utility/LogCollection.hpp"

namespace tavk {

namespace logCollection {

/// The crash-dump folder: TARVIK_CRASHDUMP when it names an existing directory, else
/// "crashdumps" in the library's cache directory.
TAVK_INTERNAL_API std::filesystem::path crashDumpFolder();

/// Saves `bytes`, a dump's file, in the crash-dump folder as
/// "crash_dump_<device id>_<time stamp>_<n>.tar.gz", n being the first number whose file does not
/// exist yet: a file is never replaced. Failures throw; a file that could not be written
/// completely is removed. (logCrashDump, in tavk/utility/LogCollection.hpp, stores through it.)
TAVK_INTERNAL_API std::filesystem::path storeCrashDump(const std::vector<std::uint8_t>& bytes, const CrashDump& dump,
                                     const DeviceInfo& deviceInfo);

}  // namespace logCollection

/// The last component of a file name that a device supplied, or "" when nothing usable is left
/// ("", ".", ".." or a name ending in a separator).
TAVK_INTERNAL_API std::string safeBaseName(const std::string& name);

}  // namespace tavk
