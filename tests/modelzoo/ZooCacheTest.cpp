// The model cache: when it serves, when it downloads, what it leaves behind, and who waits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "ZooFixture.hpp"
#include "modelzoo/ZooManager.hpp"
#include "support/PythonPeer.hpp"
#include "utility/text/YamlHelpers.hpp"

namespace tavk {
namespace {

using test::describe;
using test::reply;
namespace fs = std::filesystem;

std::vector<std::string> results(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("OK ", 0) == 0 || line.rfind("ERROR ", 0) == 0) lines.push_back(line);
    return lines;
}

class ZooCache : public test::ZooTest {
protected:
    fs::path folderOf(const NNModelDescription& d) { return cache() / ZooManager(d, cache(), "").computeModelHash(); }
    /// A complete cache entry for model "m", downloaded from the stand-in.
    std::string seed(const std::string& content = "weights-1", const std::string& hash = "h1") {
        hub.model("m", hash, {"m.tar.xz", "extra.json"});
        hub.file("m.tar.xz", content);
        hub.file("extra.json", "{}");
        return get(describe("m"));
    }
};

TEST_F(ZooCache, DownloadsOnceThenServesTheCurrentCopy) {
    const std::string path = seed();
    const fs::path folder = folderOf(describe("m"));
    EXPECT_EQ(path, (folder / "m.tar.xz").string());
    EXPECT_EQ(test::slurp(path), "weights-1");
    EXPECT_TRUE(fs::exists(folder / "extra.json"));
    const auto metadata = utility::loadYaml(folder / "metadata.yaml");
    EXPECT_EQ(metadata["hash"].as<std::string>(), "h1");
    EXPECT_EQ(metadata["downloaded_files"].as<std::vector<std::string>>(), (std::vector<std::string>{"m.tar.xz", "extra.json"}));
    EXPECT_EQ(utility::loadYaml(folder / "model.yaml")["model"].as<std::string>(), "m");

    EXPECT_EQ(get(describe("m")), path);
    EXPECT_EQ(hub.downloads("m.tar.xz"), 1u);
    EXPECT_EQ(hub.queries(), 2u);

    // A new hash on the hub replaces every file.
    hub.model("m", "h2", {"m.tar.xz"});
    hub.file("m.tar.xz", "weights-2");
    EXPECT_EQ(get(describe("m")), path);
    EXPECT_EQ(test::slurp(path), "weights-2");
    EXPECT_FALSE(fs::exists(folder / "extra.json"));
    EXPECT_EQ(hub.downloads("m.tar.xz"), 2u);
    // use-cached false downloads again even when current.
    get(describe("m"), false);
    EXPECT_EQ(hub.downloads("m.tar.xz"), 3u);
}

// The cache's cases, each from a fresh cache and hub state.
TEST_F(ZooCache, CasesOfTheCache) {
    // Empty platform: rejected before anything is made.
    EXPECT_EQ(failure(describe("m", "")), "Invalid model description:\n" + describe("m", "").toString());
    EXPECT_FALSE(fs::exists(cache()));

    // A folder without metadata is an interrupted download: removed and fetched again.
    hub.model("m", "h1", {"m.bin"});
    hub.file("m.bin", "good");
    fs::create_directories(folderOf(describe("m")));
    std::ofstream(folderOf(describe("m")) / "m.bin") << "half";
    EXPECT_EQ(test::slurp(get(describe("m"))), "good");

    // No hub links: metadata written with no files, and the call fails.
    hub.model("empty", "h", {});
    EXPECT_EQ(failure(describe("empty")), "No files found in cache folder " + folderOf(describe("empty")).string());
    EXPECT_TRUE(utility::loadYaml(folderOf(describe("empty")) / "metadata.yaml")["downloaded_files"].IsSequence());

    // A link whose query holds "/" still names the file by its path.
    hub.answer("blob", reply(200, nlohmann::json{{"hash", "b"}, {"download_links", {hub.fileUrl("model.blob") + "?sig=a/b/c.bin"}}}.dump()));
    hub.file("model.blob", "blob");
    const auto blob = get(describe("blob"));
    EXPECT_EQ(blob, fs::absolute(folderOf(describe("blob")) / "model.blob").string());

    // Descriptions differing only in their key share folder and lock.
    auto keyed = describe("m");
    keyed.globalMetadataKey = "k.yaml";
    EXPECT_EQ(folderOf(keyed), folderOf(describe("m")));
    auto other = describe("m");
    other.snpeVersion = "2";
    EXPECT_NE(folderOf(other), folderOf(describe("m")));

    // An unknown progress format goes unnoticed while the cache serves, and fails a download.
    EXPECT_EQ(get(describe("m"), true, "JSON"), fs::absolute(folderOf(describe("m")) / "m.bin").string());
    EXPECT_EQ(failure(describe("m"), false, "JSON"), "Invalid format: JSON");
    EXPECT_EQ(test::slurp(folderOf(describe("m")) / "m.bin"), "good");
}

TEST_F(ZooCache, CacheDirectoryFromTheEnvironmentAtEveryCall) {
    const auto savedDefault = modelzoo::getDefaultCachePath();
    hub.model("m", "h", {"m.bin"});
    hub.file("m.bin", "x");
    ::unsetenv("TARVIK_ZOO_CACHE_PATH");
    modelzoo::setDefaultCachePath(dir / "default");
    EXPECT_EQ(getModelFromZoo(describe("m")).rfind((dir / "default").string(), 0), 0u);
    ::setenv("TARVIK_ZOO_CACHE_PATH", (dir / "env").c_str(), 1);
    EXPECT_EQ(getModelFromZoo(describe("m")).rfind((dir / "env").string(), 0), 0u);
    ::unsetenv("TARVIK_ZOO_CACHE_PATH");
    modelzoo::setDefaultCachePath(savedDefault);
}

// The internet check switch is read once per process: these run in a child.
TEST_F(ZooCache, InternetCheckSwitchedOff) {
    seed();
    const auto out = results(child({"env:TARVIK_ZOO_INTERNET_CHECK=0", "get:m:QRNC4:1", "get:m:QRNC4:0", "get:other:QRNC4:1"}));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "OK " + fs::absolute(folderOf(describe("m")) / "m.tar.xz").string());
    const std::string off = "ERROR Model no available. Please set TARVIK_ZOO_INTERNET_CHECK to 1 to download models from the model zoo.";
    EXPECT_EQ(out[1], off);
    EXPECT_EQ(out[2], off);
    EXPECT_EQ(hub.queries(), 1u) << "no hub request with the check off";
    // A complete copy survives a call that cannot replace it.
    EXPECT_TRUE(fs::exists(folderOf(describe("m")) / "metadata.yaml"));

    // An incomplete folder is gone after such a call.
    fs::remove(folderOf(describe("m")) / "metadata.yaml");
    EXPECT_EQ(results(child({"env:TARVIK_ZOO_INTERNET_CHECK=0", "get:m:QRNC4:1"})), std::vector<std::string>{off});
    EXPECT_FALSE(fs::exists(folderOf(describe("m"))));
}

// A failing or unreachable hub never costs a complete cached copy.
TEST_F(ZooCache, HubFailuresKeepTheCompleteCopy) {
    const std::string path = seed();
    for (int status : {401, 500}) {
        hub.answer("m", reply(status, "{}"));
        EXPECT_NE(failure(describe("m")).find("HTTP status code: " + std::to_string(status)), std::string::npos);
        EXPECT_EQ(test::slurp(path), "weights-1") << status;
    }
    hub.model("m", "h1", {"m.tar.xz", "extra.json"});
    const std::string unreachable = "https://127.0.0.1:" + std::to_string(test::closedPort()) + "/models/api/v1/health/";
    modelzoo::setHealthEndpoint(unreachable);
    EXPECT_EQ(failure(describe("m"), false), "Model not available. No internet connection available. Could not connect to host: " + unreachable);
    EXPECT_EQ(test::slurp(path), "weights-1");
    EXPECT_EQ(get(describe("m"), true), path) << "use-cached with the hub unreachable serves the copy";
}

// A body cut short arrives with status 200 and a transport error: never stored as complete.
TEST_F(ZooCache, CutShortDownloadLeavesNoCompleteLookingCache) {
    const std::string path = seed();
    hub.model("m", "h2", {"m.tar.xz"});
    test::ScriptedReply cut = reply(200, std::string(256 * 1024, 'z'), "application/octet-stream");
    cut.cutAfter = 100 * 1024;
    hub.file("m.tar.xz", cut);
    const std::string error = failure(describe("m"));
    EXPECT_EQ(error.rfind("There was an error while downloading the model\nHTTP status code: 200\nCPR error code: 18\n", 0), 0u) << error;
    EXPECT_EQ(test::slurp(path), "weights-1") << "the old complete copy stays";
    EXPECT_EQ(utility::loadYaml(folderOf(describe("m")) / "metadata.yaml")["hash"].as<std::string>(), "h1");

    hub.model("fresh", "h", {"m.tar.xz"});
    failure(describe("fresh"));
    EXPECT_FALSE(fs::exists(folderOf(describe("fresh"))));

    // Chunked replies announce no length: a complete one is stored, one cut short is not.
    test::ScriptedReply chunked = reply(200, std::string(200 * 1024, 'c'), "application/octet-stream");
    chunked.chunked = true;
    chunked.trickleChunk = 16 * 1024;
    hub.model("chunked", "h", {"c.bin"});
    hub.file("c.bin", chunked);
    EXPECT_EQ(test::slurp(get(describe("chunked"))), std::string(200 * 1024, 'c'));
    chunked.cutAfter = 64 * 1024;
    hub.model("chunkedcut", "h", {"cut.bin"});
    hub.file("cut.bin", chunked);
    EXPECT_NE(failure(describe("chunkedcut")).find("There was an error while downloading the model"), std::string::npos);
    EXPECT_FALSE(fs::exists(folderOf(describe("chunkedcut"))));
    for (const auto& entry : fs::directory_iterator(cache()))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

// Names from the server that would leave the model folder, or overwrite the cache's own files,
// or that cannot be stored at all, fail the download.
TEST_F(ZooCache, UnsafeOrUnwritableFileNamesAreRefused) {
    hub.file("ok.bin", "ok");
    const std::string base = hub.service.url("/files/");
    struct Case {
        std::string link, error;
    };
    for (const auto& c : {Case{base + "..", "Refusing file name '..'"}, Case{base + ".", "Refusing file name '.'"},
                          Case{base, "Refusing file name ''"}, Case{base + "a%5C..%5Cb\\..\\x", "Refusing file name 'a%5C..%5Cb\\..\\x'"},
                          Case{base + "metadata.yaml", "Refusing file name 'metadata.yaml'"},
                          Case{base + std::string(300, 'n'), "CPR error code: 23"}}) {
        hub.answer("bad", reply(200, nlohmann::json{{"hash", "h"}, {"download_links", {hub.fileUrl("ok.bin"), c.link}}}.dump()));
        const std::string error = failure(describe("bad"));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(folderOf(describe("bad")))) << c.link;
    }
    EXPECT_EQ(getFilenameFromUrl("https://h/a/b.bin?x=/y"), "b.bin");
    EXPECT_EQ(getFilenameFromUrl("plain"), "plain");
    EXPECT_THROW(getFilenameFromUrl("https://h/a/..?x=1"), std::runtime_error);
}

TEST_F(ZooCache, TwoThreadsDownloadOnce) {
    hub.model("m", "h", {"m.bin"});
    test::ScriptedReply slow = reply(200, std::string(64 * 1024, 'w'), "application/octet-stream");
    slow.trickleChunk = 4096;
    slow.trickleInterval = std::chrono::milliseconds(10);
    hub.file("m.bin", slow);
    std::string a, b;
    const auto fetch = [&](std::string& out) {
        try {
            out = get(describe("m"));
        } catch (const std::exception& e) {
            out = e.what();
        }
    };
    std::thread first(fetch, std::ref(a));
    std::thread second(fetch, std::ref(b));
    first.join();
    second.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(test::slurp(a).size(), 64u * 1024);
    EXPECT_EQ(hub.downloads("m.bin"), 1u);
}

TEST_F(ZooCache, TwoProcessesDownloadOnce) {
    hub.model("m", "h", {"m.bin"});
    test::ScriptedReply slow = reply(200, std::string(64 * 1024, 'w'), "application/octet-stream");
    slow.trickleChunk = 4096;
    slow.trickleInterval = std::chrono::milliseconds(20);
    hub.file("m.bin", slow);
    std::string outA, outB;
    std::thread a([&] { outA = child({"get:m:QRNC4:1"}); });
    std::thread b([&] { outB = child({"get:m:QRNC4:1"}); });
    a.join();
    b.join();
    const std::string expected = "OK " + fs::absolute(folderOf(describe("m")) / "m.bin").string();
    EXPECT_EQ(results(outA), std::vector<std::string>{expected});
    EXPECT_EQ(results(outB), std::vector<std::string>{expected});
    EXPECT_EQ(hub.downloads("m.bin"), 1u);
}

// A cache the process cannot write: run as another user, since root writes anywhere.
TEST_F(ZooCache, UnwritableCacheServesWithoutTheHub) {
    const std::string path = seed();
    ::chmod(dir.path.c_str(), 0755);
    ::chmod(cache().c_str(), 0555);
    const std::string asOther = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    const auto out = results(child({"get:m:QRNC4:0", "get:absent:QRNC4:1"}, asOther));
    ::chmod(cache().c_str(), 0755);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "OK " + path);
    EXPECT_EQ(out[1], "ERROR Model is not cached and no lock is held. Please check the cache directory permissions.");
    EXPECT_EQ(hub.queries(), 1u) << "only the seeding call asked the hub";
}

// Descriptions from YAML files keep entries in the cache-wide metadata file; one rejected model
// fails the folder download without stopping it.
TEST_F(ZooCache, FolderOfModelsAndTheCacheWideMetadata) {
    const fs::path models = dir / "models";
    fs::create_directories(models / "sub");
    std::ofstream(models / "a.yaml") << "model: a\nplatform: QRNC4\n";
    std::ofstream(models / "sub" / "b.yml") << "model: b\nplatform: QRNC4\n";
    std::ofstream(models / "rejected.yaml") << "model: nope\nplatform: QRNC4\n";
    std::ofstream(models / "notes.txt") << "ignored";
    hub.model("a", "ha", {"a.bin"}, "id-a");
    hub.model("b", "hb", {"b.bin"});
    hub.file("a.bin", "A");
    hub.file("b.bin", "B");

    testing::internal::CaptureStdout();
    const bool all = downloadModelsFromZoo(models, cache(), "", "json");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(all);
    std::vector<nlohmann::json> errors;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto json = nlohmann::json::parse(line, nullptr, false);
        if (!json.is_discarded() && json.value("log_type", "") == "error") errors.push_back(json);
    }
    ASSERT_EQ(errors.size(), 1u) << out;
    EXPECT_EQ(errors[0]["model_name"], "rejected.yaml");
    EXPECT_EQ(errors[0]["detail"].get<std::string>().rfind("Failed to download model [", 0), 0u);
    EXPECT_NE(errors[0]["detail"].get<std::string>().find("]: rejected.yaml in folder " + models.string() + "\nThere was an error"),
              std::string::npos);

    // The cache-wide file as Python's yaml module reads it.
    const std::string script = (dir / "read.py").string();
    std::ofstream(script) << "import sys, yaml, json\nprint(json.dumps(yaml.safe_load(open(sys.argv[1]))))\n";
    const auto global = nlohmann::json::parse(test::runPythonPeer(script, {(cache() / "metadata.yaml").string()}));
    ASSERT_TRUE(global.contains("a.yaml")) << global;
    ASSERT_TRUE(global.contains("sub/b.yml")) << global;
    EXPECT_FALSE(global.contains("rejected.yaml"));
    const auto& a = global["a.yaml"];
    EXPECT_EQ(a["hash"], "ha");
    EXPECT_EQ(a["model_id"], "id-a");
    EXPECT_EQ(a["downloaded_files"], nlohmann::json::array({"a.bin"}));
    EXPECT_EQ(a["folder_name"], folderOf(describe("a")).filename().string());

    // Removing one model removes its entry only.
    auto b = NNModelDescription::fromYamlFile("sub/b.yml", models);
    ZooManager(b, cache(), "").removeModelCacheFolder();
    const auto after = utility::loadYaml(cache() / "metadata.yaml");
    EXPECT_TRUE(after["a.yaml"]);
    EXPECT_FALSE(after["sub/b.yml"]);
    EXPECT_FALSE(fs::exists(folderOf(describe("b"))));

    EXPECT_THROW(downloadModelsFromZoo(dir / "absent", cache()), std::runtime_error);
}

// Keyed downloads of different models at once keep every entry of the cache-wide file.
TEST_F(ZooCache, ConcurrentKeyedDownloadsKeepEveryEntry) {
    constexpr int kModels = 8;
    for (int i = 0; i < kModels; ++i) {
        hub.model("m" + std::to_string(i), "h", {"f" + std::to_string(i)});
        hub.file("f" + std::to_string(i), "x");
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kModels; ++i)
        threads.emplace_back([&, i] {
            auto d = describe("m" + std::to_string(i));
            d.globalMetadataKey = "k" + std::to_string(i);
            try {
                get(d);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
    for (auto& t : threads) t.join();
    const auto global = utility::loadYaml(cache() / "metadata.yaml");
    for (int i = 0; i < kModels; ++i) EXPECT_TRUE(global["k" + std::to_string(i)]) << i;
}

}  // namespace
}  // namespace tavk
