// Listing, reading and extracting archive entries, on archives made by Debian tar, gzip and xz,
// and on damaged, truncated and hostile ones.

#include "tavk/utility/ArchiveFiles.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>

#include "ArchiveFixtures.hpp"
#include "support/ErrorText.hpp"
#include "BuildPaths.hpp"

using tavk::utility::extractFiles;
using tavk::utility::filenamesInArchive;
using tavk::utility::readFileInArchive;
namespace fs = std::filesystem;
using namespace nnarchive_test;
using tavk::test::errorOf;

namespace {

// Incompressible content, so that a compressed archive cut in half is cut inside the data.
Bytes pattern(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

const std::vector<Member> MEMBERS = {
    {"first.txt", toBytes(std::string(100, 'f'))},
    {"dir/", {}},
    {"dir/sub/", {}},
    {"dir/sub/deep.bin", pattern(70000, 3)},
    {"empty.txt", {}},
    {"./dotted.txt", toBytes("dotted")},
    {"last.txt", toBytes("last")},
};

const std::vector<std::string> NAMES = {"first.txt", "dir/",         "dir/sub/", "dir/sub/deep.bin",
                                        "empty.txt", "./dotted.txt", "last.txt"};

// Rewrites the size field of the tar header at `offset` and fixes its checksum, as a hostile
// writer would.
void setDeclaredSize(Bytes& tar, std::size_t offset, std::uint64_t size) {
    char field[12];
    std::snprintf(field, sizeof(field), "%011llo", static_cast<unsigned long long>(size));
    std::copy(field, field + 11, tar.begin() + offset + 124);
    std::fill(tar.begin() + offset + 148, tar.begin() + offset + 156, ' ');
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += tar[offset + i];
    char checksum[8];
    std::snprintf(checksum, sizeof(checksum), "%06o", sum);
    std::copy(checksum, checksum + 7, tar.begin() + offset + 148);
}

}  // namespace

TEST(ArchiveFiles, ListsReadsAndExtractsEveryContainerKind) {
    TempDir dir;
    for (const auto container : {Container::TAR, Container::TAR_GZ, Container::TAR_XZ}) {
        SCOPED_TRACE(containerName(container));
        // Whatever the name says, the content decides.
        const auto archive = dir / (std::string("recording-") + containerName(container) + ".dat");
        makeArchive(archive, container, MEMBERS, dir.path);
        EXPECT_EQ(filenamesInArchive(archive), NAMES);
        EXPECT_EQ(readFileInArchive(archive, "dir/sub/deep.bin"), pattern(70000, 3));
        EXPECT_EQ(readFileInArchive(archive, "empty.txt"), Bytes{});
        EXPECT_EQ(readFileInArchive(archive, "./dotted.txt"), toBytes("dotted"));
        // Names are compared byte for byte: no "./" normalisation either way.
        EXPECT_EQ(errorOf([&] { readFileInArchive(archive, "dotted.txt"); }),
                  "File dotted.txt not found in archive " + archive.string() + ".");
        EXPECT_EQ(errorOf([&] { readFileInArchive(archive, "./last.txt"); }),
                  "File ./last.txt not found in archive " + archive.string() + ".");

        const auto out = dir / "out";
        fs::create_directories(out);
        extractFiles(archive, {"last.txt", "dir/sub/deep.bin", "empty.txt", "missing", "dotted.txt"},
                     {out / "last", out / "deep", out / "empty", out / "missing", out / "dotted"});
        EXPECT_EQ(readFile(out / "last"), toBytes("last"));
        EXPECT_EQ(readFile(out / "deep"), pattern(70000, 3));
        ASSERT_TRUE(fs::exists(out / "empty"));  // a zero-length entry gives an empty file
        EXPECT_EQ(fs::file_size(out / "empty"), 0u);
        EXPECT_FALSE(fs::exists(out / "missing"));
        EXPECT_FALSE(fs::exists(out / "dotted"));
        fs::remove_all(out);
    }
}

TEST(ArchiveFiles, NamesListedTwiceAndEntriesRepeated) {
    TempDir dir;
    const auto archive = dir / "repeat.tar";
    makeArchive(archive, Container::TAR, {{"a", toBytes("old")}, {"b", toBytes("b")}}, dir.path);
    // Append a second entry "a" with Debian tar.
    fs::create_directories(dir / "again");
    writeFile(dir / "again" / "a", toBytes("new content"));
    run("tar --format=gnu -rf " + shellQuoted(archive) + " -C " + shellQuoted(dir / "again") + " a");
    EXPECT_EQ(filenamesInArchive(archive), (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(readFileInArchive(archive, "a"), toBytes("old"));  // the first one found

    // A name listed twice goes to its first path only; the later entry of that name wins.
    extractFiles(archive, {"a", "a"}, {dir / "x", dir / "y"});
    EXPECT_EQ(readFile(dir / "x"), toBytes("new content"));
    EXPECT_FALSE(fs::exists(dir / "y"));
}

TEST(ArchiveFiles, EmptyUnreadableAndMismatchedArguments) {
    TempDir dir;
    const auto empty = dir / "empty.tar";
    writeFile(empty, {});
    EXPECT_TRUE(filenamesInArchive(empty).empty());
    EXPECT_NO_THROW(extractFiles(empty, {"a"}, {dir / "a"}));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(errorOf([&] { readFileInArchive(empty, "a"); }), "File a not found in archive " + empty.string() + ".");

    const auto text = dir / "notes.tar";
    writeFile(text, toBytes("just some notes, not an archive\n"));
    for (const auto& path : {dir / "missing.tar", text}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(errorOf([&] { filenamesInArchive(path); }), "Could not open archive.");
        EXPECT_EQ(errorOf([&] { readFileInArchive(path, "a"); }), "Could not open archive.");
        EXPECT_EQ(errorOf([&] { extractFiles(path, {"a"}, {dir / "a"}); }), "Could not open archive.");
    }

    const auto archive = dir / "one.tar";
    makeArchive(archive, Container::TAR, {{"a", toBytes("a")}}, dir.path);
    EXPECT_NO_THROW(extractFiles(archive, {}, {}));
    // Mismatched lists are refused before the archive is touched (it does not even exist).
    try {
        extractFiles(dir / "missing.tar", {"a"}, {dir / "x", dir / "y"});
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "filesInArchive and filesOnDisk must have the same size");
    }
    EXPECT_EQ(errorOf([&] { extractFiles(archive, {"a"}, {dir / "no-such-dir" / "a"}); }),
              "Could not open file " + (dir / "no-such-dir" / "a").string() + " for writing.");
}

// Damaged archives are errors, never a shorter listing, "not found" or a partial file.
TEST(ArchiveFiles, DamagedTruncatedAndHostileArchives) {
    TempDir dir;
    const auto good = dir / "good.tar";
    makeArchive(
        good, Container::TAR,
        {{"first.txt", toBytes(std::string(100, 'f'))}, {"big.bin", pattern(200000, 1)}, {"last.txt", toBytes("l")}},
        dir.path);
    const Bytes tar = readFile(good);
    constexpr std::size_t SECOND_HEADER = 1024;  // after first.txt's header and one data block

    struct Case {
        const char* name;
        Bytes bytes;
        bool headerDamaged = false;
    };
    Bytes damaged = tar;
    damaged[SECOND_HEADER + 3] ^= 0x55;  // the checksum no longer matches
    const Bytes cutInData(tar.begin(), tar.begin() + SECOND_HEADER + 512 + 100000);
    Bytes hostile = tar;
    setDeclaredSize(hostile, SECOND_HEADER, 077777777777ULL);  // claims about 8 GiB
    const std::vector<Case> cases = {{"damaged header", damaged, true},
                                     {"cut short inside an entry", cutInData},
                                     {"size field far beyond the data", hostile}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto archive = dir / "bad.tar";
        writeFile(archive, c.bytes);
        const std::string expected =
            c.headerDamaged ? "Could not read the next entry of archive " + archive.string() + ": Damaged tar archive"
                            : "Could not read file big.bin from archive " + archive.string() + ".";
        EXPECT_EQ(errorOf([&] { filenamesInArchive(archive); }), expected);
        EXPECT_EQ(errorOf([&] { readFileInArchive(archive, "last.txt"); }), expected);
        EXPECT_EQ(readFileInArchive(archive, "first.txt"), toBytes(std::string(100, 'f')));

        const auto first = dir / "first.out", big = dir / "big.out", last = dir / "last.out";
        EXPECT_EQ(errorOf([&] {
                      extractFiles(archive, {"first.txt", "big.bin", "last.txt"}, {first, big, last});
                  }),
                  expected);
        // The complete file extracted before the damage stays; nothing incomplete is left.
        EXPECT_EQ(readFile(first), toBytes(std::string(100, 'f')));
        EXPECT_FALSE(fs::exists(big));
        EXPECT_FALSE(fs::exists(last));
        fs::remove(first);
    }
    // An xz stream cut short fails the same way.
    const auto xz = dir / "cut.tar.xz";
    makeArchive(xz, Container::TAR_XZ, {{"big.bin", pattern(300000, 2)}, {"last.txt", toBytes("l")}}, dir.path);
    Bytes xzBytes = readFile(xz);
    xzBytes.resize(xzBytes.size() / 2);
    writeFile(xz, xzBytes);
    EXPECT_EQ(errorOf([&] { extractFiles(xz, {"big.bin"}, {dir / "big.out"}); }),
              "Could not read file big.bin from archive " + xz.string() + ".");
    EXPECT_FALSE(fs::exists(dir / "big.out"));
}

TEST(ArchiveFiles, FailedWriteLeavesNoFile) {
    TempDir dir;
    const auto archive = dir / "big.tar.gz";
    makeArchive(archive, Container::TAR_GZ, {{"big.bin", pattern(300000, 5)}}, dir.path);
    const auto target = dir / "big.out";
    const std::string command =
        std::string(TARVIK_EXTRACT_HELPER) + " 65536 " + shellQuoted(archive) + " big.bin " + shellQuoted(target);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[1024];
    while (const auto n = fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output, "Could not write file " + target.string() + ": File too large");
    EXPECT_FALSE(fs::exists(target));

    // The same helper with room enough extracts the file whole.
    const std::string roomy = std::string(TARVIK_EXTRACT_HELPER) + " 10000000 " + shellQuoted(archive) + " big.bin " +
                              shellQuoted(target) + " >/dev/null";
    ASSERT_EQ(std::system(roomy.c_str()), 0);
    EXPECT_EQ(readFile(target), pattern(300000, 5));
}
