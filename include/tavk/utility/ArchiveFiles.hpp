#pragma once

#include "tavk/utility/Export.hpp"
// Listing, reading, extracting and writing the entries of an archive file on disk. Any container that
// libarchive recognises from the content is accepted (tar, gzip- or xz-compressed tar, ...).
// Entry names are compared byte for byte: "./a" and "a" are different names.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavk::utility {

/// The path name of every entry, in archive order (directories and repeated names included).
/// A damaged archive throws std::runtime_error instead of giving a shorter list.
TAVK_API std::vector<std::string> filenamesInArchive(const std::filesystem::path& archivePath);

/// The content of the first entry named `fileInArchive`; throws std::runtime_error
/// "File {} not found in archive {}." when there is none.
TAVK_API std::vector<std::uint8_t> readFileInArchive(const std::filesystem::path& archivePath, const std::string& fileInArchive);

/// Writes the entry named filesInArchive[i] to filesOnDisk[i]. Names the archive does not hold
/// are ignored; a name listed twice is written to its first path only. Lists of different
/// lengths throw std::invalid_argument. A file whose extraction fails is removed before the
/// std::runtime_error is thrown; files completed earlier stay.
TAVK_API void extractFiles(const std::filesystem::path& archivePath, const std::vector<std::string>& filesInArchive,
                  const std::vector<std::filesystem::path>& filesOnDisk);

/// As above, for archives that come from outside: only regular-file entries match a name (a
/// link or directory of that name counts as missing), and an entry larger than `maxEntrySize`
/// throws std::runtime_error "Entry {} of archive {} is larger than {} bytes" (its partial file
/// removed) instead of being written out whole.
TAVK_API void extractFiles(const std::filesystem::path& archivePath, const std::vector<std::string>& filesInArchive,
                  const std::vector<std::filesystem::path>& filesOnDisk, std::uint64_t maxEntrySize);

/// Packs filesOnDisk[i] under the name filesInArchive[i] (unchanged, no directory entries) into
/// a restricted pax tar at `archivePath`, gzip-compressed when `compress` is set. Entries are
/// regular files with mode 0644 and their current size. The archive is written under a
/// temporary name and renamed into place only when complete: on any failure nothing is left at
/// `archivePath` and the error is thrown (std::invalid_argument for lists of different lengths,
/// std::filesystem::filesystem_error for a source that cannot be sized, std::runtime_error for
/// a failed read or write), so callers may remove the sources once this returns.
TAVK_API void writeArchive(const std::filesystem::path& archivePath, const std::vector<std::filesystem::path>& filesOnDisk,
                  const std::vector<std::string>& filesInArchive, bool compress);
/// archiveFiles without, archiveFilesCompressed with gzip (no time stamp in the gzip header,
/// so equal inputs give equal bytes).
TAVK_API void archiveFiles(const std::filesystem::path& archivePath, const std::vector<std::filesystem::path>& filesOnDisk,
                  const std::vector<std::string>& filesInArchive);
/// See archiveFiles.
TAVK_API void archiveFilesCompressed(const std::filesystem::path& archivePath,
                            const std::vector<std::filesystem::path>& filesOnDisk,
                            const std::vector<std::string>& filesInArchive);

}  // namespace tavk::utility
