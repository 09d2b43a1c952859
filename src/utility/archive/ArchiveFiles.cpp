#include "tavk/utility/ArchiveFiles.hpp"

#include "utility/archive/ArchiveEntries.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace tavk::utility {
namespace {

constexpr std::size_t BLOCK_SIZE = 10240;
constexpr std::size_t READ_CHUNK = 8192;
// Extraction copies through a buffer of this size: an entry's recorded size is only a claim of
// the archive and never decides how much memory is taken at once.
constexpr std::size_t EXTRACT_CHUNK = 64 * 1024;
// Reading into memory takes at most this much at once on the word of an entry's header.
constexpr std::uint64_t kClaimedUpFront = 64ull << 20;

// One libarchive reader over a file, accepting every filter and format. The reader is freed on
// every path; `close` reports a failure to free, the destructor (error paths) does not.
class Reader {
public:
    explicit Reader(const std::filesystem::path& archivePath) : archivePath(archivePath) {
        handle = archive_read_new();
        if (handle == nullptr) throw std::runtime_error("Could not initialize archive.");
        archive_read_support_filter_all(handle);
        archive_read_support_format_all(handle);
        if (archive_read_open_filename(handle, archivePath.c_str(), BLOCK_SIZE) != ARCHIVE_OK) {
            // No destructor runs for a constructor that throws: free the reader here.
            archive_read_free(handle);
            handle = nullptr;
            throw std::runtime_error("Could not open archive.");
        }
    }
    ~Reader() {
        if (handle != nullptr) archive_read_free(handle);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    /// The next entry, or nullptr at the end of the archive. A header that cannot be read means
    /// a damaged or truncated archive: that is an error, not the end.
    archive_entry* next() {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(handle, &entry);
        if (r == ARCHIVE_EOF) return nullptr;
        // A warning still delivers a complete header (for example a name in another encoding).
        if (r == ARCHIVE_OK || r == ARCHIVE_WARN) return entry;
        throw std::runtime_error(
            fmt::format("Could not read the next entry of archive {}: {}", archivePath.string(), errorText()));
    }

    /// Skips the data of the current entry; a failure (data cut short) throws.
    void skip(const char* name) {
        if (archive_read_data_skip(handle) != ARCHIVE_OK) throw readError(name);
    }

    /// Reads up to `size` bytes of the current entry's data; 0 at its end.
    std::size_t read(const char* name, void* buffer, std::size_t size) {
        const auto r = archive_read_data(handle, buffer, size);
        if (r < 0) throw readError(name);
        return static_cast<std::size_t>(r);
    }

    void close() {
        const int r = archive_read_free(handle);
        handle = nullptr;
        if (r != ARCHIVE_OK) throw std::runtime_error("Could not free archive.");
    }

    const std::filesystem::path& path() const { return archivePath; }

    std::runtime_error readError(const char* name) const {
        return std::runtime_error(fmt::format("Could not read file {} from archive {}.", name, archivePath.string()));
    }

private:
    const char* errorText() const {
        const char* text = archive_error_string(handle);
        return text != nullptr ? text : "unknown error";
    }

    std::filesystem::path archivePath;
    archive* handle = nullptr;
};

// The entry's path name: in the current multibyte encoding, else in UTF-8; "" when neither
// exists (such an entry matches no requested name).
const char* entryName(archive_entry* entry) {
    if (const char* name = archive_entry_pathname(entry)) return name;
    if (const char* name = archive_entry_pathname_utf8(entry)) return name;
    return "";
}

std::runtime_error tooLarge(const char* name, const Reader& reader, std::uint64_t limit) {
    return std::runtime_error(
        fmt::format("Entry {} of archive {} is larger than {} bytes", name, reader.path().string(), limit));
}

// Copies the current entry into `target` in bounded chunks, checking every write. On failure
// the partial file is removed, so no file claims to be complete when it is not.
void extractEntry(Reader& reader, const char* name, const std::filesystem::path& target,
                  std::optional<std::uint64_t> limit = std::nullopt) {
    std::FILE* file = std::fopen(target.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error(fmt::format("Could not open file {} for writing.", target.string()));
    auto fail = [&](const std::runtime_error& error) {
        std::fclose(file);
        std::error_code ignored;
        std::filesystem::remove(target, ignored);
        throw error;
    };
    std::vector<std::uint8_t> buffer(EXTRACT_CHUNK);
    std::uint64_t written = 0;
    for (;;) {
        std::size_t got = 0;
        try {
            got = reader.read(name, buffer.data(), buffer.size());
        } catch (const std::runtime_error& error) {
            fail(error);
        }
        if (got == 0) break;
        written += got;
        // The header's size is a claim only: the bytes themselves are counted too.
        if (limit && written > *limit) fail(tooLarge(name, reader, *limit));
        if (std::fwrite(buffer.data(), 1, got, file) != got) {
            fail(std::runtime_error(fmt::format("Could not write file {}: {}", target.string(), std::strerror(errno))));
        }
    }
    // Buffered data reaches the disk only here: a full disk may show up at this point.
    if (std::fflush(file) != 0) {
        fail(std::runtime_error(fmt::format("Could not write file {}: {}", target.string(), std::strerror(errno))));
    }
    if (std::fclose(file) != 0) {
        const std::string reason = std::strerror(errno);
        std::error_code ignored;
        std::filesystem::remove(target, ignored);
        throw std::runtime_error(fmt::format("Could not write file {}: {}", target.string(), reason));
    }
}

}  // namespace

std::vector<std::string> filenamesInArchive(const std::filesystem::path& archivePath) {
    Reader reader(archivePath);
    std::vector<std::string> names;
    while (archive_entry* entry = reader.next()) {
        const char* name = entryName(entry);
        names.emplace_back(name);
        reader.skip(name);
    }
    reader.close();
    return names;
}

std::vector<std::uint8_t> readFileInArchive(const std::filesystem::path& archivePath,
                                            const std::string& fileInArchive) {
    Reader reader(archivePath);
    while (archive_entry* entry = reader.next()) {
        const char* name = entryName(entry);
        if (fileInArchive != name) {
            reader.skip(name);
            continue;
        }
        std::vector<std::uint8_t> content;
        std::uint8_t chunk[READ_CHUNK];
        while (const std::size_t got = reader.read(name, chunk, sizeof(chunk))) {
            content.insert(content.end(), chunk, chunk + got);
        }
        reader.close();
        return content;
    }
    reader.close();
    throw std::runtime_error(fmt::format("File {} not found in archive {}.", fileInArchive, archivePath.string()));
}

void extractFiles(const std::filesystem::path& archivePath, const std::vector<std::string>& filesInArchive,
                  const std::vector<std::filesystem::path>& filesOnDisk) {
    if (filesInArchive.size() != filesOnDisk.size()) {
        throw std::invalid_argument("filesInArchive and filesOnDisk must have the same size");
    }
    Reader reader(archivePath);
    while (archive_entry* entry = reader.next()) {
        const char* name = entryName(entry);
        for (std::size_t i = 0; i < filesInArchive.size(); ++i) {
            if (filesInArchive[i] == name) {
                extractEntry(reader, name, filesOnDisk[i]);
                break;
            }
        }
        reader.skip(name);
    }
    reader.close();
}

void extractFiles(const std::filesystem::path& archivePath, const std::vector<std::string>& filesInArchive,
                  const std::vector<std::filesystem::path>& filesOnDisk, std::uint64_t maxEntrySize) {
    if (filesInArchive.size() != filesOnDisk.size()) {
        throw std::invalid_argument("filesInArchive and filesOnDisk must have the same size");
    }
    Reader reader(archivePath);
    while (archive_entry* entry = reader.next()) {
        const char* name = entryName(entry);
        // A link or device node of a wanted name would write outside or hang: not a match.
        if (archive_entry_filetype(entry) == AE_IFREG) {
            for (std::size_t i = 0; i < filesInArchive.size(); ++i) {
                if (filesInArchive[i] != name) continue;
                if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0 &&
                    static_cast<std::uint64_t>(archive_entry_size(entry)) > maxEntrySize) {
                    throw tooLarge(name, reader, maxEntrySize);
                }
                extractEntry(reader, name, filesOnDisk[i], maxEntrySize);
                break;
            }
        }
        reader.skip(name);
    }
    reader.close();
}

std::map<std::string, std::vector<std::uint8_t>> readEntriesInArchive(const std::filesystem::path& archivePath,
                                                                      const std::vector<std::string>& names,
                                                                      std::uint64_t maxEntrySize) {
    std::map<std::string, std::vector<std::uint8_t>> found;
    Reader reader(archivePath);
    while (archive_entry* entry = reader.next()) {
        const char* name = entryName(entry);
        if (archive_entry_filetype(entry) == AE_IFREG && std::find(names.begin(), names.end(), name) != names.end()) {
            const bool sized = archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0;
            if (sized && static_cast<std::uint64_t>(archive_entry_size(entry)) > maxEntrySize)
                throw tooLarge(name, reader, maxEntrySize);
            std::vector<std::uint8_t> content;
            // The header's size is a claim only: beyond kClaimedUpFront, memory is taken as bytes arrive.
            if (sized)
                content.reserve(static_cast<std::size_t>(
                    std::min<std::uint64_t>(static_cast<std::uint64_t>(archive_entry_size(entry)), kClaimedUpFront)));
            std::vector<std::uint8_t> chunk(EXTRACT_CHUNK);
            while (const std::size_t got = reader.read(name, chunk.data(), chunk.size())) {
                if (content.size() + got > maxEntrySize) throw tooLarge(name, reader, maxEntrySize);
                content.insert(content.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
            }
            found[name] = std::move(content);
        }
        reader.skip(name);
    }
    reader.close();
    return found;
}

}  // namespace tavk::utility
