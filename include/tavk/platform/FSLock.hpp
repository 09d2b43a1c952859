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
    explicit FSLock(const std::filesystem::path& path);
    virtual ~FSLock();

    FSLock(const FSLock&) = delete;
    FSLock& operator=(const FSLock&) = delete;

    /// The file that carries the operating-system lock for `path`.
    virtual std::filesystem::path getLockPath(const std::filesystem::path& path) = 0;

    void lock();
    void unlock();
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
    FileLock(const std::filesystem::path& path, bool createIfMissing);
    std::filesystem::path getLockPath(const std::filesystem::path& path) override;

    static std::unique_ptr<FileLock> lock(const std::filesystem::path& path, bool createIfMissing);
    using FSLock::lock;
};

/// Locks a folder through a ".folder_lock" file inside it, which stays after release.
class TAVK_API FolderLock : public FSLock {
public:
    explicit FolderLock(const std::filesystem::path& path);
    std::filesystem::path getLockPath(const std::filesystem::path& path) override;

    static std::unique_ptr<FolderLock> lock(const std::filesystem::path& path);
    using FSLock::lock;
};

}  // namespace tavk::platform
