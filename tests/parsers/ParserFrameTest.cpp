// The frame every parser node shares, in host pipelines: runtime configuration intake, head
// selection, the model's input size, the errors of building from a model and the ports each
// parser registers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ParserFixtures.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "support/NNDataBuilder.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"
#include "tavk/pipeline/node/SegmentationParser.hpp"
#include "tavk/pipeline/node/beta/ClassificationParser.hpp"
#include "tavk/pipeline/node/beta/ClassificationSequenceParser.hpp"
#include "tavk/pipeline/node/beta/EmbeddingsParser.hpp"
#include "tavk/pipeline/node/beta/FastSAMParser.hpp"
#include "tavk/pipeline/node/beta/HRNetParser.hpp"
#include "tavk/pipeline/node/beta/ImageOutputParser.hpp"
#include "tavk/pipeline/node/beta/KeypointParser.hpp"
#include "tavk/pipeline/node/beta/LaneDetectionParser.hpp"
#include "tavk/pipeline/node/beta/MLSDParser.hpp"
#include "tavk/pipeline/node/beta/MPPalmDetectionParser.hpp"
#include "tavk/pipeline/node/beta/MapOutputParser.hpp"
#include "tavk/pipeline/node/beta/PPTextDetectionParser.hpp"
#include "tavk/pipeline/node/beta/RFDETRParser.hpp"
#include "tavk/pipeline/node/beta/RegressionParser.hpp"
#include "tavk/pipeline/node/beta/SCRFDParser.hpp"
#include "tavk/pipeline/node/beta/SuperAnimalParser.hpp"
#include "tavk/pipeline/node/beta/XFeatMonoParser.hpp"
#include "tavk/pipeline/node/beta/XFeatStereoParser.hpp"
#include "tavk/pipeline/node/beta/YuNetParser.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using parsertest::Logged;
using tavk::beta::Classifications;
using tavk::beta::ClassificationSequenceParserConfig;
using tavk::beta::node::ClassificationParser;
using tavk::beta::node::ClassificationSequenceParser;

namespace {

// Runs the action and turns its outcome into text that EXPECT_EQ can compare. An action that
// unexpectedly succeeds yields "<no error>", so the comparison fails and shows it; something
// thrown that does not derive from std::exception passes through to the test framework.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

/// Probabilities of a sequence whose best classes are `best` (classes blank, a, b).
std::shared_ptr<NNData> sequence(const std::vector<int>& best, std::int64_t sequenceNumber) {
    std::vector<double> values;
    // One row of three values per step, with 0.8 at the best class and 0.1 elsewhere. For {0, 1,
    // 2} the nine values are 0.8 0.1 0.1, 0.1 0.8 0.1, 0.1 0.1 0.8.
    for (const int b : best)
        for (int c = 0; c < 3; ++c) values.push_back(c == b ? 0.8 : 0.1);
    test::NNDataBuilder builder;
    // The shape is batch, steps, classes, so its product must equal the number of values: three
    // steps give 1 x 3 x 3 = 9. The 3 here, the inner loop above and the three class names in
    // SetUp have to change together.
    builder.addRaw("scores", {1, static_cast<std::uint32_t>(best.size()), 3}, test::TensorLayout{TensorInfo::StorageOrder::CHW, TensorInfo::DataType::FP32}, values);
    auto data = builder.build();
    // The number travels with the input so that a test can check that the result carries it on.
    data->setSequenceNum(sequenceNumber);
    return data;
}

std::shared_ptr<ClassificationSequenceParserConfig> ignoring(std::vector<std::int32_t> indexes) {
    auto config = std::make_shared<ClassificationSequenceParserConfig>();
    config->ignoredIndexes = std::move(indexes);  // unchecked on purpose: tests send invalid ones too
    return config;
}

// Holds one sequence parser in a pipeline that is set up but not started. Each test decides what
// is queued before the node thread runs, which makes the order of configuration and data
// predictable; starting in SetUp would turn these tests into races.
class SequenceIntake : public testing::Test {
protected:
    void SetUp() override {
        parser = std::make_shared<Logged<ClassificationSequenceParser>>();
        pipeline.add(parser);
        parser->setClasses({"blank", "a", "b"});
        parser->setSoftmax(true);
        // Created before any test starts the pipeline, so that the queue is already attached when
        // the first result is sent.
        out = parser->out.createOutputQueue();
    }
    // Also runs when an ASSERT leaves the test body early, so the node thread is stopped before
    // the members it uses are destroyed.
    void TearDown() override { pipeline.stop(); }

    // Takes the next result off the output queue, so successive calls read successive messages. A
    // time-out gives the marker "<nothing>" rather than an empty list, because an empty list is a
    // valid result of a sequence whose classes are all ignored.
    std::vector<std::string> next() {
        bool timedOut = false;
        const auto message = out->get<Classifications>(20s, timedOut);
        if (timedOut || !message) return {"<nothing>"};
        return message->classes;
    }

    // Members are destroyed in reverse order: the queue and the parser reference are released
    // before the pipeline.
    Pipeline pipeline;
    std::shared_ptr<Logged<ClassificationSequenceParser>> parser;
    std::shared_ptr<MessageQueue> out;
};

// The expected list tells the possible outcomes apart. Ignoring only index 2 leaves blank and a;
// using {0} would leave a and b, {1} would leave blank and b, and merging all three would leave
// nothing.
TEST_F(SequenceIntake, OnlyTheNewestQueuedConfigurationTakesEffect) {
    parser->inputConfig.send(ignoring({0}));
    parser->inputConfig.send(ignoring({1}));
    parser->inputConfig.send(ignoring({2}));
    parser->input.send(sequence({0, 1, 2}, 1));
    pipeline.start();
    EXPECT_EQ(next(), (std::vector<std::string>{"blank", "a"}));
}

// A rejected newest configuration falls back to the one in force, not to an older one waiting in
// the queue. Had {0} been applied, blank would be missing from the result.
TEST_F(SequenceIntake, InvalidNewestKeepsThePreviousConfiguration) {
    parser->inputConfig.send(ignoring({0}));
    parser->inputConfig.send(ignoring({-1}));
    parser->input.send(sequence({0, 1, 2}, 1));
    pipeline.start();
    EXPECT_EQ(next(), (std::vector<std::string>{"blank", "a", "b"}));  // the initial one, never {0}
    // Waits for the line instead of looking once, since the node logs from its own thread and the
    // result may be seen here first.
    EXPECT_TRUE(parser->sink->waitFor(
        "warning ClassificationSequenceParser received an invalid configuration; retaining the previous configuration."));
}

// The node looks at its configuration before it waits for data. A configuration that arrives
// during that wait therefore misses the message that ends the wait and counts from the following
// round: message 2 still reports blank, message 3 does not.
TEST_F(SequenceIntake, ConfigurationArrivingDuringTheWaitAppliesToTheNextMessage) {
    parser->input.send(sequence({0, 1, 2}, 1));
    pipeline.start();
    EXPECT_EQ(next(), (std::vector<std::string>{"blank", "a", "b"}));
    // Linux keeps at most 15 characters of a thread name, and this prefix is exactly that long; a
    // longer one would never match. Without the wait, the configuration could arrive before the
    // node's look at it, and message 2 would already lose blank.
    ASSERT_TRUE(parsertest::waitUntilSleeping("ClassificationS"));  // blocked on "input"
    parser->inputConfig.send(ignoring({0}));
    parser->input.send(sequence({0, 1, 2}, 2));
    parser->input.send(sequence({0, 1, 2}, 3));
    EXPECT_EQ(next(), (std::vector<std::string>{"blank", "a", "b"}));
    EXPECT_EQ(next(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(SequenceIntake, WaitingConfigurationInputHoldsEachMessage) {
    // Changes the configuration input from a quick look to a blocking read, so a message is held
    // until a configuration comes. It is set before the start so that the first round already
    // obeys it.
    parser->inputConfig.setWaitForMessage(true);
    parser->input.send(sequence({0, 1, 2}, 1));
    pipeline.start();
    // A sleeping thread does not say which queue it waits on. As the data message was queued
    // before the start, a wait on "input" is ruled out.
    ASSERT_TRUE(parsertest::waitUntilSleeping("ClassificationS"));  // blocked on "inputConfig"
    // An empty output means something only after the wait above; earlier, the node might merely
    // not have got that far.
    EXPECT_EQ(out->tryGet<Classifications>(), nullptr);
    parser->inputConfig.send(ignoring({1}));
    EXPECT_EQ(next(), (std::vector<std::string>{"blank", "b"}));
}

TEST_F(SequenceIntake, NothingToReportStillSendsOneMessage) {
    // Sets the ignored index through the node's setter rather than a message, so it is part of the
    // starting configuration. All three steps have class 0 as their best, hence nothing is left to
    // report.
    parser->setIgnoredIndexes({0});
    parser->input.send(sequence({0, 0, 0}, 7));
    pipeline.start();
    bool timedOut = false;
    // Reads the queue directly because next() returns only the class names and this test also
    // needs the sequence number.
    const auto message = out->get<Classifications>(20s, timedOut);
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->classes.empty());
    EXPECT_EQ(message->getSequenceNum(), 7);
    // The node had no device and was not asked to run on the host: its first line says so.
    EXPECT_TRUE(parser->sink->waitFor("info ClassificationSequenceParser running on device."));
    EXPECT_TRUE(parser->sink->waitFor("debug ClassificationSequenceParser created message with 0 classes"));
    // The text stops before the duration, which differs from run to run.
    EXPECT_TRUE(parser->sink->waitFor("trace ClassificationSequenceParser took "));
}

TEST(ParserHeads, ArchiveMustHoldExactlyOneHeadOfTheParser) {
    test::TempDir dir;
    const nlohmann::json head = {{"parser", "ClassificationParser"}, {"outputs", nlohmann::json::array({"out"})}, {"metadata", {{"classes", nlohmann::json::array({"x", "y"})}}}};
    // Differs from the head above in the case of the parser name and has no classes. It must not
    // count as a match, so names are compared with case.
    const nlohmann::json caseOnly = {{"parser", "classificationparser"}, {"outputs", nlohmann::json::array({"out"})}, {"metadata", nlohmann::json::object()}};
    // Every call packs a file into the same temporary folder, which is why each case passes its
    // own file name.
    auto archive = [&](const std::string& name, const nlohmann::json& heads) {
        return NNArchive(parsertest::writeArchive(dir.path, name, parsertest::configWith(heads)));
    };
    Pipeline p;
    auto parser = p.create<ClassificationParser>();
    EXPECT_EQ(errorOf([&] { parser->setNNArchive(archive("none.tar", nlohmann::json::array({caseOnly}))); }),
              "NNArchive does not contain a ClassificationParser head.");
    // Identical heads are counted separately, not merged, and the count appears in the message.
    EXPECT_EQ(errorOf([&] { parser->setNNArchive(archive("two.tar", nlohmann::json::array({head, head}))); }),
              "NNArchive contains 2 ClassificationParser heads. Please build with a specific head.");
    // A null here makes configWith leave the heads key out altogether, which is reported
    // differently from a list without a matching head.
    EXPECT_EQ(errorOf([&] { parser->setNNArchive(archive("nolist.tar", nullptr)); }),
              "Heads array is not defined in the NN Archive config file.");
    // The same parser accepts a good archive after three refusals. The matching head comes second,
    // so it is found by name and not by position; its two classes also supply the class count of
    // 2, as the head states none.
    parser->setNNArchive(archive("one.tar", nlohmann::json::array({caseOnly, head})));
    EXPECT_EQ(parser->getClasses(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(parser->getProperties().nClasses, 2);
    EXPECT_EQ(parser->getOutputLayerName(), "out");

    auto embeddings = p.create<beta::node::EmbeddingsParser>();
    // The article in the message follows the parser name: "an" here, "a" for the classification
    // parser.
    EXPECT_EQ(errorOf([&] { embeddings->setNNArchive(archive("noemb.tar", nlohmann::json::array({head}))); }),
              "NNArchive does not contain an EmbeddingsParser head.");

    // The segmentation parser calls the head by its kind.
    const nlohmann::json segmentation = {{"parser", "SegmentationParser"}, {"outputs", nlohmann::json::array({"out"})}, {"metadata", nlohmann::json::object()}};
    auto segmenter = p.create<node::SegmentationParser>();
    EXPECT_EQ(errorOf([&] { segmenter->setNNArchive(archive("noseg.tar", nlohmann::json::array({head}))); }),
              "NNArchive does not contain a segmentation head.");
    EXPECT_EQ(errorOf([&] { segmenter->setNNArchive(archive("twoseg.tar", nlohmann::json::array({segmentation, segmentation}))); }),
              "NNArchive contains 2 segmentation heads. Please build with a specific head.");
    // The head of the other parser comes first and is passed over, leaving one segmentation head.
    segmenter->setNNArchive(archive("oneseg.tar", nlohmann::json::array({head, segmentation})));
    EXPECT_EQ(segmenter->getProperties().networkOutputName, "out");
}

TEST(ParserHeads, HeadReadingOfTheSequenceParser) {
    Pipeline p;
    auto parser = p.create<ClassificationSequenceParser>();
    auto head = [](nlohmann::json metadata) {
        return parsertest::headOf({{"parser", "ClassificationSequenceParser"}, {"outputs", nlohmann::json::array({"out"})}, {"metadata", metadata}});
    };
    // The stated n_classes of 5 wins over the two listed names. The ignored indexes must reach
    // both the getter and the initial configuration in the properties.
    parser->setNNArchiveHead(head({{"classes", nlohmann::json::array({"a", "b"})}, {"n_classes", 5}, {"ignored_indexes", nlohmann::json::array({0})}, {"remove_duplicates", true}}));
    EXPECT_EQ(parser->getIgnoredIndexes(), (std::vector<std::int32_t>{0}));
    EXPECT_TRUE(parser->getRemoveDuplicates());
    EXPECT_EQ(parser->getProperties().nClasses, 5);
    EXPECT_EQ(parser->getProperties().initialConfig.ignoredIndexes, (std::vector<std::int32_t>{0}));
    // Depends on the state left by the call above: [0] and true must be in place for the reset of
    // one and the keeping of the other to be visible.
    parser->setNNArchiveHead(head({{"remove_duplicates", nullptr}}));
    EXPECT_TRUE(parser->getIgnoredIndexes().empty());  // absent: reset to none
    EXPECT_TRUE(parser->getRemoveDuplicates());        // null: ignored
    EXPECT_EQ(errorOf([&] { parser->setNNArchiveHead(head({{"ignored_indexes", nlohmann::json::array({1.5})}})); }), "All ignored indexes must be integers.");
    EXPECT_EQ(errorOf([&] { parser->setNNArchiveHead(head({{"ignored_indexes", "0"}})); }), "Ignored indexes must be a list.");
    EXPECT_EQ(errorOf([&] { parser->setNNArchiveHead(head({{"ignored_indexes", nlohmann::json::array({-1})}})); }), "Ignored indexes must be nonnegative.");
    // A number is not taken for a boolean, even 1.
    EXPECT_EQ(errorOf([&] { parser->setNNArchiveHead(head({{"remove_duplicates", 1}})); }), "remove_duplicates must be a boolean.");
    EXPECT_EQ(errorOf([&] {
                  // This head has no outputs key, which counts as zero layers.
                  parser->setNNArchiveHead(parsertest::headOf({{"parser", "ClassificationSequenceParser"}, {"metadata", nlohmann::json::object()}}));
              }),
              "Only one output layer supported for ClassificationSequenceParser, got 0 layers.");
    EXPECT_EQ(errorOf([&] { parser->setNNArchiveHead(parsertest::headOf({{"parser", "X"}, {"outputs", nlohmann::json::array({"o"})}, {"metadata", nlohmann::json::object()}})); }),
              "The provided head is not a ClassificationSequenceParser head, got 'X'.");
}

TEST(ParserInputSize, FromTheModelsSingleInput) {
    auto model = [](const nlohmann::json& inputs) {
        // Passing an empty list for the heads keeps the key present, while the given inputs
        // replace the default one.
        return parsertest::configWith(nlohmann::json::array(), inputs).at("model").get<nn_archive::v1::Model>();
    };
    auto input = [](const nlohmann::json& layout, std::vector<std::int64_t> shape) {
        nlohmann::json j = {{"name", "image"}, {"dtype", "float32"}, {"input_type", "image"}, {"shape", shape}, {"preprocessing", nlohmann::json::object()}};
        if (!layout.is_null()) j["layout"] = layout;
        return j;
    };
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    // The size is (width, height), the reverse of the order in the shape. NCHW {1, 3, 48, 320}
    // takes index 3 then 2, NHWC {1, 48, 320, 3} takes index 2 then 1, and both give (320, 48).
    EXPECT_EQ(parser::extractInputSize(model(nlohmann::json::array({input("NCHW", {1, 3, 48, 320})})), "YuNetParser"), Size(320, 48));
    EXPECT_EQ(parser::extractInputSize(model(nlohmann::json::array({input("NHWC", {1, 48, 320, 3})})), "YuNetParser"), Size(320, 48));
    EXPECT_EQ(errorOf([&] { parser::extractInputSize(model(nlohmann::json::array({input("NCHW", {1, 3, -1, 320})})), "YuNetParser"); }),
              "Invalid input size (320, -1) declared by the model input.");
    EXPECT_EQ(errorOf([&] { parser::extractInputSize(model(nlohmann::json::array({input("NCHW", {3, 48, 320})})), "YuNetParser"); }),
              "Expected a 4D input shape for layout NCHW, got 3 dimensions.");
    // Five dimensions and an unknown layout: the layout is what gets reported, not the dimension
    // count.
    EXPECT_EQ(errorOf([&] { parser::extractInputSize(model(nlohmann::json::array({input("NCDHW", {1, 3, 1, 48, 320})})), "YuNetParser"); }),
              "Input layout NCDHW not supported for input_size extraction.");
    EXPECT_EQ(errorOf([&] { parser::extractInputSize(model(nlohmann::json::array({input(nullptr, {1, 3, 48, 320})})), "YuNetParser"); }),
              "Input layout None not supported for input_size extraction.");
    // Both inputs would be valid alone, so only their number can cause the error. The parser name
    // argument appears in the message.
    EXPECT_EQ(errorOf([&] { parser::extractInputSize(model(nlohmann::json::array({input("NCHW", {1, 3, 4, 4}), input("NCHW", {1, 3, 4, 4})})), "SCRFDParser"); }),
              "Only one input supported for SCRFDParser, got 2 inputs.");
}

TEST(ParserBuild, ModelErrorsBeforeAnyDownload) {
    test::TempDir dir;
    Pipeline p;  // no default device
    auto parser = p.create<beta::node::RegressionParser>();
    auto source = p.create<beta::node::EmbeddingsParser>();
    EXPECT_EQ(errorOf([&] { parser->build(source->out, ParserModel(std::string("some/model"))); }),
              "Device is not set. Specify the platform in the NNModelDescription when building without a device.");
    EXPECT_FALSE(parser->input.isConnected());

    // A head for another parser fails before linking.
    EXPECT_EQ(errorOf([&] { parser->build(source->out, parsertest::headOf({{"parser", "EmbeddingsParser"}, {"outputs", nlohmann::json::array({"o"})}, {"metadata", nlohmann::json::object()}})); }),
              "The provided head is not a RegressionParser head, got 'EmbeddingsParser'.");
    EXPECT_FALSE(parser->input.isConnected());

    const auto archive = parsertest::writeArchive(dir.path, "r.tar", parsertest::configWith(nlohmann::json::array({{{"parser", "RegressionParser"}, {"outputs", nlohmann::json::array({"value"})}, {"metadata", nlohmann::json::object()}}})));
    // Succeeds on the parser that refused two builds above, and returns that same shared pointer
    // so that calls can be chained.
    EXPECT_EQ(parser->build(source->out, ParserModel(NNArchive(archive))), parser);
    EXPECT_EQ(parser->getOutputLayerName(), "value");
    EXPECT_TRUE(parser->input.isConnected());

    // A node not owned by a shared pointer cannot hand itself out.
    struct Loose : beta::node::RegressionParser {
        Loose() : RegressionParser(nullptr) {}
    } loose;
    // The head is a valid one for this parser, so the exception comes from the object living on
    // the stack, where shared_from_this has no owner to share.
    EXPECT_THROW(loose.build(source->out, parsertest::headOf({{"parser", "RegressionParser"}, {"outputs", nlohmann::json::array({"o"})}, {"metadata", nlohmann::json::object()}})),
                 std::bad_weak_ptr);
}

// What the pipeline schema carries of a port, inputs then outputs, each in registration order:
// name, blocking, queue size and waiting of an input (false, 0, false for an output), and the
// datatypes with their descendants flag.
using PortRow = std::tuple<std::string, bool, unsigned, bool, std::vector<std::pair<DatatypeEnum, bool>>>;

// Flattens the hierarchy entries into pairs, which compare with == inside a PortRow.
std::vector<std::pair<DatatypeEnum, bool>> typeRows(const std::vector<Node::DatatypeHierarchy>& types) {
    std::vector<std::pair<DatatypeEnum, bool>> rows;
    for (const auto& type : types) rows.emplace_back(type.datatype, type.descendants);
    return rows;
}

// Keeps the order in which the node lists its ports, so a reordering fails the comparison just as
// a missing port does.
std::vector<PortRow> portRowsOf(const Node& node) {
    std::vector<PortRow> rows;
    for (const auto* in : node.getInputRefs())
        rows.emplace_back(in->getName(), in->getBlocking(), in->getMaxSize(), in->getWaitForMessage(),
                          typeRows(in->getPossibleDatatypes()));
    for (const auto* out : node.getOutputRefs())
        rows.emplace_back(out->getName(), false, 0u, false, typeRows(out->getPossibleDatatypes()));
    return rows;
}

// Blocking with room for three messages: a fourth send before the node runs would wait, which is
// the limit HostRun::run mentions. Types derived from NNData are accepted too.
PortRow networkInput(const char* name) {
    return {name, true, 3u, false, {{DatatypeEnum::NNData, true}}};
}
// Not blocking, unlike the data input, so sending a configuration does not hold up the sender.
// Only the exact configuration type is listed, without descendants.
PortRow configInput(DatatypeEnum type) {
    return {"inputConfig", false, 4u, false, {{type, false}}};
}
PortRow resultOutput(DatatypeEnum type) {
    return {"out", false, 0u, false, {{type, false}}};
}
// Every threaded node's first output.
PortRow eventOutput() {
    return {"pipelineEventOutput", false, 0u, false, {{DatatypeEnum::PipelineEvent, false}}};
}

TEST(ParserPorts, EachParserRegistersItsPortsInSchemaOrder) {
    using namespace beta::node;
    using DE = DatatypeEnum;
    const std::shared_ptr<Device> none;
    // Rows follow registration order: the configuration input, where there is one, precedes the
    // data inputs, and the event output precedes "out". A new parser needs its own entry here to
    // be checked.
    const std::vector<std::pair<std::shared_ptr<Node>, std::vector<PortRow>>> cases = {
        {ClassificationParser::create(none), {networkInput("input"), eventOutput(), resultOutput(DE::Classifications)}},
        {ClassificationSequenceParser::create(none),
         {configInput(DE::ClassificationSequenceParserConfig), networkInput("input"), eventOutput(),
          resultOutput(DE::Classifications)}},
        {EmbeddingsParser::create(none), {networkInput("input"), eventOutput(), resultOutput(DE::NNData)}},
        {FastSAMParser::create(none),
         {configInput(DE::FastSAMParserConfig), networkInput("input"), eventOutput(),
          resultOutput(DE::SegmentationMask)}},
        {HRNetParser::create(none),
         {configInput(DE::HRNetParserConfig), networkInput("input"), eventOutput(), resultOutput(DE::Keypoints)}},
        {ImageOutputParser::create(none), {networkInput("input"), eventOutput(), resultOutput(DE::ImgFrame)}},
        {KeypointParser::create(none), {networkInput("input"), eventOutput(), resultOutput(DE::Keypoints)}},
        {LaneDetectionParser::create(none), {networkInput("input"), eventOutput(), resultOutput(DE::Clusters)}},
        {MLSDParser::create(none),
         {configInput(DE::MLSDParserConfig), networkInput("input"), eventOutput(), resultOutput(DE::Lines)}},
        {MPPalmDetectionParser::create(none),
         {configInput(DE::MPPalmDetectionParserConfig), networkInput("input"), eventOutput(),
          resultOutput(DE::ImgDetections)}},
        {MapOutputParser::create(none),
         {configInput(DE::MapOutputParserConfig), networkInput("input"), eventOutput(), resultOutput(DE::Map2D)}},
        {PPTextDetectionParser::create(none),
         {configInput(DE::PPTextDetectionParserConfig), networkInput("input"), eventOutput(),
          resultOutput(DE::ImgDetections)}},
        {RFDETRParser::create(none),
         {configInput(DE::RFDETRParserConfig), networkInput("input"), eventOutput(), resultOutput(DE::ImgDetections)}},
        {RegressionParser::create(none), {networkInput("input"), eventOutput(), resultOutput(DE::Predictions)}},
        {SCRFDParser::create(none),
         {configInput(DE::SCRFDParserConfig), networkInput("input"), eventOutput(), resultOutput(DE::ImgDetections)}},
        {SuperAnimalParser::create(none),
         {configInput(DE::SuperAnimalParserConfig), networkInput("input"), eventOutput(), resultOutput(DE::Keypoints)}},
        {XFeatMonoParser::create(none),
         {configInput(DE::XFeatMonoParserConfig), networkInput("input"), eventOutput(),
          resultOutput(DE::TrackedFeatures)}},
        {XFeatStereoParser::create(none),
         {configInput(DE::XFeatStereoParserConfig), networkInput("referenceInput"), networkInput("targetInput"),
          eventOutput(), resultOutput(DE::TrackedFeatures)}},
        {YuNetParser::create(none),
         {configInput(DE::YuNetParserConfig), networkInput("input"), eventOutput(), resultOutput(DE::ImgDetections)}},
    };
    // EXPECT rather than ASSERT lets the remaining parsers be checked after a mismatch, and the
    // node name tells which one failed.
    for (const auto& [node, ports] : cases) EXPECT_EQ(portRowsOf(*node), ports) << node->getName();
}

}  // namespace
