#pragma once
// File work shared by the crash-dump forms: a private temporary directory per operation,
// whole-file reads and writes, and the JSON entries.

#include <cstdint>
#include <filesystem>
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
void writeText(const std::filesystem::path& path, const std::string& text);

/// Indented by two, UTF-8 unescaped, no final newline. Strict: invalid UTF-8 throws;
/// otherwise each invalid sequence becomes U+FFFD.
std::string jsonText(const nlohmann::json& value, bool strict);
nlohmann::json readJson(const std::filesystem::path& path);

/// Extracts the named entries of a dump file into `dir` under the same names, within
/// kMaxEntrySize; names the archive lacks leave no file.
void extractEntries(const std::filesystem::path& archive, const TemporaryDirectory& dir,
                    const std::vector<std::string>& names);

}  // namespace tavk::crashdump
