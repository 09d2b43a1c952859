#pragma once
// Archives made by Debian's tar (with gzip or xz) from files the test writes, so the reader under
// test meets containers produced by a writer that is not ours.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace nnarchive_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes toBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const Bytes& data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline void run(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("command failed (install tar, gzip and xz-utils with scripts/install-deps.sh): " +
                                 command);
    }
}

inline std::string shellQuoted(const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

/// A fresh directory below the system temporary directory, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tarvik_nnarchive_XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
    std::filesystem::path path;
};

enum class Container { TAR, TAR_GZ, TAR_XZ };

inline const char* containerName(Container c) {
    switch (c) {
        case Container::TAR:
            return "tar";
        case Container::TAR_GZ:
            return "tar.gz";
        case Container::TAR_XZ:
            return "tar.xz";
    }
    return "?";
}

struct Member {
    std::string name;  // as stored: "dir/file", "./file", or "dir/" for a directory
    Bytes data = {};
};

/// Writes the members below `work`/content and packs them, in the given order, with Debian tar
/// into `archive` (compressed as asked, whatever the file's name).
inline void makeArchive(const std::filesystem::path& archive, Container container, const std::vector<Member>& members,
                        const std::filesystem::path& work) {
    const auto content = work / ("content-" + archive.filename().string());
    std::filesystem::create_directories(content);
    std::string names;
    for (const auto& m : members) {
        if (!m.name.empty() && m.name.back() == '/') {
            std::filesystem::create_directories(content / m.name);
        } else {
            writeFile(content / m.name, m.data);
        }
        names += " " + shellQuoted(m.name);
    }
    const char* flag = container == Container::TAR ? "" : container == Container::TAR_GZ ? "z" : "J";
    run(std::string("tar --no-recursion --format=gnu -c") + flag + "f " + shellQuoted(archive) + " -C " +
        shellQuoted(content) + names);
    std::filesystem::remove_all(content);
}

}  // namespace nnarchive_test
