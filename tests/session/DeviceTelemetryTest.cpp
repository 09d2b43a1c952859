// Usage telemetry of device sessions and pipelines as the capture stand-in receives it: the
// session's constructor and destructor events, the device's own events relayed, the pipeline's
// node, start and stop events, nothing at all when switched off, and nothing identifying.
// The telemetry engine is made once per process, so each case runs in a fresh process; the
// stand-in capture service runs here.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "cloud/TelemetryFixture.hpp"
#include "cloud/telemetry/TelemetrySharedState.hpp"
#include "cloud/telemetry/TmpIdsStore.hpp"
#include "device/session/telemetry/TelemetryLifecycle.hpp"
#include "pipeline/PipelineImpl.hpp"
#include "session/ReconnectFixture.hpp"
#include "support/LibraryLogCapture.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/SegmentationParser.hpp"

namespace {

using namespace reconnecttest;
using nlohmann::json;

// A host node of the application's own.
class AppNode : public tavk::node::ThreadedHostNode {
public:
    // The telemetry test looks for this name: node events must report the application's node as
    // CUSTOM, and "MyAppNode" must not appear among them.
    const char* getName() const override { return "MyAppNode"; }
    void run() override {
        while (mainLoop()) in.get();
    }
    Input in{*this, {"in", "", true, 4, {{tavk::DatatypeEnum::Buffer, true}}, true}};
};

// Leaves uploads to flushAll: the engine's worker uploading at the same time would race it.
void holdUploads() {
    // Call this before the session or pipeline under test is created, as the scenarios do. The
    // threshold is changed under queueMutex, the same lock the other helpers hold to look at the
    // queue.
    auto& engine = tavk::utility::telemetrySharedState();
    std::lock_guard lock(engine.queueMutex);
    engine.flushThreshold = UINT64_MAX;
}

// Whether the child's engine holds an event of this name (relayed events arrive asynchronously).
bool waitQueued(const std::string& event) {
    // Each poll goes through the whole queue again, so an event is found wherever it stands. This
    // relies on holdUploads having been called: an event uploaded in the meantime might be missed.
    return eventually([&] {
        auto& engine = tavk::utility::telemetrySharedState();
        std::lock_guard lock(engine.queueMutex);
        for (const auto& name : engine.queue) {
            // The queue holds file names relative to runDirectory, and each file is read as one
            // JSON event.
            std::ifstream in(engine.runDirectory / name);
            if (json::parse(in, nullptr, false).value("event", "") == event) return true;
        }
        return false;
    });
}

// Uploads whatever the child's engine holds.
void flushAll() {
    auto& engine = tavk::utility::telemetrySharedState();
    // The number of rounds is limited so that a batch which cannot be uploaded does not hang the
    // child. Normally the loop ends earlier, as soon as the queue is found empty.
    for (int i = 0; i < 100; ++i) {
        engine.writePending();
        {
            // The inner scope releases queueMutex before flushOneBatch is called, so this function
            // does not hold the lock during an upload.
            std::lock_guard lock(engine.queueMutex);
            if (engine.queue.empty()) return;
        }
        engine.flushOneBatch();
    }
}

// The scenarios run in a child process and upload to the service owned by this fixture. The
// helpers read what has arrived so far, so call them after inChild has returned.
class DeviceTelemetry : public TelemetryTest {
protected:
    // Every event the stand-in captured, in order.
    std::vector<json> captured() const {
        std::vector<json> events;
        for (const auto& request : service.requests()) {
            if (request.path != "/capture/") continue;
            const auto body = json::parse(request.body, nullptr, false);
            // A request carries either a batch of events or a single one, and both are flattened
            // into one list: a batch of three followed by a single event gives four entries.
            if (body.contains("batch")) {
                for (const auto& event : body["batch"]) events.push_back(event);
            } else {
                events.push_back(body);
            }
        }
        return events;
    }
    std::vector<json> named(const std::string& name) const {
        std::vector<json> events;
        for (const auto& event : captured())
            if (event.value("event", "") == name) events.push_back(event);
        return events;
    }
    // Raw text of every request, whatever its path, so that a search for an identifier also covers
    // fields that no expectation names.
    std::string allBodies() const {
        std::string text;
        for (const auto& request : service.requests()) text += request.body + "\n";
        return text;
    }
};

bool logged(const json& result, const std::string& line) {
    return result.at("log").get<std::string>().find(line) != std::string::npos;
}

// Without the fields the telemetry client adds.
json ownProperties(const json& properties) {
    // Starting from an empty object rather than null lets a result with nothing left compare equal
    // to json::object().
    json own = json::object();
    for (const auto& [key, value] : properties.items()) {
        // rfind with position 0 can match only at the start, so this is a prefix test. For
        // example, {"$lib": "x", "device_id": "y", "k": 1} is reduced to {"k": 1}.
        const bool common = key.rfind('$', 0) == 0 || key == "device_id" || key == "pipeline_id" ||
                            key == "source_component" || key == "source_product";
        if (!common) own[key] = value;
    }
    return own;
}

TARVIK_JSON_SCENARIO(DeviceTelemetrySessionEventsAndTheDevicesOwnRelayed) {
    TelemetryTest::trustTheStandIn();
    holdUploads();
    Watched watched(1);
    // The test searches the session's log for the parse failure, so records down to debug level
    // are let through.
    watched.device->getImpl().sessionLogger->set_level(spdlog::level::debug);
    auto& fw = watched.emulated->firmware();
    std::atomic<int> reconnected{0};
    // The callback may run on another thread, hence the atomic counter. One attempt is allowed,
    // and RECONNECTED is the only status counted.
    watched.device->setMaxReconnectionAttempts(1, [&](tavk::DeviceBase::ReconnectionStatus status) {
        if (status == tavk::DeviceBase::ReconnectionStatus::RECONNECTED) ++reconnected;
    });
    fw.sendTelemetry(json{{"event", "fw_plain"}});
    fw.sendTelemetry(json{{"event", "fw_array_properties"}, {"properties", json::array({1, 2})}});
    fw.sendTelemetry(json::array({"fw_not_an_object"}));
    const std::string notJson = "{not json";
    fw.sendTelemetryPacket(std::vector<std::uint8_t>(notJson.begin(), notJson.end()));
    // The string alone is as long as the limit, so the JSON around it is certain to push the
    // packet over.
    const json tooBig{{"event", "fw_too_big"},
                      {"properties", {{"x", std::string(tavk::session::kTelemetryRelayMaxPacket, 'a')}}}};
    fw.sendTelemetry(tooBig);
    fw.sendTelemetry(json{{"event", "fw_with_properties"}, {"properties", {{"k", 1}}}});
    // This event was sent after the malformed and oversized packets, so finding it queued shows
    // that they did not stop the relay.
    const bool relayedBefore = waitQueued("fw_with_properties");
    // The link drops and comes back: the relay goes on on the new link.
    watched.emulated->dropLinks();
    // Wait for the reconnection before sending the next event, so that it has to travel over the
    // new link.
    const bool back = eventually([&] { return reconnected.load() == 1; });
    fw.sendTelemetry(json{{"event", "fw_after_reconnection"}});
    const bool relayed = relayedBefore && waitQueued("fw_after_reconnection");
    // The order matters: the pipeline goes first, then the session is closed, and the flush comes
    // last so that the events of both are uploaded as well.
    watched.pipeline.reset();
    watched.device->close();
    flushAll();
    auto answer = watched.result();
    answer["back"] = back;
    answer["relayed"] = relayed;
    // The parent needs the real id to check that it appears in none of the uploaded bodies.
    answer["deviceId"] = watched.device->getDeviceInfo().getDeviceId();
    return answer;
}

TEST_F(DeviceTelemetry, SessionEventsAndTheDevicesOwnRelayed) {
    const auto result = inChild("DeviceTelemetrySessionEventsAndTheDevicesOwnRelayed", childSettings());
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(result["back"].get<bool>());
    EXPECT_TRUE(result["relayed"].get<bool>());

    const auto constructors = named("tarvik_device_constructor");
    ASSERT_EQ(constructors.size(), 1u) << "once, also across the reconnection";
    const auto& properties = constructors[0]["properties"];
    EXPECT_EQ(properties["platform"], "qrnc2");
    EXPECT_EQ(properties["protocol"], "ethernet");
    EXPECT_EQ(properties["protocol_speed"], "unknown");
    EXPECT_EQ(properties["standalone"], true);
    EXPECT_TRUE(properties["device_os_version"].is_string());
    EXPECT_TRUE(properties["device_model"].is_string());
    // An id is present, yet the last expectation of this test requires the real device id to be
    // absent from all bodies, so this has to be a different value.
    EXPECT_TRUE(properties["device_id"].is_string());
    EXPECT_EQ(named("tarvik_device_destructor").size(), 1u);

    EXPECT_EQ(named("fw_plain").size(), 1u);
    ASSERT_EQ(named("fw_array_properties").size(), 1u);
    // The device sent the array [1, 2] as properties. The event is still relayed, but nothing of
    // the array may remain.
    EXPECT_EQ(ownProperties(named("fw_array_properties")[0]["properties"]), json::object());
    ASSERT_EQ(named("fw_with_properties").size(), 1u);
    EXPECT_EQ(ownProperties(named("fw_with_properties")[0]["properties"]), (json{{"k", 1}}));
    EXPECT_EQ(named("fw_after_reconnection").size(), 1u);
    EXPECT_TRUE(named("fw_too_big").empty()) << "packets above the relay's limit are dropped";
    EXPECT_TRUE(logged(result, "Failed to parse telemetry event from device")) << result["log"];
    EXPECT_EQ(allBodies().find(result["deviceId"].get<std::string>()), std::string::npos);
}

TARVIK_JSON_SCENARIO(DeviceTelemetryDestructorEventCarriesTheSessionsDuration) {
    TelemetryTest::trustTheStandIn();
    holdUploads();
    Watched watched(1);
    std::this_thread::sleep_for(1500ms);
    watched.pipeline.reset();
    watched.device->close();
    // Closing a second time must not add another destructor event; the test asserts exactly one.
    watched.device->close();
    flushAll();
    return watched.result();
}

TEST_F(DeviceTelemetry, DestructorEventCarriesTheSessionsDuration) {
    const auto result = inChild("DeviceTelemetryDestructorEventCarriesTheSessionsDuration", childSettings());
    ASSERT_TRUE(result.is_object());
    const auto destructors = named("tarvik_device_destructor");
    ASSERT_EQ(destructors.size(), 1u);
    const auto duration = destructors[0]["properties"]["duration_ms"].get<std::int64_t>();
    // The scenario sleeps 1500 ms with the session open. The two bounds also catch a wrong unit:
    // 1.5 s would be 1 or 2 in seconds, below the lower bound, and 1500000 in microseconds, above
    // the upper one.
    EXPECT_GE(duration, 1500);
    EXPECT_LT(duration, 20000);
}

TARVIK_JSON_SCENARIO(DeviceTelemetryRelayedBurstIsBounded) {
    TelemetryTest::trustTheStandIn();
    holdUploads();
    Watched watched(1);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) watched.emulated->firmware().sendTelemetry(json{{"event", "fw_burst"}});
    // The relay has read every packet once the next one arrives.
    watched.emulated->firmware().sendTelemetry(json{{"event", "fw_burst"}});
    std::this_thread::sleep_for(300ms);
    // The relay's budget grows with time, so the parent needs the time that really passed, counted
    // from before the first packet.
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    watched.pipeline.reset();
    watched.device->close();
    flushAll();
    auto answer = watched.result();
    answer["seconds"] = seconds;
    return answer;
}

// The device's events are bounded in rate: a burst is cut to the relay's budget.
TEST_F(DeviceTelemetry, RelayedBurstIsBounded) {
    const auto result = inChild("DeviceTelemetryRelayedBurstIsBounded", childSettings());
    ASSERT_TRUE(result.is_object());
    const auto relayed = named("fw_burst").size();
    // The bound is the burst allowance plus the steady rate over the measured time. The extra
    // second covers what the relay may still pass on between the measurement and the close: 0.5 s
    // measured counts as 1.5 s.
    const double bound = tavk::session::kTelemetryRelayBurst +
                         tavk::session::kTelemetryRelayPerSecond * (result["seconds"].get<double>() + 1.0);
    // Without a lower bound, a relay that dropped everything would pass.
    EXPECT_GE(relayed, 1u);
    EXPECT_LE(static_cast<double>(relayed), bound);
}

TARVIK_JSON_SCENARIO(DeviceTelemetrySwitchedOffSendsNothingAndAsksTheDeviceNothing) {
    TelemetryTest::trustTheStandIn();
    holdUploads();
    Watched watched(1);
    watched.emulated->firmware().sendTelemetry(json{{"event", "fw_plain"}});
    // There is no event to wait for when nothing may be sent, so the relay gets a fixed time in
    // which it could wrongly act.
    std::this_thread::sleep_for(200ms);
    watched.pipeline->stop();
    watched.pipeline.reset();
    watched.device->close();
    flushAll();
    auto answer = watched.result();
    // Counts how often the device was asked for its anonymous id, since switching telemetry off
    // must also spare the device that call.
    answer["idCalls"] = watched.emulated->firmware().calls("getAnonymousTelemetryId").size();
    answer["tmpIds"] = std::filesystem::exists(tavk::utility::getTmpIdsPath());
    return answer;
}

TEST_F(DeviceTelemetry, SwitchedOffSendsNothingAndAsksTheDeviceNothing) {
    const auto result = inChild("DeviceTelemetrySwitchedOffSendsNothingAndAsksTheDeviceNothing",
                                childSettings({{"TARVIK_TELEMETRY", "0"}}));
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["idCalls"], 0);
    EXPECT_FALSE(result["tmpIds"].get<bool>());
    EXPECT_EQ(captures(), 0u);
}

TARVIK_JSON_SCENARIO(DeviceTelemetryPipelineEventsAreRedactedAndCarryNoIdentity) {
    TelemetryTest::trustTheStandIn();
    holdUploads();
    sessiontest::quietServices();
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc4-poe");
    tavk::emulator::EmulatedDevice emulated(options);
    auto device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated.address()));
    json answer;
    answer["deviceId"] = device->getDeviceInfo().getDeviceId();
    {
        tavk::Pipeline p(device);
        tavk::GlobalProperties global = p.getGlobalProperties();
        // This name and the camera's alias below share the prefix /home/someone/secret, which the
        // parent searches for in everything uploaded.
        global.pipelineName = "/home/someone/secret/project/app.py";
        p.setGlobalProperties(global);
        auto camera = p.create<tavk::node::Camera>()->build(tavk::CameraBoardSocket::CAM_A);
        camera->alias = "/home/someone/secret/front-camera";
        auto frames = camera->requestOutput({320, 200}, tavk::ImgFrame::Type::NV12)->createOutputQueue();
        auto app = p.create<AppNode>();
        auto parser = p.create<tavk::node::SegmentationParser>();
        parser->setRunOnHost(true);
        p.start();
        answer["telemetryPipelineId"] = p.impl()->getTelemetryPipelineId();
        // Read between start and stop, while the pipeline is running on the device.
        answer["activeId"] = device->getActiveTelemetryPipelineId().value_or("");
        // Gives the stop event a known minimum duration, which the test checks as at least 300 ms.
        std::this_thread::sleep_for(300ms);
        p.stop();
    }
    {
        tavk::Pipeline hostOnly(false);
        hostOnly.create<AppNode>();
        hostOnly.start();
        answer["hostOnlyId"] = hostOnly.impl()->getTelemetryPipelineId();
        hostOnly.stop();
    }
    // Drops the scenario's own reference before the flush, after the pipeline that shared the
    // device has gone out of scope, so that events from the session's end can be uploaded too.
    device.reset();
    flushAll();
    return answer;
}

TEST_F(DeviceTelemetry, PipelineEventsAreRedactedAndCarryNoIdentity) {
    const auto result = inChild("DeviceTelemetryPipelineEventsAreRedactedAndCarryNoIdentity", childSettings());
    ASSERT_TRUE(result.is_object());
    const auto pipelineId = result["telemetryPipelineId"].get<std::string>();
    const auto hostOnlyId = result["hostOnlyId"].get<std::string>();
    EXPECT_EQ(result["activeId"], pipelineId) << "the device's events name the pipeline running on it";

    std::map<std::string, json> nodes;
    for (const auto& event : named("tarvik_node_created")) {
        // The host-only pipeline reports a CUSTOM node as well. Without this filter it would
        // overwrite the entry in the map and fail the device_id expectation below.
        if (event["properties"]["pipeline_id"] != pipelineId) continue;
        // The outer properties belong to the event and the inner ones to the node it describes.
        nodes[event["properties"]["name"].get<std::string>()] = event["properties"]["properties"];
        EXPECT_TRUE(event["properties"].contains("device_id"));
    }
    ASSERT_TRUE(nodes.count("CUSTOM")) << allBodies();
    EXPECT_EQ(nodes["CUSTOM"], (json{{"redacted", true}}));
    ASSERT_TRUE(nodes.count("SegmentationParser"));
    EXPECT_EQ(nodes["SegmentationParser"], (json{{"redacted", true}}));
    ASSERT_TRUE(nodes.count("Camera"));
    EXPECT_TRUE(nodes["Camera"].is_object());
    EXPECT_FALSE(nodes["Camera"].empty());
    ASSERT_TRUE(nodes.count("ZiprailInHost"));
    EXPECT_EQ(nodes["ZiprailInHost"], json::object());
    EXPECT_FALSE(nodes.count("MyAppNode"));

    // Stays null when no event matches, so the is_object assertion below also proves that the
    // start event arrived.
    json start;
    for (const auto& event : named("tarvik_pipeline_start"))
        if (event["properties"]["pipeline_id"] == pipelineId) start = event["properties"];
    ASSERT_TRUE(start.is_object());
    EXPECT_EQ(start["host_only"], false);
    bool customRedacted = false;
    // Each element is a pair with the node's description at index 1. In the schema, redacted
    // properties are the string "REDACTED", unlike the {"redacted": true} object in the node
    // events.
    for (const auto& element : start["pipeline_schema"]["nodes"]) {
        if (element[1]["name"] == "CUSTOM") customRedacted = element[1]["properties"] == "REDACTED";
    }
    EXPECT_TRUE(customRedacted);

    json stop;
    for (const auto& event : named("tarvik_pipeline_stop"))
        if (event["properties"]["pipeline_id"] == pipelineId) stop = event["properties"];
    ASSERT_TRUE(stop.is_object());
    EXPECT_EQ(stop["host_only"], false);
    EXPECT_GE(stop["duration_ms"].get<std::int64_t>(), 300);
    EXPECT_TRUE(stop["device_id"].is_string());

    // Without a default device no event carries a device id.
    std::size_t hostOnlyEvents = 0;
    for (const auto& event : captured()) {
        if (event["properties"].value("pipeline_id", "") != hostOnlyId) continue;
        ++hostOnlyEvents;
        EXPECT_FALSE(event["properties"].contains("device_id")) << event.dump();
        if (event["event"] == "tarvik_pipeline_start") {
            EXPECT_EQ(event["properties"]["host_only"], true);
        }
    }
    // One AppNode, one start and one stop make three. The count also keeps the loop above from
    // passing because no event matched.
    EXPECT_EQ(hostOnlyEvents, 3u) << "node, start and stop";

    const auto bodies = allBodies();
    EXPECT_EQ(bodies.find(result["deviceId"].get<std::string>()), std::string::npos);
    EXPECT_EQ(bodies.find("/home/someone/secret"), std::string::npos);
}

TARVIK_JSON_SCENARIO(DeviceTelemetryFailureWhileDescribingTheStartLeavesThePipelineRunning) {
    TelemetryTest::trustTheStandIn();
    holdUploads();
    sessiontest::quietServices();
    LibraryLogCapture log;
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc4-poe");
    tavk::emulator::EmulatedDevice emulated(options);
    // The handler answers normally until startPipeline has been called and reports "busy" from
    // then on. The queries made before the start therefore succeed, and the failure falls on those
    // made afterwards.
    emulated.firmware().setHandler("getNodeLogLevel", [](const json&, tavk::emulator::CallContext& c) {
        if (c.firmware.calls("startPipeline").empty())
            return tavk::emulator::ok(static_cast<int>(tavk::LogLevel::WARN));
        return json::array({false, "busy"});
    });
    auto device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated.address()));
    json answer;
    tavk::Pipeline p(device);
    auto camera = p.create<tavk::node::Camera>()->build(tavk::CameraBoardSocket::CAM_A);
    auto frames = camera->requestOutput({320, 200}, tavk::ImgFrame::Type::NV12)->createOutputQueue();
    try {
        p.start();
        answer["started"] = true;
    } catch (const std::exception& e) {
        // Keeps the exception's text in place of true, so a failed comparison in the parent shows
        // why start threw.
        answer["started"] = e.what();
    }
    answer["running"] = p.isRunning();
    // Starts as true so that a pipeline which is not running is reported as having delivered no
    // frame.
    bool timedOut = true;
    if (p.isRunning()) frames->get<tavk::ImgFrame>(std::chrono::seconds(20), timedOut);
    answer["frame"] = !timedOut;
    answer["logged"] = log.contains("Failed to emit pipeline start telemetry");
    p.stop();
    return answer;
}

// Describing a started pipeline asks each device its nodes' log levels again: a device failing
// then must not make start throw for a pipeline that runs.
TEST_F(DeviceTelemetry, FailureWhileDescribingTheStartLeavesThePipelineRunning) {
    const auto result =
        inChild("DeviceTelemetryFailureWhileDescribingTheStartLeavesThePipelineRunning", childSettings());
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["started"], true);
    EXPECT_TRUE(result["running"].get<bool>());
    EXPECT_TRUE(result["frame"].get<bool>());
    // Shows that the failure really occurred while the start was being described; without it, the
    // test would also pass if the handler had never answered "busy".
    EXPECT_TRUE(result["logged"].get<bool>());
}

}  // namespace
