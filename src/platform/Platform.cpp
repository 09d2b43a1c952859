/*
 * Answers questions about the host for the rest of the library: which paths exist and can be used,
 * where cache and temporary data go, how IPv4 addresses convert, and what the system is called.
 * Permission checks on directories try the operation itself, while those on other paths ask
 * access. The address and version lookups fall back to a fixed answer when the system yields
 * nothing usable.
 */
#include "tavk/platform/Platform.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/OsRelease.hpp"

namespace tavk::platform {
namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as unset, so the cache lookup moves on to its next
// choice.
const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

bool canListDirectory(const fs::path& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    ::closedir(dir);
    return true;
}

// Creates and removes a uniquely named file; O_EXCL inside mkstemp keeps concurrent probes
// from ever sharing a name, so each one answers for itself.
bool canCreateFileIn(const fs::path& dir) {
    // mkstemp overwrites the six X characters in place, so the string must be writable and
    // afterwards holds the name to unlink.
    std::string probe = (dir / "tarvik_probe_XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

}  // namespace

bool checkPathExists(const fs::path& path, bool directory) {
    if (!directory) return fs::exists(path);
    return fs::exists(path) && fs::is_directory(path);
}

// A missing path is not a directory, so it reaches access, which fails, and the result is false.
bool checkReadPermissions(const fs::path& path) {
    const auto status = fs::status(path);
    if (fs::is_directory(status)) return canListDirectory(path);
    return ::access(path.c_str(), R_OK) == 0;
}

// A file that does not exist yet gives false even if its directory would allow creating it.
bool checkWritePermissions(const fs::path& path) {
    const auto status = fs::status(path);
    if (fs::is_directory(status)) return canCreateFileIn(path);
    return ::access(path.c_str(), W_OK) == 0;
}

// The first non-empty variable wins, and its directory is only named here, not created.
fs::path getTavkCacheDir() {
    if (const char* dir = nonEmptyEnv("TARVIK_CACHE_DIR")) return fs::path(dir);
    // The per-user cache base of the XDG base-directory rules.
    if (const char* xdg = nonEmptyEnv("XDG_CACHE_HOME")) return fs::path(xdg) / "tarvik" / "cache";
    if (const char* home = nonEmptyEnv("HOME")) return fs::path(home) / ".cache" / "tarvik" / "cache";
    return fs::current_path() / ".cache";
}

// The directory stays on disk after the return, so removing it is up to the caller.
fs::path getTempPath() {
    std::string name = (fs::temp_directory_path() / "tarvik_XXXXXX").string();
    // mkdtemp picks an unused name and creates the directory in one step.
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("Failed to create a unique temporary directory");
    return fs::path(name);
}

// Making the path absolute first gives a bare name such as "a.txt" the current directory as parent
// instead of an empty path.
fs::path getDirFromPath(const fs::path& path) {
    return fs::absolute(path).parent_path();
}

std::vector<std::string> getFilenamesInDirectory(const fs::path& path) {
    if (!fs::exists(path) || !fs::is_directory(path)) {
        throw std::runtime_error("Path does not exist or is not a directory: " + path.string());
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) {
        // status follows links, so a link to a regular file is listed too; subdirectories are
        // neither listed nor entered, and the order is unspecified.
        if (fs::is_regular_file(entry.status())) names.push_back(entry.path().filename().string());
    }
    return names;
}

// An absolute right side replaces the left: "/x" joined with "/y" is "/y".
fs::path joinPaths(const fs::path& a, const fs::path& b) {
    return a / b;
}

uint32_t getIPv4AddressAsBinary(const std::string& address) {
    if (address.empty()) return 0;
    in_addr binary{};
    if (::inet_pton(AF_INET, address.c_str(), &binary) != 1) return 0;
    uint32_t value;
    std::memcpy(&value, &binary, sizeof(value));
    return value;
}

std::string getIPv4AddressAsString(uint32_t binary) {
    char text[22] = {};
    in_addr address{};
    std::memcpy(&address, &binary, sizeof(binary));
    if (::inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr) return {};
    return text;
}

bool isIPv4Address(const std::string& address) {
    if (address.empty()) return false;
    in_addr binary{};
    return ::inet_pton(AF_INET, address.c_str(), &binary) == 1;
}

std::string getLocalIpAddress() {
    const std::string loopback = "127.0.0.1";
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return loopback;
    std::string answer = loopback;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // getifaddrs may list an interface without an address, so the null test must come before
        // the family is read.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        if (!(it->ifa_flags & IFF_UP) || !(it->ifa_flags & IFF_RUNNING) || (it->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) == nullptr) continue;
        if (loopback != text) {
            answer = text;
            break;
        }
    }
    ::freeifaddrs(list);
    return answer;
}

std::string getOSPlatform() {
    return "Linux";
}

std::string getOSVersion() {
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        if (!in) continue;
        // A file that opens but holds no name does not end the search; the next one is tried.
        if (auto name = parseOsRelease(in)) return *name;
    }
    return getOSPlatform();
}

}  // namespace tavk::platform
