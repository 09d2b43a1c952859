// The Stitching node's settings, its two builds and the hand-over of settings to a running loop.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "support/ErrorText.hpp"
#include "support/LibraryLogCapture.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Stitching.hpp"
#include "tavk/serialization/Wire.hpp"

using tavk::CameraModel;
using tavk::LengthUnit;
using tavk::Point3f;
using tavk::StitchingProperties;
using tavk::node::Stitching;
using tavk::test::errorOf;
using tavk::test::errorOfType;

namespace {

// A NaN fails every ordered comparison, so a check written as "value <= 0" would let it pass. The
// refusal cases use it for that reason.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// A host node with one image output, standing for a camera.
class FrameSource : public tavk::node::ThreadedHostNode {
public:
    const char* getName() const override { return "FrameSource"; }
    void run() override {}
    // Declares exactly ImgFrame without descendants, under the name "out" and with no group.
    Output out{*this, {"out", "", {{tavk::DatatypeEnum::ImgFrame, false}}}};
};

// Turns the record into bytes so that two states can be compared in one step. This covers all
// fields that are serialized, and it works with NaN, which isn't equal to itself.
std::vector<std::uint8_t> wire(const StitchingProperties& record) {
    std::vector<std::uint8_t> bytes;
    tavk::utility::serialize<tavk::SerializationType::LIBNOP_BYTES>(record, bytes);
    return bytes;
}

// Sets the size and the two focal lengths on the diagonal of the matrix; the other fields keep
// their defaults. Zero and NaN pass through unchecked, as the refusal cases need them.
Stitching::VirtualCamera view(std::uint32_t width, std::uint32_t height, float fx, float fy) {
    Stitching::VirtualCamera camera;
    camera.width = width;
    camera.height = height;
    camera.intrinsics[0][0] = fx;
    camera.intrinsics[1][1] = fy;
    return camera;
}

}  // namespace

TEST(Stitching, NewNodeDefaults) {
    Stitching node;
    EXPECT_EQ(node.getMode(), Stitching::Mode::PANORAMA);
    EXPECT_EQ(node.getCameraModel(), CameraModel::Equirectangular);
    EXPECT_FALSE(node.getContinuous());
    EXPECT_EQ(node.getEstimationFrames(), 10u);
    // 4294967295 is the largest 32-bit unsigned value, so a new node has in effect no panorama
    // limit. The threaded test further down relies on this default to tell an unset limit from a
    // set one.
    EXPECT_EQ(node.properties.maxPanoramaWidth, 4294967295u);
    EXPECT_EQ(node.properties.maxPanoramaHeight, 4294967295u);
    EXPECT_DOUBLE_EQ(node.getPanoConfidenceThreshold(), 1.0);
    EXPECT_EQ(static_cast<int>(node.getSeamFinder()), 4);
    EXPECT_FALSE(node.getPlane());
    EXPECT_FALSE(node.getView());
    EXPECT_EQ(node.properties.maxViewWidth, 1920u);
    EXPECT_EQ(node.properties.maxViewHeight, 1920u);
    EXPECT_FLOAT_EQ(node.getMaxRange(LengthUnit::METER), 10.0f);
    EXPECT_FLOAT_EQ(node.getMinIncidenceAngle(), 5.0f);
    EXPECT_TRUE(node.getUseInputCalibration());
    EXPECT_EQ(node.getNumInputs(), 0u);
    EXPECT_TRUE(node.runOnHost());
    EXPECT_STREQ(node.getName(), "Stitching");
    // The defaults don't count as a change: the flag stays down until a setter is called.
    EXPECT_TRUE(node.takeSettings().changed == false);
}

// The setter converts to centimetres and the getter converts back, so the test looks at the stored
// number and at the round trip.
TEST(Stitching, RangeIsKeptInCentimetres) {
    struct Case {
        float value;
        LengthUnit unit;
        float centimetres;
    };
    // Ten feet of 30.48 cm give 304.8, and 100 inches of 2.54 cm give 254. CUSTOM counts as metres
    // here, so 2 becomes 200.
    for (const auto& c : {Case{2, LengthUnit::METER, 200}, Case{2, LengthUnit::CUSTOM, 200},
                          Case{150, LengthUnit::CENTIMETER, 150}, Case{2500, LengthUnit::MILLIMETER, 250},
                          Case{10, LengthUnit::FOOT, 304.8f}, Case{100, LengthUnit::INCH, 254}}) {
        Stitching node;
        node.setMaxRange(c.value, c.unit);
        EXPECT_NEAR(node.properties.maxRange, c.centimetres, 0.01f) << static_cast<int>(c.unit);
        // The tolerance grows with the value, because a float keeps a fixed number of digits: 2500
        // mm may be off by 0.025, 2 m by 0.00002.
        EXPECT_NEAR(node.getMaxRange(c.unit), c.value, c.value * 1e-5f) << static_cast<int>(c.unit);
    }
    Stitching node;
    node.setMaxRange(2, LengthUnit::METER);
    // Set and read in different units: 2 m is stored as 200 cm and comes back as 2000 mm.
    EXPECT_FLOAT_EQ(node.getMaxRange(LengthUnit::MILLIMETER), 2000.0f);
}

TEST(Stitching, CameraModels) {
    Stitching node;
    // Equirectangular comes last on purpose for the final check of this test, which expects the
    // last accepted model to survive the refusals.
    for (auto model : {CameraModel::Perspective, CameraModel::Cylindrical, CameraModel::Equirectangular}) {
        node.setCameraModel(model);
        EXPECT_EQ(node.getCameraModel(), model);
    }
    const std::string prefix = "Stitching supports Equirectangular, Cylindrical and Perspective camera models, not ";
    // The exception type is checked along with the text. It is invalid_argument here, while the
    // other refused settings throw runtime_error; neither derives from the other, so a handler for
    // one misses the other.
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { node.setCameraModel(CameraModel::Fisheye); }), prefix + "Fisheye");
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { node.setCameraModel(CameraModel::RadialDivision); }),
              prefix + "RadialDivision");
    // The value 9 stands for no named model, and the message must cope with it by saying
    // "Unknown".
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { node.setCameraModel(static_cast<CameraModel>(9)); }),
              prefix + "Unknown");
    EXPECT_EQ(node.getCameraModel(), CameraModel::Equirectangular);
}

// Each refused setting names its fault and leaves record and settings-changed flag as they were.
TEST(Stitching, RefusedSettingsChangeNothing) {
    struct Case {
        const char* name;
        // Takes the node as an argument, so the table can be written before any node exists and
        // each case can get a fresh one.
        std::function<void(Stitching&)> call;
        std::string message;
    };
    // The cases sit on the edges of the ranges: 0 is refused as a range, and 90 is refused as an
    // angle because that bound is exclusive. The view of 0x480 has two faults, and its message
    // shows that the size is checked before the focal length.
    const std::vector<Case> cases{
        {"no estimation frames", [](Stitching& n) { n.setEstimationFrames(0); },
         "Stitching needs at least one estimation frame"},
        {"panorama without height", [](Stitching& n) { n.setMaxPanoramaSize(640, 0); },
         "The maximum panorama size must not be empty, got 640x0 pixels"},
        {"view size without width", [](Stitching& n) { n.setMaxViewSize(0, 480); },
         "The maximum view size must not be empty, got 0x480 pixels"},
        {"zero range", [](Stitching& n) { n.setMaxRange(0, LengthUnit::METER); },
         "The maximum range must be positive, got 0"},
        {"negative range", [](Stitching& n) { n.setMaxRange(-1.5f, LengthUnit::METER); },
         "The maximum range must be positive, got -1.5"},
        {"NaN range", [](Stitching& n) { n.setMaxRange(NaN, LengthUnit::METER); },
         "The maximum range must be positive, got nan"},
        {"right angle", [](Stitching& n) { n.setMinIncidenceAngle(90); },
         "The minimum incidence angle must be within [0, 90) degrees, got 90"},
        {"negative angle", [](Stitching& n) { n.setMinIncidenceAngle(-0.5f); },
         "The minimum incidence angle must be within [0, 90) degrees, got -0.5"},
        {"NaN angle", [](Stitching& n) { n.setMinIncidenceAngle(NaN); },
         "The minimum incidence angle must be within [0, 90) degrees, got nan"},
        {"zero normal", [](Stitching& n) { n.setPlane(Point3f(1, 2, 3), Point3f(0, 0, 0), LengthUnit::METER); },
         "The plane normal must not be a zero vector"},
        {"empty view before focal length", [](Stitching& n) { n.setView(view(0, 480, 0, 0)); },
         "The view must not be empty, got 0x480 pixels"},
        {"zero focal length", [](Stitching& n) { n.setView(view(640, 480, 500, 0)); },
         "The view needs a positive focal length"},
        {"NaN focal length", [](Stitching& n) { n.setView(view(640, 480, NaN, 500)); },
         "The view needs a positive focal length"},
    };
    for (const auto& c : cases) {
        Stitching node;
        // Gives the node a view to lose. Without it, a refused setView that wrongly cleared the
        // view would leave the record looking the same as before.
        node.setView(view(320, 240, 100, 100));
        // Takes the change that setView just made. Otherwise the flag would still be up at the end
        // and the last check would fail in every case.
        node.takeSettings();
        // Must be read after the setup and before the refused call, since it is the state the call
        // has to preserve.
        const auto before = wire(node.properties);
        EXPECT_EQ(errorOfType<std::runtime_error>([&] { c.call(node); }), c.message) << c.name;
        EXPECT_EQ(wire(node.properties), before) << c.name;
        // A raised flag would make a running loop take up settings that were refused.
        EXPECT_FALSE(node.takeSettings().changed) << c.name;
    }
}

TEST(Stitching, AcceptedSettings) {
    Stitching node;
    // Zero is inside the range and 90 is outside, so 0 and 89.9 test the two ends from within. An
    // exception from either call would fail the test.
    node.setMinIncidenceAngle(0);
    EXPECT_EQ(node.getMinIncidenceAngle(), 0.0f);
    node.setMinIncidenceAngle(89.9f);

    // The first point lies on the plane and the second is its normal, the one the zero-vector
    // check looks at.
    node.setPlane(Point3f(0, 0, 2), Point3f(0, 0, 1), LengthUnit::METER);
    ASSERT_TRUE(node.getPlane());
    EXPECT_EQ(node.getPlane()->normal.z, 1.0f);
    EXPECT_EQ(node.getPlane()->unit, LengthUnit::METER);
    // A NaN component counts as non-zero.
    node.setPlane(StitchingProperties::Plane{Point3f(), Point3f(0, NaN, 0), LengthUnit::CENTIMETER});
    // Needs isnan, because a NaN compares unequal even to itself and EXPECT_EQ could not succeed.
    EXPECT_TRUE(std::isnan(node.getPlane()->normal.y));

    node.setView(view(1280, 720, 600, 600));
    ASSERT_TRUE(node.getView());
    EXPECT_EQ(node.getView()->width, 1280u);
    // Goes back to no view at all, the same state a new node has.
    node.setViewAuto();
    EXPECT_FALSE(node.getView());

    node.setMaxPanoramaSize(4000, 2000);
    node.setMaxViewSize(800, 600);
    node.setMode(Stitching::Mode::PLANAR_PROJECTION);
    node.setSeamFinder(Stitching::SeamFinder::VORONOI);
    node.setContinuous(true);
    node.setEstimationFrames(3);
    node.setPanoConfidenceThreshold(0.5);
    node.setUseInputCalibration(false);
    // One take delivers everything set since the node was made; the loop doesn't get one record
    // per setter.
    const auto taken = node.takeSettings();
    EXPECT_TRUE(taken.changed);
    EXPECT_EQ(taken.record.maxPanoramaWidth, 4000u);
    EXPECT_EQ(taken.record.maxPanoramaHeight, 2000u);
    EXPECT_EQ(taken.record.maxViewWidth, 800u);
    EXPECT_EQ(taken.record.maxViewHeight, 600u);
    EXPECT_EQ(taken.record.mode, Stitching::Mode::PLANAR_PROJECTION);
    EXPECT_EQ(taken.record.seamFinder, Stitching::SeamFinder::VORONOI);
    EXPECT_TRUE(taken.record.continuous);
    EXPECT_EQ(taken.record.estimationFrames, 3u);
    EXPECT_EQ(taken.record.panoConfidenceThreshold, 0.5);
    EXPECT_FALSE(taken.record.useInputCalibration);
    // Taking the settings lowered the flag, so a second take without a new setting reports no
    // change.
    EXPECT_FALSE(node.takeSettings().changed);

    // A reset uses the same flag, so the loop hears about it although no setting was given a new
    // value.
    node.resetTransform();
    EXPECT_TRUE(node.takeSettings().changed);
}

// The refusals come first and share one node, so a refused build that left something behind would
// disturb the checks after it.
TEST(Stitching, BuildChecksComeInOrder) {
    tavk::Pipeline pipeline;
    auto node = pipeline.create<Stitching>();
    auto a = pipeline.create<FrameSource>();
    auto b = pipeline.create<FrameSource>();

    // The null source is named before the count is looked at.
    EXPECT_EQ(errorOf([&] { node->build({&a->out, nullptr}); }), "Stitching source 1 is null");
    // One source that is null breaks two rules at once, and the null is the one reported.
    EXPECT_EQ(errorOf([&] { node->build({nullptr}); }), "Stitching source 0 is null");
    EXPECT_EQ(errorOf([&] { node->build({&a->out}); }), "Stitching node needs at least two inputs, got 1");
    // The explicit type picks the overload that takes a count instead of a list of outputs.
    EXPECT_EQ(errorOf([&] { node->build(std::uint64_t{1}); }), "Stitching node needs at least two inputs, got 1");
    // The vector is spelled out because bare braces could also mean a count of zero, which is the
    // other overload.
    EXPECT_EQ(errorOf([&] { node->build(std::vector<tavk::Node::Output*>{}); }),
              "Stitching node needs at least two inputs, got 0");
    EXPECT_EQ(node->getNumInputs(), 0u);
    EXPECT_TRUE(pipeline.getConnections().size() == 1);  // only Sync's out to inSync

    // build returns the node itself, so creating and building can be chained.
    EXPECT_EQ(node->build({&a->out, &b->out}), node);
    EXPECT_EQ(errorOf([&] { node->build({&a->out, &b->out}); }), "Stitching node was already built");
    // Both builds share one built state: after a build from sources, a build from a count is
    // refused too.
    EXPECT_EQ(errorOf([&] { node->build(std::uint64_t{3}); }), "Stitching node was already built");
    // Still the null source first, even on a built node.
    EXPECT_EQ(errorOf([&] { node->build({&a->out, nullptr}); }), "Stitching source 1 is null");
}

TEST(Stitching, BuildWithThreeSourcesNamesAndLinksInputs) {
    tavk::Pipeline pipeline;
    auto node = pipeline.create<Stitching>();
    // Keeps the sources alive while outputs holds raw pointers into them. The nodes live on the
    // heap, so those pointers stay valid when this vector grows.
    std::vector<std::shared_ptr<FrameSource>> sources;
    std::vector<tavk::Node::Output*> outputs;
    for (int i = 0; i < 3; ++i) {
        sources.push_back(pipeline.create<FrameSource>());
        outputs.push_back(&sources.back()->out);
    }
    node->build(outputs);
    EXPECT_EQ(node->getNumInputs(), 3u);
    EXPECT_EQ(node->properties.numInputs, 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "input" + std::to_string(i);
        // Checked before the indexing, which would otherwise create the missing input and hide the
        // fault.
        ASSERT_TRUE(node->inputs.has(name)) << name;
        auto& input = node->inputs[name];
        EXPECT_FALSE(input.getBlocking()) << name;
        EXPECT_EQ(input.getMaxSize(), 4u) << name;
        // The first get() yields the holder's shared pointer and the second the raw one. The
        // inputs belong to the Sync subnode and not to the Stitching node, so frames are matched
        // before they reach it.
        EXPECT_EQ(&input.getParent(), node->sync.get().get()) << name;
    }
    int linked = 0;
    for (const auto& c : pipeline.getConnections()) {
        // The pipeline also contains the link from Sync to inSync, which is in no "inputs" group
        // and must not be counted.
        if (c.inputGroup != "inputs") continue;
        ++linked;
        // Dropping the five letters of "input" leaves the index: "input2" gives 2, which must be
        // the third source.
        const auto index = std::stoi(c.inputName.substr(5));
        EXPECT_EQ(c.outputId, sources.at(index)->id) << c.inputName;
    }
    // Without this count the loop above would pass even if no link had been made.
    EXPECT_EQ(linked, 3);
    // numInputs travels next to last, after minIncidenceAngle.
    const auto bytes = wire(node->properties);
    // Guards the subtraction below, which would wrap around on a record shorter than two bytes.
    ASSERT_GE(bytes.size(), 2u);
    // A value as small as 3 takes a single byte, as does the last field, so numInputs sits exactly
    // one byte before the end.
    EXPECT_EQ(bytes[bytes.size() - 2], 3);
}

// The count build makes the inputs by name and links nothing to them; connecting is left to the
// caller, as the last line does.
TEST(Stitching, BuildWithCountLeavesLinksToTheApplication) {
    tavk::Pipeline pipeline;
    auto node = pipeline.create<Stitching>();
    EXPECT_EQ(node->build(std::uint64_t{2}), node);
    EXPECT_EQ(node->getNumInputs(), 2u);
    EXPECT_EQ(node->properties.numInputs, 2u);
    EXPECT_TRUE(node->inputs.has("input1"));
    auto source = pipeline.create<FrameSource>();
    // link throws when it is refused, so reaching the end of the test is the check.
    source->out.link(node->inputs["input1"]);
}

// A link the graph refuses leaves the node unbuilt, so the application can build it again.
TEST(Stitching, RefusedLinkLeavesTheNodeUnbuilt) {
    tavk::Pipeline pipeline;
    // A second pipeline, so that one of the two sources belongs to a different graph than the
    // node.
    tavk::Pipeline other;
    auto node = pipeline.create<Stitching>();
    auto here = pipeline.create<FrameSource>();
    auto there = other.create<FrameSource>();
    // The good source stands first, so a link already made for it has to be undone when the second
    // one is refused.
    EXPECT_THROW(node->build({&here->out, &there->out}), std::exception);
    EXPECT_EQ(node->getNumInputs(), 0u);
    EXPECT_EQ(node->properties.numInputs, 0u);
    // The one link left is the node's own, from Sync to inSync.
    EXPECT_EQ(pipeline.getConnections().size(), 1u);

    auto second = pipeline.create<FrameSource>();
    // Uses the first source again: a leftover from the refused build, be it a link or a built
    // flag, would get in the way here.
    node->build({&here->out, &second->out});
    EXPECT_EQ(node->getNumInputs(), 2u);
}

TEST(Stitching, SyncSubnodeFollowsTheNode) {
    // Made with no device and outside a pipeline. The shared pointer must outlive the reference
    // taken on the next line.
    const auto made = Stitching::create(nullptr);
    auto& node = *made;
    ASSERT_TRUE(node.sync);
    EXPECT_EQ(node.sync->alias, "sync");
    // Same address, so node.inputs is the subnode's map itself, and whatever is linked to it goes
    // to Sync.
    EXPECT_EQ(&node.inputs, &node.sync->inputs);
    EXPECT_TRUE(node.sync->runOnHost());
    node.setRunOnHost(false);
    EXPECT_FALSE(node.runOnHost());
    // The node passes the setting on, so that it and its subnode run on the same side.
    EXPECT_FALSE(node.sync->runOnHost());
    node.setSyncThreshold(std::chrono::milliseconds(7));
    EXPECT_EQ(node.sync->getSyncThreshold(), std::chrono::milliseconds(7));

    EXPECT_FALSE(node.inSync.getBlocking());
    EXPECT_EQ(node.inSync.getMaxSize(), 4u);
    const auto connections = node.sync->out.getConnections();
    ASSERT_EQ(connections.size(), 1u);
    // The link from Sync to the node exists right after creation, before any build.
    EXPECT_EQ(connections[0].input, &node.inSync);
}

// A node made from a record has its own inputs and no Sync subnode; a sync threshold it cannot
// keep is reported, not dropped silently.
TEST(Stitching, NodeFromRecordHasItsOwnInputs) {
    auto record = std::make_unique<StitchingProperties>();
    record->numInputs = 3;
    record->minIncidenceAngle = 12;
    Stitching node(std::move(record));
    // The constructor is used here instead of create, so the test calls this step by hand before
    // it looks at the inputs.
    node.buildInternal();
    EXPECT_FALSE(node.sync);
    // The count comes from the record, not from a build call.
    EXPECT_EQ(node.getNumInputs(), 3u);
    EXPECT_FLOAT_EQ(node.getMinIncidenceAngle(), 12.0f);
    ASSERT_TRUE(node.inputs.has("input2"));
    // Unlike in a node made by create, the inputs belong to the node itself, since there is no
    // subnode to hold them.
    EXPECT_EQ(&node.inputs["input2"].getParent(), &node);
    EXPECT_EQ(node.inputs["input2"].getMaxSize(), 4u);
    EXPECT_EQ(node.getInputMapRef("inputs"), &node.inputs);
    // A record with inputs counts as built, so a later build can't add to them or rename them.
    EXPECT_EQ(errorOf([&] { node.build(std::uint64_t{2}); }), "Stitching node was already built");

    // Has to exist before the call below, so that the warning is caught.
    LibraryLogCapture log;
    node.setSyncThreshold(std::chrono::milliseconds(5));
    EXPECT_TRUE(log.contains("warning")) << log.text();
    // The message gives nanoseconds: 5 ms is 5,000,000 ns.
    EXPECT_TRUE(log.contains("sync threshold of 5000000 ns not kept")) << log.text();
    // Here the call has no subnode to pass the setting on to, and it must still work.
    node.setRunOnHost(false);
    EXPECT_FALSE(node.runOnHost());
}

// Four application threads change settings while a stand-in run loop takes them as the real
// one does: the flag by exchange, the record under the mutex. Each thread writes its own
// setting with rising values; the loop must never see a pair torn or a value go back, and the
// last value of every thread must reach it.
TEST(Stitching, SettingsReachARunningLoopWhole) {
    Stitching node;
    // Fixes the final values checked at the end: 2010 frames, a panorama of 2000, a view of 4000
    // and an angle of 85 degrees.
    constexpr std::uint32_t ROUNDS = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> backwards{0};
    // This record and the counter below are plain variables written by the loop thread. The main
    // thread may read them only after joining that thread.
    StitchingProperties last;
    int changes = 0;

    std::thread loop([&] {
        // Starting points: the defaults, except the panorama limit, whose default is the largest.
        std::uint32_t frames = 10, panorama = 0, viewSize = 1920;
        float angle = 5.0f;
        // Compares a record with the one before it, then remembers its values for the next call.
        auto check = [&](const StitchingProperties& r) {
            // Width and height are equal in the defaults and in each call of the setters, so a
            // difference means that the loop saw half of a change.
            if (r.maxPanoramaWidth != r.maxPanoramaHeight || r.maxViewWidth != r.maxViewHeight) ++torn;
            // Until the first call the limit is the largest 32-bit value. Comparing it would make
            // the first real value, such as 1, look like a step back.
            const bool panoramaSet = r.maxPanoramaWidth != 4294967295u;
            // Equal values are fine: when one thread raises the flag, the record still carries the
            // old values of the others.
            if (r.estimationFrames < frames || (panoramaSet && r.maxPanoramaWidth < panorama) ||
                r.maxViewWidth < viewSize || r.minIncidenceAngle < angle)
                ++backwards;
            frames = r.estimationFrames;
            if (panoramaSet) panorama = r.maxPanoramaWidth;
            viewSize = r.maxViewWidth;
            angle = r.minIncidenceAngle;
        };
        while (!done.load()) {
            auto taken = node.takeSettings();
            if (taken.changed) {
                ++changes;
                check(taken.record);
            }
            // Gives the setter threads a chance to run while this loop polls.
            std::this_thread::yield();
        }
        // One more take after the loop, because the last setting may arrive between the final take
        // inside it and the moment done is seen.
        auto taken = node.takeSettings();
        if (taken.changed) ++changes;
        // Runs even without a change, since the record is returned either way and last must hold
        // the final state.
        check(taken.record);
        last = taken.record;
    });

    std::vector<std::thread> setters;
    setters.emplace_back([&] {
        for (std::uint32_t i = 1; i <= ROUNDS; ++i) node.setEstimationFrames(10 + i);
    });
    setters.emplace_back([&] {
        // Width and height get the same number in one call, which is what makes a torn pair
        // visible.
        for (std::uint32_t i = 1; i <= ROUNDS; ++i) node.setMaxPanoramaSize(i, i);
    });
    setters.emplace_back([&] {
        for (std::uint32_t i = 1; i <= ROUNDS; ++i) node.setMaxViewSize(2000 + i, 2000 + i);
    });
    setters.emplace_back([&] {
        // Rises from 5.04 to 85 degrees, so it stays above the default of 5 and below the refused
        // 90.
        for (std::uint32_t i = 1; i <= ROUNDS; ++i) node.setMinIncidenceAngle(5.0f + 80.0f * i / ROUNDS);
    });
    // The order matters: the setters finish first, then done is raised, then the loop is joined.
    // Raising done earlier could let the final take miss the last values.
    for (auto& t : setters) t.join();
    done = true;
    loop.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    // The exact number depends on timing, because several settings can merge into one take; at
    // least one must have arrived.
    EXPECT_GT(changes, 0);
    EXPECT_EQ(last.estimationFrames, 10 + ROUNDS);
    EXPECT_EQ(last.maxPanoramaWidth, ROUNDS);
    EXPECT_EQ(last.maxViewHeight, 2000 + ROUNDS);
    EXPECT_FLOAT_EQ(last.minIncidenceAngle, 85.0f);
    // The final take in the loop thread used up the flag, so nothing is left over.
    EXPECT_FALSE(node.takeSettings().changed);
}
