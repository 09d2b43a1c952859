/*
 * Writes text to a path by one of two routes, chosen by what lstat finds there. Something that
 * exists and is not a regular file is opened, truncated and written directly; otherwise a sibling
 * file is filled, synced, closed and renamed into place. Both routes share one write loop and
 * return the errno text of the first failed step.
 */
#include "platform/FileReplace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tavk::platform {

namespace {

bool writeAll(int fd, const std::string& text) {
    // A write may take only part of the text: if 4 of 10 bytes go out, the next call starts at
    // offset 4 with 6 left.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string writeFileReplacing(const std::string& path, const std::string& text, bool* openFailed) {
    if (openFailed != nullptr) *openFailed = false;
    struct stat existing {};
    // lstat looks at a link itself, so a symbolic link is written through, not replaced by the
    // rename.
    const bool exists = ::lstat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            if (openFailed != nullptr) *openFailed = true;
            return std::strerror(errno);
        }
        const bool written = writeAll(fd, text);
        // Saved because close may overwrite errno.
        const int writeErrno = errno;
        const bool closed = ::close(fd) == 0;
        if (!written) return std::strerror(writeErrno);
        if (!closed) return std::strerror(errno);
        return {};
    }

    static std::atomic<unsigned> counter{0};
    const std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (openFailed != nullptr) *openFailed = true;
        return std::strerror(errno);
    }
    std::string error;
    if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) error = std::strerror(errno);
    if (error.empty() && !writeAll(fd, text)) error = std::strerror(errno);
    if (error.empty() && ::fsync(fd) != 0) error = std::strerror(errno);
    if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
    if (error.empty() && ::rename(temp.c_str(), path.c_str()) != 0) error = std::strerror(errno);
    if (!error.empty()) ::unlink(temp.c_str());
    return error;
}

}  // namespace tavk::platform
