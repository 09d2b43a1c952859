#pragma once

#include "tavk/utility/Export.hpp"

#include <filesystem>
#include <memory>
#include <mutex>

namespace tavk::platform {

/// Exclusive access to a path between the threads of this process (a mutex per path text)
/// and between processes (an exclusive lock bound to an open lock file). `lock()` blocks until
/// granted; the lock is held until `unlock()` or destruction. The thread that locked must be
/// the one that unlocks, and must not lock the same path again while holding it.
class TAVK_API FSLock {
public:
    /// Names the path to lock; nothing is locked or opened yet.
    explicit FSLock(const std::filesystem::path& path);
    /// Releases the lock if it is still held.
    virtual ~FSLock();

    FSLock(const FSLock&) = delete;
    FSLock& operator=(const FSLock&) = delete;

    /// The file that carries the operating-system lock for `path`.
    virtual std::filesystem::path getLockPath(const std::filesystem::path& path) = 0;

    /// Blocks until this thread and process hold the lock. Throws std::runtime_error when the
    /// lock file cannot be opened or locked (nothing is held then).
    void lock();
    /// Releases the lock; throws std::runtime_error when it is not held or cannot be released.
    void unlock();
    /// True between a successful `lock()` and the release.
    bool holding() const;

protected:
    /// The process-wide mutex of a path text (not normalised); it lives as long as the process.
    static std::mutex& getThreadLock(const std::filesystem::path& path);

private:
    void release();

    int fd = -1;
    std::filesystem::path path;
    std::filesystem::path lockPath;
    bool held = false;
    std::mutex& threadLock;
};

/// Locks a file through the file itself.
class TAVK_API FileLock : public FSLock {
public:
    /// With `createIfMissing` false the file must exist; otherwise `lock()` creates it empty.
    /// Throws std::runtime_error when `createIfMissing` is false and the file does not exist.
    FileLock(const std::filesystem::path& path, bool createIfMissing);
    /// `path` itself.
    std::filesystem::path getLockPath(const std::filesystem::path& path) override;

    /// A lock on `path`, already held; the caller releases it by destroying it.
    static std::unique_ptr<FileLock> lock(const std::filesystem::path& path, bool createIfMissing);
    /// FSLock::lock: blocks until held.
    using FSLock::lock;
};

/// Locks a folder through a ".folder_lock" file inside it, which stays after release.
class TAVK_API FolderLock : public FSLock {
public:
    /// Throws std::runtime_error when `path` does not exist or is not a folder.
    explicit FolderLock(const std::filesystem::path& path);
    /// The ".folder_lock" file inside `path`.
    std::filesystem::path getLockPath(const std::filesystem::path& path) override;

    /// A lock on the folder, already held; the caller releases it by destroying it.
    static std::unique_ptr<FolderLock> lock(const std::filesystem::path& path);
    /// FSLock::lock: blocks until held.
    using FSLock::lock;
};

}  // namespace tavk::platform
