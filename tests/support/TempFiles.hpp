/*
 * Gives each test a scratch directory of its own and moves whole files between disk and byte
 * vectors, through binary streams so that no byte is translated.
 */
#pragma once
// Temporary directories and whole-file reads and writes for tests.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavk::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes toBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any earlier content. The parent directory must exist, since the stream creates only the
// file.
inline void writeFile(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

/// A fresh directory below the system temporary directory, removed with the object.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the unique suffix over the X's in place, so it needs a writable string,
        // and `path` is taken from it afterwards.
        std::string tmpl = (std::filesystem::temp_directory_path() / "tarvik_test_XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // A copy's destructor would remove the directory while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
    std::filesystem::path path;
};

}  // namespace tavk::test
