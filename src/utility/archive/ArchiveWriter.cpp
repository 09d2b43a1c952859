#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "tavk/utility/ArchiveFiles.hpp"
#include "utility/archive/ArchiveEntries.hpp"

namespace tavk::utility {
namespace {

constexpr std::size_t COPY_CHUNK = 8192;

// A libarchive writer whose every call is checked: the first failure throws with the library's
// own text. The writer is freed on every path.
class Writer {
public:
    Writer(const std::filesystem::path& path, bool compress) : path(path), handle(archive_write_new(), archive_write_free) {
        if (!handle) throw std::runtime_error("Could not create archive writer.");
        if (compress) {
            check(archive_write_add_filter_gzip(handle.get()), "select gzip");
            // No time stamp in the gzip header: equal inputs give equal bytes.
            archive_write_set_filter_option(handle.get(), "gzip", "timestamp", nullptr);
        }
        check(archive_write_set_format_pax_restricted(handle.get()), "select the tar format");
        check(archive_write_open_filename(handle.get(), path.c_str()), "open");
    }
    void add(const std::filesystem::path& source, const std::string& name) {
        const auto size = std::filesystem::file_size(source);
        header(name, size);

        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(source.c_str(), "rb"), std::fclose);
        if (!file) {
            throw std::runtime_error(fmt::format("Could not open {}: {}", source.string(), std::strerror(errno)));
        }
        char buffer[COPY_CHUNK];
        std::uintmax_t copied = 0;
        for (;;) {
            const std::size_t got = std::fread(buffer, 1, sizeof(buffer), file.get());
            if (got > 0) {
                const auto written = archive_write_data(handle.get(), buffer, got);
                if (written < 0 || static_cast<std::size_t>(written) != got) fail("write the data of " + name);
                copied += got;
            }
            if (got < sizeof(buffer)) break;
        }
        if (std::ferror(file.get()) != 0) throw std::runtime_error(fmt::format("Could not read {}.", source.string()));
        // A file that changed size while it was copied would leave the entry short or long.
        if (copied != size) {
            throw std::runtime_error(fmt::format("{} changed size while it was archived.", source.string()));
        }
        check(archive_write_finish_entry(handle.get()), "finish " + name);
    }

    // The same entry from bytes in memory, written in the same pieces as from a file.
    void add(std::span<const std::uint8_t> bytes, const std::string& name) {
        header(name, bytes.size());
        for (std::size_t done = 0; done < bytes.size();) {
            const std::size_t piece = std::min(COPY_CHUNK, bytes.size() - done);
            const auto written = archive_write_data(handle.get(), bytes.data() + done, piece);
            if (written < 0 || static_cast<std::size_t>(written) != piece) fail("write the data of " + name);
            done += piece;
        }
        check(archive_write_finish_entry(handle.get()), "finish " + name);
    }

    void close() {
        const int closed = archive_write_close(handle.get());
        if (closed != ARCHIVE_OK) fail("close");
        handle.reset();
    }

private:
    // A regular file of `size` bytes, permission bits 0644, no owner or time.
    void header(const std::string& name, std::uintmax_t size) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
        if (!entry) throw std::runtime_error("Could not create archive entry.");
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
        check(archive_write_header(handle.get(), entry.get()), "write the header of " + name);
    }
    void check(int result, const std::string& step) {
        if (result != ARCHIVE_OK) fail(step);
    }
    [[noreturn]] void fail(const std::string& step) {
        const char* text = archive_error_string(handle.get());
        throw std::runtime_error(
            fmt::format("Could not {} in archive {}: {}", step, path.string(), text != nullptr ? text : "unknown error"));
    }

    std::filesystem::path path;
    // Owned from the constructor's first line: a setup step that throws frees it too.
    std::unique_ptr<archive, int (*)(archive*)> handle;
};

// Writes beside the target, then renames, so the final rename stays on one file system and no
// half-written archive ever has the target's name.
template <class AddEntries>
void writeAtomically(const std::filesystem::path& archivePath, bool compress, AddEntries&& addEntries) {
    auto temporary = archivePath;
    temporary += fmt::format(".partial-{}", ::getpid());
    try {
        Writer writer(temporary, compress);
        addEntries(writer);
        writer.close();
        std::filesystem::rename(temporary, archivePath);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
}

}  // namespace

void writeArchive(const std::filesystem::path& archivePath, const std::vector<std::filesystem::path>& filesOnDisk,
                  const std::vector<std::string>& filesInArchive, bool compress) {
    if (filesOnDisk.size() != filesInArchive.size()) {
        throw std::invalid_argument("filesOnDisk and filesInArchive must have the same size");
    }
    writeAtomically(archivePath, compress, [&](Writer& writer) {
        for (std::size_t i = 0; i < filesOnDisk.size(); ++i) writer.add(filesOnDisk[i], filesInArchive[i]);
    });
}

void writeArchiveFromMemory(const std::filesystem::path& archivePath, const std::vector<MemoryEntry>& entries,
                            bool compress) {
    writeAtomically(archivePath, compress, [&](Writer& writer) {
        for (const auto& entry : entries) writer.add(entry.bytes, entry.name);
    });
}

void archiveFiles(const std::filesystem::path& archivePath, const std::vector<std::filesystem::path>& filesOnDisk,
                  const std::vector<std::string>& filesInArchive) {
    writeArchive(archivePath, filesOnDisk, filesInArchive, false);
}

void archiveFilesCompressed(const std::filesystem::path& archivePath,
                            const std::vector<std::filesystem::path>& filesOnDisk,
                            const std::vector<std::string>& filesInArchive) {
    writeArchive(archivePath, filesOnDisk, filesInArchive, true);
}

}  // namespace tavk::utility
