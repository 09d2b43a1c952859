#pragma once
// Archive entries in memory, for callers that would otherwise write files only to archive them,
// or extract entries to files only to read those back.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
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

/// One entry to write: its name and content.
struct MemoryEntry {
    std::string name;
    std::span<const std::uint8_t> bytes;
};

/// writeArchive with the entries' content taken from memory: the same archive, byte for byte, as
/// writeArchive makes from files holding the same bytes.
void writeArchiveFromMemory(const std::filesystem::path& archivePath, const std::vector<MemoryEntry>& entries,
                            bool compress);

}  // namespace tavk::utility
