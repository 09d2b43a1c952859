/*
 * Exercises a tar reader built on libarchive, fed from memory, from files and from the caller's
 * callbacks. Archives are made with makeTar() and compress(), opened with a chosen compression
 * mode, and then read entry by entry or unpacked into a directory. A reader moves forward through
 * its archive, so the tests open a new one when they need to start over. Damaged input can surface
 * in the constructor or later while reading, so those checks wrap both steps. Unpacking runs in
 * temporary directories and is judged by the files found there afterwards.
 */
#include "tavk/utility/ArchiveUtil.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>

#include "TestFiles.hpp"
#include "tavk/nn_archive/NNArchiveEntry.hpp"

using tavk::utility::ArchiveCompression;
using tavk::utility::ArchiveUtil;
using namespace tavk::test;
namespace fs = std::filesystem;

namespace {

// Entry order matters, since reading goes forward. The set has an empty file, a name with a "./"
// prefix, 70000 random bytes that hardly compress, and a last entry that is reached after passing
// the others. '0' is the tar type of a regular file.
Bytes sampleTar() {
    return makeTar({{"config.json", '0', toBytes("{\"a\":1}")},
                    {"empty.bin", '0', {}},
                    {"./model.blob", '0', randomBytes(70000, 1)},
                    {"later.txt", '0', toBytes("later")}});
}

// Passes when f throws a std::exception whose message contains the text anywhere. If f returns
// normally, the failure is recorded without ending the calling test.
void expectThrowsWith(const std::function<void()>& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
}

}  // namespace

TEST(ArchiveUtil, ReadsEntriesByExactNameForwardOnly) {
    const Bytes archive = compress(sampleTar(), "xz");
    ArchiveUtil util(archive, ArchiveCompression::TAR_XZ);
    // Prior content shows that an entry that is found but empty clears the output.
    Bytes out = toBytes("untouched");
    EXPECT_TRUE(util.readEntry("empty.bin", out));
    EXPECT_TRUE(out.empty());
    // The name is compared as written in the archive: no "./" normalisation.
    EXPECT_FALSE(util.readEntry("model.blob", out));
    // The failed search has run past the remaining entries of the first reader, so a new one is
    // needed.
    ArchiveUtil again(archive, ArchiveCompression::AUTO);
    ASSERT_TRUE(again.readEntry("./model.blob", out));
    EXPECT_EQ(out, randomBytes(70000, 1));
    // Reading is forward only: an entry before the last one found is gone.
    out = toBytes("untouched");
    EXPECT_FALSE(again.readEntry("config.json", out));
    EXPECT_EQ(out, toBytes("untouched"));
}

TEST(ArchiveUtil, CompressionSelectsTheAcceptedContainers) {
    const Bytes tar = sampleTar();
    const std::vector<std::pair<std::string, Bytes>> inputs = {
        {"tar", tar}, {"gzip", compress(tar, "gzip")}, {"xz", compress(tar, "xz")}};
    const std::vector<std::pair<ArchiveCompression, std::string>> modes = {
        {ArchiveCompression::AUTO, "*"},
        {ArchiveCompression::TAR, "tar"},
        {ArchiveCompression::TAR_GZ, "gzip"},
        {ArchiveCompression::TAR_XZ, "xz"}};
    for (const auto& [kind, bytes] : inputs) {
        for (const auto& [mode, accepts] : modes) {
            // Of the 12 combinations, 8 open and 4 throw: gzip read as TAR or TAR_XZ, and xz read
            // as TAR or TAR_GZ.
            SCOPED_TRACE(kind + " read as mode " + std::to_string(static_cast<int>(mode)));
            // libarchive reads an uncompressed stream under any filter choice.
            if (accepts == "*" || accepts == kind || kind == "tar") {
                ArchiveUtil util(bytes, mode);
                Bytes out;
                EXPECT_TRUE(util.readEntry("config.json", out));
                EXPECT_EQ(out, toBytes("{\"a\":1}"));
            } else {
                // Structured bindings cannot be captured by name in C++17, hence the
                // init-captures.
                expectThrowsWith([&bytes = bytes, mode = mode] { ArchiveUtil util(bytes, mode); },
                                 "Error when decompressing archive from memory.");
            }
        }
    }
}

TEST(ArchiveUtil, RefusesRawAndUnknownCompressionBeforeReading) {
    const Bytes tar = sampleTar();
    // The mode is checked before the source is touched: the missing path gives the same internal
    // error instead of an open error, and the open callback, which would set opened, is not run.
    for (const auto mode : {ArchiveCompression::RAW_FS, static_cast<ArchiveCompression>(5)}) {
        expectThrowsWith([&] { ArchiveUtil util(tar, mode); }, "Internal error occurred. Please report.");
        expectThrowsWith([&] { ArchiveUtil util(fs::path("/nonexistent.tar"), mode); }, "Internal error occurred.");
        bool opened = false;
        expectThrowsWith(
            [&] {
                ArchiveUtil util([&] { return opened = true, 0; }, [] { return std::make_shared<Bytes>(); }, nullptr,
                                 nullptr, [] { return 0; }, mode);
            },
            "Internal error occurred.");
        EXPECT_FALSE(opened);
    }
    expectThrowsWith([] { ArchiveUtil util(static_cast<struct archive*>(nullptr)); }, "| dev_v: ");
}

TEST(ArchiveUtil, OpensFilesByPath) {
    TempDir dir;
    writeFile(dir.path / "a.tar.gz", compress(sampleTar(), "gzip"));
    ArchiveUtil util(dir.path / "a.tar.gz", ArchiveCompression::TAR_GZ);
    Bytes out;
    EXPECT_TRUE(util.readEntry("later.txt", out));
    EXPECT_EQ(out, toBytes("later"));
    expectThrowsWith([&] { ArchiveUtil missing(dir.path / "missing.tar", ArchiveCompression::TAR); },
                     "Error when decompressing " + (dir.path / "missing.tar").string() + ".");
}

TEST(ArchiveUtil, CallbacksFeedTheReaderAndTheirErrorsReachTheCaller) {
    const Bytes archive = compress(sampleTar(), "xz");
    std::size_t pos = 0;
    int opens = 0, closes = 0;
    // Hands out the archive in slices of up to 1000 bytes and advances pos, which failingRead
    // below shares. At the end the slice is empty, which tells the reader that the data is
    // finished; a null pointer is an error instead.
    auto read = [&] {
        auto chunk = std::make_shared<Bytes>(
            archive.begin() + static_cast<std::ptrdiff_t>(pos),
            archive.begin() + static_cast<std::ptrdiff_t>(std::min(pos + 1000, archive.size())));
        pos += chunk->size();
        return chunk;
    };
    {
        // The inner scope destroys the reader before the counters are compared, so a close that
        // happens in the destructor is included.
        ArchiveUtil util([&] { return ++opens, 0; }, read, nullptr, nullptr, [&] { return ++closes, 0; },
                         ArchiveCompression::AUTO);
        Bytes out;
        ASSERT_TRUE(util.readEntry("./model.blob", out));
        EXPECT_EQ(out, randomBytes(70000, 1));
    }
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(closes, 1);

    expectThrowsWith(
        [&] {
            ArchiveUtil util([] { return 1; }, read, nullptr, nullptr, [] { return 0; },
                             ArchiveCompression::AUTO);
        },
        "Couldn't open the archive. Did you provide the correct binary data to the read callback? Did your open "
        "callback return 0?");
    expectThrowsWith(
        [&] {
            ArchiveUtil util([] { return 0; }, [] { return std::shared_ptr<Bytes>(); }, nullptr, nullptr,
                             [] { return 0; }, ArchiveCompression::AUTO);
        },
        "Don't return nullptr from read callbacks.");

    // An exception of the caller's own type crosses libarchive unchanged, also in the middle of
    // reading an entry.
    struct SourceGone : std::runtime_error {
        SourceGone() : std::runtime_error("source gone") {}
    };
    // The runs above have advanced pos, so it goes back to the start.
    pos = 0;
    auto failingRead = [&]() -> std::shared_ptr<Bytes> {
        // With 1000-byte slices pos reaches 21000 after 21 calls and the next one throws. That
        // falls inside the random data of model.blob, which lies before later.txt.
        if (pos > 20000) throw SourceGone();
        return read();
    };
    // The type itself is required: the same text rewrapped as a plain std::runtime_error would not
    // match.
    EXPECT_THROW(
        {
            ArchiveUtil util([] { return 0; }, failingRead, nullptr, nullptr, [] { return 0; },
                             ArchiveCompression::TAR_XZ);
            Bytes out;
            util.readEntry("later.txt", out);
        },
        SourceGone);
}

TEST(ArchiveUtil, CorruptArchivesGiveClearErrors) {
    const Bytes xz = compress(sampleTar(), "xz");
    Bytes truncated(xz.begin(), xz.begin() + static_cast<std::ptrdiff_t>(xz.size() / 2));
    Bytes flipped = xz;
    flipped[flipped.size() / 2] ^= 0xFF;
    Bytes badChecksum = sampleTar();
    // Byte 150 lies in the checksum field of the first tar header (offsets 148 to 155), so the
    // archive is already refused when it is opened.
    badChecksum[150] ^= 0x01;
    // A header that claims an enormous entry with only a little data behind it: the reader
    // must not trust the claim with one giant allocation.
    const Bytes liar = makeTar({{"huge.bin", '0', randomBytes(1000, 2), "", std::int64_t{1} << 46}}, false);

    const std::string readError = "Errors occurred when reading from archive using libarchive. Error - ";
    const std::string openError = "Error when decompressing archive from memory.";
    struct Case {
        std::string what;
        Bytes archive;
        std::string entry;
        std::vector<std::string> errors;  // any of these texts; which one depends on where libarchive notices
    };
    const std::vector<Case> cases = {
        {"truncated xz stream", truncated, "later.txt", {readError, openError}},
        {"damaged xz data", flipped, "later.txt", {readError, openError}},
        {"lying entry size", liar, "huge.bin", {readError}},
        {"bad tar header checksum", badChecksum, "config.json", {openError}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ArchiveUtil util(c.archive, ArchiveCompression::AUTO);
            Bytes out;
            util.readEntry(c.entry, out);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            // The error has to begin with one of the expected texts, since find() must return 0.
            // What libarchive adds after it is left open.
            EXPECT_TRUE(std::any_of(c.errors.begin(), c.errors.end(), [&](const auto& t) { return text.find(t) == 0; }))
                << text;
        }
    }
    expectThrowsWith([] { ArchiveUtil util(randomBytes(4096, 3), ArchiveCompression::TAR_XZ); },
                     "Error when decompressing archive from memory.");
}

TEST(ArchiveUtilUnpack, KeepsEveryEntryInsideTheTarget) {
    // members and setup are functions because they need paths that exist only once the temporary
    // directory is made. An entry with content "bad" must not land outside the target, and valid
    // entries after it must still be unpacked.
    struct Case {
        std::string what;
        std::function<std::vector<TarMember>(const fs::path& outside)> members;
        std::vector<std::string> expectedFiles;  // relative to the target, content "ok"
        std::function<void(const fs::path& target, const fs::path& outside)> setup = nullptr;
    };
    const std::vector<Case> cases = {
        {"parent component",
         [](auto&) {
             return std::vector<TarMember>{{"../escape.txt", '0', toBytes("bad")}, {"ok.txt", '0', toBytes("ok")}};
         },
         {"ok.txt"}},
        {"parent inside a path",
         [](auto&) {
             return std::vector<TarMember>{{"sub/../../escape.txt", '0', toBytes("bad")}};
         },
         {}},
        {"absolute name",
         [](const fs::path& o) {
             return std::vector<TarMember>{{(o / "abs.txt").string(), '0', toBytes("bad")}};
         },
         {}},
        {"symlinked parent",
         [](auto&) {
             return std::vector<TarMember>{{"link/escape.txt", '0', toBytes("bad")}, {"ok.txt", '0', toBytes("ok")}};
         },
         {"ok.txt"},
         [](const fs::path& t, const fs::path& o) {
             fs::create_directories(t);
             fs::create_directory_symlink(o, t / "link");
         }},
        {"symbolic link entry becomes a directory",
         [](const fs::path& o) {
             // Type '2' is a symbolic link. Its name ends up as a real directory, so the file
             // below it stays in the target.
             return std::vector<TarMember>{{"lnk", '2', {}, o.string()}, {"lnk/inside.txt", '0', toBytes("ok")}};
         },
         {"lnk/inside.txt"}},
        {"directory entries",
         [](auto&) {
             return std::vector<TarMember>{{"dir/", '5'}, {"dir/a.txt", '0', toBytes("ok")}};
         },
         {"dir/a.txt"}},
        {"files without directory entries",
         [](auto&) {
             return std::vector<TarMember>{{"deep/er/f.txt", '0', toBytes("ok")}};
         },
         {"deep/er/f.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir base;
        const auto target = base.path / "target";
        const auto outside = base.path / "outside";
        fs::create_directories(outside);
        if (c.setup) c.setup(target, outside);
        const Bytes tar = makeTar(c.members(outside));
        ArchiveUtil util(tar, ArchiveCompression::TAR);
        util.unpackArchiveInDirectory(target);
        // Catches the absolute name and the two link cases. The names with ".." would end up in
        // base instead, where the next check looks.
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(fs::exists(base.path / "escape.txt"));
        for (const auto& f : c.expectedFiles) EXPECT_EQ(readFile(target / f), toBytes("ok")) << f;
        // exists() follows links, so a link to outside would also enter here and then be caught.
        if (fs::exists(target / "lnk")) {
            EXPECT_FALSE(fs::is_symlink(target / "lnk"));
        }
    }
}

TEST(ArchiveUtilUnpack, ReplacesFilesButNotDirectoriesWithContents) {
    TempDir dir;
    writeFile(dir.path / "ok.txt", toBytes("old"));
    const Bytes tar = makeTar({{"ok.txt", '0', toBytes("new")}, {"dir/", '5'}, {"dir/a.txt", '0', toBytes("a")}});
    {
        ArchiveUtil util(tar, ArchiveCompression::TAR);
        util.unpackArchiveInDirectory(dir.path);
    }
    EXPECT_EQ(readFile(dir.path / "ok.txt"), toBytes("new"));
    // Now dir holds a.txt, and the dir/ entry does not replace a directory with contents: the
    // second unpack throws.
    ArchiveUtil again(tar, ArchiveCompression::TAR);
    EXPECT_THROW(again.unpackArchiveInDirectory(dir.path), fs::filesystem_error);
}

TEST(ArchiveUtilUnpackDeathTest, AFileThatCannotBeWrittenFailsTheUnpack) {
    // The threadsafe style starts the test program again for the child, which runs this test from
    // its beginning up to EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const Bytes tar = makeTar({{"big.bin", '0', randomBytes(8192, 4)}});
    // A file size limit makes the write fail even for root.
    const auto unpackWithSizeLimit = [&] {
        // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write fails with an error instead. The entry has 8192 bytes against a limit
        // of 1024.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The child makes a directory of its own and exits without its destructor.
        const auto leave = [&](int code) {
            std::error_code ec;
            fs::remove_all(dir.path, ec);
            std::exit(code);
        };
        try {
            ArchiveUtil util(tar, ArchiveCompression::TAR);
            util.unpackArchiveInDirectory(dir.path);
        } catch (const std::runtime_error& e) {
            // EXPECT_EXIT matches its pattern against the child's stderr, and code 3 tells the
            // expected failure from a successful unpack, which leaves with 0.
            std::fprintf(stderr, "%s\n", e.what());
            leave(3);
        }
        leave(0);
    };
    EXPECT_EXIT(unpackWithSizeLimit(), testing::ExitedWithCode(3), "Couldn't write archive entry big.bin");
}

TEST(ArchiveUtil, IsJsonPath) {
    EXPECT_TRUE(ArchiveUtil::isJsonPath("dir/config.json"));
    // The suffix is matched case-sensitively, and ".json" alone counts as a name without
    // extension, as std::filesystem::path::extension() has it.
    EXPECT_FALSE(ArchiveUtil::isJsonPath("config.JSON"));
    EXPECT_FALSE(ArchiveUtil::isJsonPath("model.tar.gz"));
    EXPECT_FALSE(ArchiveUtil::isJsonPath(".json"));
}
