// The multi-device calibration file: reading the JSON form, writing it safely, the golden file
// read by Python's json, and queries on other threads while the application publishes new graphs.

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "BuildPaths.hpp"
#include "multidevice/GraphFixtures.hpp"
#include "support/ChildProcess.hpp"
#include "support/ErrorText.hpp"
#include "support/PythonPeer.hpp"
#include "support/TempFiles.hpp"
#include "tavk/beta/MultiDeviceCalibrationHandler.hpp"

namespace tavk::test {
namespace {

using beta::MultiDeviceCalibrationHandler;
using nlohmann::json;

// Holds the golden JSON itself. The Python peer script lies one level up, which is why the test
// below reaches it through parent_path().
const std::filesystem::path kData = TARVIK_MULTIDEVICE_DATA;

/// The edges of the golden file, in metres and out of order.
std::vector<MultiDeviceExtrinsics> goldenEdges() {
    // A quarter turn about z is not symmetric, so a transposed rotation would show up in the file.
    // The translation parts are exact binary fractions, which keeps float rounding out of the byte
    // comparison.
    auto b = graphEdge("rig-b", CameraBoardSocket::CAM_B, "rig-a", CameraBoardSocket::CAM_A, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                       {0.125f, -0.5f, 0.25f});
    // Differs from the translation only in z, 0 against 0.25, so writing one vector in place of
    // the other changes the file.
    b.extrinsics.specTranslation = {0.125f, -0.5f, 0.0f};
    auto a = graphEdge("rig-a", CameraBoardSocket::CAM_A, "rig-c", CameraBoardSocket::CAM_C, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                       {-0.75f, 0.0f, 0.0625f});
    return {b, a};
}

json edgeJson(json extrinsics) {
    return {{"fromDeviceId", "a"}, {"fromSocket", 0}, {"extrinsics", std::move(extrinsics)}};
}

// Built afresh on each call, so a test can alter or erase keys in its copy without affecting the
// other cases.
json plainExtrinsics() {
    return json::parse(R"({"rotationMatrix": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], "toCameraSocket": 1, "toDeviceId": "b",
                           "translation": {"x": 10, "y": 0, "z": 0}})");
}

TEST(ExtrinsicsGraphFile, ReadingTheJsonForm) {
    // No "lengthUnit": centimetres.
    const auto read = MultiDeviceCalibrationHandler::fromJson({{"graph", {edgeJson(plainExtrinsics())}}});
    // 10 in the file becomes 0.1 in memory, because the handler keeps metres.
    EXPECT_FLOAT_EQ(read.getGraph().at(0).extrinsics.translation.x, 0.1f);

    auto custom = plainExtrinsics();
    // A unit that is present but unsupported must be refused, not treated like the missing one
    // that falls back to centimetres.
    custom["lengthUnit"] = 5;
    EXPECT_EQ(errorOf([&] { MultiDeviceCalibrationHandler::fromJson({{"graph", {edgeJson(custom)}}}); }),
              "Multi-device extrinsics length unit is not supported.");
    auto noSocket = plainExtrinsics();
    // Unlike a missing "fromSocket" below, which surfaces as the JSON library's own error, a
    // missing destination socket gets the handler's message.
    noSocket.erase("toCameraSocket");
    EXPECT_EQ(errorOf([&] { MultiDeviceCalibrationHandler::fromJson({{"graph", {edgeJson(noSocket)}}}); }),
              "Multi-device extrinsics destination socket must be concrete.");

    struct JsonCase {
        json value;
        int id;
        std::string text;
    };
    auto noSource = edgeJson(plainExtrinsics());
    noSource.erase("fromSocket");
    // Each input gets one step further than the last: not an object, no "graph", a "graph" that is
    // not an array, then an edge lacking a key.
    const std::vector<JsonCase> cases{
        {json::array({1}), 304, "cannot use at() with array"},
        {json::object({{"edges", json::array()}}), 403, "key 'graph' not found"},
        {json::object({{"graph", json::object()}}), 302, "type must be array, but is object"},
        {json::object({{"graph", {noSource}}}), 403, "key 'fromSocket' not found"},
    };
    for (const auto& c : cases) {
        try {
            MultiDeviceCalibrationHandler::fromJson(c.value);
            ADD_FAILURE() << c.value.dump() << " was accepted";
        } catch (const json::exception& e) {
            EXPECT_EQ(e.id, c.id) << c.value.dump();
            // Only a fragment is compared, since the library puts its own prefix with the
            // exception name and id before the text.
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }
}

TEST(ExtrinsicsGraphFile, FileConstructorErrors) {
    TempDir dir;
    EXPECT_EQ(errorOfType<std::runtime_error>([&] { MultiDeviceCalibrationHandler handler(dir / "missing.json"); }),
              "Multi-device calibration file does not exist at the provided path.");
    // Array and object are both left open, so the parser reaches the end of input. Its parse_error
    // must come through with its type intact.
    writeFile(dir / "broken.json", toBytes("{\"graph\": ["));
    EXPECT_THROW(MultiDeviceCalibrationHandler(dir / "broken.json"), json::parse_error);
}

TEST(ExtrinsicsGraphFile, WrittenFileMatchesGoldenAndReadsBack) {
    TempDir dir;
    const MultiDeviceCalibrationHandler handler(goldenEdges());
    const auto path = dir / "rig.json";
    ASSERT_TRUE(handler.toJsonFile(path));

    const auto written = readFile(path);
    // Comparing bytes also pins key order, spacing and number formatting, which a comparison of
    // parsed values would miss.
    EXPECT_EQ(std::string(written.begin(), written.end()), [] {
        const auto golden = readFile(kData / "rig-graph.json");
        return std::string(golden.begin(), golden.end());
    }());
    EXPECT_EQ(runPythonPeer(kData.parent_path() / "graph_file_peer.py", {path.string(), (kData / "rig-graph.json").string()}),
              "same\n");

    const MultiDeviceCalibrationHandler reread(path);
    // Fatal on purpose: the loop indexes both graphs by position, so a shorter one would be read
    // past its end.
    ASSERT_EQ(reread.getGraph().size(), handler.getGraph().size());
    for (std::size_t i = 0; i < handler.getGraph().size(); ++i) {
        const auto& a = handler.getGraph()[i];
        const auto& b = reread.getGraph()[i];
        EXPECT_EQ(a.fromDeviceId, b.fromDeviceId);
        EXPECT_EQ(a.extrinsics.toDeviceId, b.extrinsics.toDeviceId);
        EXPECT_EQ(b.extrinsics.lengthUnit, LengthUnit::METER);
        EXPECT_TRUE(a.extrinsics.isEqualExtrinsics(b.extrinsics, 1e-6f));
    }
    // Nothing but the file itself is left in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 1);
}

// The golden graph written to `path` with files limited to 256 bytes.
TARVIK_TEST_SCENARIO(ExtrinsicsGraphWrittenUnderAFileSizeLimit) {
    const MultiDeviceCalibrationHandler handler(goldenEdges());
    // The default action of SIGXFSZ ends the process. With it ignored, the write that crosses the
    // limit fails with an error instead, which toJsonFile can report as false.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{256, 256};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return std::string(handler.toJsonFile(params.at("path").get<std::string>()) ? "written" : "refused");
}

TEST(ExtrinsicsGraphFile, FailedWritesReportFalseAndKeepTheOldFile) {
    TempDir dir;
    const MultiDeviceCalibrationHandler handler(goldenEdges());
    EXPECT_FALSE(handler.toJsonFile(dir / "missing-dir" / "rig.json"));
    std::filesystem::create_directory(dir / "a-directory");
    EXPECT_FALSE(handler.toJsonFile(dir / "a-directory"));

    // A write cut short by the file-size limit must not replace a good file with half a file.
    const auto path = dir / "rig.json";
    // Written here by the parent process, before the scenario applies its limit.
    writeFile(path, toBytes("previous calibration\n"));
    const auto outcome =
        testsupport::runScenario("ExtrinsicsGraphWrittenUnderAFileSizeLimit", {}, {{"path", path.string()}});
    EXPECT_EQ(outcome, "refused");
    const auto kept = readFile(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous calibration\n");
    // The two entries are rig.json and a-directory, so this also shows that the first failed write
    // did not create missing-dir.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 2)
        << "a temporary file was left behind";
}

/// Graph number k: device "b" sits at (k, 2k, 0) cm from device "a", so every answer of one
/// handler satisfies y = 2x whatever the version.
std::shared_ptr<const MultiDeviceCalibrationHandler> versionedGraph(int k) {
    // Centimetres to metres: k = 3 gives x = 0.03 and y = 0.06.
    const float x = 0.01f * static_cast<float>(k);
    return std::make_shared<const MultiDeviceCalibrationHandler>(std::vector<MultiDeviceExtrinsics>{
        graphEdge("b", CameraBoardSocket::CAM_A, "a", CameraBoardSocket::CAM_B, rotationZ(0.0), {x, 2 * x, 0.0f})});
}

TEST(ExtrinsicsGraphFile, QueriedFromThreadsWhileNewGraphsArePublished) {
    // Published the way an application would: atomic loads and stores of a shared pointer.
    std::shared_ptr<const MultiDeviceCalibrationHandler> current = versionedGraph(1);
    std::atomic<bool> publishing{true};
    std::atomic<int> inconsistent{0};
    std::atomic<long> queries{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            // The condition is tested last, so a reader that starts after publishing has ended
            // still makes one pass. The final check for at least 4 queries relies on this.
            do {
                // The loaded pointer holds its own reference, keeping this graph alive when the
                // writer replaces it mid-query.
                const auto handler = std::atomic_load(&current);
                // Copies a handler that other threads may be reading, so copying is tested under
                // concurrency too.
                const MultiDeviceCalibrationHandler copy(*handler);
                for (const auto* h : {handler.get(), &copy}) {
                    const auto e = h->getExtrinsicsToOrigin("b", CameraBoardSocket::CAM_A);
                    // A reader cannot know which version it got, so it checks the ratio. Mixing x
                    // from k = 2 with y from k = 3 would give 0.06 - 0.04 = 0.02, far above the
                    // tolerance. The null test comes first because the later terms dereference e.
                    if (!e || e->toDeviceId != "a" || std::abs(e->translation.y - 2 * e->translation.x) > 1e-6f ||
                        h->getDeviceSocket("a") != CameraBoardSocket::CAM_B || h->toJson().at("graph").size() != 1)
                        ++inconsistent;
                }
                ++queries;
            } while (publishing.load());
        });
    }
    for (int k = 2; k < 300; ++k) std::atomic_store(&current, versionedGraph(k));
    // Must precede the joins, or the readers would loop forever.
    publishing = false;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(inconsistent.load(), 0);
    EXPECT_GE(queries.load(), 4);
}

}  // namespace
}  // namespace tavk::test
