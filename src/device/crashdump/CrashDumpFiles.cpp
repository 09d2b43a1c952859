#include "device/crashdump/CrashDumpFiles.hpp"

#include <fmt/format.h>

#include <fstream>
#include <ios>
#include <iterator>
#include <system_error>

#include "tavk/platform/Platform.hpp"
#include "tavk/utility/ArchiveFiles.hpp"

namespace tavk::crashdump {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::ios_base::failure(fmt::format(fmt::runtime(what), path.string()), std::make_error_code(std::io_errc::stream));
}

}  // namespace

TemporaryDirectory::TemporaryDirectory() : path(platform::getTempPath()) {}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("Failed to open file: {}", path);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("Failed to read file: {}", path);
    return bytes;
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) fail("Failed to create file: {}", path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) fail("Failed to write file: {}", path);
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    writeBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string jsonText(const nlohmann::json& value, bool strict) {
    return value.dump(2, ' ', false,
                      strict ? nlohmann::json::error_handler_t::strict : nlohmann::json::error_handler_t::replace);
}

nlohmann::json readJson(const std::filesystem::path& path) {
    const auto bytes = readBytes(path);
    return nlohmann::json::parse(bytes.begin(), bytes.end());
}

void extractEntries(const std::filesystem::path& archive, const TemporaryDirectory& dir,
                    const std::vector<std::string>& names) {
    std::vector<std::filesystem::path> targets;
    for (const auto& name : names) targets.push_back(dir / name);
    utility::extractFiles(archive, names, targets, kMaxEntrySize);
}

}  // namespace tavk::crashdump
