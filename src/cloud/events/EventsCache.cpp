// The offline cache: one folder per event ("event_<name>_<created_at>[_n]" holding "event.pb")
// or snap ("snap_..." holding "snap.pb" and the snap's files). An item is written in a hidden
// folder and renamed into place whole, so a reader never sees half of one; an item that cannot
// be read stays on disk.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "cloud/events/EventsManagerImpl.hpp"
#include "cloud/events/PathNames.hpp"

namespace tavk::utility {

using namespace events;
namespace fs = std::filesystem;

namespace {

// Neither prefix begins with "event" or "snap", so the restore scan passes over folders that are
// half written or already taken.
const char* const TEMP_PREFIX = ".tmp-";
const char* const RESTORED_PREFIX = ".restored-";

// compare clamps the length, so a text shorter than the prefix is simply unequal.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The name is encoded because it becomes part of a folder name. Two events with the same name and
// creation time get the same base; renameIntoPlace tells them apart.
std::string itemBase(const char* prefix, const proto::event::Event& event) {
    return std::string(prefix) + encodePathComponent(event.name()) + "_" + std::to_string(event.created_at());
}

// An empty file gives an empty string, while nullopt means that it couldn't be opened or read.
std::optional<std::string> readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

// A fresh hidden folder in `directory` for `base`.
std::optional<fs::path> makeTempFolder(const fs::path& directory, const std::string& base) {
    // mkdtemp overwrites the six X characters, so it needs a writable string. The folder is made
    // inside the target directory so that the later rename stays within one parent.
    std::string pattern = (directory / (TEMP_PREFIX + base + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return fs::path(pattern);
}

// Moves `from` to `base`, "base_1", "base_2"... in `directory`, never over an existing entry.
std::optional<fs::path> renameIntoPlace(const fs::path& from, const fs::path& directory, const std::string& base) {
    // RENAME_NOREPLACE matters because a plain rename may replace an empty directory. Only EEXIST
    // moves on to the next number: if "event_a_5" is taken, "event_a_5_1" is tried. Any other
    // error ends the search.
    for (unsigned long n = 0;; ++n) {
        const fs::path target = directory / (n == 0 ? base : base + "_" + std::to_string(n));
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        if (errno != EEXIST) return std::nullopt;
    }
}

// Takes a cached item out of the restore scan at once; it is deleted afterwards.
std::optional<fs::path> takeOut(const fs::path& item) {
    static std::atomic<unsigned> counter{0};
    // Process id and counter keep names distinct between processes and between calls, so taking an
    // item out doesn't collide with a leftover of the same item name.
    const auto target = item.parent_path() / (RESTORED_PREFIX + item.filename().string() + "." + std::to_string(::getpid()) +
                                              "." + std::to_string(counter.fetch_add(1)));
    if (::renameat2(AT_FDCWD, item.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) return std::nullopt;
    return target;
}

// A failed delete is only logged. The folder keeps its hidden name, so it isn't restored again,
// and clearOwnCachedData can remove it later.
void removeTaken(const fs::path& taken, const fs::path& original) {
    auto& log = Logging::getInstance().logger;
    std::error_code ec;
    fs::remove_all(taken, ec);
    if (ec)
        log.error("Failed to remove cache directory {}: {}", taken.string(), ec.message());
    else
        log.info("Cleared cache directory {}", original.string());
}

// Collects the paths before the caller acts on them, so renaming or deleting items doesn't disturb
// a running iteration. A missing directory gives an empty list, and an error midway gives what was
// found so far.
std::vector<fs::path> listFolders(const fs::path& directory) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        if (it->is_directory(statusError)) out.push_back(it->path());
    }
    return out;
}

}  // namespace

// True for any folder, hidden or foreign ones included, so it only means that a scan is worth
// starting.
bool EventsManager::Impl::checkForCachedData() const {
    return !listFolders(currentCacheDir()).empty();
}

void EventsManager::Impl::clearOwnCachedData(const fs::path& directory) {
    auto& log = Logging::getInstance().logger;
    std::lock_guard<std::mutex> lock(cacheMutex);
    // Only the manager's own items: the folder may hold anything else of the application's.
    for (const auto& folder : listFolders(directory)) {
        const std::string name = folder.filename().string();
        // The hidden prefixes are included so that folders left by an interrupted write or restore
        // go too.
        if (!startsWith(name, "event_") && !startsWith(name, "snap_") && !startsWith(name, TEMP_PREFIX) &&
            !startsWith(name, RESTORED_PREFIX))
            continue;
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (ec)
            log.error("Failed to remove cache directory {}: {}", folder.string(), ec.message());
        else
            log.info("Cleared cache directory {}", folder.string());
    }
}

namespace {

// Writes one item; false (and nothing left behind) when any part of it failed.
bool writeItem(const fs::path& directory, const char* prefix, const char* pbName, const char* what,
               const proto::event::Event& event, const std::vector<std::shared_ptr<FileData>>* files) {
    auto& log = Logging::getInstance().logger;
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) {
        log.error("Failed to create cache directory {}: {}", directory.string(), ec.message());
        return false;
    }
    // From here on, work happens in the hidden folder; the rename is the last step, so a visible
    // item is complete.
    const std::string base = itemBase(prefix, event);
    const auto temp = makeTempFolder(directory, base);
    if (!temp) {
        log.error("Failed to create a cache folder in {}: {}", directory.string(), std::strerror(errno));
        return false;
    }
    bool ok = false;
    std::string bytes;
    if (event.SerializeToString(&bytes) && writeNewFile(*temp / pbName, bytes) == NewFileResult::Written) {
        ok = true;
        // Once a file fails, the short circuit skips the remaining ones, because the whole item is
        // going to be dropped.
        if (files != nullptr)
            for (const auto& file : *files) ok = ok && file->toFile(*temp);
    }
    std::optional<fs::path> placed;
    if (ok) placed = renameIntoPlace(*temp, directory, base);
    // Covers both a failed write and a failed rename, since placed stays empty in either case.
    if (!placed) {
        log.error("Failed to cache {} {} in {}", what, event.name(), directory.string());
        fs::remove_all(*temp, ec);
        return false;
    }
    log.info("Caching {} to {}", what, placed->string());
    return true;
}

}  // namespace

// Returns the events that couldn't be written, so the caller still holds them. One failure doesn't
// stop the others from being tried.
std::deque<std::shared_ptr<EventData>> EventsManager::Impl::cacheEvents(std::deque<std::shared_ptr<EventData>> items) {
    Logging::getInstance().logger.info("Caching events");
    const auto directory = currentCacheDir();
    std::deque<std::shared_ptr<EventData>> failed;
    std::lock_guard<std::mutex> lock(cacheMutex);
    for (auto& item : items)
        if (!writeItem(directory, "event_", "event.pb", "event", *item->event, nullptr)) failed.push_back(std::move(item));
    return failed;
}

// Unlike cacheEvents, this hands nothing back, so a snap that can't be written is only logged.
void EventsManager::Impl::cacheSnapData(const SnapBatch& batch) {
    auto& log = Logging::getInstance().logger;
    log.info("Caching snapData");
    const auto directory = currentCacheDir();
    std::lock_guard<std::mutex> lock(cacheMutex);
    for (const auto& snap : batch)
        if (!writeItem(directory, "snap_", "snap.pb", "snap", *snap->eventData->event, &snap->fileGroup->fileData))
            log.error("Snap {} could not be cached and is lost", snap->eventData->event->name());
}

namespace {

// Remembers damaged items by path, so repeated scans don't log the same folder again. Events and
// snaps share one list.
bool reportOnce(std::vector<fs::path>& reported, const fs::path& item) {
    if (std::find(reported.begin(), reported.end(), item) != reported.end()) return false;
    reported.push_back(item);
    return true;
}

// Takes cached items whose folder name starts with `prefix` back into `queue` while it holds
// fewer than `limit`. An item leaves the scan (renamed) under the queue's lock before it is
// queued, so it is never restored twice; one that cannot be read stays and is reported once.
template <typename Item>
void restoreItems(const fs::path& directory, const std::string& prefix, const char* what, std::mutex& queueMutex,
                  std::deque<std::shared_ptr<Item>>& queue, std::size_t limit, std::vector<fs::path>& reported,
                  const std::function<std::shared_ptr<Item>(const fs::path&)>& read) {
    auto& log = Logging::getInstance().logger;
    for (const auto& item : listFolders(directory)) {
        const std::string name = item.filename().string();
        if (name.size() < prefix.size() || !startsWith(name, prefix)) continue;
        {
            // Checks for room before the costly read, then releases the lock so that users of the
            // queue don't wait for the disk.
            std::lock_guard<std::mutex> lock(queueMutex);
            if (queue.size() >= limit) return;
        }
        auto restored = read(item);
        if (!restored) {
            if (reportOnce(reported, item)) log.error("Cached {} {} can't be read; it stays on disk", what, item.string());
            continue;
        }
        std::optional<fs::path> taken;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            // The queue may have filled during the read. With a limit of 2 and 1 queued, another
            // push meanwhile makes it 2: the item read here is dropped from memory and stays on
            // disk for a later scan.
            if (queue.size() >= limit) return;
            // Renamed before it is queued: if the rename fails, the item must not be queued, or
            // the next scan would restore it a second time.
            taken = takeOut(item);
            if (!taken) {
                log.error("Failed to remove cache directory {}: {}", item.string(), std::strerror(errno));
                continue;
            }
            queue.push_back(std::move(restored));
        }
        // Deleting can be slow, so it happens after the queue lock is released. A crash before
        // this point leaves a hidden folder that the scan ignores.
        removeTaken(*taken, item);
    }
}

// The local id isn't read from the cache; a new one is made from the stored creation time. A
// missing or unparsable file gives null, which keeps the item on disk.
std::shared_ptr<EventData> readCachedEvent(const fs::path& item) {
    auto event = std::make_shared<proto::event::Event>();
    const auto bytes = readWhole(item / "event.pb");
    if (!bytes || !event->ParseFromString(*bytes)) return nullptr;
    auto data = std::make_shared<EventData>();
    data->localId = nextLocalId(event->created_at());
    data->event = std::move(event);
    return data;
}

// Besides snap.pb, each regular file in the folder becomes one file of the snap, named by decoding
// its stem, so the last extension is left out of the name.
std::shared_ptr<SnapData> readCachedSnap(const fs::path& item) {
    auto snap = std::make_shared<SnapData>();
    snap->eventData = std::make_shared<EventData>();
    snap->eventData->event = std::make_shared<proto::event::Event>();
    snap->fileGroup = std::make_shared<FileGroup>();
    const auto bytes = readWhole(item / "snap.pb");
    if (!bytes || !snap->eventData->event->ParseFromString(*bytes)) return nullptr;
    std::error_code ec;
    for (fs::directory_iterator it(item, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        if (!it->is_regular_file(statusError) || it->path().filename() == "snap.pb") continue;
        try {
            snap->fileGroup->fileData.push_back(
                std::make_shared<FileData>(it->path(), decodePathComponent(it->path().stem().string())));
        } catch (const std::exception&) {
            // One bad file fails the whole snap. A partial snap would be queued and its folder
            // then deleted, losing the rest.
            return nullptr;
        }
    }
    // The loop also ends on a listing error, so this test keeps a snap with missing files from
    // passing as complete.
    if (ec) return nullptr;
    snap->eventData->localId = nextLocalId(snap->eventData->event->created_at());
    return snap;
}

}  // namespace

// The cache lock is taken first and the queue lock inside restoreItems; code that needs both must
// keep this order to avoid a deadlock.
void EventsManager::Impl::uploadCachedEvents() {
    if (!checkForCachedData()) return;
    Logging::getInstance().logger.info("Uploading cached events");
    std::lock_guard<std::mutex> cacheLock(cacheMutex);
    // Restores only until the queue holds one request's worth of events; the rest stays on disk
    // for a later call.
    restoreItems<EventData>(currentCacheDir(), "event", "event", eventsMutex, eventsQueue, currentLimits().eventsPerRequest,
                            reportedDamaged, readCachedEvent);
}

// Works like uploadCachedEvents with the same lock order, but fills the snap queue up to the
// number of groups in one allocation.
void EventsManager::Impl::uploadCachedSnaps() {
    if (!checkForCachedData()) return;
    Logging::getInstance().logger.info("Uploading cached snaps");
    std::lock_guard<std::mutex> cacheLock(cacheMutex);
    restoreItems<SnapData>(currentCacheDir(), "snap", "snap", snapsMutex, snapsQueue, currentLimits().groupsPerAllocation,
                           reportedDamaged, readCachedSnap);
}

}  // namespace tavk::utility
