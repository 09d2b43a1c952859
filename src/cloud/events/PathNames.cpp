/*
 * Converts application-chosen names to single path components and back, and creates files without
 * ever overwriting one. The escape character '%' is itself escaped, which is what makes the
 * encoding reversible.
 */
#include "cloud/events/PathNames.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

namespace tavk::utility::events {

// "../a" becomes "%2E.%2Fa": only the first dot is escaped, since that is enough to rule out "."
// and "..". An empty name stays empty.
std::string encodePathComponent(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and would pass the `<
        // 0x20` test, so UTF-8 names would be escaped.
        const auto c = static_cast<unsigned char>(name[i]);
        const bool escape = c == '%' || c == '/' || c == '\\' || c < 0x20 || c == 0x7F || (i == 0 && c == '.');
        if (escape)
            out += fmt::format("%{:02X}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string decodePathComponent(const std::string& component) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(component.size());
    for (std::size_t i = 0; i < component.size(); ++i) {
        // Both digits must lie inside the string: "%2F" has size 3, so at i = 0 the test is 2 < 3
        // and holds, while a trailing "%2" is copied literally.
        if (component[i] == '%' && i + 2 < component.size()) {
            const int hi = hex(component[i + 1]);
            const int lo = hex(component[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += component[i];
    }
    return out;
}

NewFileResult writeNewFile(const std::filesystem::path& path, const std::string& bytes) {
    // O_CREAT with O_EXCL makes the existence check and the creation one step, so two writers
    // can't both succeed on the same path.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EEXIST ? NewFileResult::Exists : NewFileResult::Failed;
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        // write() may accept only part of the bytes, so `done` marks where the next call resumes.
        // An interrupted call is simply repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a delayed write error only on close, so its result counts too.
    if (::close(fd) != 0) ok = false;
    return ok ? NewFileResult::Written : NewFileResult::Failed;
}

}  // namespace tavk::utility::events
