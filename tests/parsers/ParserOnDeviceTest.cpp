// Parser nodes on emulated devices: QRNC2 cannot run them and they move to the host; on QRNC3
// and QRNC4 they stay, and the device decodes the same properties the host holds.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ParserFixtures.hpp"
#include "emulator/RuntimeFixture.hpp"
#include "tavk/pipeline/node/SegmentationParser.hpp"
#include "tavk/pipeline/node/beta/ClassificationParser.hpp"
#include "tavk/pipeline/node/beta/ClassificationSequenceParser.hpp"
#include "tavk/pipeline/node/beta/FastSAMParser.hpp"
#include "tavk/pipeline/node/beta/XFeatMonoParser.hpp"
#include "tavk/pipeline/node/beta/XFeatStereoParser.hpp"
#include "tavk/pipeline/node/beta/KeypointParser.hpp"
#include "tavk/pipeline/node/beta/LaneDetectionParser.hpp"
#include "tavk/pipeline/node/beta/SuperAnimalParser.hpp"
#include "support/NNDataBuilder.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/beta/HRNetParser.hpp"
#include "tavk/pipeline/node/beta/ImageOutputParser.hpp"
#include "tavk/pipeline/node/beta/MLSDParser.hpp"
#include "tavk/pipeline/node/beta/MapOutputParser.hpp"
#include "tavk/pipeline/node/beta/PPTextDetectionParser.hpp"
#include "tavk/serialization/Serialize.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using parsertest::Logged;

namespace {

// Runs each test once per emulated platform, with the profile name as the test parameter. Most
// tests configure parsers for the fixture's device, start the pipeline and branch on qrnc2():
// there the nodes must have moved to the host and the runtime reports no properties for them,
// otherwise they stay and the reported properties are compared with the host's own. reported()
// polls the runtime and jsonOf() brings the host side into the same JSON form. The layout test
// instead forces its node onto the host and compares the frames. Setters are called before the
// start, so that the device receives their values.
class OnDevice : public emulatortest::RuntimeTest, public testing::WithParamInterface<std::string> {
protected:
    std::string profileName() const override { return GetParam(); }
    // A prefix test: "qrnc2-poe" matches, whatever follows the platform part.
    bool qrnc2() const { return GetParam().rfind("qrnc2", 0) == 0; }
};

// Goes through the serializer's JSON text and parses it again, so two property sets are compared
// key by key as values rather than as strings.
template <class Properties>
nlohmann::json jsonOf(const Properties& properties) {
    std::vector<std::uint8_t> text;
    utility::serialize(properties, text, SerializationType::JSON_TEXT);
    return nlohmann::json::parse(text.begin(), text.end());
}

// Polls every 10 ms, because the properties may show up only some time after the start. After 20
// seconds it returns a JSON null, which equals no property object, so the comparison in the test
// fails instead of blocking.
nlohmann::json reported(emulator::PipelineRuntime& runtime, Node::Id id) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto found = runtime.reportedProperties(id)) return *found;
        std::this_thread::sleep_for(10ms);
    }
    return nullptr;
}

TEST_P(OnDevice, BetaParserRunsWhereTheDeviceAllows) {
    Pipeline p(device);
    // The nodes are made directly and then added, because the test needs the Logged wrapper to
    // read their log lines.
    auto classification = std::make_shared<Logged<beta::node::ClassificationParser>>(device);
    p.add(classification);
    classification->setClasses({"cat", "dog"});
    classification->setSoftmax(true);
    auto sequence = std::make_shared<Logged<beta::node::ClassificationSequenceParser>>(device);
    p.add(sequence);
    sequence->setClasses({"blank", "a"});
    sequence->setIgnoredIndexes({0});
    sequence->setConcatenateClasses(true);
    p.start();
    const std::string line = "info Beta node 'ClassificationParser' cannot run on-device on QRNC2. Running on host.";
    if (qrnc2()) {
        EXPECT_TRUE(classification->runOnHost());
        EXPECT_TRUE(sequence->runOnHost());
        EXPECT_TRUE(classification->sink->waitFor(line));
        EXPECT_TRUE(classification->sink->waitFor("info ClassificationParser running on host."));
        // waitFor above has already seen the line; the count makes sure it was logged only once.
        // The second message, "running on host", does not contain this text.
        EXPECT_EQ(classification->sink->count("cannot run on-device"), 1u);
        // A node that moved to the host must not appear on the device at all.
        EXPECT_FALSE(runtime().reportedProperties(classification->id));
    } else {
        EXPECT_FALSE(classification->runOnHost());
        EXPECT_EQ(reported(runtime(), classification->id), jsonOf(classification->getProperties()));
        const auto sequenceOnDevice = reported(runtime(), sequence->id);
        EXPECT_EQ(sequenceOnDevice, jsonOf(sequence->getProperties()));
        // Comparing device and host alone would also pass if a setter had been lost on both sides,
        // so one value is checked against the literal given above.
        EXPECT_EQ(sequenceOnDevice["initialConfig"]["ignoredIndexes"], nlohmann::json::array({0}));
        EXPECT_FALSE(classification->sink->contains("cannot run on-device"));
    }
    p.stop();
}

TEST_P(OnDevice, SegmentationParserRunsWhereTheDeviceAllows) {
    Pipeline p(device);
    auto parser = std::make_shared<Logged<node::SegmentationParser>>(device);
    parser->buildInternal();  // what node creation runs
    p.add(parser);
    parser->setLabels({"background", "road"});
    parser->setBackgroundClass(true);
    p.start();
    if (qrnc2()) {
        EXPECT_TRUE(parser->runOnHost());
        // This node announces the move with its own wording, unlike the beta nodes in the test
        // above.
        EXPECT_TRUE(parser->sink->waitFor("info For QRNC2 platform, running on host."));
    } else {
        EXPECT_FALSE(parser->runOnHost());
        EXPECT_EQ(reported(runtime(), parser->id), jsonOf(parser->getProperties()));
    }
    p.stop();
}

// Three parsers share one pipeline, so the choice between host and device is made for several
// nodes in a single start.
TEST_P(OnDevice, KeypointAndLaneParsersRunWhereTheDeviceAllows) {
    Pipeline p(device);
    auto animal = std::make_shared<Logged<beta::node::SuperAnimalParser>>(device);
    p.add(animal);
    animal->setScaleFactor(256.0f);
    animal->setScoreThreshold(0.3f);
    animal->setEdges({{0, 1}});
    auto keypoints = std::make_shared<Logged<beta::node::KeypointParser>>(device);
    p.add(keypoints);
    keypoints->setNumKeypoints(17);
    auto lanes = std::make_shared<Logged<beta::node::LaneDetectionParser>>(device);
    p.add(lanes);
    lanes->setRowAnchors({121, 131});
    lanes->setGridingNum(100);
    lanes->setClsNumPerLane(2);
    lanes->setInputSize(800, 288);
    p.start();
    if (qrnc2()) {
        EXPECT_TRUE(animal->runOnHost());
        EXPECT_TRUE(lanes->runOnHost());
        // One log line, one runOnHost pair and one missing report are spread over the three nodes;
        // not every check is repeated for each.
        EXPECT_TRUE(keypoints->sink->waitFor("info KeypointParser running on host."));
        EXPECT_FALSE(runtime().reportedProperties(lanes->id));
    } else {
        EXPECT_FALSE(animal->runOnHost());
        const auto onDevice = reported(runtime(), animal->id);
        EXPECT_EQ(onDevice, jsonOf(animal->getProperties()));
        // 0.3 has no exact binary form. JSON numbers are compared as doubles here, so the device's
        // text must carry the float's own value, about 0.30000001, and not a rounded 0.3.
        EXPECT_EQ(onDevice["initialConfig"]["scoreThreshold"], 0.3f);
        EXPECT_EQ(reported(runtime(), keypoints->id), jsonOf(keypoints->getProperties()));
        // Only the input size is compared for this node, with both sides taken from JSON so that
        // their form agrees.
        EXPECT_EQ(reported(runtime(), lanes->id)["inputSize"], jsonOf(lanes->getProperties())["inputSize"]);
    }
    p.stop();
}

// Each parser gets at least one setting of its own before the start, so the property comparison
// has something other than defaults to show.
TEST_P(OnDevice, SecondFamilyParsersRunWhereTheDeviceAllows) {
    Pipeline p(device);
    auto hrnet = std::make_shared<Logged<beta::node::HRNetParser>>(device);
    p.add(hrnet);
    hrnet->setScoreThreshold(0.25f);
    hrnet->setEdges({{0, 1}});
    auto image = std::make_shared<Logged<beta::node::ImageOutputParser>>(device);
    p.add(image);
    image->setBGROutput(true);
    auto map = std::make_shared<Logged<beta::node::MapOutputParser>>(device);
    p.add(map);
    map->setMinMaxScaling(true);
    auto mlsd = std::make_shared<Logged<beta::node::MLSDParser>>(device);
    p.add(mlsd);
    mlsd->setOutputLayerTPMap("tpMap");
    mlsd->setOutputLayerHeat("heat");
    mlsd->setInputSize(512, 512);
    auto text = std::make_shared<Logged<beta::node::PPTextDetectionParser>>(device);
    p.add(text);
    text->setMaxDetections(7);
    auto fastSam = std::make_shared<Logged<beta::node::FastSAMParser>>(device);
    p.add(fastSam);
    fastSam->setYoloOutputs({"a_yolo", "b_yolo", "c_yolo"});
    fastSam->setNumClasses(3);
    auto mono = std::make_shared<Logged<beta::node::XFeatMonoParser>>(device);
    p.add(mono);
    mono->setOriginalSize(640, 480);
    mono->setInputSize(320, 240);
    mono->setMaxKeypoints(100);
    auto stereo = std::make_shared<Logged<beta::node::XFeatStereoParser>>(device);
    p.add(stereo);
    stereo->setOutputLayerFeats("feats");
    stereo->setMaxKeypoints(50);
    p.start();
    if (qrnc2()) {
        // The nodes have different types; the list of base pointers lets one loop check them all,
        // and the streamed name tells which one failed.
        for (auto* node : std::initializer_list<beta::BetaNode*>{hrnet.get(), image.get(), map.get(), mlsd.get(), text.get(),
                                                                 fastSam.get(), mono.get(), stereo.get()}) {
            EXPECT_TRUE(node->runOnHost()) << node->getName();
            EXPECT_FALSE(runtime().reportedProperties(node->id));
        }
        EXPECT_TRUE(text->sink->waitFor("info PPTextDetectionParser running on host."));
        // The whole line is counted for one node and only its common part for another, so both the
        // wording and the single occurrence are covered.
        EXPECT_EQ(hrnet->sink->count("info Beta node 'HRNetParser' cannot run on-device on QRNC2. Running on host."), 1u);
        EXPECT_EQ(image->sink->count("cannot run on-device"), 1u);
    } else {
        EXPECT_FALSE(hrnet->runOnHost());
        const auto hrnetOnDevice = reported(runtime(), hrnet->id);
        EXPECT_EQ(hrnetOnDevice, jsonOf(hrnet->getProperties()));
        EXPECT_EQ(hrnetOnDevice["initialConfig"]["scoreThreshold"], 0.25f);
        // The setter is called setBGROutput, while the serialized key is outputIsBGR; the literal
        // pins that key.
        EXPECT_EQ(reported(runtime(), image->id)["outputIsBGR"], true);
        EXPECT_EQ(reported(runtime(), map->id), jsonOf(map->getProperties()));
        EXPECT_EQ(reported(runtime(), mlsd->id), jsonOf(mlsd->getProperties()));
        EXPECT_EQ(reported(runtime(), text->id)["initialConfig"]["maxDetections"], 7);
        EXPECT_EQ(reported(runtime(), fastSam->id), jsonOf(fastSam->getProperties()));
        const auto monoOnDevice = reported(runtime(), mono->id);
        EXPECT_EQ(monoOnDevice, jsonOf(mono->getProperties()));
        EXPECT_EQ(monoOnDevice["initialConfig"]["maxKeypoints"], 100);
        EXPECT_EQ(reported(runtime(), stereo->id), jsonOf(stereo->getProperties()));
        EXPECT_FALSE(hrnet->sink->contains("cannot run on-device"));
    }
    p.stop();
}

// Three channels become planar BGR on the first platform generation, interleaved on the others.
TEST_P(OnDevice, ImageOutputLayoutFollowsThePlatform) {
    Pipeline p(device);
    auto image = std::make_shared<Logged<beta::node::ImageOutputParser>>(device);
    p.add(image);
    // The node is kept on the host for all three platforms so that the frame can be read here. The
    // device it was made with still decides the layout.
    image->setRunOnHost(true);
    auto out = image->out.createOutputQueue();
    test::NNDataBuilder builder;
    // Pixel (0, 0) holds -1, 0 and 1 in channels 0, 1 and 2, and the other pixels alternate
    // between 1 and -1. The range is thus -1 to 1, and the first pixel scales to 0, 127 and 255.
    builder.addPlanes("image", 3, 256, 256, test::TensorLayout{}, [](int c, int h, int w) {
        return h == 0 && w == 0 ? static_cast<float>(c) - 1.0f : ((h + w) % 2 ? -1.0f : 1.0f);
    });
    image->input.send(builder.build());
    p.start();
    bool timedOut = false;
    const auto frame = out->get<ImgFrame>(20s, timedOut);
    ASSERT_TRUE(frame);
    const auto bytes = frame->getData();
    if (qrnc2()) {
        EXPECT_EQ(frame->getType(), ImgFrame::Type::BGR888p);
        // One plane takes 256 · 256 = 65536 bytes, so the second starts there and the third at
        // 131072.
        EXPECT_EQ(frame->fb.p2Offset, 65536u);
        EXPECT_EQ(frame->fb.p3Offset, 131072u);
        EXPECT_EQ(bytes[0], 255);       // blue from channel 2 (RGB tensor)
        EXPECT_EQ(bytes[131072], 0);    // red from channel 0
    } else {
        EXPECT_EQ(frame->getType(), ImgFrame::Type::BGR888i);
        // Interleaved rows hold three bytes per pixel: 3 · 256 = 768.
        EXPECT_EQ(frame->getStride(), 768u);
        EXPECT_EQ(bytes[0], 255);
        // Channel 1 is 0, halfway in the range: 255 · (0 + 1) / 2 = 127.5, cut to 127.
        EXPECT_EQ(bytes[1], 127);
        EXPECT_EQ(bytes[2], 0);
    }
    p.stop();
}

// GoogleTest allows only letters, digits and underscores in parameter names, so the part from the
// hyphen on is cut: "qrnc2-poe" becomes "qrnc2".
INSTANTIATE_TEST_SUITE_P(Platforms, OnDevice, testing::Values("qrnc2-poe", "qrnc3-poe", "qrnc4-poe"),
                         [](const auto& info) { return info.param.substr(0, 5); });

}  // namespace
