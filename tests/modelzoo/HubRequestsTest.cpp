// Requests to the model hub, against the stand-in over HTTPS with the test CA.
#include <gtest/gtest.h>

#include "modelzoo/ZooManager.hpp"
#include "ZooFixture.hpp"

namespace tavk {
namespace {

using test::reply;
namespace fs = std::filesystem;

class HubRequests : public test::ZooTest {};

std::vector<std::string> results(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("OK ", 0) == 0 || line.rfind("ERROR ", 0) == 0) lines.push_back(line);
    return lines;
}

TEST_F(HubRequests, HeadersCarryTheKeyOnlyWhenThereIsOne) {
    EXPECT_EQ(makeHubHeaders(""), (http::Fields{{"Content-Type", "application/json"}}));
    EXPECT_EQ(makeHubHeaders("k y"), (http::Fields{{"Content-Type", "application/json"}, {"Authorization", "Bearer k y"}}));

    hub.model("m", "h1", {"m.bin"});
    hub.file("m.bin", "x");
    ZooManager withoutKey(test::describe("m"), cache(), "");
    withoutKey.fetchModelDownloadLinks();
    ZooManager withKey(test::describe("m", "QRNC2"), cache(), "s3cret");
    withKey.fetchModelDownloadLinks();
    const auto sent = hub.queryRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Authorization"), "");
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer s3cret");
}

TEST_F(HubRequests, ParametersInOrderOnlyWhenSet) {
    hub.model("team/m:v", "h", {});
    auto d = test::describe("team/m:v", "");
    d.optimizationLevel = "2";
    d.modelPrecisionType = "INT8";
    ZooManager(d, cache(), "").fetchModelDownloadLinks();
    auto all = test::describe("team/m:v");
    all.optimizationLevel = "a b";
    all.compressionLevel = "c";
    all.snpeVersion = "2.1";
    all.modelPrecisionType = "FP16";
    ZooManager(all, cache(), "").fetchModelDownloadLinks();
    const auto sent = hub.queryRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, std::string(test::ModelHubStandIn::DOWNLOAD_PATH) + "?slug=team%2Fm%3Av&platform=&optimizationLevel=2&modelPrecisionType=INT8");
    EXPECT_EQ(sent[1].target, std::string(test::ModelHubStandIn::DOWNLOAD_PATH) +
                                  "?slug=team%2Fm%3Av&platform=QRNC4&optimizationLevel=a%20b&compressionLevel=c&snpeVersion=2.1&modelPrecisionType=FP16");
}

TEST_F(HubRequests, DetailsUrlFromTheDownloadEndpoint) {
    const std::string saved = modelzoo::getDownloadEndpoint();
    struct Case {
        std::string endpoint, expected;
    };
    for (const auto& c : {Case{"https://h/models/api/v1/models/download", "https://h/models/api/v1/models/42"},
                          Case{"https://h/models/api/v1/models/download//", "https://h/models/api/v1/models/42"},
                          Case{"https://h/models/api/v1/models/downloads", "https://h/models/api/v1/models/downloads/42"},
                          Case{"https://h/x/download/", "https://h/x/42"}, Case{"download", "download/42"}, Case{"/download", "/42"}}) {
        modelzoo::setDownloadEndpoint(c.endpoint);
        EXPECT_EQ(getModelDetailsEndpoint("42"), c.expected) << c.endpoint;
    }
    modelzoo::setDownloadEndpoint(saved);

    hub.details("42", reply(200, R"({"is_official":true,"slug":"s","team_slug":"t"})"));
    hub.details("7", reply(200, R"([1])"));
    ZooManager manager(test::describe("m"), cache(), "key");
    EXPECT_EQ(manager.fetchModelDetails("42")["slug"], "s");
    EXPECT_EQ(hub.service.requests().back().header("Authorization"), "Bearer key");
    try {
        manager.fetchModelDetails("7");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Model details response is not a JSON object");
    }
    try {
        manager.fetchModelDetails("missing");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "There was an error while sending a request to the Hub\nHTTP status code: 404\nCPR error code: 0\n"
                  "Response text: {\"error\":\"not scripted\"}\n");
    }
}

TEST_F(HubRequests, UsagePropertiesRedactUnofficialModels) {
    hub.details("off", reply(200, R"({"is_official":true,"slug":"yolo","team_slug":"vyre"})"));
    hub.details("priv", reply(200, R"({"is_official":false,"slug":"secret","team_slug":"mine"})"));
    ZooManager manager(test::describe("m"), cache(), "");
    EXPECT_EQ(*manager.getModelLoadedTelemetryProperties({{"model_id", "off"}}),
              nlohmann::json::parse(R"({"is_official":true,"model_slug":"yolo","team_slug":"vyre"})"));
    EXPECT_EQ(*manager.getModelLoadedTelemetryProperties({{"model_id", "priv"}}),
              nlohmann::json::parse(R"({"is_official":false,"model_slug":"REDACTED","team_slug":"REDACTED"})"));
    EXPECT_FALSE(manager.getModelLoadedTelemetryProperties({{"hash", "h"}}));
    EXPECT_FALSE(manager.getModelLoadedTelemetryProperties({{"model_id", "gone"}}));
}

// Each error text of the hub and of file downloads, with the cache state each leaves.
TEST_F(HubRequests, ErrorTexts) {
    const std::string hubError = "There was an error while sending a request to the Hub\n";
    const std::string downloadError = "There was an error while downloading the model\n";
    hub.answer("unauthorized", reply(401, R"({"detail":"Invalid API key"})"));
    hub.answer("nolinks", reply(200, R"({"hash":"h"})"));
    hub.answer("array", reply(200, R"([])"));
    hub.answer("broken", reply(500, "oops", "text/plain"));
    hub.model("gone", "h", {"gone.bin"});
    hub.file("gone.bin", reply(404, "no such file", "text/plain"));

    EXPECT_EQ(failure(test::describe("unauthorized")),
              hubError + "HTTP status code: 401\nCPR error code: 0\nResponse text: {\"detail\":\"Invalid API key\"}\n");
    EXPECT_EQ(failure(test::describe("nolinks")), hubError + "HTTP status code: 200\nCPR error code: 0\nResponse text: {\"hash\":\"h\"}\n");
    EXPECT_EQ(failure(test::describe("array")), hubError + "HTTP status code: 200\nCPR error code: 0\nResponse text: []\n");
    EXPECT_EQ(failure(test::describe("broken")), hubError + "HTTP status code: 500\nCPR error code: 0\nResponse text: oops\n");
    EXPECT_EQ(failure(test::describe("gone")), downloadError + "HTTP status code: 404\nCPR error code: 0\nResponse text: no such file\n");
    // Nothing of the failed download is left in the cache.
    ZooManager gone(test::describe("gone"), cache(), "");
    EXPECT_FALSE(gone.isModelCached());
    EXPECT_FALSE(fs::exists(cache() / (gone.computeModelHash() + ".partial")));

    hub.answer("notjson", reply(200, "<html>", "text/html"));
    EXPECT_THROW(get(test::describe("notjson")), nlohmann::json::parse_error);
}

TEST_F(HubRequests, InternetCheck) {
    EXPECT_TRUE(ZooManager::connectionToZooAvailable());
    hub.health(reply(503, "down"));
    EXPECT_FALSE(ZooManager::connectionToZooAvailable());
    modelzoo::setHealthEndpoint("https://127.0.0.1:" + std::to_string(test::closedPort()) + "/models/api/v1/health/");
    EXPECT_FALSE(ZooManager::connectionToZooAvailable());
    modelzoo::setHealthEndpoint("not a url");
    EXPECT_FALSE(ZooManager::connectionToZooAvailable());
    const std::string unreachable = "https://127.0.0.1:" + std::to_string(test::closedPort()) + "/health/";
    modelzoo::setHealthEndpoint(unreachable);
    EXPECT_EQ(failure(test::describe("m")), "Model not available. No internet connection available. Could not connect to host: " + unreachable);
}

// The time limit of the internet check is read once per process: a fresh process each.
TEST_F(HubRequests, InternetCheckTimeLimitReadOncePerProcess) {
    hub.model("m", "h", {"m.bin"});
    hub.file("m.bin", "content");
    test::ScriptedReply slow = reply(200, "{}");
    slow.delay = std::chrono::milliseconds(3000);
    hub.health(slow);
    const auto out = results(child({"env:TARVIK_ZOO_INTERNET_CHECK_TIMEOUT=20", "get:m:QRNC4:1",
                                    "env:TARVIK_ZOO_INTERNET_CHECK_TIMEOUT=60000", "get:m:QRNC4:1"}));
    ASSERT_EQ(out.size(), 2u);
    for (const auto& line : out) EXPECT_NE(line.find("No internet connection available"), std::string::npos) << line;
    EXPECT_EQ(hub.downloads("m.bin"), 0u);

    // The other way round: a generous first value holds even when the variable shrinks.
    const auto generous = results(child({"env:TARVIK_ZOO_INTERNET_CHECK_TIMEOUT=60000", "get:m:QRNC4:1",
                                         "env:TARVIK_ZOO_INTERNET_CHECK_TIMEOUT=20", "get:m:QRNC4:0"}));
    ASSERT_EQ(generous.size(), 2u);
    EXPECT_EQ(generous[0].rfind("OK ", 0), 0u) << generous[0];
    EXPECT_EQ(generous[1].rfind("OK ", 0), 0u) << generous[1];
    EXPECT_EQ(hub.downloads("m.bin"), 2u);
}

// TARVIK_HUB_API_KEY is read once per process; one of 128 characters or more counts as unset.
TEST_F(HubRequests, ApiKeyFromTheEnvironmentReadOnce) {
    hub.model("m", "h", {"m.bin"});
    hub.file("m.bin", "content");
    results(child({"env:TARVIK_HUB_API_KEY=first", "get:m:QRNC4:0", "env:TARVIK_HUB_API_KEY=second", "get:m:QRNC4:0"}));
    results(child({"env:TARVIK_HUB_API_KEY=" + std::string(128, 'k'), "get:m:QRNC4:0"}));
    const auto sent = hub.queryRequests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer first");
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer first");
    EXPECT_EQ(sent[2].header("Authorization"), "");
    // An argument wins over the variable.
    ::setenv("TARVIK_HUB_API_KEY", "env", 1);
    getModelFromZoo(test::describe("m"), true, cache(), "arg");
    ::unsetenv("TARVIK_HUB_API_KEY");
    EXPECT_EQ(hub.queryRequests().back().header("Authorization"), "Bearer arg");
}

}  // namespace
}  // namespace tavk
