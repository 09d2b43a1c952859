/*
 * Supplies the file steps the dump forms are built on: a self-removing directory, whole-file reads
 * and writes that throw on failure, and conversion between JSON and bytes. When saving, JSON
 * becomes text and the text is viewed as bytes for the archive. When loading, readEntries fetches
 * entries into memory and parseJson turns their bytes into JSON.
 */
#include "device/crashdump/CrashDumpFiles.hpp"

#include <fmt/format.h>

#include <fstream>
#include <ios>
#include <system_error>

#include "tavk/platform/Platform.hpp"
#include "utility/archive/ArchiveEntries.hpp"

namespace tavk::crashdump {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::ios_base::failure(fmt::format(fmt::runtime(what), path.string()), std::make_error_code(std::io_errc::stream));
}

}  // namespace

TemporaryDirectory::TemporaryDirectory() : path(platform::getTempPath()) {}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("Failed to open file: {}", path);
    // One allocation and block reads: a core dump runs to hundreds of MiB, and a byte-wise
    // stream copy with repeated regrowth was the slowest step of loading one.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) fail("Failed to read file: {}", path);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after its size was taken yields fewer bytes than size and fails here,
    // rather than leaving zeros at the end.
    if (in.bad() || static_cast<std::uintmax_t>(in.gcount()) != size) fail("Failed to read file: {}", path);
    // A file that grew meanwhile is read whole all the same.
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    // Reaching the end sets eofbit and failbit, so badbit is what marks a real read error.
    if (in.bad()) fail("Failed to read file: {}", path);
    return bytes;
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) fail("Failed to create file: {}", path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may be written out only on close, so the stream is tested after it.
    out.close();
    if (!out) fail("Failed to write file: {}", path);
}

std::string jsonText(const nlohmann::json& value, bool strict) {
    return value.dump(2, ' ', false,
                      strict ? nlohmann::json::error_handler_t::strict : nlohmann::json::error_handler_t::replace);
}

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

nlohmann::json parseJson(const std::vector<std::uint8_t>& bytes) {
    return nlohmann::json::parse(bytes.begin(), bytes.end());
}

Entries readEntries(const std::filesystem::path& archive, const std::vector<std::string>& names) {
    return utility::readEntriesInArchive(archive, names, kMaxEntrySize);
}

}  // namespace tavk::crashdump
