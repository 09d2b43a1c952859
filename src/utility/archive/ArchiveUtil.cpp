/*
 * Reads archives through libarchive, from callbacks, memory, a file or a handle that the caller
 * set up, and hands back single entries or unpacks everything below a directory. Both kinds of use
 * step forward through the headers of one shared reader, so entries already passed are not seen
 * again by a later call. When the data comes from callbacks, control goes from a method here into
 * libarchive and back through the static bridges into the caller's functions. An exception thrown
 * there waits in pendingException until the libarchive call has returned, which is why
 * rethrowPending comes before the status is examined.
 */
#include "tavk/utility/ArchiveUtil.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <fmt/std.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "tavk/utility/Logging.hpp"
#include "utility/diagnostics/InternalError.hpp"

namespace tavk::utility {
namespace {

constexpr std::size_t UNKNOWN_SIZE_CHUNK = 16384;
// A declared entry size is only a hint from the archive: never allocate more than this before
// the data has actually arrived.
constexpr std::size_t MAX_CHUNK = 16u << 20;

// Works on the name alone, without touching the disk. Any ".." component is refused, even where
// the path would stay inside: "a/../b" is rejected, while "a..b/c" passes because whole components
// are compared.
bool escapesDirectory(const std::filesystem::path& name) {
    if (name.is_absolute() || name.has_root_name() || name.has_root_directory()) return true;
    return std::any_of(name.begin(), name.end(), [](const std::filesystem::path& c) { return c == ".."; });
}

// True when a directory between `root` and the entry is a symbolic link, which could lead
// the write anywhere on the system.
bool hasSymlinkedParent(const std::filesystem::path& root, const std::filesystem::path& relative) {
    // For root "out" and entry "a/b/c.txt" this tests "out/a" and "out/a/b". The root itself and
    // the last component are not tested.
    auto current = root;
    const auto parent = relative.parent_path();
    for (const auto& component : parent) {
        current /= component;
        std::error_code ec;
        // symlink_status describes the link itself, where status would follow it and report the
        // type of its target. A directory that does not exist yet yields no link type, and the
        // error code overload keeps that from throwing.
        if (std::filesystem::symlink_status(current, ec).type() == std::filesystem::file_type::symlink) return true;
    }
    return false;
}

}  // namespace

ArchiveUtil::ArchiveUtil(const OpenFn& openCallback, const ReadFn& readCallback, const SeekFn& seekCallback,
                         const SkipFn& skipCallback, const CloseFn& closeCallback,
                         ArchiveCompression compression)
    : openCallback(openCallback),
      readCallback(readCallback),
      seekCallback(seekCallback),
      skipCallback(skipCallback),
      closeCallback(closeCallback) {
    source = "the archive read through callbacks";
    init(compression);
    {
        // libarchive keeps this pointer as its client data and gives it to every bridge, so the
        // object must stay at the same address while the reader is in use. The callbacks have to
        // be registered before archive_read_open1, which already calls open and read to recognise
        // the format.
        archive* aPtr = reader.get();
        TAVK_CHECK_INTERNAL(archive_read_set_callback_data(aPtr, this) == ARCHIVE_OK);
        TAVK_CHECK_INTERNAL(archive_read_set_open_callback(aPtr, openCb) == ARCHIVE_OK);
        TAVK_CHECK_INTERNAL(archive_read_set_read_callback(aPtr, readCb) == ARCHIVE_OK);
        TAVK_CHECK_INTERNAL(archive_read_set_close_callback(aPtr, closeCb) == ARCHIVE_OK);
        TAVK_CHECK_INTERNAL(archive_read_set_seek_callback(aPtr, seekCb) == ARCHIVE_OK);
        TAVK_CHECK_INTERNAL(archive_read_set_skip_callback(aPtr, skipCb) == ARCHIVE_OK);
        const int r = archive_read_open1(aPtr);
        // An exception from the caller's own callback takes precedence over the general message
        // below.
        rethrowPending();
        if (r != ARCHIVE_OK) {
            throw std::runtime_error(
                "Couldn't open the archive. Did you provide the correct binary data to the read callback? Did your "
                "open callback return 0?");
        }
    }
}

ArchiveUtil::ArchiveUtil(const std::vector<std::uint8_t>& data, ArchiveCompression compression) {
    source = "the archive in memory";
    init(compression);
    // libarchive reads straight from this buffer and makes no copy, so the vector must stay alive
    // and unchanged until reading is finished.
    if (archive_read_open_memory(reader.get(), data.data(), data.size()) != ARCHIVE_OK) {
        throw std::runtime_error("Error when decompressing archive from memory.");
    }
}

ArchiveUtil::ArchiveUtil(const std::filesystem::path& path, ArchiveCompression compression) {
    source = path.string();
    init(compression);
    if (archive_read_open_filename(reader.get(), path.c_str(), 10240) != ARCHIVE_OK) {
        throw std::runtime_error(fmt::format("Error when decompressing {}.", path.string()));
    }
}

// Takes ownership of the handle and skips init: the caller selects filters and formats and opens
// the archive through getA, as the package unpacker does.
ArchiveUtil::ArchiveUtil(struct archive* handle) : reader(handle) {
    TAVK_CHECK_INTERNAL(handle != nullptr);
}

ArchiveUtil::~ArchiveUtil() = default;

void ArchiveUtil::ReaderFree::operator()(struct archive* a) const {
    // Freeing also closes an archive that is still open, so closeCb can run from here. A failure
    // is only logged.
    if (archive_read_free(a) != ARCHIVE_OK) logger::warn("Couldn't free archive memory using libarchive.");
}

// Must run before any open call, because it creates the reader and libarchive recognises only the
// filters and formats enabled by then. With TAR, for example, no decompression filter is enabled.
void ArchiveUtil::init(ArchiveCompression compression) {
    reader.reset(archive_read_new());
    TAVK_CHECK_INTERNAL(reader != nullptr);
    archive* aPtr = reader.get();
    switch (compression) {
        case ArchiveCompression::AUTO:
            archive_read_support_filter_all(aPtr);
            archive_read_support_format_all(aPtr);
            break;
        case ArchiveCompression::TAR:
            archive_read_support_format_tar(aPtr);
            break;
        case ArchiveCompression::TAR_GZ:
            archive_read_support_filter_gzip(aPtr);
            archive_read_support_format_tar(aPtr);
            break;
        case ArchiveCompression::TAR_XZ:
            archive_read_support_filter_xz(aPtr);
            archive_read_support_format_tar(aPtr);
            break;
        default:
            reportInternalError(__FILE__, __LINE__);
    }
}

void ArchiveUtil::rethrowPending() {
    // The exchange empties the slot before throwing, so one failure is not reported again by a
    // later operation.
    if (pendingException) std::rethrow_exception(std::exchange(pendingException, nullptr));
}

struct archive* ArchiveUtil::getA() {
    return reader.get();
}

// The bytes come from the entry whose header the reader returned last; the entry argument supplies
// only the size hint and the name for the error text. It may be null, which gives the default
// chunk and "(unnamed)".
void ArchiveUtil::readEntry(struct archive_entry* entry, std::vector<std::uint8_t>& out) {
    TAVK_CHECK_INTERNAL(reader != nullptr);
    archive* aPtr = reader.get();
    out.clear();
    std::size_t chunk = UNKNOWN_SIZE_CHUNK;
    if (entry != nullptr && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
        chunk = static_cast<std::size_t>(std::min<std::int64_t>(archive_entry_size(entry), MAX_CHUNK));
    }
    std::size_t total = 0;
    for (;;) {
        // Makes room for one more chunk behind the bytes already read. A 40000-byte entry of
        // undeclared size gets 16384 bytes, then 23616 of the next 32768; the third read returns 0
        // and the final resize trims the vector to 40000.
        out.resize(total + chunk);
        const auto r = archive_read_data(aPtr, out.data() + total, chunk);
        rethrowPending();
        if (r < 0) {
            // The first line is the one callers know; the second says what was read and why it failed.
            const char* name = entry != nullptr ? archive_entry_pathname(entry) : nullptr;
            const char* why = archive_error_string(aPtr);
            throw std::runtime_error(fmt::format(
                "Errors occurred when reading from archive using libarchive. Error - {}\nwhile reading entry {} of {}: {}",
                r, name != nullptr ? name : "(unnamed)", source, why != nullptr ? why : "no reason given"));
        }
        if (r == 0) break;
        total += static_cast<std::size_t>(r);
        // The entry is larger than the first chunk: grow with the data that really arrives.
        if (total == out.size()) chunk = std::min(chunk * 2, MAX_CHUNK);
    }
    out.resize(total);
}

// Searches forward from the current position and takes the first exact match, so "./a" does not
// match "a". When nothing is found the reader has moved on and `out` is left as it was.
bool ArchiveUtil::readEntry(const std::string& name, std::vector<std::uint8_t>& out) {
    TAVK_CHECK_INTERNAL(reader != nullptr);
    archive* aPtr = reader.get();
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(aPtr, &entry);
        rethrowPending();
        if (r != ARCHIVE_OK) return false;
        const char* path = archive_entry_pathname(entry);
        if (path != nullptr && name == path) {
            readEntry(entry, out);
            return true;
        }
    }
}

void ArchiveUtil::unpackArchiveInDirectory(const std::filesystem::path& directory) {
    TAVK_CHECK_INTERNAL(reader != nullptr);
    archive* aPtr = reader.get();
    std::filesystem::create_directories(directory);
    std::vector<std::uint8_t> data;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(aPtr, &entry);
        rethrowPending();
        if (r != ARCHIVE_OK) return;
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr) continue;
        const std::filesystem::path relative(name);
        // An entry skipped here needs no draining: the next header call passes over its unread
        // data. The name test comes first, so the link test only sees paths without "..".
        if (escapesDirectory(relative) || hasSymlinkedParent(directory, relative)) {
            logger::warn("Skipping archive entry outside the target directory: {}", name);
            continue;
        }
        // Turns "./a.txt" into "a.txt" and "./" into ".".
        const auto normal = relative.lexically_normal();
        if (normal.empty() || normal == ".") continue;  // the target directory itself
        const auto target = directory / normal;
        std::filesystem::remove(target);
        // Anything but a regular file becomes a directory, so links and devices in the archive are
        // not recreated as such.
        if (archive_entry_filetype(entry) != AE_IFREG) {
            std::filesystem::create_directories(target);
            continue;
        }
        // The whole entry is held in memory before the file is opened, so a read error leaves no
        // partly written file. The vector is reused between entries, and readEntry clears it
        // first.
        readEntry(entry, data);
        // Archives without directory entries still unpack: create the parents ourselves.
        std::filesystem::create_directories(target.parent_path());
        std::ofstream file(target, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // Closing flushes the buffered bytes, so the stream has to be tested afterwards. That one
        // test covers a failed open, write or close.
        file.close();
        if (!file)
            throw std::runtime_error(fmt::format("Couldn't write archive entry {} to {}", name, target.string()));
    }
}

bool ArchiveUtil::isJsonPath(const std::filesystem::path& path) {
    // The comparison is case-sensitive, and a file named just ".json" has no extension, so both
    // "a.JSON" and ".json" give false.
    return path.extension() == ".json";
}

// Bridges between libarchive and the caller's functions.

int ArchiveUtil::archiveOpen() {
    TAVK_CHECK_INTERNAL(openCallback.has_value());
    return (*openCallback)();
}

std::int64_t ArchiveUtil::archiveRead(const void** buffer) {
    TAVK_CHECK_INTERNAL(readCallback.has_value());
    auto data = (*readCallback)();
    if (!data) throw std::runtime_error("Don't return nullptr from read callbacks.");
    // The size goes back to libarchive as a signed number in which negative values mean failure,
    // so it must fit.
    if (data->size() > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) {
        throw std::runtime_error("You can return at most int64_t MAX data->size() from read callbacks.");
    }
    // libarchive uses the returned pointer after this call has ended, so the member keeps the
    // block alive until the next successful read replaces it. An empty block returns 0, which
    // libarchive takes as the end of the data.
    readBuffer = std::move(data);
    *buffer = readBuffer->data();
    return static_cast<std::int64_t>(readBuffer->size());
}

std::int64_t ArchiveUtil::archiveSeek(std::int64_t offset, int whence) {
    TAVK_CHECK_INTERNAL(seekCallback.has_value());
    TAVK_CHECK_INTERNAL(whence == SEEK_SET || whence == SEEK_CUR || whence == SEEK_END);
    // Translates the C constants into the caller's enum; the check above leaves SEEK_END as the
    // only value for the last branch.
    const auto origin = whence == SEEK_SET   ? ArchiveSeek::SET
                        : whence == SEEK_CUR ? ArchiveSeek::CUR
                                             : ArchiveSeek::END;
    return (*seekCallback)(offset, origin);
}

std::int64_t ArchiveUtil::archiveSkip(std::int64_t request) {
    TAVK_CHECK_INTERNAL(skipCallback.has_value());
    return (*skipCallback)(request);
}

int ArchiveUtil::archiveClose() {
    TAVK_CHECK_INTERNAL(closeCallback.has_value());
    return (*closeCallback)();
}

// The static callbacks never let an exception unwind through libarchive (a C library): they
// keep it and report a fatal status; the operation that called libarchive rethrows it.

int ArchiveUtil::openCb(struct archive*, void* clientData) {
    auto* self = static_cast<ArchiveUtil*>(clientData);
    if (self == nullptr) return ARCHIVE_FATAL;
    try {
        return self->archiveOpen();
    } catch (...) {
        self->pendingException = std::current_exception();
        return ARCHIVE_FATAL;
    }
}

// ARCHIVE_FATAL is negative, so libarchive cannot mistake it for a byte count.
long ArchiveUtil::readCb(struct archive*, void* clientData, const void** buffer) {
    auto* self = static_cast<ArchiveUtil*>(clientData);
    if (self == nullptr) return ARCHIVE_FATAL;
    try {
        return static_cast<long>(self->archiveRead(buffer));
    } catch (...) {
        self->pendingException = std::current_exception();
        return ARCHIVE_FATAL;
    }
}

std::int64_t ArchiveUtil::seekCb(struct archive*, void* clientData, std::int64_t offset, int whence) {
    auto* self = static_cast<ArchiveUtil*>(clientData);
    if (self == nullptr) return ARCHIVE_FATAL;
    try {
        return self->archiveSeek(offset, whence);
    } catch (...) {
        self->pendingException = std::current_exception();
        return ARCHIVE_FATAL;
    }
}

std::int64_t ArchiveUtil::skipCb(struct archive*, void* clientData, std::int64_t request) {
    auto* self = static_cast<ArchiveUtil*>(clientData);
    if (self == nullptr) return ARCHIVE_FATAL;
    try {
        return self->archiveSkip(request);
    } catch (...) {
        self->pendingException = std::current_exception();
        return ARCHIVE_FATAL;
    }
}

// May be called as late as the freeing of the reader, so closeCallback must still exist at that
// point.
int ArchiveUtil::closeCb(struct archive*, void* clientData) {
    auto* self = static_cast<ArchiveUtil*>(clientData);
    if (self == nullptr) return ARCHIVE_FATAL;
    try {
        return self->archiveClose();
    } catch (...) {
        self->pendingException = std::current_exception();
        return ARCHIVE_FATAL;
    }
}

}  // namespace tavk::utility
