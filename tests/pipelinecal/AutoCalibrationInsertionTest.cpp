// The AutoCalibration nodes a build inserts: the mode from the pipeline or TARVIK_AUTOCALIBRATION,
// the cases that insert nothing, the world constraints handed on, the flash-safety check and the
// mode written into each node. The variable is read once per process, so every case builds in a
// fresh process of its own and reports what it saw.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "pipelinecal/CalibrationRecords.hpp"
#include "support/ChildProcess.hpp"
#include "support/EmulatedSession.hpp"
#include "support/LibraryLogCapture.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/node/AutoCalibration.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/VernierFit.hpp"

namespace tavk::test {
namespace {

using S = CameraBoardSocket;
using nlohmann::json;

// The sole node of the host-only case, which must build without any device.
class HostWorker : public NodeCRTP<node::ThreadedHostNode, HostWorker> {
public:
    static constexpr const char* NAME = "HostWorker";
    void run() override {}
};

// Travels to the child process as its integer value and is cast back there.
enum class Extra { None, OwnAutoCalibration, OwnVernierFit, HostOnly };

// The case tables fill this by position, so a reordered or inserted field changes their meaning.
// Fields left out keep their defaults: {} is a plain stereo pipeline with no variable and no mode.
struct BuildSetup {
    // No value and an empty string are different cases: the first removes the variable, the second
    // sets it to "".
    std::optional<std::string> variable;  // TARVIK_AUTOCALIBRATION; unset when empty
    // Without a value the setter is not called, which leaves the decision to the variable.
    std::optional<PipelineAutoCalibrationMode> mode = std::nullopt;
    json firmware = json::object();
    Extra extra = Extra::None;
    bool constraints = false;
};

std::vector<std::shared_ptr<node::AutoCalibration>> autoCalibrations(const Pipeline& pipeline) {
    std::vector<std::shared_ptr<node::AutoCalibration>> found;
    for (const auto& node : pipeline.getAllNodes()) {
        // The cast picks nodes by type, whether the application or the build added them. The
        // returned pointers share ownership, so a caller that keeps them keeps the nodes alive.
        if (auto a = std::dynamic_pointer_cast<node::AutoCalibration>(node)) found.push_back(a);
    }
    return found;
}

// Builds a pipeline as the setup in `params` says (see buildInChild).
TARVIK_TEST_SCENARIO(AutoCalibrationBuild) {
    // Runs in the child. It restores the setup from JSON, prepares the environment, builds, and
    // returns a report as text; the expectations are checked in the parent.
    BuildSetup setup;
    // An absent value arrives as JSON null, fails this test and stays unset. The mode below is
    // handled the same way.
    if (params.at("variable").is_string()) setup.variable = params.at("variable").get<std::string>();
    if (params.at("mode").is_number())
        setup.mode = static_cast<PipelineAutoCalibrationMode>(params.at("mode").get<int>());
    setup.firmware = params.at("firmware");
    setup.extra = static_cast<Extra>(params.at("extra").get<int>());
    setup.constraints = params.at("constraints").get<bool>();
    // Has to come before any pipeline is built, because the first reading of the variable counts
    // for the whole process.
    if (setup.variable) {
        setenv("TARVIK_AUTOCALIBRATION", setup.variable->c_str(), 1);
    } else {
        // The child may inherit a value from its parent, so leaving the variable alone would not
        // make it unset.
        unsetenv("TARVIK_AUTOCALIBRATION");
    }
    // The child leaves without waiting for crash dumps of the devices it closes.
    setenv("TARVIK_DISABLE_CRASHDUMP_COLLECTION", "1", 1);
    // Created before the session and the pipeline so that it sees everything they log.
    LibraryLogCapture log;
    json report{{"nodes", json::array()}, {"deviceId", ""}};
    // Declared before the pipeline so that, if an exception unwinds the scenario, the pipeline is
    // destroyed first and the device after it.
    std::unique_ptr<ProfileSession> session;
    std::unique_ptr<Pipeline> pipeline;
    if (setup.extra == Extra::HostOnly) {
        // No session is opened on this path, so the reported device id stays empty.
        pipeline = std::make_unique<Pipeline>();
        pipeline->create<HostWorker>();
    } else {
        session = std::make_unique<ProfileSession>("qrnc2-stereo", nullptr, 0, setup.firmware);
        report["deviceId"] = session->device->getDeviceInfo().getDeviceId();
        pipeline = std::make_unique<Pipeline>(session->device);
        auto left = pipeline->create<node::Camera>()->build(S::CAM_B);
        auto right = pipeline->create<node::Camera>()->build(S::CAM_C);
        // Added by the application before the build. It is counted in "before" and so does not
        // appear among the inserted nodes.
        if (setup.extra == Extra::OwnAutoCalibration) pipeline->create<node::AutoCalibration>()->build(left, right);
        if (setup.extra == Extra::OwnVernierFit) pipeline->create<node::VernierFit>();
    }
    if (setup.mode) pipeline->setAutoCalibrationMode(*setup.mode);
    if (setup.constraints) {
        WorldConstraints constraints;
        // Two marker distances and one socket distance, the counts that the expected log line
        // names.
        constraints.markerDistances = {{0, 1, 0.5f}, {1, 2, 0.25f}};
        constraints.socketDistances = {{0, S::CAM_B, 1.5f}};
        pipeline->setAutoCalibrationWorldConstraints(constraints);
    }
    // Everything beyond this count was inserted by the build. With an AutoCalibration node of the
    // application it is 1, and the report stays empty if the build adds none.
    const auto before = autoCalibrations(*pipeline).size();
    // Building is enough to insert the nodes; the pipeline is not started here.
    pipeline->build();
    // The nodes hold the device: they must be gone before the emulated device is, or
    // the device's close finds its link dropped.
    auto after = autoCalibrations(*pipeline);
    for (std::size_t i = before; i < after.size(); ++i) {
        const auto& node = after[i];
        const auto constraints = node->getWorldConstraints();
        // Plain numbers and flags are copied out, since the nodes do not outlive this process. The
        // device comparison must happen here for the same reason.
        report["nodes"].push_back({{"mode", static_cast<int>(node->initialConfig->mode)},
                                   {"flash", node->initialConfig->flashCalibration},
                                   {"device", node->getDevice() == session->device},
                                   {"markerDistances", constraints ? constraints->markerDistances.size() : 0}});
    }
    // Read before the teardown, so messages from closing the device are not part of the report.
    report["log"] = log.text();
    // These pointers would keep the nodes, and through them the device, alive beyond the reset of
    // the pipeline.
    after.clear();
    pipeline.reset();
    session.reset();
    return report.dump();
}

/// Builds a pipeline on qrnc2-stereo (Camera nodes on its pair) as `setup` says, in a fresh
/// process; {"nodes": [{"mode", "flash", "markerDistances"}], "log", "deviceId"}.
json buildInChild(const BuildSetup& setup) {
    // Optional values become null when absent, the form the scenario tests for. Every key is
    // present, as the scenario reads them with at().
    const json params{{"variable", setup.variable ? json(*setup.variable) : json()},
                      {"mode", setup.mode ? json(static_cast<int>(*setup.mode)) : json()},
                      {"firmware", setup.firmware},
                      {"extra", static_cast<int>(setup.extra)},
                      {"constraints", setup.constraints}};
    const auto out = testsupport::runScenario("AutoCalibrationBuild", {}, params, std::chrono::seconds(60));
    // No output means that the scenario failed or ran out of its 60 seconds. The callers check for
    // this key first, because such a report has no "nodes" or "log".
    if (!out) return json{{"failed", true}};
    return json::parse(*out);
}

json factoryWithDistortion(double change) {
    // Starts from a copy of the runtime calibration, so the two differ in nothing but the value
    // changed below.
    auto factory = profileFirmware("qrnc2-stereo").at("calibration");
    // Must stay a reference: the new coefficient is written into the copy that is returned. Socket
    // 2 is the right camera of the pair.
    auto& coefficients = cameraOf(factory, 2).at("distortionCoeff");
    coefficients[0] = coefficients[0].get<double>() + change;
    return json{{"factoryCalibration", factory}};
}

TEST(AutoCalibrationInsertion, ModeVariableAndSkips) {
    // Without its level prefix, so it serves both ways: the bogus case puts "warning " in front,
    // and the first case demands that the text is absent.
    const std::string warnBogus = "TARVIK_AUTOCALIBRATION can be CONTINUOUS, ON_START or OFF not bogus";
    const std::string hostOnly =
        "TARVIK_AUTOCALIBRATION='ON_START' set on host-only pipeline. Skipping AutoCalibration node creation.";
    const std::string ownNode =
        "Pipeline contains VernierFit/AutoCalibration node. Disabling implicit AutoCalibration at startup.";
    struct Case {
        const char* name;
        BuildSetup setup;
        int nodes;
        // Compared with the numeric mode in the node's config, where the cases expect 1 for
        // ON_START and 2 for CONTINUOUS. It has no effect when no node is expected.
        int mode;  // of the inserted node
        std::string logged;
        std::string notLogged;
    };
    // The precedence shown is: an explicit mode, then the variable, then ON_START. So "OFF" with
    // CONTINUOUS set in code gives a node of mode 2, while "CONTINUOUS" with OFF set in code gives
    // none. An unknown word inserts nothing and warns, but an empty string acts like an unset
    // variable.
    const std::vector<Case> cases = {
        {"variable unset: ON_START", {}, 1, 1, "AutoCalibration is initialized", warnBogus},
        {"continuous in lower case", {"continuous"}, 1, 2, "AutoCalibration is initialized", ""},
        {"OFF", {"OFF"}, 0, 0, "", "AutoCalibration is initialized"},
        {"bogus is warned about", {"bogus"}, 0, 0, "warning " + warnBogus, ""},
        {"empty counts as unset", {""}, 1, 1, "", "TARVIK_AUTOCALIBRATION can be"},
        {"an explicit mode overrides the variable", {"OFF", PipelineAutoCalibrationMode::CONTINUOUS}, 1, 2, "", ""},
        {"an explicit OFF overrides the variable", {"CONTINUOUS", PipelineAutoCalibrationMode::OFF}, 0, 0, "", ""},
        {"host-only pipeline", {"ON_START", std::nullopt, json::object(), Extra::HostOnly}, 0, 0, hostOnly, ""},
        {"an AutoCalibration node of the application", {"CONTINUOUS", std::nullopt, json::object(),
                                                        Extra::OwnAutoCalibration},
         0, 0, ownNode, ""},
        {"a VernierFit node of the application", {{}, std::nullopt, json::object(), Extra::OwnVernierFit}, 0, 0,
         ownNode, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = buildInChild(c.setup);
        // Fatal, because the lookups after it would throw on a report without nodes.
        ASSERT_FALSE(report.contains("failed")) << "the child failed";
        const auto& nodes = report.at("nodes");
        ASSERT_EQ(nodes.size(), static_cast<std::size_t>(c.nodes)) << report.at("log").get<std::string>();
        for (const auto& node : nodes) {
            EXPECT_EQ(node.at("mode"), c.mode);
            EXPECT_TRUE(node.at("device").get<bool>());
            // These cases leave the calibration of the emulated device as it is, so flashing stays
            // enabled.
            EXPECT_TRUE(node.at("flash").get<bool>());
        }
        const auto log = report.at("log").get<std::string>();
        if (!c.logged.empty()) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
        // The guard is needed: searching for an empty string finds it at position 0, and the check
        // would fail for each case that forbids nothing.
        if (!c.notLogged.empty()) {
            EXPECT_EQ(log.find(c.notLogged), std::string::npos) << log;
        }
    }
}

TEST(AutoCalibrationInsertion, CalibrationDecidesNodeAndFlashing) {
    // Common start of the messages that turn flashing off. It is required in the cases that do so
    // and forbidden in the others.
    const std::string safety = "AutoCalibration build-time flash safety: ";
    struct Case {
        const char* name;
        BuildSetup setup;
        int nodes;
        bool flash;
        std::string logged;
    };
    // With a tolerance of 1e-6, a shift of 5e-7 counts as equal and keeps flashing on, while 0.01
    // turns it off. A differing or unreadable factory area still gives a node; only a device with
    // neither calibration gets none.
    const std::vector<Case> cases = {
        {"device without calibration",
         {{}, std::nullopt, json{{"calibration", nullptr}, {"factoryCalibration", nullptr}}},
         0, true, "Device {} has no valid initial calibration. Skipping autocalibration."},
        {"factory and runtime agree", {}, 1, true, ""},
        {"distortion within 1e-6", {{}, std::nullopt, factoryWithDistortion(5e-7)}, 1, true, ""},
        {"distortion differs on the right socket", {{}, std::nullopt, factoryWithDistortion(0.01)}, 1, false,
         safety + "runtime calibration differs from EEPROM on socket 2. Disabling flashCalibration."},
        {"unreadable factory area", {{}, std::nullopt, json{{"factoryCalibration", nullptr}}}, 1, false,
         safety + "failed to read EEPROM calibration ("},
        {"world constraints handed on", {{}, std::nullopt, json::object(), Extra::None, true}, 1, true,
         "AutoCalibration uses world constraints (2 marker distances, 1 socket distances)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = buildInChild(c.setup);
        ASSERT_FALSE(report.contains("failed")) << "the child failed";
        const auto log = report.at("log").get<std::string>();
        const auto& nodes = report.at("nodes");
        ASSERT_EQ(nodes.size(), static_cast<std::size_t>(c.nodes)) << log;
        auto logged = c.logged;
        // The device id is known only once the child has reported it, so it is put in place of the
        // two characters of the placeholder here.
        if (const auto at = logged.find("{}"); at != std::string::npos) {
            logged.replace(at, 2, report.at("deviceId").get<std::string>());
        }
        for (const auto& node : nodes) {
            EXPECT_EQ(node.at("flash").get<bool>(), c.flash) << log;
            // Two matches the marker distances the scenario sets; a node without constraints
            // reports 0.
            EXPECT_EQ(node.at("markerDistances").get<std::size_t>(), c.setup.constraints ? 2u : 0u);
        }
        if (!logged.empty()) {
            EXPECT_NE(log.find(logged), std::string::npos) << log;
        }
        // Also applies to the device without calibration, whose expected message is a different
        // one.
        if (c.flash) {
            EXPECT_EQ(log.find(safety), std::string::npos) << log;
        }
    }
}

// Not in a child (the variable the test runner sets is cleared first): with neither a mode nor the variable, a build inserts one node per stereo
// device and the pipeline starts.
TEST(AutoCalibrationInsertion, DefaultGivesEachStereoDeviceOneNodeAndStarts) {
    // Must run before the first build in this process, since a value once read would stay in
    // force.
    unsetenv("TARVIK_AUTOCALIBRATION");
    // Both sessions are declared ahead of the pipeline and the node list, so they are destroyed
    // last, after all holders of their devices.
    ProfileSession first("qrnc2-stereo");
    ProfileSession second("qrnc4-stereo");
    Pipeline pipeline(first.device);
    for (const auto& device : {first.device, second.device}) {
        for (const auto socket : {S::CAM_B, S::CAM_C}) {
            // Each camera is created for a given device and then added, so one pipeline can span
            // both devices.
            auto camera = node::Camera::create(device);
            camera->build(socket);
            pipeline.add(camera);
        }
    }
    // Starting includes the build step, so the inserted nodes can be looked up afterwards.
    pipeline.start();
    EXPECT_TRUE(pipeline.isRunning());
    const auto nodes = autoCalibrations(pipeline);
    // Fatal, as the next line indexes both entries. Four cameras on two devices give two nodes,
    // one for each pair.
    ASSERT_EQ(nodes.size(), 2u);
    // A count of two alone would also fit two nodes on one device.
    EXPECT_NE(nodes[0]->getDevice(), nodes[1]->getDevice());
    for (const auto& node : nodes) EXPECT_EQ(node->initialConfig->mode, AutoCalibrationConfig::Mode::ON_START);
    pipeline.stop();
}

}  // namespace
}  // namespace tavk::test
