// Crash-dump files: both forms written and loaded back, read and made by Debian's GNU tar and
// gzip, and corrupt or hostile archives refused with clear errors and no temporary folders left.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/crashdump/CrashDumpStore.hpp"
#include "support/TempFiles.hpp"
#include "tavk/device/CrashDumpQRNC2.hpp"
#include "tavk/device/CrashDumpQRNC4.hpp"
#include "tavk/device/TemporaryFile.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/utility/ArchiveFiles.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavk::CrashDump;
using tavk::CrashDumpQRNC2;
using tavk::CrashDumpQRNC4;
using tavk::test::Bytes;
using tavk::test::readFile;
using tavk::test::writeFile;

// Runs a shell command; its standard output, or a failure naming the install step.
std::string run(const std::string& command) {
    // Standard error is merged into the output, so that the tool's own complaint ends up in the
    // exception text.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string out;
    // Output is read to its end before pclose. A command with much to print would otherwise block
    // on a full pipe or be ended by a broken one.
    std::array<char, 4096> chunk{};
    while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), got);
    const int status = ::pclose(pipe);
    // pclose gives a wait status, not an exit code. A command killed by a signal has no exit code
    // at all, so that is tested first, and both cases throw.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(command + " failed (GNU tar, gzip and python3 come from scripts/install-deps.sh):\n" +
                                 out);
    }
    return out;
}

// Writes the characters as they are, with no newline added.
void writeText(const fs::path& path, const std::string& text) {
    writeFile(path, Bytes(text.begin(), text.end()));
}

// Single quotes keep the shell from splitting a path at spaces or expanding it. The path itself
// must hold no single quote.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// A template because both dump types get the same fields. Each value differs from the others, so
// two fields swapped on writing or reading show up. A new metadata field belongs here and in
// expectSameMetadata.
template <class Dump>
void fillMetadata(Dump& dump) {
    dump.tarvikVersion = "3.12.1";
    dump.tarvikVersionMajor = "3";
    dump.tarvikVersionMinor = "12";
    dump.tarvikVersionPatch = "1";
    dump.tarvikVersionPreReleaseType = "rc";
    dump.tarvikVersionPreReleaseVersion = "0";
    // The non-ASCII letter lets the test of the written text see whether UTF-8 is stored as it is
    // or escaped.
    dump.tarvikVersionBuildInfo = "build-é";
    dump.tarvikCommitHash = std::string(40, 'a');
    dump.tarvikCommitDatetime = "2026-12-01 10:00:00 +0100";
    dump.tarvikBuildDatetime = "2026-12-02 11:00:00 +0000";
    dump.tarvikDeviceVersion = std::string(40, 'b');
    dump.tarvikBootloaderVersion = "0.0.29";
    dump.tarvikDeviceQRNC3Version = "1.0.0+q3";
    dump.tarvikDeviceQRNC4Version = "0.0.1+local.6ad68f9d56a6";
    dump.osPlatform = "Linux";
    dump.crashdumpTimestamp = "2026-12-17 05:00:01";
    dump.deviceId = "14442C10D13EABCE00";
    // Indexing the dump writes into its extra document, which goes to "extra.json" and not into
    // the metadata. A string and a number check that types survive.
    dump["note"] = "from the field";
    dump["attempt"] = 2;
}

CrashDumpQRNC2 sampleQrnc2() {
    CrashDumpQRNC2 dump;
    fillMetadata(dump);
    auto& collection = dump.crashReportCollection;
    collection.deviceId = "14442C10D13EABCE00";
    // Differs from the hash in the metadata, so a mix-up of the two would be noticed.
    collection.tarvikCommitHash = std::string(40, 'c');
    CrashDumpQRNC2::CrashReport report;
    report.errorSource = "trap";
    report.crashedThreadId = 7;
    report.errorSourceInfo.trapContext = {13, 0x80001234u, "data abort"};
    report.errorSourceInfo.assertContext = {"main.cpp", "run", 99};
    report.prints = {"booting", "crashing"};
    // 2^48 - 1 = 281474976710655 does not fit into 32 bits, so a narrowing on the way through JSON
    // would change it.
    report.uptimeNs = 0xFFFF'FFFF'FFFFULL;
    CrashDumpQRNC2::CrashReport::ThreadCallstack thread;
    thread.threadName = "main";
    thread.callStack.push_back({1, 2, 3, "frame"});
    report.threadCallstack = {thread};
    // The second report has only default values, which covers empty lists and strings.
    // SavedDumpsNeverReplaceEachOther removes it again to tell two files apart.
    collection.crashReports = {report, CrashDumpQRNC2::CrashReport{}};
    return dump;
}

CrashDumpQRNC4 sampleQrnc4() {
    CrashDumpQRNC4 dump;
    fillMetadata(dump);
    dump.originalFilename = "core-2026-12-17.tar.gz";
    // A repeatable pattern: i = 1 gives 7919 >> 3 = 989, stored as 221, and i = 2 gives 1979,
    // stored as 187. The largest product, 299999 * 7919 = 2375692081, fits an unsigned 32-bit
    // number but not a signed one. The result is no real archive, so the code can only pass it on
    // as plain bytes.
    for (std::uint32_t i = 0; i < 300000; ++i) dump.crashDumpArchive.push_back(static_cast<std::uint8_t>((i * 7919u) >> 3));
    return dump;
}

// One check per field makes a failure name the field. The platform is not compared here; the
// callers establish it with a dynamic_cast.
void expectSameMetadata(const CrashDump& a, const CrashDump& b) {
    EXPECT_EQ(a.tarvikVersion, b.tarvikVersion);
    EXPECT_EQ(a.tarvikVersionMajor, b.tarvikVersionMajor);
    EXPECT_EQ(a.tarvikVersionMinor, b.tarvikVersionMinor);
    EXPECT_EQ(a.tarvikVersionPatch, b.tarvikVersionPatch);
    EXPECT_EQ(a.tarvikVersionPreReleaseType, b.tarvikVersionPreReleaseType);
    EXPECT_EQ(a.tarvikVersionPreReleaseVersion, b.tarvikVersionPreReleaseVersion);
    EXPECT_EQ(a.tarvikVersionBuildInfo, b.tarvikVersionBuildInfo);
    EXPECT_EQ(a.tarvikCommitHash, b.tarvikCommitHash);
    EXPECT_EQ(a.tarvikCommitDatetime, b.tarvikCommitDatetime);
    EXPECT_EQ(a.tarvikBuildDatetime, b.tarvikBuildDatetime);
    EXPECT_EQ(a.tarvikDeviceVersion, b.tarvikDeviceVersion);
    EXPECT_EQ(a.tarvikBootloaderVersion, b.tarvikBootloaderVersion);
    EXPECT_EQ(a.tarvikDeviceQRNC3Version, b.tarvikDeviceQRNC3Version);
    EXPECT_EQ(a.tarvikDeviceQRNC4Version, b.tarvikDeviceQRNC4Version);
    EXPECT_EQ(a.osPlatform, b.osPlatform);
    EXPECT_EQ(a.crashdumpTimestamp, b.crashdumpTimestamp);
    EXPECT_EQ(a.deviceId, b.deviceId);
    EXPECT_EQ(a.extra, b.extra);
}

// Every test works below a private TMPDIR, so whatever the code leaves behind shows.
class CrashDumpFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied because the pointer from getenv may no longer be valid after the
        // setenv below.
        if (const char* old = std::getenv("TMPDIR")) savedTmp = old;
        // The folder has to exist before TMPDIR points to it, since
        // std::filesystem::temp_directory_path fails for a path that is not a directory.
        fs::create_directories(tmp);
        setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override {
        // An empty optional means that the variable was not set, which is different from set but
        // empty, so it is removed again.
        if (savedTmp) {
            setenv("TMPDIR", savedTmp->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    // What remains in the temporary directory (expected: nothing).
    std::vector<std::string> leftovers() const {
        // Only the top level is listed; a folder left behind appears under its own name, whatever
        // it contains.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp)) names.push_back(entry.path().filename().string());
        return names;
    }
    // Unpacks a dump file with GNU tar and gzip into a fresh folder.
    fs::path unpackWithGnuTar(const fs::path& archive, const std::string& name) {
        const auto out = work / name;
        fs::create_directories(out);
        // Tests the compressed stream and its checksum first, so a bad gzip layer is reported
        // apart from a bad tar layer. run throws on failure, which ends the test.
        run("gzip -t " + quoted(archive));
        run("tar -xzf " + quoted(archive) + " -C " + quoted(out));
        return out;
    }
    // The file lies in work and not in tmp, so it does not count as a leftover.
    fs::path saved(const CrashDump& dump, const std::string& name) {
        const auto path = work / name;
        writeFile(path, dump.toBytes());
        return path;
    }

    // The order matters: members are initialized as declared, and tmp is built from work.
    tavk::test::TempDir work;
    fs::path tmp = work / "tmp";
    std::optional<std::string> savedTmp;
};

TEST_F(CrashDumpFiles, Qrnc2WrittenAndLoadedBackByteForByte) {
    const auto dump = sampleQrnc2();
    const auto bytes = dump.toBytes();
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0x1F);
    EXPECT_EQ(bytes[1], 0x8B);

    // fromBytes picks the class from the platform in the metadata and returns it through the base
    // type. The pointer cast gives null for another class, and the assertion stops before it is
    // used.
    const auto loaded = CrashDump::fromBytes(bytes);
    const auto* qrnc2 = dynamic_cast<const CrashDumpQRNC2*>(loaded.get());
    ASSERT_NE(qrnc2, nullptr);
    expectSameMetadata(*qrnc2, dump);
    EXPECT_EQ(json(qrnc2->crashReportCollection), json(dump.crashReportCollection));
    // This holds only if nothing that varies between runs, such as the current time or a random
    // name, gets into the archive.
    EXPECT_EQ(loaded->toBytes(), bytes) << "the same dump gives the same bytes";

    // Read by an independent reader: three regular entries in order, mode 0644, no owner, no time.
    const auto file = saved(dump, "qrnc2.tar.gz");
    // The listing prints times in the local zone, so UTC is forced to get 1970-01-01 00:00 on any
    // machine. Numeric owners print 0/0 instead of names from the user database.
    const std::string listing = run("TZ=UTC tar --numeric-owner -tvzf " + quoted(file));
    std::istringstream lines(listing);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("-rw-r--r-- 0/0 ", 0), 0u) << line;
        EXPECT_NE(line.find("1970-01-01 00:00"), std::string::npos) << line;
        // The name is what follows the last space, which works because no entry name contains one.
        names.push_back(line.substr(line.rfind(' ') + 1));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"metadata.json", "extra.json", "crash_reports.json"}));

    const auto out = unpackWithGnuTar(file, "qrnc2");
    const auto metadataText = readFile(out / "metadata.json");
    const json metadata = json::parse(metadataText);
    // The 17 text fields set by fillMetadata plus "platform" and "crashdumpVersion". The keys
    // "note" and "attempt" are not among them, as they go to "extra.json".
    EXPECT_EQ(metadata.size(), 19u);
    for (const auto& [key, value] : metadata.items()) EXPECT_TRUE(value.is_string()) << key;
    EXPECT_EQ(metadata["platform"], "QRNC2");
    EXPECT_EQ(metadata["crashdumpVersion"], "1.0.0");
    EXPECT_EQ(metadata["tarvikVersionBuildInfo"], "build-é");
    // Indented by two, UTF-8 unescaped, no final newline.
    const std::string text(metadataText.begin(), metadataText.end());
    // Parsing and dumping again must give the same text, which fixes the sorted key order of
    // nlohmann::json as well as the indentation.
    EXPECT_EQ(text, metadata.dump(2));
    EXPECT_NE(text.find("\n  \"crashdumpVersion\": \"1.0.0\",\n"), std::string::npos);
    EXPECT_EQ(json::parse(readFile(out / "extra.json")), dump.extra);
    EXPECT_EQ(json::parse(readFile(out / "crash_reports.json"))["crashReports"][0]["prints"][1], "crashing");
    // A second way to the same archive, from files on disk instead of a dump in memory. Equal
    // bytes mean that both ways agree on entry order, header fields and compression.
    const auto fromFiles = work / "from-files.tar.gz";
    tavk::utility::archiveFilesCompressed(fromFiles,
                                          {out / "metadata.json", out / "extra.json", out / "crash_reports.json"},
                                          {"metadata.json", "extra.json", "crash_reports.json"});
    EXPECT_TRUE(readFile(fromFiles) == readFile(file)) << "the archive writer's bytes from files";
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(CrashDumpFiles, Qrnc4KeepsTheCoreDumpUntouched) {
    const auto dump = sampleQrnc4();
    const auto file = saved(dump, "qrnc4.tar.gz");
    const auto loaded = CrashDump::load(file);
    const auto* qrnc4 = dynamic_cast<const CrashDumpQRNC4*>(loaded.get());
    ASSERT_NE(qrnc4, nullptr);
    expectSameMetadata(*qrnc4, dump);
    EXPECT_EQ(qrnc4->originalFilename, dump.originalFilename);
    EXPECT_EQ(qrnc4->crashDumpArchive, dump.crashDumpArchive);
    EXPECT_EQ(loaded->toBytes(), readFile(file));

    const auto out = unpackWithGnuTar(file, "qrnc4");
    const json metadata = json::parse(readFile(out / "metadata.json"));
    // The 19 fields of a QRNC2 dump and "originalFilename".
    EXPECT_EQ(metadata.size(), 20u);
    EXPECT_EQ(metadata["platform"], "QRNC4");
    EXPECT_EQ(metadata["originalFilename"], "core-2026-12-17.tar.gz");
    // The core dump is kept as an entry inside the outer archive, under a fixed name; the name it
    // had on the device survives only in the metadata.
    EXPECT_EQ(readFile(out / "crash_dump.tar.gz"), dump.crashDumpArchive);
    // Byte for byte the archive the archive writer makes from files holding those entries.
    const auto fromFiles = work / "from-files.tar.gz";
    tavk::utility::archiveFilesCompressed(fromFiles,
                                          {out / "metadata.json", out / "extra.json", out / "crash_dump.tar.gz"},
                                          {"metadata.json", "extra.json", "crash_dump.tar.gz"});
    EXPECT_TRUE(readFile(fromFiles) == readFile(file));

    // The constructor from a path loads too.
    EXPECT_EQ(CrashDumpQRNC4(file).crashDumpArchive, dump.crashDumpArchive);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(CrashDumpFiles, EmptyDumpIsAValidFile) {
    // Nothing is filled in, yet all parts must be written: an empty collection keeps its three
    // keys, and extra is an empty object, not null.
    const auto out = unpackWithGnuTar(saved(CrashDumpQRNC2{}, "empty.tar.gz"), "empty");
    EXPECT_EQ(json::parse(readFile(out / "crash_reports.json")),
              json::parse(R"({"crashReports": [], "deviceId": "", "tarvikCommitHash": ""})"));
    EXPECT_EQ(json::parse(readFile(out / "extra.json")), json::object());
    const auto loaded = CrashDump::load(work / "empty.tar.gz");
    // The platform comes from the type and not from a field the caller sets, so even an empty dump
    // can be loaded as the right class.
    EXPECT_EQ(loaded->getPlatform(), tavk::Platform::QRNC2);
}

// A dump that GNU tar put together, uncompressed and compressed, with the platform in lower case.
TEST_F(CrashDumpFiles, ArchivesMadeByGnuTarLoad) {
    const auto dir = work / "made";
    fs::create_directories(dir);
    // Covers several irregular cases at once: a lower-case platform, a null field, a key nobody
    // knows and most fields missing. None of them may stop the load.
    writeText(dir / "metadata.json", R"({"platform": "qrnc4", "deviceId": "18443010C1E5A70F00", "osPlatform": null,
                                         "originalFilename": "core.tar.gz", "extraKey": 5})");
    writeText(dir / "extra.json", R"([1, 2, 3])");
    // Starts like a gzip header but is no complete stream, so loading would fail if the core dump
    // were unpacked rather than copied.
    const Bytes core = {0x1F, 0x8B, 0x08, 0x00, 0xFF, 0x00, 0x7F};
    writeFile(dir / "crash_dump.tar.gz", core);
    run("tar --format=gnu -cf " + quoted(work / "gnu.tar") + " -C " + quoted(dir) +
        " metadata.json extra.json crash_dump.tar.gz");
    // Here the core dump comes before the metadata and "extra.json" is left out, so loading cannot
    // depend on the order of entries or on the optional one.
    run("tar --format=gnu -czf " + quoted(work / "gnu.tgz") + " -C " + quoted(dir) +
        " crash_dump.tar.gz metadata.json");
    for (const char* name : {"gnu.tar", "gnu.tgz"}) {
        SCOPED_TRACE(name);
        const auto loaded = CrashDump::load(work / name);
        const auto* qrnc4 = dynamic_cast<const CrashDumpQRNC4*>(loaded.get());
        ASSERT_NE(qrnc4, nullptr);
        EXPECT_EQ(qrnc4->crashDumpArchive, core);
        EXPECT_EQ(qrnc4->deviceId, "18443010C1E5A70F00");
        // Null reads as an empty string. A number is treated differently: "field-number.tar" below
        // is refused for it.
        EXPECT_EQ(qrnc4->osPlatform, "");
        EXPECT_EQ(qrnc4->originalFilename, "core.tar.gz");
    }
    // An entry appended under a name already in the archive replaces the earlier one.
    const auto later = work / "later";
    fs::create_directories(later);
    writeText(later / "metadata.json", R"({"platform": "QRNC4", "deviceId": "LATER"})");
    // GNU tar can only append to an uncompressed archive and changes it in place. The copy keeps
    // "gnu.tar" as it was for the check of extra further down.
    fs::copy_file(work / "gnu.tar", work / "appended.tar");
    run("tar --format=gnu -rf " + quoted(work / "appended.tar") + " -C " + quoted(later) + " metadata.json");
    const auto appended = CrashDump::load(work / "appended.tar");
    EXPECT_EQ(appended->deviceId, "LATER");
    // The later metadata replaces the earlier document as a whole. Merging the two would have kept
    // "core.tar.gz" here.
    EXPECT_EQ(dynamic_cast<const CrashDumpQRNC4&>(*appended).originalFilename, "");
    EXPECT_EQ(dynamic_cast<const CrashDumpQRNC4&>(*appended).crashDumpArchive, core);

    // An array in "extra.json" is kept; an absent one gives an empty object.
    EXPECT_EQ(CrashDump::load(work / "gnu.tar")->extra, json::parse("[1, 2, 3]"));
    EXPECT_EQ(CrashDump::load(work / "gnu.tgz")->extra, json::object());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(CrashDumpFiles, MetadataMustBeUtf8ReportsAreRepaired) {
    auto dump = sampleQrnc2();
    // The byte 0xFF occurs nowhere in valid UTF-8, so nlohmann::json refuses to serialize the
    // string. Metadata is written strictly, while reports come from a device that has crashed and
    // are repaired as shown below.
    dump.deviceId = "id-\xFF";
    EXPECT_THROW(dump.toBytes(), json::type_error);
    EXPECT_TRUE(leftovers().empty());

    dump = sampleQrnc2();
    // 0xC3 announces a second byte, but a space follows, which cannot be one. The lone byte
    // becomes U+FFFD, in UTF-8 EF BF BD, and the space stays.
    dump.crashReportCollection.crashReports[0].prints = {"bad \xC3 end"};
    const auto loaded = CrashDump::fromBytes(dump.toBytes());
    const auto& reports = dynamic_cast<const CrashDumpQRNC2&>(*loaded).crashReportCollection.crashReports;
    EXPECT_EQ(reports[0].prints[0], "bad \xEF\xBF\xBD end");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(CrashDumpFiles, ExtraAccess) {
    CrashDumpQRNC2 dump;
    const CrashDump& constant = dump;
    // Through a const reference a missing key throws, as nothing can be inserted. The non-const
    // access on the next line adds the key with a null value instead.
    EXPECT_THROW(constant["missing"], json::out_of_range);
    EXPECT_TRUE(dump["added"].is_null());
    EXPECT_TRUE(dump.extra.contains("added"));
    // The const reference sees this change, since it names the same object. An array has no string
    // keys, so the error is one of type and not of a missing key.
    dump.extra = json::array();
    EXPECT_THROW(constant["x"], json::type_error);
}

// Hostile and broken dump files, made by Python's tarfile and by hand.
const char* kHostileMaker = R"PY(
import io, os, sys, tarfile
out = sys.argv[1]
def tar(name, entries, mode="w"):
    with tarfile.open(os.path.join(out, name), mode, format=tarfile.USTAR_FORMAT) as t:
        for entry in entries:
            info = tarfile.TarInfo(entry[0])
            kind = entry[2] if len(entry) > 2 else "file"
            if kind == "file":
                data = entry[1].encode() if isinstance(entry[1], str) else entry[1]
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = entry[1]
                t.addfile(info)
            elif kind == "dir":
                info.type = tarfile.DIRTYPE
                t.addfile(info)
meta2 = '{"platform": "QRNC2"}'
meta4 = '{"platform": "QRNC4"}'
reports = '{"crashReports": [], "deviceId": "", "tarvikCommitHash": ""}'
tar("no-metadata.tar", [("extra.json", "{}"), ("crash_reports.json", reports)])
tar("metadata-not-json.tar", [("metadata.json", "{platform: QRNC2")])
tar("metadata-array.tar", [("metadata.json", '["QRNC2"]'), ("crash_reports.json", reports)])
tar("qrnc3.tar", [("metadata.json", '{"platform": "QRNC3"}')])
tar("unknown-platform.tar", [("metadata.json", '{"platform": "QRNC9"}')])
tar("platform-number.tar", [("metadata.json", '{"platform": 2}')])
tar("field-number.tar", [("metadata.json", '{"platform": "QRNC2", "deviceId": 7}'), ("crash_reports.json", reports)])
tar("metadata-not-utf8.tar", [("metadata.json", b'{"platform": "QRNC2", "deviceId": "\xff"}')])
tar("qrnc2-no-reports.tar", [("metadata.json", meta2), ("extra.json", "{}")])
tar("qrnc4-no-core.tar", [("metadata.json", meta4), ("extra.json", "{}")])
tar("reports-wrong-shape.tar", [("metadata.json", meta2), ("crash_reports.json", "[]")])
tar("metadata-symlink.tar", [("metadata.json", "/etc/hostname", "symlink")])
tar("metadata-directory.tar", [("metadata.json", "", "dir")])
tar("metadata-outside.tar", [("../metadata.json", meta2), ("./metadata.json", meta2)])
tar("reports-symlink.tar", [("metadata.json", meta2), ("crash_reports.json", "/etc/hostname", "symlink")])
# A header claiming 3 GiB, followed by a little data only.
info = tarfile.TarInfo("metadata.json")
info.size = 3 << 30
with open(os.path.join(out, "huge-claim.tar"), "wb") as f:
    f.write(info.tobuf(format=tarfile.USTAR_FORMAT))
    f.write(b"{" * 4096)
# A good dump cut in half, and text that is no archive at all.
good = open(os.path.join(out, "good.tar.gz"), "rb").read()
open(os.path.join(out, "truncated.tar.gz"), "wb").write(good[: len(good) // 2])
open(os.path.join(out, "not-an-archive.bin"), "wb").write(b"this is not an archive\n" * 100)
open(os.path.join(out, "empty.bin"), "wb").write(b"")
)PY";

TEST_F(CrashDumpFiles, CorruptAndHostileArchivesAreRefused) {
    const auto dir = work / "hostile";
    fs::create_directories(dir);
    // Must be written before the script runs, because the script reads this file and cuts it in
    // half for "truncated.tar.gz".
    writeFile(dir / "good.tar.gz", sampleQrnc4().toBytes());
    writeText(work / "make.py", kHostileMaker);
    run("/usr/bin/python3 " + quoted(work / "make.py") + " " + quoted(dir));

    struct Case {
        const char* file;
        const char* error;  // part of the message
    };
    // Only a regular entry named exactly "metadata.json" counts: a symlink, a directory,
    // "../metadata.json" and "./metadata.json" all end as missing. The huge claim is refused by
    // its declared size, 3 GiB = 3221225472 against a limit of 2147483648, although just 4096
    // bytes follow. An empty file opens as an archive without entries, so its error differs from
    // that of plain text.
    const Case cases[] = {
        {"no-metadata.tar", "Invalid crash dump tar: missing metadata.json"},
        {"metadata-not-json.tar", "parse error"},
        {"metadata-array.tar", "Invalid crash dump metadata: missing platform field"},
        {"qrnc3.tar", "Unsupported platform in crash dump: QRNC3"},
        {"unknown-platform.tar", "Unknown platform: QRNC9"},
        {"platform-number.tar", "type must be string"},
        {"field-number.tar", "type must be string"},
        {"metadata-not-utf8.tar", "invalid string"},
        {"qrnc2-no-reports.tar", "Invalid crash dump tar: missing crash_reports.json"},
        {"qrnc4-no-core.tar", "Invalid crash dump tar: missing crash_dump.tar.gz"},
        {"reports-wrong-shape.tar", "[json.exception."},
        {"metadata-symlink.tar", "Invalid crash dump tar: missing metadata.json"},
        {"metadata-directory.tar", "Invalid crash dump tar: missing metadata.json"},
        {"metadata-outside.tar", "Invalid crash dump tar: missing metadata.json"},
        {"reports-symlink.tar", "Invalid crash dump tar: missing crash_reports.json"},
        {"huge-claim.tar", "is larger than 2147483648 bytes"},
        {"truncated.tar.gz", "Could not open archive."},
        {"not-an-archive.bin", "Could not open archive."},
        {"empty.bin", "Invalid crash dump tar: missing metadata.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each file is loaded from its path and from memory, and both ways must fail with the same
        // message.
        for (const bool asBytes : {false, true}) {
            try {
                if (asBytes) {
                    CrashDump::fromBytes(readFile(dir / c.file));
                } else {
                    CrashDump::load(dir / c.file);
                }
                ADD_FAILURE() << "loaded";
            } catch (const std::exception& e) {
                // The errors come from the JSON library as well as from the dump code, so they are
                // caught by their common base and recognized by a part of the text.
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
            // Checked after every attempt, so a folder left behind is blamed on the file that
            // caused it.
            EXPECT_TRUE(leftovers().empty());
        }
    }
    // Nothing was written next to the temporary directory either.
    EXPECT_FALSE(fs::exists(work / "metadata.json"));

    // Read directly, a metadata document that is no object leaves every field empty.
    CrashDumpQRNC2 dump = sampleQrnc2();
    // The dump was filled before, so empty fields show that reading resets them instead of keeping
    // old values. Unlike CrashDump::load, this call does not choose a class by platform, and so
    // the same archive raises no error here.
    dump.fromTar(dir / "metadata-array.tar");
    EXPECT_EQ(dump.deviceId, "");
    EXPECT_EQ(dump.tarvikVersion, "");
}

TEST_F(CrashDumpFiles, SavedDumpsNeverReplaceEachOther) {
    const auto folder = work / "dumps";
    fs::create_directories(folder);
    setenv("TARVIK_CRASHDUMP", folder.c_str(), 1);
    auto dump = sampleQrnc2();
    tavk::DeviceInfo info;
    // The file name uses this id and not the one in the dump, which has no "../". Each character
    // unfit for a name becomes an underscore, so "../" turns into "___".
    info.deviceId = "../14442C10D13EABCE00";
    // Two crashes within the same second: both files stay.
    const auto first = tavk::logCollection::logCrashDump(std::nullopt, dump, info);
    // Leaves one report instead of two, so that reading both files back shows that the first was
    // not overwritten.
    dump.crashReportCollection.crashReports.pop_back();
    const auto second = tavk::logCollection::logCrashDump(std::nullopt, dump, info);
    unsetenv("TARVIK_CRASHDUMP");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->parent_path().string(), folder.string());
    EXPECT_EQ(second->parent_path().string(), folder.string());
    // The prefix "crash_dump_" and the three replaced characters give four underscores. The space
    // and the colons of the timestamp "2026-12-17 05:00:01" are replaced too, its hyphens stay,
    // and the counter at the end, 1 and then 2, keeps the names apart.
    EXPECT_EQ(first->filename().string(), "crash_dump____14442C10D13EABCE00_2026-12-17_05_00_01_1.tar.gz");
    EXPECT_EQ(second->filename().string(), "crash_dump____14442C10D13EABCE00_2026-12-17_05_00_01_2.tar.gz");
    EXPECT_EQ(dynamic_cast<CrashDumpQRNC2&>(*CrashDump::load(*first)).crashReportCollection.crashReports.size(), 2u);
    EXPECT_EQ(dynamic_cast<CrashDumpQRNC2&>(*CrashDump::load(*second)).crashReportCollection.crashReports.size(), 1u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(CrashDumpFiles, DeviceSuppliedFileNamesStayInTheirFolder) {
    const auto folder = work / "gate";
    fs::create_directories(folder);
    const Bytes data = {1, 2, 3};
    // Only the last component of the supplied name is used, so neither parent steps nor an
    // absolute path leads out of the folder.
    EXPECT_EQ(tavk::saveFileToTemporaryDirectory(data, "../../escape.tar.gz", folder), (folder / "escape.tar.gz").string());
    EXPECT_EQ(tavk::saveFileToTemporaryDirectory(data, "/etc/core.tar.gz", folder), (folder / "core.tar.gz").string());
    // Some names have no usable last component: ".." is the parent itself, and "dir/" ends in an
    // empty one. They give no path at all instead of a made-up name.
    EXPECT_EQ(tavk::saveFileToTemporaryDirectory(data, "..", folder), std::nullopt);
    EXPECT_EQ(tavk::saveFileToTemporaryDirectory(data, "dir/", folder), std::nullopt);
    EXPECT_FALSE(fs::exists(work / "escape.tar.gz"));
    // No folder given: the system temporary directory.
    const auto inTmp = tavk::saveFileToTemporaryDirectory(data, "plain.bin", "");
    ASSERT_TRUE(inTmp);
    // The system temporary directory follows TMPDIR, which SetUp pointed at tmp.
    EXPECT_EQ(*inTmp, (tmp / "plain.bin").string());
    EXPECT_EQ(readFile(*inTmp), data);
    fs::remove(*inTmp);
}

}  // namespace
