// The VernierFit node's commands, run loop and failure answers against an emulated device, with
// the calibration library's loading, coverage and search scripted through the facade's virtual
// operations, a fake clock and recording telemetry.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "CalibrationRig.hpp"
#include "calibration/VernierFitImpl.hpp"
#include "tavk/pipeline/datatype/CalibrationMetrics.hpp"
#include "tavk/pipeline/datatype/CalibrationQuality.hpp"
#include "vrnf/ErrorCodes.hpp"

using namespace tavk;
using namespace tavk::test;

namespace {

using S = CameraBoardSocket;
using Commands = VernierFitControl::Commands;

/// The facade with its image loading, coverage and search answered from a script.
class ScriptedFacade : public vrnf::VernierFit {
public:
    // A code of 0 lets the call succeed; anything else is returned as the library's error. The
    // fields are atomic because the test changes them while the node is running.
    std::atomic<std::uint32_t> loadCode{0};
    std::atomic<bool> duplicate{false};
    std::atomic<std::uint32_t> coverageCode{0};
    // Searches are refused by default, with the text "Not enough data". A test that wants a
    // successful run has to set another code first.
    std::atomic<std::uint32_t> searchCode{0xE9000};
    // Counts successful loads only; refused and throwing ones leave it alone.
    std::atomic<int> loads{0};
    // -1 means that no search has been made yet.
    std::atomic<int> lastMode{-1};
    std::mutex mutex;
    // Holds one entry for each attempted load, including those that fail. Guarded by the mutex
    // above.
    std::vector<std::uint32_t> timestamps;

    vrnf::Result<vrnf::CoverageData> computeCoverage(const vrnf::SensorHandleList& sensors,
                                                     vrnf::PerformanceMode) const override {
        if (coverageCode != 0) return vrnf::Result<vrnf::CoverageData>::error(coverageCode);
        vrnf::CoverageData data;
        // Each sensor gets the same 2 by 2 grid, so a test can tell from the values that the cells
        // arrive in order.
        data.coveragePerCell.assign(sensors.size(), {{10.0f, 20.0f}, {30.0f, 40.0f}});
        data.meanCoverage = 25.0;
        data.coverageAcquired = 40.0;
        data.dataAcquired = 10.0 * loads;
        return vrnf::Result<vrnf::CoverageData>::ok(data);
    }
    vrnf::Result<void> loadImages(const std::vector<std::pair<std::shared_ptr<vrnf::CameraSensorHandle>, vrnf::ImageData>>& images,
                                  std::uint32_t timestamp) override {
        EXPECT_EQ(images.size(), 2u);
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded before the scripted failures, so that refused loads show up as well.
        timestamps.push_back(timestamp);
        // Leaves before the counter is raised, so a repeated timestamp does not count as a load.
        if (duplicate) throw std::runtime_error("Measurement with the same sensor and timestamp already in the World.");
        if (loadCode != 0) return vrnf::Result<void>::error(loadCode);
        ++loads;
        return vrnf::Result<void>::ok();
    }
    vrnf::Result<vrnf::CameraCalibrationHandleList> findNewCalibration(const vrnf::SensorHandleList& sensors,
                                                                       vrnf::PerformanceMode mode, bool, std::vector<vrnf::EdgeBaseline>,
                                                                       bool, const vrnf::WorldConstraints&) const override {
        const_cast<ScriptedFacade*>(this)->lastMode = static_cast<int>(mode);
        // Severity is decided by the library's own rule, not by comparing with 0: 0xA9000 passes
        // as a warning, 0xE9000 does not.
        if (!vrnf::resultCodePasses(searchCode)) {
            return vrnf::Result<vrnf::CameraCalibrationHandleList>::error(searchCode);
        }
        vrnf::CameraCalibrationHandleList list;
        // The new calibration is simply each sensor's current one, so a passing run returns valid
        // data without any real optimisation.
        for (const auto& sensor : sensors) list.calibrations.push_back(getCalibration(sensor));
        list.meanDataConfidence = 0.8;
        list.meanSampsonErrorCurrent = 0.002;
        list.meanSampsonErrorNew = 0.001;
        list.rotationChanges[{sensors[0], sensors[1]}] = {0.1f, 0.2f, 0.3f};
        // The code travels with the successful result; without it the text of a warning would be
        // lost.
        return vrnf::Result<vrnf::CameraCalibrationHandleList>::ok(list, searchCode);
    }
};

/// Seams for one test: the scripted facade, a clock the test moves, recorded telemetry.
struct Seams {
    // Kept here as well as handed to the node, so the test can change the script and read the
    // counters during a run.
    std::shared_ptr<ScriptedFacade> facade = std::make_shared<ScriptedFacade>();
    std::vector<std::function<void(nlohmann::json&)>> aggregates;
    std::vector<std::string> events;
    std::mutex mutex;
    std::atomic<std::int64_t> offsetMs{0};

    Seams() {
        auto& seams = node::vernierFitSeams();
        seams.makeFacade = [this] { return facade; };
        seams.now = [this] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(offsetMs.load()); };
        // Callbacks are kept, not run; ping() calls them when a test wants the figures. The
        // returned id is the new list size, so the first one is 1.
        seams.addAggregateMetrics = [this](std::function<void(nlohmann::json&)> callback) {
            std::lock_guard<std::mutex> lock(mutex);
            aggregates.push_back(std::move(callback));
            return static_cast<std::uint64_t>(aggregates.size());
        };
        // Removal does nothing, so a callback stays in the list after its node has let go of it.
        // Call ping() while the rig is still alive.
        seams.removeAggregateMetrics = [](std::uint64_t) {};
        seams.event = [this](const DeviceBase&, const std::string& name, nlohmann::json) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(name);
        };
        // Long enough that a slow machine does not make a load give up. A test that wants a
        // shorter wait has to set it after this constructor has run.
        seams.imageWait = std::chrono::milliseconds(60000);
    }
    // The hooks capture this object, so the rig must be gone by now. Declaring Seams first in each
    // test ensures that.
    ~Seams() { node::resetVernierFitSeams(); }
    // The registered callbacks write into one shared object, which is how entries of several nodes
    // come together. The mutex is held meanwhile, so a callback must not register another one.
    nlohmann::json ping() {
        nlohmann::json properties = nlohmann::json::object();
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& aggregate : aggregates) aggregate(properties);
        return properties;
    }
};

}  // namespace

TEST(VernierFitNode, CommandTable) {
    Seams seams;
    CalibrationRig rig;
    rig.pipeline->start();

    // No command: a log line and nothing else.
    rig.send(std::monostate{});
    ASSERT_TRUE(rig.vernierFit->sink->waitFor("Received UNSET Command"));

    // A load the library refuses still sends coverage; so does a coverage the library refuses.
    seams.facade->loadCode = 0xEB001;
    // The script is set before the command is sent and changed again only after the answer has
    // arrived. That answer is what keeps the test and the node in step.
    rig.send(Commands::LoadImage{});
    auto coverage = rig.nextCoverage();
    ASSERT_TRUE(coverage);
    // The load failed but the coverage call still succeeds, hence an entry for each of the two
    // cameras.
    EXPECT_EQ(coverage->coveragePerCell.size(), 2u);
    seams.facade->loadCode = 0;
    seams.facade->coverageCode = 0xE9008;
    rig.send(Commands::LoadImage{});
    coverage = rig.nextCoverage();
    ASSERT_TRUE(coverage);
    // A refused coverage is sent as an empty message with zeros, so a caller waiting for an answer
    // is not left hanging.
    EXPECT_TRUE(coverage->coveragePerCell.empty());
    EXPECT_EQ(coverage->meanCoverage, 0.0f);
    seams.facade->coverageCode = 0;
    rig.send(Commands::LoadImage{});
    coverage = rig.nextCoverage();
    ASSERT_TRUE(coverage);
    EXPECT_EQ(coverage->coveragePerCellA, (std::vector<std::vector<float>>{{10, 20}, {30, 40}}));
    EXPECT_EQ(coverage->coveragePerCellB.size(), 2u);
    EXPECT_TRUE(coverage->coveragePerCell.count(S::CAM_B) && coverage->coveragePerCell.count(S::CAM_C));
    {
        std::lock_guard<std::mutex> lock(seams.facade->mutex);
        // Three attempts, among them the first one that was refused.
        ASSERT_EQ(seams.facade->timestamps.size(), 3u);
        // The library rejects a repeated timestamp, so successive sets must carry different ones.
        EXPECT_NE(seams.facade->timestamps[1], seams.facade->timestamps[2]);
    }

    // Expected refusals come back as results without data.
    rig.send(Commands::Calibrate{false, true});
    auto result = rig.nextResult(60s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->info, "Not enough data");
    EXPECT_FALSE(result->calibrationData);

    // A forced run uses SKIP_CHECKS; a warning code passes with its text.
    seams.facade->searchCode = 0xA9000;
    // Setting a mode first shows that the forced run overrides it for that run alone: mode 4 is
    // used there, and the unforced run afterwards is back at 2.
    rig.send(Commands::SetPerformanceMode{VernierFitControl::PerformanceMode::OPTIMIZE_SPEED});
    rig.send(Commands::Calibrate{true, true});
    result = rig.nextResult(60s);
    ASSERT_TRUE(result);
    EXPECT_EQ(seams.facade->lastMode, 4);
    // A warning still delivers the calibration, unlike the refusal above.
    ASSERT_TRUE(result->calibrationData);
    EXPECT_EQ(result->info, "New calibration does not have a significant impact");
    const auto& difference = result->calibrationData->calibrationDifference;
    EXPECT_EQ(difference.rotationChange, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
    // The scripted errors are 0.002 for the current and 0.001 for the new calibration.
    EXPECT_GT(difference.sampsonErrorCurrent, difference.sampsonErrorNew);
    // Two cameras form a single pair.
    EXPECT_EQ(difference.pairwiseRotationDifference.size(), 1u);
    EXPECT_EQ(result->calibrationData->dataConfidence, 0.8);
    rig.send(Commands::Calibrate{false, true});
    ASSERT_TRUE(rig.nextResult(60s));
    EXPECT_EQ(seams.facade->lastMode, 2);

    // Deprecated quality: an empty message. Metrics: both figures (0 when the library refuses).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    rig.send(Commands::CalibrationQuality{false});
#pragma GCC diagnostic pop
    const auto quality = CalibrationRig::next<CalibrationQuality>(*rig.quality);
    ASSERT_TRUE(quality);
    EXPECT_FALSE(quality->qualityData);
    rig.send(Commands::ComputeCalibrationMetrics{rig.device->getCalibration()});
    ASSERT_TRUE(CalibrationRig::next<CalibrationMetrics>(*rig.metrics));

    // Commands counted per kind, two callbacks per successful run, the start event once.
    const auto ping = seams.ping();
    const auto& d = ping.at("vernier_fit_by_device").begin().value();
    // Three loads, three calibrations, the mode change, the quality and the metrics request add up
    // to 9. The empty command at the start is not counted.
    EXPECT_EQ(d.at("vernier_fit_total_commands"), 9);
    EXPECT_EQ(d.at("vernier_fit_command_counts").at("load_image"), 3);
    EXPECT_EQ(d.at("vernier_fit_command_counts").at("calibrate"), 3);
    EXPECT_EQ(d.at("vernier_fit_callback_counts").at("calibration_result"), 3);
    EXPECT_EQ(d.at("vernier_fit_callback_counts").at("metrics_result"), 1);
    // The two runs with the warning code count as successful, the first one with 0xE9000 as
    // failed.
    EXPECT_EQ(d.at("vernier_fit_successful_calibrations"), 2);
    EXPECT_EQ(d.at("vernier_fit_failed_calibrations"), 1);
    EXPECT_EQ(d.at("vernier_fit_pairwise_rotation_difference").size(), 1u);
    EXPECT_EQ(seams.events, std::vector<std::string>{"tarvik_vernier_fit_node_started"});
}

/// Runs the node's clock ten times as fast as the steady clock while it lives.
class FastClock {
public:
    // The offset is held by reference and must outlive this object, so it is declared after the
    // Seams that own it.
    explicit FastClock(std::atomic<std::int64_t>& offsetMs)
        : thread([this, &offsetMs] {
              while (running) {
                  // 450 ms of offset plus the 50 ms that really pass make 500 ms for each 50 ms
                  // step, ten times real speed.
                  offsetMs += 450;
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    // The flag ends the loop after at most the current sleep. Without the join, destroying a
    // running std::thread would terminate the program.
    ~FastClock() {
        running = false;
        thread.join();
    }

private:
    // Must stay declared before the thread: members are initialised in this order, and the thread
    // reads the flag as soon as it starts.
    std::atomic<bool> running{true};
    std::thread thread;
};

TEST(VernierFitNode, PeriodicWorkStopsAfterTheFirstSuccessfulRun) {
    Seams seams;
    CalibrationRig rig;
    // The start delay (5 s) and the periods pass on the node's clock.
    FastClock fast(seams.offsetMs);
    rig.pipeline->start();
    // No LoadImage or Calibrate is sent in this test; the coverages and results below come from
    // the periodic work alone.
    rig.send(Commands::StartCalibration{0.0f, 1.0f, true});
    // StartCalibration while running only replaces the periods.
    rig.send(Commands::StartCalibration{0.0f, 2.0f, true});
    // Two rounds show that a refused run does not end the periodic work.
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(rig.nextCoverage());
        const auto refused = rig.nextResult(60s);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->info, "Not enough data");
    }
    // From here on the next search succeeds, which should be the last one.
    seams.facade->searchCode = 0;
    // Refused results may still be on their way, so they are skipped. A null result means the wait
    // ran out and ends the test.
    std::shared_ptr<VernierFitResult> result;
    while (!(result = rig.nextResult(60s)) || !result->calibrationData) ASSERT_TRUE(result);
    const int loads = seams.facade->loads;
    // 1.5 s of real time is about 15 s on the node's clock, several periods if loading went on.
    // One more load is allowed because it may already have been under way.
    std::this_thread::sleep_for(1500ms);
    EXPECT_LE(seams.facade->loads, loads + 1) << "periodic loading ended";
}

TEST(VernierFitNode, FailedInitialisationStillAnswersCommands) {
    Seams seams;
    // Leaves a single connected image input, one short of the two the node needs.
    CalibrationRig rig({.connectRight = false});
    rig.pipeline->start();
    ASSERT_TRUE(rig.vernierFit->sink->waitFor("VernierFit requires at least 2 connected image inputs.", 60s));
    // Sent only after the failure has been logged, so the answer comes from a node that has
    // already given up its initialisation.
    rig.send(Commands::Calibrate{false, true});
    const auto result = rig.nextResult(60s);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->calibrationData);
    EXPECT_EQ(result->info, "VernierFit initialization failed with error code 4");
}

TEST(VernierFitNode, RepeatedLibraryTimestampFailsOnlyThatSet) {
    Seams seams;
    CalibrationRig rig;
    rig.pipeline->start();
    // The library throws when a set repeats a stored (32-bit) timestamp.
    seams.facade->duplicate = true;
    rig.send(Commands::LoadImage{});
    // Coverage still arrives, so the exception was caught inside the load and did not end the
    // node's loop.
    ASSERT_TRUE(rig.nextCoverage());
    seams.facade->duplicate = false;
    rig.send(Commands::LoadImage{});
    ASSERT_TRUE(rig.nextCoverage());
    // The first load threw before it was counted; the second, with a new timestamp, went through.
    EXPECT_EQ(seams.facade->loads, 1);
    EXPECT_TRUE(rig.pipeline->isRunning());
}

TEST(VernierFitNode, WaitingLoadGivesUpWhenNoImageSetComes) {
    Seams seams;
    // Replaces the 60 s from the Seams constructor, so it has to come after it and before the
    // pipeline starts.
    node::vernierFitSeams().imageWait = 300ms;
    // One image set every 50 s: after the set start-up takes, a load finds none for a long time.
    CalibrationRig rig({.fps = 0.02f});
    rig.pipeline->start();
    // Waits up to 1200 * 50 ms = 60 s for the start event. The lock covers only the check, not the
    // sleep, so the node can record the event meanwhile.
    for (int i = 0; i < 1200; ++i) {
        {
            std::lock_guard<std::mutex> lock(seams.mutex);
            if (!seams.events.empty()) break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(seams.events, std::vector<std::string>{"tarvik_vernier_fit_node_started"});

    // The load gives up without an image set, still sends coverage, and commands are read again.
    rig.send(Commands::LoadImage{});
    // The limit is shorter than the 50 s between image sets, so the test does not simply sit out a
    // whole period.
    ASSERT_TRUE(rig.nextCoverage(40s));
    // The load gave up before it reached the library.
    EXPECT_EQ(seams.facade->loads, 0);
    rig.send(Commands::Calibrate{false, true});
    const auto result = rig.nextResult(40s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->info, "Not enough data");
}

TEST(VernierFitNode, TwoNodesOnOneDeviceShareOneAggregateEntry) {
    Seams seams;
    CalibrationRig rig({.secondNode = true});
    rig.pipeline->start();
    rig.send(Commands::LoadImage{});
    // The second node has its own control and coverage queues, so the answers of the two nodes
    // cannot be mixed up.
    rig.secondControl->send(std::make_shared<VernierFitControl>(Commands::LoadImage{}));
    rig.secondControl->send(std::make_shared<VernierFitControl>(Commands::ResetData{}));
    ASSERT_TRUE(rig.nextCoverage());
    ASSERT_TRUE(CalibrationRig::next<CoverageData>(*rig.secondCoverage));
    ASSERT_TRUE(rig.second->sink->waitFor("Received RemoveDataCommand"));
    // The command's trace line comes before its counters are raised: wait for the count.
    const auto totalCommands = [&] {
        // Returns 0 until the device has an entry, which lets the loop below poll from the start
        // without an exception for a missing key.
        const auto now = seams.ping();
        const auto devices = now.find("vernier_fit_by_device");
        if (devices == now.end() || devices->empty()) return 0;
        return devices->begin()->value("vernier_fit_total_commands", 0);
    };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (totalCommands() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    const auto ping = seams.ping();
    // A single entry for the device, although two nodes contribute to it.
    ASSERT_EQ(ping.at("vernier_fit_by_device").size(), 1u);
    const auto& d = ping.at("vernier_fit_by_device").begin().value();
    // One load from the first node plus a load and a reset from the second.
    EXPECT_EQ(d.at("vernier_fit_total_commands"), 3);
    EXPECT_EQ(d.at("vernier_fit_command_counts").at("load_image"), 2);
    EXPECT_EQ(d.at("vernier_fit_command_counts").at("reset_data"), 1);
    // No calibration has run, so the average must be reported as 0 and not come from a division by
    // zero runs.
    EXPECT_EQ(d.at("vernier_fit_avg_sampson_error_current"), 0.0);
}

TEST(VernierFitNode, ControlAcrossADeviceLinkIsRefusedAtBuild) {
    // The command travels only in process: over a link bridge it would arrive empty.
    Seams seams;
    CalibrationRig rig;
    // Moves the node off the host while its control input still comes from there. This has to be
    // set before the start, as the refusal happens while the pipeline is built.
    rig.vernierFit->setRunOnHost(false);
    try {
        rig.pipeline->start();
        ADD_FAILURE() << "the pipeline started";
    } catch (const std::runtime_error& e) {
        // Searches for the reason within the text, so whatever else the message says around it
        // does not matter.
        EXPECT_NE(std::string(e.what()).find("across a device link: VernierFitControl messages carry their command "
                                             "only within the host process"),
                  std::string::npos)
            << e.what();
    }
}
