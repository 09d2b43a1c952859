// Crash-dump storage and upload against a local log-collection stand-in. The switches are read
// once per process, so each case runs in a fresh process of its own.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "BuildPaths.hpp"
#include "support/ChildProcess.hpp"
#include "support/LibraryLogCapture.hpp"
#include "support/PythonPeer.hpp"
#include "support/StandInService.hpp"
#include "support/TempFiles.hpp"
#include "tavk/device/CrashDumpQRNC2.hpp"
#include "tavk/utility/LogCollection.hpp"
#include "tavk/utility/SHA1.hpp"

using namespace tavk;
using namespace tavk::test;
namespace fs = std::filesystem;

namespace {

CrashDumpQRNC2 sampleDump(const std::string& timestamp = "2025-03-04 05:06:07") {
    CrashDumpQRNC2 dump;
    dump.crashdumpTimestamp = timestamp;
    dump.deviceId = "14442C10D13EABCE00";
    dump.crashReportCollection.deviceId = dump.deviceId;
    dump.crashReportCollection.crashReports.resize(1);
    dump.crashReportCollection.crashReports[0].prints = {"booting", "crashing"};
    return dump;
}

DeviceInfo sampleDevice() {
    DeviceInfo info;
    info.deviceId = "14442C10D13EABCE00";
    info.platform = ZIP_RAIL_MYRIAD_X;
    info.protocol = ZIP_RAIL_TCP_IP;
    return info;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> filesBelow(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out.push_back(it->path());
    return out;
}

struct Switches {
    const char* crashdump;  // TARVIK_CRASHDUMP; nullptr: unset, "@dir": the test's folder
    const char* disableFeedback;
    const char* disableCollection;
};

// logCrashDump with the switches of `params` (a null switch is unset); its log.
TARVIK_TEST_SCENARIO(LogCollectionCrashDump) {
    auto set = [&](const char* name, const char* key) {
        if (params.at(key).is_string()) {
            setenv(name, params.at(key).get<std::string>().c_str(), 1);
        } else {
            unsetenv(name);
        }
    };
    set("TARVIK_CRASHDUMP", "crashdump");
    set("TARVIK_DISABLE_FEEDBACK", "disableFeedback");
    set("TARVIK_DISABLE_CRASHDUMP_COLLECTION", "disableCollection");
    set("TARVIK_CACHE_DIR", "cacheDir");
    set("TARVIK_LOG_COLLECTION_URL", "url");
    LibraryLogCapture log;
    std::optional<PipelineSchema> schema;
    if (params.at("withSchema").get<bool>()) schema = PipelineSchema{};
    const auto stored = logCollection::logCrashDump(schema, sampleDump(), sampleDevice());
    return "stored=" + (stored ? stored->string() : std::string("none")) + "\n" + log.text();
}

/// Runs logCrashDump in a fresh process with these switches; returns its log, or "" when it failed.
std::string crashInChild(const Switches& s, const StandInService& service, const fs::path& folder, const fs::path& cacheDir,
                         bool withSchema = false) {
    const auto value = [](const char* text) { return text != nullptr ? nlohmann::json(text) : nlohmann::json(); };
    const bool inFolder = s.crashdump != nullptr && std::string(s.crashdump) == "@dir";
    const nlohmann::json params{{"crashdump", inFolder ? nlohmann::json(folder.string()) : value(s.crashdump)},
                                {"disableFeedback", value(s.disableFeedback)},
                                {"disableCollection", value(s.disableCollection)},
                                {"cacheDir", cacheDir.string()},
                                {"url", service.baseUrl()},
                                {"withSchema", withSchema}};
    return testsupport::runScenario("LogCollectionCrashDump", {}, params).value_or("");
}

}  // namespace

TEST(LogCollection, NamesAndTexts) {
    EXPECT_EQ(logCollection::getCrashDumpFilename(sampleDump()), "crash_dump_2025-03-04_05_06_07.tar.gz");
    EXPECT_EQ(logCollection::getCrashDumpFilename(sampleDump("")), "crash_dump_unknown_time.tar.gz");
    EXPECT_EQ(logCollection::sanitizeCrashDumpTimestamp("a/../b c:d"), "a____b_c_d");
    EXPECT_EQ(logCollection::sanitizeCrashDumpTimestamp(""), "");
    const std::vector<std::pair<int, std::string>> platforms = {{0, "ZIP_RAIL_ANY_PLATFORM"}, {2450, "ZIP_RAIL_MYRIAD_2"},
                                                                {2480, "ZIP_RAIL_MYRIAD_X"},  {3000, "ZIP_RAIL_QRNC3"},
                                                                {4000, "ZIP_RAIL_QRNC4"},     {1, "INVALID_ENUM_VALUE"}};
    for (const auto& [value, text] : platforms) EXPECT_EQ(logCollection::platformToString(static_cast<ZiprailPlatform_t>(value)), text);
    const std::vector<std::string> protocols = {"ZIP_RAIL_USB_VSC",      "ZIP_RAIL_USB_CDC",
                                                "ZIP_RAIL_PCIE",         "ZIP_RAIL_IPC",
                                                "ZIP_RAIL_TCP_IP",       "ZIP_RAIL_LOCAL_SHDMEM",
                                                "ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM", "ZIP_RAIL_USB_EP",
                                                "ZIP_RAIL_NMB_OF_PROTOCOLS", "ZIP_RAIL_ANY_PROTOCOL"};
    for (std::size_t i = 0; i < protocols.size(); ++i)
        EXPECT_EQ(logCollection::protocolToString(static_cast<ZiprailProtocol_t>(i)), protocols[i]);
    EXPECT_EQ(logCollection::protocolToString(static_cast<ZiprailProtocol_t>(10)), "INVALID_ENUM_VALUE");
}

TEST(LogCollection, SwitchesTable) {
    StandInService service;
    service.route("POST", "/logs", reply(200, "ok", "text/plain"));
    struct Case {
        const char* what;
        Switches switches;
        bool stored;
        bool inFolder;  // directly in TARVIK_CRASHDUMP's folder
        bool uploaded;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"logging off", {"0", nullptr, nullptr}, false, false, false, "Crash dump logging disabled"},
        {"default: stored and uploaded", {nullptr, nullptr, nullptr}, true, false, true, "Crash dump logs sent to server"},
        {"named folder", {"@dir", nullptr, nullptr}, true, true, true, "Crash dump logs sent to server"},
        {"\"00\" is a path, not a switch", {"00", nullptr, nullptr}, true, false, true,
         "TARVIK_CRASHDUMP is set to a non-directory path, ignoring"},
        {"feedback off by any text", {"@dir", "0", nullptr}, true, true, false, "Crash dump upload disabled by environment."},
        {"feedback off", {"@dir", "1", nullptr}, true, true, false, "Crash dump upload disabled by environment."},
        {"collection off", {"@dir", nullptr, "1"}, true, true, false, "Crash dump upload disabled by environment."},
        {"collection \"off\" is false", {"@dir", nullptr, "off"}, true, true, true, "Logging enabled"},
    };
    std::size_t uploads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder, cacheDir;
        const auto log = crashInChild(c.switches, service, folder.path, cacheDir.path);
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        const auto inFolder = filesBelow(folder.path);
        const auto inCache = filesBelow(cacheDir.path / "crashdumps");
        EXPECT_EQ(inFolder.size() + inCache.size(), c.stored ? 1u : 0u);
        if (c.stored) {
            EXPECT_EQ(inFolder.size(), c.inFolder ? 1u : 0u);
        }
        uploads += c.uploaded ? 1 : 0;
        EXPECT_EQ(service.requestCount("/logs"), uploads);
    }
}

TEST(LogCollection, UploadsTheStoredBytesWithHashlibIds) {
    StandInService service;
    service.route("POST", "/logs", reply(200, "ok", "text/plain"));
    TempDir folder, cacheDir;
    const auto log = crashInChild({"@dir", nullptr, nullptr}, service, folder.path, cacheDir.path, true);
    ASSERT_NE(log.find("Logs sent successfully"), std::string::npos) << log;
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& parts = requests[0].parts;
    std::vector<std::string> names;
    for (const auto& p : parts) names.push_back(std::get<0>(p));
    EXPECT_EQ(names, (std::vector<std::string>{"pipelineFile", "pipelineId", "crashDumpFile", "crashDumpId", "platform",
                                               "connectionType", "osPlatform", "tarvikVersion", "productId"}));
    ASSERT_EQ(parts.size(), 9u);
    EXPECT_TRUE(requests[0].header("Authorization").empty());
    EXPECT_EQ(std::get<1>(parts[2]), "crash_dump_2025-03-04_05_06_07.tar.gz");
    EXPECT_EQ(std::get<2>(parts[4]), "ZIP_RAIL_MYRIAD_X");
    EXPECT_EQ(std::get<2>(parts[5]), "ZIP_RAIL_TCP_IP");
    EXPECT_EQ(std::get<2>(parts[8]), "14442C10D13EABCE00");
    EXPECT_TRUE(std::regex_match(std::get<2>(parts[7]), std::regex("3\\.12\\.1-[0-9a-f]{40}")))
        << std::get<2>(parts[7]);
    EXPECT_EQ(std::get<2>(parts[0]).front(), '{');  // the pipeline's compact JSON
    EXPECT_EQ(std::get<2>(parts[0]).find("\n"), std::string::npos);

    // The stored file is the uploaded file, byte for byte.
    const auto stored = filesBelow(folder.path);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(readText(stored[0]), std::get<2>(parts[2]));

    // The ids are the SHA-1 that Python's hashlib gives.
    TempDir scratch;
    std::ofstream(scratch / "pipeline", std::ios::binary) << std::get<2>(parts[0]);
    const auto digests = runPythonPeer(std::string(TAVK_TEST_SOURCE_DIR) + "/tests/peers/sha1_files.py",
                                       {(scratch / "pipeline").string(), stored[0].string()});
    EXPECT_EQ(digests, std::get<2>(parts[1]) + "\n" + std::get<2>(parts[3]) + "\n");
}

TEST(LogCollection, WithoutSchemaSevenPartsAndFailuresAreReported) {
    StandInService service;
    service.route("POST", "/logs", reply(500, "oops", "text/plain"));
    TempDir folder, cacheDir;
    const auto log = crashInChild({"@dir", nullptr, nullptr}, service, folder.path, cacheDir.path);
    EXPECT_NE(log.find("info Failed to send logs, status code: 500, oops"), std::string::npos) << log;
    EXPECT_NE(log.find("warning Failed to send crash dump logs to the server."), std::string::npos) << log;
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].parts.size(), 7u);
    EXPECT_EQ(std::get<0>(service.requests()[0].parts[0]), "crashDumpFile");
    EXPECT_EQ(filesBelow(folder.path).size(), 1u);  // stored whatever the upload did
}

TEST(LogCollection, UploadTimeIsBounded) {
    LibraryLogCapture log;
    StandInService service;
    ScriptedReply silent = reply(200, "");
    silent.hang = true;
    service.route("POST", "/logs", silent);
    setenv("TARVIK_LOG_COLLECTION_URL", service.baseUrl().c_str(), 1);
    // Long enough for the request to reach the stand-in on a loaded machine, which then never answers.
    setenv("TARVIK_LOG_UPLOAD_TIMEOUT", "2000", 1);
    logCollection::FileWithSHA1 file{"bytes", logCollection::calculateSHA1("bytes"), "crash_dump_x.tar.gz"};
    EXPECT_FALSE(logCollection::sendLogsToServer(std::nullopt, file, sampleDevice()));
    EXPECT_FALSE(logCollection::sendLogsToServer(std::nullopt, std::nullopt, sampleDevice()));
    unsetenv("TARVIK_LOG_UPLOAD_TIMEOUT");
    unsetenv("TARVIK_LOG_COLLECTION_URL");
    service.releaseHangs();
    EXPECT_TRUE(log.contains("Failed to send logs, status code: 0"));
    EXPECT_TRUE(log.contains("Incorrect usage of sendLogsToServer, at least one of the files must be present"));
    EXPECT_EQ(service.requestCount("/logs"), 1u);
}
