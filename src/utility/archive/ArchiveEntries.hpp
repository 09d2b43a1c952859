#pragma once
// Reading chosen entries of an archive file into memory, for callers that would otherwise extract
// them to files only to read those back.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tavk::utility {

/// The content of each regular-file entry whose name is listed, by name, in one walk of the
/// archive under the same rules as extractFiles: every archive format and filter is accepted, a
/// later entry of the same name replaces an earlier one, names without an entry are absent, and an
/// entry larger than `maxEntrySize` (by its header or by its bytes) throws. Errors are those of
/// extractFiles.
std::map<std::string, std::vector<std::uint8_t>> readEntriesInArchive(const std::filesystem::path& archivePath,
                                                                      const std::vector<std::string>& names,
                                                                      std::uint64_t maxEntrySize);

}  // namespace tavk::utility
