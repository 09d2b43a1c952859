#pragma once

#include "utility/InternalApi.hpp"

// The background unpacking of one embedded tar.xz package (used by Resources).

#include <archive.h>
#include <archive_entry.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tavk/utility/ArchiveUtil.hpp"
#include "tavk/utility/Logging.hpp"
#include "utility/diagnostics/InternalError.hpp"
#include "utility/embedded/EmbeddedFilesystem.hpp"

namespace tavk {

using EntryMap = std::unordered_map<std::string, std::vector<std::uint8_t>>;

// One package and what its thread unpacked. `error` holds a failure of the thread, so the
// getters report it instead of waiting for ever.
struct TAVK_INTERNAL_API PackageGroup {
    std::mutex mutex;
    std::condition_variable cv;
    std::thread thread;
    bool ready = false;
    std::exception_ptr error;
    EntryMap entries;

    /// Waits until the package is unpacked; rethrows the failure of its thread.
    const EntryMap& wait() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return ready; });
        if (error) std::rethrow_exception(error);
        return entries;
    }
};

/// The body of a package thread: unpacks the wanted entries of the embedded package into
/// `entries`, then marks the group ready. A failure is stored in `error` (and the group still
/// becomes ready), so waiting getters see it instead of blocking for ever.
template <std::size_t N>
std::function<void()> getLazyTarXzFunction(std::mutex& mtx, std::condition_variable& cv, bool& ready,
                                           std::exception_ptr& error, const char* packageName,
                                           std::array<const char*, N> wanted, EntryMap& entries) {
    return [&mtx, &cv, &ready, &error, packageName, wanted, &entries] {
        std::exception_ptr failure;
        try {
            const auto file = getEmbeddedFilesystem().open(packageName);
            const auto t0 = std::chrono::steady_clock::now();
            struct archive* handle = archive_read_new();
            TAVK_CHECK_INTERNAL(handle != nullptr);
            utility::ArchiveUtil reader(handle);
            TAVK_CHECK_INTERNAL(reader.getA() != nullptr);
            archive_read_support_filter_xz(reader.getA());
            archive_read_support_format_tar(reader.getA());
            const int r = archive_read_open_memory(reader.getA(), file.begin(), file.size());
            if (r != ARCHIVE_OK)
                throw std::runtime_error(fmt::format("Could not open embedded tar.xz. Returned {}", r));
            const auto t1 = std::chrono::steady_clock::now();
            struct archive_entry* entry = nullptr;
            while (archive_read_next_header(reader.getA(), &entry) == ARCHIVE_OK) {
                const char* path = archive_entry_pathname(entry);
                if (path == nullptr) continue;
                for (const char* name : wanted) {
                    if (std::string_view(path) == name) {
                        reader.readEntry(entry, entries[name]);
                        break;
                    }
                }
            }
            const auto t2 = std::chrono::steady_clock::now();
            using std::chrono::duration_cast, std::chrono::milliseconds;
            logger::debug("Resources - Archive '{}' open: {}, archive read: {}", packageName,
                          duration_cast<milliseconds>(t1 - t0), duration_cast<milliseconds>(t2 - t1));
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mtx);
            error = failure;
            ready = true;
        }
        cv.notify_all();
    };
}

}  // namespace tavk
