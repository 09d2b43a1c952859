#include "tavk/platform/FSLock.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>
#include <string>

#include "platform/ForkChild.hpp"

namespace tavk::platform {
namespace {

// flock locks belong to the open file description, so two opens of one file exclude each
// other even inside one process, and the system drops the lock when the descriptor closes.
int openLockFile(const std::filesystem::path& lockPath) {
    int fd;
    do {
        fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool lockExclusive(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// The per-path mutexes. Entries are never erased and std::map nodes never move, so references
// stay valid. A child created by fork starts with a new, empty table: the parent's mutexes may
// be held by threads that do not exist in the child, and taking one there would hang forever.
// The fork handler only renews the table's own mutex and marks the table stale (it may not
// allocate, see ForkChild.hpp); the child's first lock makes the new table and leaves the
// parent's alive and unused.
std::mutex tableMutex;
std::map<std::string, std::mutex>* threadLocks = nullptr;
bool tableStaleAfterFork = false;

[[maybe_unused]] const bool forkHandlerInstalled = [] {
    pthread_atfork(nullptr, nullptr, [] {
        renewMutexInForkChild(tableMutex);
        tableStaleAfterFork = true;
    });
    return true;
}();

}  // namespace

std::mutex& FSLock::getThreadLock(const std::filesystem::path& path) {
    const std::string key = path.string();
    std::lock_guard guard(tableMutex);
    if (threadLocks == nullptr || tableStaleAfterFork) {
        threadLocks = new std::map<std::string, std::mutex>;
        tableStaleAfterFork = false;
    }
    return (*threadLocks)[key];
}

FSLock::FSLock(const std::filesystem::path& path) : path(path), threadLock(getThreadLock(path)) {}

FSLock::~FSLock() {
    if (held) {
        // Closing the descriptor releases the flock even if the explicit unlock failed.
        ::flock(fd, LOCK_UN);
        release();
    }
}

void FSLock::lock() {
    threadLock.lock();
    lockPath = getLockPath(path);
    fd = openLockFile(lockPath);
    if (fd < 0) {
        threadLock.unlock();
        throw std::runtime_error("Failed to open file: " + lockPath.string());
    }
    if (!lockExclusive(fd)) {
        ::close(fd);
        fd = -1;
        threadLock.unlock();
        throw std::runtime_error("Failed to acquire lock on file: " + lockPath.string());
    }
    held = true;
}

void FSLock::unlock() {
    if (fd < 0 || ::flock(fd, LOCK_UN) != 0) {
        throw std::runtime_error("Failed to release lock on file: " + lockPath.string());
    }
    release();
}

void FSLock::release() {
    ::close(fd);
    fd = -1;
    held = false;
    threadLock.unlock();
}

bool FSLock::holding() const {
    return held;
}

FileLock::FileLock(const std::filesystem::path& path, bool createIfMissing) : FSLock(path) {
    if (!createIfMissing && !std::filesystem::exists(path)) {
        throw std::runtime_error("File does not exist: " + path.string());
    }
}

std::filesystem::path FileLock::getLockPath(const std::filesystem::path& path) {
    return path;
}

std::unique_ptr<FileLock> FileLock::lock(const std::filesystem::path& path, bool createIfMissing) {
    auto lock = std::make_unique<FileLock>(path, createIfMissing);
    lock->lock();
    return lock;
}

FolderLock::FolderLock(const std::filesystem::path& path) : FSLock(path) {
    if (!std::filesystem::exists(path)) throw std::runtime_error("Folder does not exist: " + path.string());
    if (!std::filesystem::is_directory(path)) throw std::runtime_error("Path is not a folder: " + path.string());
}

std::filesystem::path FolderLock::getLockPath(const std::filesystem::path& path) {
    return path / ".folder_lock";
}

std::unique_ptr<FolderLock> FolderLock::lock(const std::filesystem::path& path) {
    auto lock = std::make_unique<FolderLock>(path);
    lock->lock();
    return lock;
}

}  // namespace tavk::platform
