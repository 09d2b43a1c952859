#include <gtest/gtest.h>

#include "cloud/CacheDirFixture.hpp"
#include "cloud/telemetry/TmpIdsStore.hpp"
#include "support/ChildProcess.hpp"
#include "support/LibraryLogCapture.hpp"

using namespace tavk;
using namespace tavk::utility;

namespace {

// The host id is settled once per process, so each "process" of these tests is a fresh one.
TARVIK_TEST_SCENARIO(TmpIdsHostId) {
    return getTemporaryHostId();
}

TARVIK_TEST_SCENARIO(TmpIdsHostIdAndWhetherItFailed) {
    LibraryLogCapture log;
    const auto id = getTemporaryHostId();
    return id + (log.contains("Failed to resolve temporary telemetry host id") ? "+logged" : "");
}

std::string hostIdOfNewProcess() {
    return testsupport::runScenario("TmpIdsHostId").value_or("<child failed>");
}

}  // namespace

using TmpIds = CacheDirTest;

TEST_F(TmpIds, HostIdIsSharedUntilItExpires) {
    const auto before = nowUnixMs();
    const auto first = hostIdOfNewProcess();
    ASSERT_EQ(first.size(), 36u);
    const auto file = readTmpIdsFile();
    ASSERT_TRUE(file.is_object());
    EXPECT_EQ(file["tmp_host_id"]["value"], first);
    const auto expires = file["tmp_host_id"]["expires_at_ms"].get<std::int64_t>();
    EXPECT_GE(expires, before + TMP_ID_LIFETIME_MS);
    EXPECT_LE(expires, nowUnixMs() + TMP_ID_LIFETIME_MS);
    EXPECT_EQ(file["tmp_device_ids"], nlohmann::json::array());
    EXPECT_EQ(file["rate_limit"], (nlohmann::json{{"expires_at_ms", 0}, {"triggered", false}, {"value", 0}}));

    EXPECT_EQ(hostIdOfNewProcess(), first);

    // Expired: a process started now writes a new id.
    auto expired = file;
    expired["tmp_host_id"]["expires_at_ms"] = nowUnixMs() - 1;
    writeTmpIdsFile(expired.dump());
    const auto second = hostIdOfNewProcess();
    EXPECT_NE(second, first);
    EXPECT_EQ(readTmpIdsFile()["tmp_host_id"]["value"], second);
}

TEST_F(TmpIds, DamagedOrOddFilesAreHandled) {
    struct Case {
        const char* name;
        const char* content;
        bool hostIdResolves;
    } cases[] = {
        {"not JSON", "{{{ not json", true},
        {"JSON array", "[1,2]", true},
        {"host id of the wrong type", R"({"tmp_host_id": {"value": 5}})", false},
        {"expiry beyond 64 bits", R"({"tmp_host_id": {"value": "h", "expires_at_ms": 1e20}})", false},
        {"expiry with a fraction", R"({"tmp_host_id": {"value": "h", "expires_at_ms": 1766800005000.5}})", false},
        {"rate limit beyond 64 bits", R"({"rate_limit": {"expires_at_ms": 176680000500066886400000}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeTmpIdsFile(c.content);
        const auto id = testsupport::runScenario("TmpIdsHostIdAndWhetherItFailed");
        ASSERT_TRUE(id.has_value());
        if (c.hostIdResolves) {
            EXPECT_EQ(id->size(), 36u) << *id;
            EXPECT_TRUE(readTmpIdsFile().is_object());
        } else {
            EXPECT_EQ(*id, "unknown+logged");
            std::ifstream in(tmpIdsPath());
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content);  // left unchanged
        }
    }
}

TEST_F(TmpIds, DeviceIdsPerDeviceAndEmptyMxid) {
    const auto now = nowUnixMs();
    writeTmpIdsFile(nlohmann::json{{"tmp_device_ids",
                                    {{{"mxid", ""}, {"tmp_device_id", "orphan"}, {"expires_at_ms", now + 100000}},
                                     {{"mxid", "OLD"}, {"tmp_device_id", "old-id"}, {"expires_at_ms", now - 1}}}}}
                        .dump());
    const auto a1 = getTemporaryDeviceId("14442C10D13EABCE00");
    const auto a2 = getTemporaryDeviceId("14442C10D13EABCE00");
    const auto b = getTemporaryDeviceId("1944301021B5F21200");
    EXPECT_EQ(a1, a2);
    EXPECT_NE(a1, b);
    const auto file = readTmpIdsFile();
    ASSERT_EQ(file["tmp_device_ids"].size(), 2u);  // the empty and the expired entries are gone
    EXPECT_EQ(file["tmp_device_ids"][0]["mxid"], "14442C10D13EABCE00");
    EXPECT_EQ(file["tmp_device_ids"][1]["tmp_device_id"], b);

    // An empty device id is never found again.
    EXPECT_NE(getTemporaryDeviceId(""), getTemporaryDeviceId(""));
}

TEST_F(TmpIds, WritesReplaceTheFileWhole) {
    std::filesystem::create_directories(telemetryDir());
    TelemetryTmpIds ids;
    ids.tmpHostId = "h";
    ids.rateLimitValue = 7;
    writeTmpIds(tmpIdsPath(), ids);
    EXPECT_EQ(readTmpIds(tmpIdsPath()).rateLimitValue, 7);
    // Only the record is left: the temporary file was renamed over it.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(telemetryDir())) files += entry.path().filename() == "tmpIds.json" ? 0 : 1;
    EXPECT_EQ(files, 0u);
    // Indented by two spaces, keys in order.
    std::ifstream in(tmpIdsPath());
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(text.rfind("{\n  \"rate_limit\": {", 0), 0u) << text;

    // A write that cannot happen leaves the old record intact.
    std::filesystem::permissions(telemetryDir(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    ids.rateLimitValue = 8;
    const bool root = ::geteuid() == 0;  // root writes anyway
    if (!root) {
        EXPECT_THROW(writeTmpIds(tmpIdsPath(), ids), std::runtime_error);
    }
    std::filesystem::permissions(telemetryDir(), std::filesystem::perms::owner_all);
    if (!root) {
        EXPECT_EQ(readTmpIds(tmpIdsPath()).rateLimitValue, 7);
    }
}
