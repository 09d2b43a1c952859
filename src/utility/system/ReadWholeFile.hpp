#pragma once
// Reading a whole binary file into memory.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

namespace tavk {

/// The file's bytes, or nothing when it cannot be opened.
inline std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    // One read of the size the file has: taken a byte at a time through a stream iterator, a
    // 30 MB firmware package cost a tenth of a second.
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        if (!in) return bytes;  // the file ended first (it shrank since its size was taken)
    }
    // What the size did not tell: a file that grew, or one that has no size (a pipe, /proc).
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bytes;
}

}  // namespace tavk
