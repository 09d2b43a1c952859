#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavk::platform {

/// True when `path` exists; with `directory` set, only when it also is a directory.
TAVK_API bool checkPathExists(const std::filesystem::path& path, bool directory = false);
/// Whether the path can be read (a directory: whether it can be listed). Missing: false.
TAVK_API bool checkReadPermissions(const std::filesystem::path& path);
/// Whether the path can be written (a directory: whether a file can be created in it). Missing: false.
TAVK_API bool checkWritePermissions(const std::filesystem::path& path);

/// The library's cache directory: $TARVIK_CACHE_DIR, else the per-user cache base
/// ($XDG_CACHE_HOME or ~/.cache) joined with "tarvik/cache", else "<cwd>/.cache".
/// Read afresh on every call; neither created nor checked.
TAVK_API std::filesystem::path getTavkCacheDir();
/// A new, empty directory "tarvik_XXXXXX" under the system temporary directory; the caller removes it.
TAVK_API std::filesystem::path getTempPath();
/// The directory part of the absolute form of `path`.
TAVK_API std::filesystem::path getDirFromPath(const std::filesystem::path& path);
/// Names of the regular files directly inside `path` (links followed), in listing order.
TAVK_API std::vector<std::string> getFilenamesInDirectory(const std::filesystem::path& path);
/// `a / b`: an absolute `b` replaces `a`.
TAVK_API std::filesystem::path joinPaths(const std::filesystem::path& a, const std::filesystem::path& b);

/// The address in network byte order as it lies in memory; 0 for empty or invalid text.
TAVK_API uint32_t getIPv4AddressAsBinary(const std::string& address);
/// Dotted-quad text of an address in network byte order as it lies in memory.
TAVK_API std::string getIPv4AddressAsString(uint32_t binary);
/// True for dotted-quad text such as "192.168.1.2"; false for names, IPv6 and empty text.
TAVK_API bool isIPv4Address(const std::string& address);
/// The first IPv4 address of an interface that is up and not loopback, else "127.0.0.1".
TAVK_API std::string getLocalIpAddress();

/// The operating system family this library was built for ("Linux" here).
TAVK_API std::string getOSPlatform();
/// The product name of the running operating system (PRETTY_NAME of os-release).
TAVK_API std::string getOSVersion();

}  // namespace tavk::platform
