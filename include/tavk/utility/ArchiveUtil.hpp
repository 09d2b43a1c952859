#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/utility/ArchiveEnums.hpp"

struct archive;
struct archive_entry;

namespace tavk::utility {

/// Forward-only reader of one archive (tar, tar.gz, tar.xz or anything libarchive detects),
/// fed from a file, from bytes in memory, from caller-supplied functions, or from a libarchive
/// reader the caller configured itself. Not copyable: it owns its reader.
class TAVK_API ArchiveUtil {
public:
    /// Opens the caller's source; 0 on success.
    using OpenFn = std::function<int()>;
    /// The next block of bytes; empty or null at the end.
    using ReadFn = std::function<std::shared_ptr<std::vector<std::uint8_t>>()>;
    /// Moves to an offset from an origin; the new position, negative on failure.
    using SeekFn = std::function<std::int64_t(std::int64_t, ArchiveSeek)>;
    /// Skips bytes forward; the number skipped.
    using SkipFn = std::function<std::int64_t(std::int64_t)>;
    /// Closes the caller's source; 0 on success.
    using CloseFn = std::function<int()>;

    /// Reads an archive the caller's functions deliver.
    ArchiveUtil(const OpenFn& openCallback, const ReadFn& readCallback, const SeekFn& seekCallback,
                const SkipFn& skipCallback, const CloseFn& closeCallback, ArchiveCompression compression);
    /// Reads `data` in place: it must outlive this object unchanged.
    ArchiveUtil(const std::vector<std::uint8_t>& data, ArchiveCompression compression);
    /// Reads the archive file at `path`; throws std::runtime_error when it cannot be opened.
    ArchiveUtil(const std::filesystem::path& path, ArchiveCompression compression);
    /// Adopts a reader that the caller creates, configures and opens; freed on destruction.
    explicit ArchiveUtil(struct archive* handle);
    ~ArchiveUtil();

    ArchiveUtil(const ArchiveUtil&) = delete;
    ArchiveUtil& operator=(const ArchiveUtil&) = delete;

    /// The libarchive reader, for calls this class does not wrap.
    struct archive* getA();

    /// Reads the data of the entry whose header was read last.
    void readEntry(struct archive_entry* entry, std::vector<std::uint8_t>& out);
    /// Finds the next entry named exactly `name` and reads it; false (out untouched) if none.
    bool readEntry(const std::string& name, std::vector<std::uint8_t>& out);
    /// Writes every remaining entry below `directory`. Entries that would land outside it
    /// (absolute names, "..", symbolically linked parents) are skipped; a file that cannot be
    /// written throws.
    void unpackArchiveInDirectory(const std::filesystem::path& directory);

    /// True when the path ends in ".json" (read as a plain document, not an archive).
    static bool isJsonPath(const std::filesystem::path& path);

private:
    // Frees the libarchive reader; owning it through this makes every constructor that throws
    // after the reader exists release it.
    struct ReaderFree {
        void operator()(struct archive* a) const;
    };

    void init(ArchiveCompression compression);
    void rethrowPending();

    int archiveOpen();
    std::int64_t archiveRead(const void** buffer);
    std::int64_t archiveSeek(std::int64_t offset, int whence);
    std::int64_t archiveSkip(std::int64_t request);
    int archiveClose();

    static int openCb(struct archive* a, void* clientData);
    static long readCb(struct archive* a, void* clientData, const void** buffer);
    static std::int64_t seekCb(struct archive* a, void* clientData, std::int64_t offset, int whence);
    static std::int64_t skipCb(struct archive* a, void* clientData, std::int64_t request);
    static int closeCb(struct archive* a, void* clientData);

    std::shared_ptr<std::vector<std::uint8_t>> readBuffer;
    std::optional<OpenFn> openCallback;
    std::optional<ReadFn> readCallback;
    std::optional<SeekFn> seekCallback;
    std::optional<SkipFn> skipCallback;
    std::optional<CloseFn> closeCallback;
    // An exception thrown by a callback, held until the libarchive call that ran it returns.
    std::exception_ptr pendingException;
    // What the archive is, for the second line of a read error: a file's path, or where it came from.
    std::string source = "the archive";
    // Last, so it is freed first: freeing may still call the close callback above.
    std::unique_ptr<struct archive, ReaderFree> reader;
};

}  // namespace tavk::utility
