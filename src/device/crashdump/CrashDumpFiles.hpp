#pragma once
// File work shared by the crash-dump forms: a private temporary directory per operation,
// whole-file reads and writes, and the JSON entries.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavk::crashdump {

/// Largest entry taken from a dump file: a claim or a stream beyond it is refused rather than
/// loaded into memory.
inline constexpr std::uint64_t kMaxEntrySize = std::uint64_t{2} << 30;

/// A fresh directory of its own, removed with everything in it on every path out.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return path / name; }

private:
    std::filesystem::path path;
};

/// Throws std::ios_base::failure "Failed to open file: {}" / "Failed to read file: {}".
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
/// Throws std::ios_base::failure "Failed to create file: {}" / "Failed to write file: {}".
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

/// Indented by two, UTF-8 unescaped, no final newline. Strict: invalid UTF-8 throws;
/// otherwise each invalid sequence becomes U+FFFD.
std::string jsonText(const nlohmann::json& value, bool strict);
/// The bytes of a text, as an archive entry takes them.
std::span<const std::uint8_t> bytesOf(const std::string& text);

/// The named entries of a dump file by name, read into memory within kMaxEntrySize, under the
/// rules of the archive extraction (a later entry of a name wins; names the archive lacks are
/// absent).
using Entries = std::map<std::string, std::vector<std::uint8_t>>;
Entries readEntries(const std::filesystem::path& archive, const std::vector<std::string>& names);
nlohmann::json parseJson(const std::vector<std::uint8_t>& bytes);

}  // namespace tavk::crashdump
