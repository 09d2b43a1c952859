/*
 * Keeps collected dumps, and files handed over by a device, on disk. storeCrashDump picks the
 * folder, builds a file name from device id and time, and tries numbers until writeNew creates a
 * file that was not there; it throws on failure. saveFileToTemporaryDirectory instead replaces an
 * existing file, and logs a failed write and returns no value; safeBaseName first cuts the name to
 * its last component.
 */
#include "device/crashdump/CrashDumpStore.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tavk/platform/Platform.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {
namespace {

// Letters, digits, '-' and '_' stay; everything else becomes '_'.
std::string fileNamePart(const std::string& text, const char* whenEmpty) {
    if (text.empty()) return whenEmpty;
    std::string out = text;
    // Works byte by byte, so a letter of two UTF-8 bytes becomes two underscores.
    for (char& c : out) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!keep) c = '_';
    }
    return out;
}

// Creates `path` only if it does not exist and writes all of `bytes`; false when it exists.
bool writeNew(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // O_EXCL makes the test for existence and the creation one step, so two processes cannot both
    // claim a name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw std::runtime_error(fmt::format("Failed to create file: {}: {}", path.string(), std::strerror(errno)));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal that interrupts the call before anything is written is no failure. A short
        // write just advances done, and the loop sends the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Copied first, because close and unlink can change errno.
            const std::string reason = std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            throw std::runtime_error(fmt::format("Failed to write file: {}: {}", path.string(), reason));
        }
        done += static_cast<std::size_t>(n);
    }
    // fsync pushes the data to disk, so that late write errors surface here while the file can
    // still be removed.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(path.c_str());
        throw std::runtime_error(fmt::format("Failed to write file: {}: {}", path.string(), reason));
    }
    return true;
}

}  // namespace

namespace logCollection {

std::filesystem::path crashDumpFolder() {
    auto& log = Logging::getInstance().logger;
    const auto setting = utility::getEnvAs<std::string>("TARVIK_CRASHDUMP", "", log, false);
    if (!setting.empty()) {
        std::error_code ec;
        // The error_code form returns false for a missing path rather than throwing, so the
        // default folder is used then too.
        if (std::filesystem::is_directory(setting, ec)) return setting;
        log.error("TARVIK_CRASHDUMP is set to a non-directory path, ignoring");
    }
    return platform::getTavkCacheDir() / "crashdumps";
}

std::filesystem::path storeCrashDump(const std::vector<std::uint8_t>& bytes, const CrashDump& dump,
                                     const DeviceInfo& deviceInfo) {
    const auto folder = crashDumpFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw std::runtime_error(fmt::format("Failed to create log directory: {}", folder.string()));

    const std::string id = deviceInfo.deviceId.empty() ? dump.deviceId : deviceInfo.deviceId;
    // Two crashes within one second, or of two devices, each keep their own file.
    const std::string stem = fmt::format("crash_dump_{}_{}", fileNamePart(id, "unknown_device"),
                                         fileNamePart(dump.crashdumpTimestamp, "unknown_time"));
    std::filesystem::path path;
    // Numbering starts at 1 for each dump: if _1 and _2 exist, the file becomes _3. Only an
    // existing name continues the loop, as writeNew throws for other errors; the cap ends it after
    // 100000 names.
    for (int n = 1;; ++n) {
        if (n > 100000) throw std::runtime_error(fmt::format("No free crash dump file name in {}", folder.string()));
        path = folder / fmt::format("{}_{}.tar.gz", stem, n);
        if (writeNew(path, bytes)) break;
    }
    Logging::getInstance().logger.error(
        "Device with id {} has crashed. Crash dump logs are stored in: {} - please report to developers.", id, path.string());
    return path;
}

}  // namespace logCollection

// Both separators count, whatever the platform: "a\b/core.bin" gives "core.bin" and "logs/" gives
// nothing. Dot names would point at a directory, and a zero byte would cut the path short in
// system calls, so these give an empty string as well.
std::string safeBaseName(const std::string& name) {
    const auto slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base == "." || base == "..") return "";
    for (char c : base)
        if (c == '\0') return "";
    return base;
}

std::optional<std::string> saveFileToTemporaryDirectory(const std::vector<std::uint8_t>& data,
                                                        const std::string& filename,
                                                        std::filesystem::path directory) {
    if (directory.empty()) directory = std::filesystem::temp_directory_path();
    const std::string base = safeBaseName(filename);
    if (base.empty()) {
        spdlog::error("Couldn't open file {} for writing", (directory / filename).string());
        return std::nullopt;
    }
    const auto target = directory / base;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
        spdlog::error("Couldn't open file {} for writing", target.string());
        return std::nullopt;
    }
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out.good()) {
        spdlog::error("Couldn't write to file {}", target.string());
        return std::nullopt;
    }
    spdlog::debug("Saved file {} to {}", base, target.string());
    return target.string();
}

}  // namespace tavk
