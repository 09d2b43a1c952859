// Recording archives: what GNU tar lists, and failures that must not look like a finished
// archive (callers remove the sources once it is written).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <sstream>

#include "support/ChildProcess.hpp"
#include "support/TempFiles.hpp"
#include "tavk/utility/ArchiveFiles.hpp"

using namespace tavk;
using tavk::test::Bytes;

namespace {

std::string run(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string output;
    std::array<char, 4096> chunk{};
    while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), got);
    if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed:\n" + output);
    return output;
}

}  // namespace

TEST(RecordArchive, TarListsExactlyTheNames) {
    test::TempDir dir;
    test::writeFile(dir / "a.mcap", Bytes(20000, 7));
    test::writeFile(dir / "b.json", test::toBytes("{}"));
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        const auto tar = dir / (compressed ? "rec.tar.gz" : "rec.tar");
        const std::vector<std::filesystem::path> sources{dir / "a.mcap", dir / "b.json"};
        const std::vector<std::string> names{"recording/CAM_A_Video.mcap", "config.json"};
        if (compressed) {
            utility::archiveFilesCompressed(tar, sources, names);
        } else {
            utility::archiveFiles(tar, sources, names);
        }
        const auto listing = run(std::string("tar --numeric-owner -tv") + (compressed ? "z" : "") + "f '" +
                                 tar.string() + "'");
        std::istringstream lines(listing);
        std::vector<std::string> entries;
        for (std::string line; std::getline(lines, line);) entries.push_back(line);
        ASSERT_EQ(entries.size(), 2u) << listing;
        const auto fields = [](const std::string& line) {
            std::istringstream in(line);
            std::vector<std::string> out;
            for (std::string f; in >> f;) out.push_back(f);
            return out;
        };
        const auto first = fields(entries[0]);
        const auto second = fields(entries[1]);
        EXPECT_EQ(first.front(), "-rw-r--r--");
        EXPECT_EQ(first[2], "20000");
        EXPECT_EQ(first.back(), "recording/CAM_A_Video.mcap");
        EXPECT_EQ(second.front(), "-rw-r--r--");
        EXPECT_EQ(second[2], "2");
        EXPECT_EQ(second.back(), "config.json");
        EXPECT_EQ(run("tar -xO" + std::string(compressed ? "z" : "") + "f '" + tar.string() + "' config.json"), "{}");
        EXPECT_EQ(utility::filenamesInArchive(tar), names);
    }

    // No entries at all: still a valid archive.
    utility::archiveFiles(dir / "empty.tar", {}, {});
    EXPECT_EQ(run("tar -tf '" + (dir / "empty.tar").string() + "'"), "");
}

// Archives `dir`/big.bin as `dir`/full.tar with files limited to 256 KiB.
TARVIK_TEST_SCENARIO(RecordArchiveUnderAFileSizeLimit) {
    const std::filesystem::path dir = params.at("dir").get<std::string>();
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{256 * 1024, 256 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
        utility::archiveFiles(dir / "full.tar", {dir / "big.bin"}, {"big.bin"});
    } catch (const std::runtime_error& error) {
        return std::string("raised: ") + error.what();
    }
    return "returned";
}

TEST(RecordArchive, FailuresLeaveNoArchive) {
    test::TempDir dir;
    test::writeFile(dir / "a.bin", Bytes(1000, 1));
    EXPECT_THROW(utility::archiveFiles(dir / "x.tar", {dir / "a.bin"}, {}), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.tar"));

    // A source that vanished: the filesystem error, and no half-written archive left.
    EXPECT_THROW(utility::archiveFiles(dir / "x.tar", {dir / "a.bin", dir / "gone.bin"}, {"a", "gone"}),
                 std::filesystem::filesystem_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.tar"));

    // An output that cannot be written.
    EXPECT_THROW(utility::archiveFiles(dir / "no" / "such" / "x.tar", {dir / "a.bin"}, {"a"}), std::runtime_error);

    // A disk that fills up while writing (a file size limit in a child process): the archive
    // library's failure is raised and nothing is left under the archive's name.
    test::writeFile(dir / "big.bin", Bytes(1 << 20, 3));
    const auto result = testsupport::runScenario("RecordArchiveUnderAFileSizeLimit", {}, {{"dir", dir.path.string()}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rfind("raised: ", 0), 0u) << *result;
    EXPECT_FALSE(std::filesystem::exists(dir / "full.tar"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        EXPECT_EQ(entry.path().filename().string().find("full.tar"), std::string::npos) << entry.path();
    }
}

// A recording from outside (replayed from a tar made by someone else): only regular files are
// taken, never what a link or directory entry of a wanted name would make, and an entry larger
// than the bound fails without leaving its partial file.
TEST(RecordArchive, BoundedExtractionTakesOnlyRegularFilesWithinTheBound) {
    test::TempDir dir;
    test::writeFile(dir / "secret", test::toBytes("secret"));
    const auto tar = dir / "hostile.tar";
    run("python3 -c \"import io, sys, tarfile\n"
        "t = tarfile.open(sys.argv[1], 'w')\n"
        "def add(name, kind=tarfile.REGTYPE, data=b'', target=''):\n"
        "    info = tarfile.TarInfo(name); info.type = kind; info.size = len(data); info.linkname = target\n"
        "    t.addfile(info, io.BytesIO(data) if data else None)\n"
        "add('a.mcap', data=b'a' * 100)\n"
        "add('link.mcap', tarfile.SYMTYPE, target=sys.argv[2])\n"
        "add('hard.mcap', tarfile.LNKTYPE, target='a.mcap')\n"
        "add('dir.mcap', tarfile.DIRTYPE)\n"
        "add('big.mp4', data=b'b' * 5000)\n"
        "t.close()\" '" +
        tar.string() + "' '" + (dir / "secret").string() + "'");
    const std::vector<std::string> names{"a.mcap", "link.mcap", "hard.mcap", "dir.mcap", "big.mp4"};
    std::vector<std::filesystem::path> paths;
    std::filesystem::create_directories(dir / "out");
    for (const auto& name : names) paths.push_back(dir / "out" / name);

    try {
        utility::extractFiles(tar, names, paths, 1000);
        FAIL() << "extracted an entry beyond the bound";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Entry big.mp4 of archive " + tar.string() + " is larger than 1000 bytes");
    }
    EXPECT_EQ(test::readFile(paths[0]), Bytes(100, 'a'));
    for (std::size_t i = 1; i < paths.size(); ++i) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(paths[i]))) << names[i];
    }
    EXPECT_EQ(test::readFile(dir / "secret"), test::toBytes("secret"));

    // Within the bound the regular file comes out whole.
    utility::extractFiles(tar, {"big.mp4"}, {paths[4]}, 5000);
    EXPECT_EQ(test::readFile(paths[4]), Bytes(5000, 'b'));
}
