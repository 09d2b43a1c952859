// The detections filter node: where it runs, its stage-1 checks, and its host loop (input
// order, run-time configurations, reference frames, source masks, bad rounds), and the same
// round on an emulated device.
#include <gtest/gtest.h>

#include <spdlog/async_logger.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/ErrorText.hpp"
#include "support/TextSink.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/ImgDetectionsFilter.hpp"
#include "tavk/serialization/Json.hpp"

namespace {

using namespace tavk;
using namespace std::chrono_literals;
using node::ImgDetectionsFilter;
using Config = ImgDetectionsFilterConfig;

// A host node whose outputs only serve as link ends; tests push into the filter's inputs.
class Source : public node::ThreadedHostNode {
public:
    const char* getName() const override { return "Source"; }
    // Does nothing, since the tests send the messages themselves. The links matter because the
    // filter's placement and stage-1 checks depend on which ports are linked.
    void run() override {}
    Output detections{*this, {"detections", "", {{DatatypeEnum::ImgDetections, false}}}};
    Output frames{*this, {"frames", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output configs{*this, {"configs", "", {{DatatypeEnum::ImgDetectionsFilterConfig, false}}}};
};

// The filter with its logger reachable, so a test can read its warnings.
class LoggedFilter : public ImgDetectionsFilter {
public:
    explicit LoggedFilter(std::shared_ptr<Device> device = nullptr) : ImgDetectionsFilter(std::move(device)) {
        // The sink has a default member initializer, so it exists before this body runs. The
        // pattern puts the level ahead of the text.
        sink->set_pattern("%l %v");
        getLogger()->sinks().push_back(sink);
    }
    // Counts substrings, so a caller can leave out the level prefix or give only part of a
    // message. The logger's thread may still be behind, so tests first wait for the line they
    // expect and then check the exact number.
    std::size_t count(const std::string& text) const {
        getLogger()->flush();
        const auto all = sink->text();
        std::size_t n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    // Waits (generously) until the text has been logged `n` times.
    bool waitFor(const std::string& text, std::size_t n) const {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Returns once there are at least n matches. A test that needs exactly n calls count()
        // afterwards.
        while (count(text) < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

private:
    // Read under the sink's own lock, which the logger's pool thread holds while it writes.
    std::shared_ptr<testsupport::TextSink> sink = std::make_shared<testsupport::TextSink>();
};

const char* const IGNORED_FRAME = "ImgDetectionsFilter ignored reference frame with invalid ImgTransformation";
const char* const NO_REFERENCE = "ImgDetectionsFilter dropping rounds until a valid reference arrives";
const char* const NO_MASKS = "ImgDetectionsFilter dropping rounds until all linked source masks match the output transformation";
const char* const BAD_CONFIG =
    "ImgDetectionsFilter ignored invalid runtime config: check ranges, IoU threshold, and pixel ROI coordinates";

// The box is a tenth of the image in each direction, or 64 x 48 pixels at 640 x 480. Centres more
// than 0.1 apart keep boxes from overlapping, and the label tells the detections apart in the
// output.
ImgDetection det(float cx, float confidence, std::uint32_t label) {
    return ImgDetection(RotatedRect(Point2f(cx, 0.5f, true), Size2f(0.1f, 0.1f, true), 0.0f), confidence, label);
}

// Passing std::nullopt leaves the message without a transformation, which the bad-round test
// relies on.
std::shared_ptr<ImgDetections> detections(std::vector<ImgDetection> list,
                                          std::optional<ImgTransformation> t = ImgTransformation(640, 480)) {
    auto m = std::make_shared<ImgDetections>();
    m->detections = std::move(list);
    if (t) m->setTransformation(*t);
    return m;
}

// Serves both as a reference frame, where only the transformation matters, and as a source mask.
// Pixels are 0 except for the first maskColumns columns, which are 1; a count above the width
// fills the whole frame.
std::shared_ptr<ImgFrame> frameWith(const ImgTransformation& t, std::uint32_t maskColumns = 0) {
    auto frame = std::make_shared<ImgFrame>();
    frame->setType(ImgFrame::Type::GRAY8);
    frame->setSize(static_cast<std::uint32_t>(t.width), static_cast<std::uint32_t>(t.height));
    // One byte per pixel and no padding, so the stride equals the width and matches the index used
    // to fill the mask.
    frame->setStride(static_cast<std::uint32_t>(t.width));
    std::vector<std::uint8_t> bytes(t.width * t.height, 0);
    for (std::size_t r = 0; r < t.height; ++r)
        for (std::size_t c = 0; c < maskColumns && c < t.width; ++c) bytes[r * t.width + c] = 1;
    frame->setData(std::move(bytes));
    frame->setTransformation(t);
    return frame;
}

std::vector<std::uint32_t> labels(const ImgDetections& m) {
    std::vector<std::uint32_t> result;
    for (const auto& d : m.detections) result.push_back(d.label);
    return result;
}

// A timeout is recorded but does not stop the test, so 20 seconds is the limit for a round that
// should have produced output.
std::shared_ptr<ImgDetections> next(const std::shared_ptr<MessageQueue>& queue) {
    bool timedOut = false;
    auto message = queue->get<ImgDetections>(20s, timedOut);
    EXPECT_FALSE(timedOut);
    return message;
}

std::unique_ptr<emulator::EmulatedDevice> emulate(const std::string& profile) {
    // The last argument of 0 keeps a value that is already set in the environment.
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    emulator::DeviceOptions options;
    options.profile = emulator::DeviceProfile::load(profile);
    return std::make_unique<emulator::EmulatedDevice>(options);
}

// The emulated devices and their connections are opened once and shared by all tests of this
// suite. The index into devices is fixed by the order in the setup loop: 0 is QRNC2, 1 is QRNC3
// and 2 is QRNC4, and the case tables below depend on it.
class FilterPlacement : public testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const auto* profile : {"qrnc2-poe", "qrnc3-poe", "qrnc4-poe"}) {
            emulated.push_back(emulate(profile));
            devices.push_back(std::make_shared<Device>(DeviceInfo(emulated.back()->address())));
        }
    }
    static void TearDownTestSuite() {
        // The connections are dropped first, while the emulators they talk to still exist.
        devices.clear();
        emulated.clear();
    }
    static std::vector<std::unique_ptr<emulator::EmulatedDevice>> emulated;
    static std::vector<std::shared_ptr<Device>> devices;
};
std::vector<std::unique_ptr<emulator::EmulatedDevice>> FilterPlacement::emulated;
std::vector<std::shared_ptr<Device>> FilterPlacement::devices;

TEST_F(FilterPlacement, PlacementFollowsPlatformInputsMasksAndOverride) {
    struct Case {
        const char* name;
        int device;  // -1: none, else 0 QRNC2, 1 QRNC3, 2 QRNC4
        int inputs;
        bool mask;
        // Empty leaves the choice to the node, true asks for the host and false for the device.
        std::optional<bool> override;
        bool host;
    };
    const Case cases[]{
        {"QRNC3, one input", 1, 1, false, {}, false},
        {"QRNC4, one input", 2, 1, false, {}, false},
        {"no device", -1, 1, false, {}, true},
        {"QRNC2", 0, 1, false, {}, true},
        {"QRNC2 forced to the device", 0, 1, false, false, true},
        {"QRNC4 forced to the host", 2, 1, false, true, true},
        {"QRNC4 with a mask", 2, 1, true, {}, true},
        {"QRNC4 with a mask forced to the device", 2, 1, true, false, false},
        {"QRNC4, two inputs", 2, 2, false, {}, true},
    };
    // By default a filter with one input and no mask goes to a QRNC3 or QRNC4 device; a mask, a
    // second input or a missing device moves it to the host. An override beats the mask rule in
    // both directions, but QRNC2 stays on the host even when the device is asked for.
    for (const auto& c : cases) {
        Pipeline p = c.device < 0 ? Pipeline(false) : Pipeline(devices[static_cast<std::size_t>(c.device)]);
        auto filter = p.create<ImgDetectionsFilter>();
        auto source = p.create<Source>();
        // Links one output to inputs named "a", "b" and so on. Each name makes its own entry in
        // the input map, and that number of linked inputs is what the cases vary.
        for (int i = 0; i < c.inputs; ++i) source->detections.link(filter->inputs[std::string(1, char('a' + i))]);
        if (c.mask) source->frames.link(filter->inputSourceMasks["a"]);
        if (c.override) filter->setRunOnHost(*c.override);
        // Asked without starting the pipeline: the links and the override are enough to decide the
        // placement.
        EXPECT_EQ(filter->runOnHost(), c.host) << c.name;
    }
}

TEST_F(FilterPlacement, StageOneChecks) {
    struct Case {
        const char* name;
        int device;
        std::vector<std::string> inputs;
        std::vector<std::string> masks;
        std::optional<bool> override;
        bool referenceLinked;
        bool configReference;
        std::function<void(Config&)> edit;
        std::string error;
    };
    const auto none = [](Config&) {};
    // Each failing case is built to break one rule. The two inputs forced to the device have a
    // reference linked, so the missing-reference check cannot be what stops them. The forced QRNC2
    // case is refused for its mask, although the placement test shows that platform running on the
    // host regardless of the override.
    const std::vector<Case> cases{
        {"fine", 2, {"a"}, {}, {}, false, false, none, "no error"},
        {"no input", 2, {}, {}, {}, false, false, none, "ImgDetectionsFilter requires at least one linked input"},
        {"mask without its input", -1, {"a"}, {"b"}, {}, false, false, none,
         "ImgDetectionsFilter source mask requires a matching linked detection input"},
        {"mask on a forced QRNC2 device", 0, {"a"}, {"a"}, false, false, false, none,
         "ImgDetectionsFilter source masks require host execution"},
        {"invalid initial config", -1, {"a"}, {}, {}, false, false, [](Config& c) { c.setSizeRange(3, 3); },
         "ImgDetectionsFilter requires minimum < maximum ranges, a finite nonnegative IoU threshold, and a pixel ROI"},
        {"two inputs forced to the device", 2, {"a", "b"}, {}, false, true, false, none,
         "ImgDetectionsFilter device execution supports only one linked input"},
        {"two inputs without a reference", -1, {"a", "b"}, {}, {}, false, false, none,
         "ImgDetectionsFilter with multiple inputs requires inputReference or a config reference"},
        {"two inputs with a reference link", -1, {"a", "b"}, {}, {}, true, false, none, "no error"},
        {"two inputs with a config reference", -1, {"a", "b"}, {}, {}, false, true, none, "no error"},
    };
    for (const auto& c : cases) {
        Pipeline p = c.device < 0 ? Pipeline(false) : Pipeline(devices[static_cast<std::size_t>(c.device)]);
        auto filter = p.create<ImgDetectionsFilter>();
        auto source = p.create<Source>();
        for (const auto& name : c.inputs) source->detections.link(filter->inputs[name]);
        for (const auto& name : c.masks) source->frames.link(filter->inputSourceMasks[name]);
        if (c.referenceLinked) source->frames.link(filter->inputReference);
        // Written into the initial configuration, this satisfies the two-input rule just as a
        // linked reference port does.
        if (c.configReference) filter->initialConfig->reference = ImgTransformation(640, 480);
        if (c.override) filter->setRunOnHost(*c.override);
        c.edit(*filter->initialConfig);
        // Calls the stage-1 check directly, with nothing started. The helper yields "no error"
        // when nothing is thrown, so good and bad cases share one comparison.
        EXPECT_EQ(test::errorOfType<std::invalid_argument>([&] { filter->buildStage1(); }), c.error) << c.name;
    }
}

TEST_F(FilterPlacement, PropertiesCarryTheCurrentInitialConfig) {
    auto filter = ImgDetectionsFilter::create(devices[2]);
    // Changed after creation on purpose: getProperties() must pick up the current configuration,
    // not the one from construction.
    filter->initialConfig->maxDetections = 3;
    EXPECT_EQ(filter->getProperties().initialConfig.maxDetections, 3u);
    EXPECT_STREQ(filter->getName(), "ImgDetectionsFilter");
    auto record = std::make_unique<ImgDetectionsFilterProperties>();
    record->initialConfig.sortByConfidence = true;
    // The other direction: a node built from a record takes its initial configuration from that
    // record.
    ImgDetectionsFilter fromRecord(std::move(record));
    EXPECT_TRUE(fromRecord.initialConfig->sortByConfidence);
}

// A host pipeline with one filter whose ports the test feeds directly.
struct HostRun {
    // Makes all links, applies the edit and creates the output queue before it starts the
    // pipeline. The configuration port is linked in every run; the reference and mask ports only
    // on request, because a linked reference or mask changes what a round needs before it gives
    // output.
    explicit HostRun(std::vector<std::string> names, bool linkReference = false, std::vector<std::string> masks = {},
                     std::function<void(Config&)> edit = {})
        : filter(std::make_shared<LoggedFilter>()) {
        // Added by hand because the filter is built as the logging subclass outside the pipeline.
        p.add(filter);
        auto source = p.create<Source>();
        for (const auto& name : names) source->detections.link(filter->inputs[name]);
        for (const auto& name : masks) source->frames.link(filter->inputSourceMasks[name]);
        if (linkReference) source->frames.link(filter->inputReference);
        source->configs.link(filter->inputConfig);
        if (edit) edit(*filter->initialConfig);
        out = filter->out.createOutputQueue(16, false);
        p.start();
    }
    // Stops the pipeline before the members are destroyed, so the filter's thread no longer uses
    // them.
    ~HostRun() { p.stop(); }
    void send(const std::string& name, std::shared_ptr<ADatatype> message) { filter->inputs[name].send(message); }

    Pipeline p{false};
    std::shared_ptr<LoggedFilter> filter;
    std::shared_ptr<MessageQueue> out;
};

TEST(FilterHostLoop, InputsAreReadInAscendingNameOrder) {
    // Names are given in reverse so that link order and name order differ. Two inputs need a
    // reference, and KEEP_ALL leaves both detections in the output.
    HostRun run({"b", "a"}, false, {}, [](Config& c) {
        c.reference = ImgTransformation(640, 480);
        c.overlapMode = Config::OverlapMode::KEEP_ALL;
    });
    EXPECT_EQ(run.filter->getInputOrder(), (std::vector<std::string>{"a", "b"}));
    // Also sent in reverse, so neither link order nor arrival order can explain a result of 1
    // before 2.
    run.send("b", detections({det(0.2f, 0.5f, 2)}));
    run.send("a", detections({det(0.7f, 0.5f, 1)}));
    EXPECT_EQ(labels(*next(run.out)), (std::vector<std::uint32_t>{1, 2}));
}

TEST(FilterHostLoop, OnlyTheNewestConfigurationCounts) {
    HostRun run({"a"});
    const auto two = detections({det(0.2f, 0.9f, 1), det(0.6f, 0.3f, 2)});
    // Would empty the output, so if the older valid configuration were applied, the first
    // expectation below would fail.
    Config dropAll;
    dropAll.maxDetections = 0;
    Config invalid;
    invalid.overlapIouThreshold = -1.0f;
    Config keepOne;
    keepOne.labelsToKeep = std::vector<std::uint32_t>{2};

    // Valid then invalid: the invalid newest is looked at, warned about, and the default stays.
    run.filter->inputConfig.send(std::make_shared<Config>(dropAll));
    run.filter->inputConfig.send(std::make_shared<Config>(invalid));
    run.send("a", two);
    EXPECT_EQ(labels(*next(run.out)), (std::vector<std::uint32_t>{1, 2}));
    // Invalid then valid: the valid newest applies; the older one is not checked.
    run.filter->inputConfig.send(std::make_shared<Config>(invalid));
    run.filter->inputConfig.send(std::make_shared<Config>(keepOne));
    run.send("a", two);
    EXPECT_EQ(labels(*next(run.out)), (std::vector<std::uint32_t>{2}));
    // The working configuration stays for later rounds.
    run.send("a", two);
    EXPECT_EQ(labels(*next(run.out)), (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(run.filter->waitFor(BAD_CONFIG, 1));
    // Two invalid configurations were sent, but only the first was the newest when its round ran,
    // so there is exactly one warning.
    EXPECT_EQ(run.filter->count(BAD_CONFIG), 1u);
}

TEST(FilterHostLoop, ReferenceFramesStartTheRoundsAndOutrankConfigurations) {
    HostRun run({"a"}, true);
    const ImgTransformation camera(640, 480);
    ImgTransformation invalidT;  // no size: not valid

    // Two rounds before any reference: both dropped, one warning. The ignored invalid frame
    // marks each round as past its reference step.
    for (std::size_t round = 1; round <= 2; ++round) {
        // The reference goes in before the detections, so the round they start finds it. Its
        // warning then tells the test that this round has come far enough to send the next one.
        run.filter->inputReference.send(frameWith(invalidT));
        run.send("a", detections({det(0.5f, 0.5f, 1)}, camera));
        ASSERT_TRUE(run.filter->waitFor(IGNORED_FRAME, round));
    }
    run.filter->inputReference.send(frameWith(camera));
    run.send("a", detections({det(0.5f, 0.5f, 3)}, camera));
    auto first = next(run.out);
    // The dropped rounds carried label 1; had either been processed, it would have come out ahead
    // of this one.
    EXPECT_EQ(labels(*first), std::vector<std::uint32_t>{3});
    EXPECT_TRUE(run.filter->waitFor(NO_REFERENCE, 1));
    EXPECT_EQ(run.filter->count(NO_REFERENCE), 1u);

    // A later configuration's reference does not replace the frame's.
    Config other;
    other.reference = ImgTransformation(320, 240);
    run.filter->inputConfig.send(std::make_shared<Config>(other));
    run.send("a", detections({det(0.5f, 0.5f, 4)}, camera));
    const auto second = next(run.out);
    ASSERT_TRUE(second->transformation);
    // Stays at the 640 of the reference frame, not the 320 of the configuration sent just before.
    EXPECT_EQ(second->transformation->width, 640u);
}

TEST(FilterHostLoop, MaskStreaksWarnOncePerStreak) {
    const ImgTransformation t(64, 48);
    // The initial configuration supplies a valid reference, so the missing-reference rule never
    // drops a round here and only the masks decide. The reference port is linked just to carry the
    // invalid marker frames.
    HostRun run({"a"}, true, {"a"}, [&](Config& c) { c.reference = t; });
    ImgTransformation invalidT;
    // Runs across the whole test, because the log is never cleared and waitFor counts from its
    // beginning.
    std::size_t marks = 0;
    auto& masks = run.filter->inputSourceMasks["a"];
    // The ignored reference frame marks the round as past its reference step; the masks are
    // read after it, so a round that takes a mask is past its mask step only once the mask
    // queue is empty (the round before it must then be done with its masks).
    const auto droppedRound = [&](std::shared_ptr<ImgFrame> mask) {
        if (mask) masks.send(mask);
        run.filter->inputReference.send(frameWith(invalidT));
        run.send("a", detections({det(0.5f, 0.5f, 1)}, t));
        // A failed assertion leaves only this lambda, so the test body goes on after it.
        ASSERT_TRUE(run.filter->waitFor(IGNORED_FRAME, ++marks));
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (masks.getSize() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
        ASSERT_EQ(masks.getSize(), 0u) << "the mask was not taken";
    };
    droppedRound(nullptr);  // no mask yet
    ASSERT_TRUE(run.filter->waitFor(NO_MASKS, 1));
    // Belongs to the same streak as the round without a mask, so it adds no warning.
    droppedRound(frameWith(ImgTransformation(32, 24), 64));  // another transformation
    masks.send(frameWith(t, 64));
    run.send("a", detections({det(0.5f, 0.5f, 2)}, t));
    EXPECT_EQ(labels(*next(run.out)), std::vector<std::uint32_t>{2});
    // The matching mask stays in use until replaced.
    run.send("a", detections({det(0.5f, 0.5f, 3)}, t));
    EXPECT_EQ(labels(*next(run.out)), std::vector<std::uint32_t>{3});
    // This mask replaces the matching one. The two rounds processed in between ended the first
    // streak, so the warning appears a second time, giving two warnings for three dropped rounds.
    droppedRound(frameWith(ImgTransformation(32, 24), 64));  // a new streak after processed rounds
    EXPECT_TRUE(run.filter->waitFor(NO_MASKS, 2));
    EXPECT_EQ(run.filter->count(NO_MASKS), 2u);
}

TEST(FilterHostLoop, BadRoundsAreDroppedAndTheLoopGoesOn) {
    // A minimum area above 0 turns the geometry filter on, which makes a transformation necessary.
    // The limits themselves remove nothing: a test box covers 64 x 48 = 3072 pixels.
    HostRun run({"a"}, false, {}, [](Config& c) { c.setSizeRange(1.0f, 1e9f); });
    // A message of the wrong type makes the first bad round; the next two fail for lack of a
    // transformation.
    run.send("a", std::make_shared<ImgFrame>());
    run.send("a", detections({det(0.5f, 0.5f, 1)}, std::nullopt));  // no transformation to size boxes in
    run.send("a", detections({det(0.5f, 0.5f, 2)}, std::nullopt));
    run.send("a", detections({det(0.5f, 0.5f, 3)}));
    // Label 3 being the first output shows that all three rounds before it were dropped, and its
    // arrival means their warnings are already decided.
    EXPECT_EQ(labels(*next(run.out)), std::vector<std::uint32_t>{3});
    EXPECT_TRUE(run.p.isRunning());
    EXPECT_TRUE(run.filter->waitFor("ImgDetectionsFilter inputs accept only ImgDetections", 1));
    EXPECT_EQ(run.filter->count("ImgDetectionsFilter requires a valid input ImgTransformation"), 0u)
        << "one streak of bad rounds, one warning";
    // A new streak after a good round warns again.
    run.send("a", detections({det(0.5f, 0.5f, 4)}, std::nullopt));
    run.send("a", detections({det(0.5f, 0.5f, 5)}));
    EXPECT_EQ(labels(*next(run.out)), std::vector<std::uint32_t>{5});
    EXPECT_TRUE(run.filter->waitFor("ImgDetectionsFilter requires a valid input ImgTransformation", 1));
    // The second streak warns with its own reason, the transformation, so each text appears once
    // in the whole run.
    EXPECT_EQ(run.filter->count("ImgDetectionsFilter inputs accept only ImgDetections"), 1u);
    EXPECT_EQ(run.filter->count("ImgDetectionsFilter requires a valid input ImgTransformation"), 1u);
}

TEST(FilterHostLoop, MoreThan255DetectionsWarnOnce) {
    HostRun run({"a"});
    // 20 x 15 gives the 300 mask pixels supplied below.
    const ImgTransformation t(20, 15);
    std::vector<ImgDetection> many(300, det(0.5f, 0.5f, 1));
    auto message = detections(many, t);
    message->setSegmentationMask(std::vector<std::uint8_t>(300, 7), 20, 15);
    for (int i = 0; i < 2; ++i) {
        run.send("a", message);
        const auto out = next(run.out);
        // The 300 boxes are identical, yet all remain: the default configuration does not thin out
        // overlaps within one input.
        EXPECT_EQ(out->detections.size(), 300u);
        // No detection is removed or moved, so the mask value 7 at the first pixel comes through
        // unchanged.
        EXPECT_EQ(out->getMaskData()->at(0), 7);
    }
    EXPECT_TRUE(run.filter->waitFor("mask represents only output detections 0 through 254", 1));
    // The second output was received before this count, so both rounds had passed the limit and
    // still only one warning was logged.
    EXPECT_EQ(run.filter->count("mask represents only output detections 0 through 254"), 1u);
}

TEST_F(FilterPlacement, HostAndEmulatedDeviceRunsAgree) {
    const ImgTransformation t(640, 480);
    // One edit serves both runs, so the two configurations cannot drift apart.
    const auto edit = [&](Config& c) {
        c.setConfidenceRange(0.2f, 0.95f);
        c.setWidthRange(10.0f, 100.0f);
        c.maxDetections = 3;
        c.sortByConfidence = true;
    };
    // Confidence 0.2 to 0.95 removes labels 1 (0.1) and 3 (0.97). The plain boxes are 0.1 x 640 =
    // 64 pixels wide and the tilted one 76.8, all within 10 to 100. Sorted, the rest is 7 (0.9), 5
    // (0.8), 4 (0.6), 2 (0.5), 6 (0.4), and the limit of 3 keeps 7, 5, 4.
    std::vector<ImgDetection> list{det(0.1f, 0.1f, 1), det(0.2f, 0.5f, 2), det(0.3f, 0.97f, 3), det(0.4f, 0.6f, 4),
                                   det(0.5f, 0.8f, 5), det(0.6f, 0.4f, 6),
                                   ImgDetection(RotatedRect(Point2f(0.5f, 0.5f, true), Size2f(0.12f, 0.1f, true), 30.0f),
                                                0.9f, 7)};
    const auto input = detections(list, t);

    Pipeline onDevice(devices[2]);
    auto filter = onDevice.create<ImgDetectionsFilter>();
    edit(*filter->initialConfig);
    auto in = filter->inputs["a"].createInputQueue();
    auto out = filter->out.createOutputQueue();
    // Without this check a fallback to the host would compare the host with itself and pass.
    ASSERT_FALSE(filter->runOnHost());
    onDevice.start();
    in->send(input);
    const auto fromDevice = next(out);
    // Stopping a pipeline closes its device, and this device is shared by the suite. A test that
    // needs the open connection has to come before this one.
    onDevice.stop();

    HostRun host({"a"}, false, {}, edit);
    host.send("a", input);
    const auto fromHost = next(host.out);
    ASSERT_TRUE(fromDevice && fromHost);
    EXPECT_EQ(labels(*fromDevice), (std::vector<std::uint32_t>{7, 5, 4}));
    // Compares whole detections through their JSON form, so boxes and confidences must agree as
    // well as labels and order.
    EXPECT_EQ(nlohmann::json(fromDevice->detections), nlohmann::json(fromHost->detections));
}

}  // namespace
