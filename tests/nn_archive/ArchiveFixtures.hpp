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

#include "support/TempFiles.hpp"

namespace nnarchive_test {

using tavk::test::Bytes;
using tavk::test::readFile;
using tavk::test::TempDir;
using tavk::test::toBytes;
using tavk::test::writeFile;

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
            std::filesystem::create_directories((content / m.name).parent_path());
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
