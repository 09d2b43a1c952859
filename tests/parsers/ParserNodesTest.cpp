// The parser nodes in host pipelines: segmentation tensor checks and run-time configuration,
// single-label classification, regression shapes, embeddings forwarding and the sample producer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ParserFixtures.hpp"
#include "support/NNDataBuilder.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"
#include "tavk/pipeline/datatype/SegmentationMask.hpp"
#include "tavk/pipeline/node/SegmentationParser.hpp"
#include "tavk/pipeline/node/beta/ClassificationParser.hpp"
#include "tavk/pipeline/node/beta/EmbeddingsParser.hpp"
#include "tavk/pipeline/node/beta/RegressionParser.hpp"
#include "pipeline/node/test/MyProducer.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using parsertest::Logged;
using test::NNDataBuilder;
using test::TensorLayout;
using DT = TensorInfo::DataType;
using SO = TensorInfo::StorageOrder;

namespace {

// Feeds hand-built NNData messages to parser nodes and checks what leaves their output queues, or
// the text they log on failure. Segmentation tests share a fixture: runOn queues the data, starts
// the pipeline and waits for a mask, while failure waits for the pipeline to end and reads the
// exception text from the captured log. Head checks need no running pipeline, and the producer
// test measures arrival times. Output queues are created before the start. nextOf turns a wait of
// more than 20 seconds into a null pointer, so a silent node fails an assertion instead of hanging
// the run.
template <class T>
std::shared_ptr<T> nextOf(MessageQueue& queue) {
    bool timedOut = false;
    auto message = queue.get<T>(20s, timedOut);
    return timedOut ? nullptr : message;
}

// The callback receives channel, row and column. The tensor is named "seg", which matters to the
// test that asks for another name.
std::shared_ptr<NNData> scores(std::uint32_t channels, std::uint32_t height, std::uint32_t width, DT type,
                               const std::function<float(int, int, int)>& value) {
    NNDataBuilder builder;
    builder.addPlanes("seg", channels, height, width, TensorLayout{SO::NCHW, type}, value);
    return builder.build();
}

// Logged gives the node a sink that the tests read back, since a failure inside the node's loop
// reaches them only as a log line. The pipeline is declared first and so destroyed last, after the
// queue and parser references.
class Segmentation : public testing::Test {
protected:
    void SetUp() override {
        parser = std::make_shared<Logged<node::SegmentationParser>>();
        parser->setRunOnHost(true);  // without a device it would need one to run on
        pipeline.add(parser);
        out = parser->out.createOutputQueue();
    }
    void TearDown() override { pipeline.stop(); }

    /// Runs the node over `data` and returns the first mask, or the node's failure.
    std::shared_ptr<SegmentationMask> runOn(std::shared_ptr<NNData> data) {
        parser->input.send(std::move(data));
        // The message is queued before the start, so it is waiting when the loop first reads. A
        // test calls runOn once; further messages go straight to parser->input.
        pipeline.start();
        return nextOf<SegmentationMask>(*out);
    }
    // The caller must have started the pipeline. wait() returns once the exception has ended it,
    // and only then is the log searched.
    std::string failure() {
        pipeline.wait();
        parser->sink->waitFor("error Node threw exception");  // the node logs through a background pool
        // rfind with position 0 is a starts-with test. The prefix is 66 characters long, so
        // substr(66) leaves just the exception text; a change to the prefix needs a new number
        // here.
        for (const auto& line : parser->sink->lines())
            if (line.rfind("error Node threw exception, stopping the node. Exception message: ", 0) == 0) return line.substr(66);
        return "<none>";
    }

    Pipeline pipeline;
    std::shared_ptr<Logged<node::SegmentationParser>> parser;
    std::shared_ptr<MessageQueue> out;
};

TEST_F(Segmentation, StepTransformationLabelsAndMetadata) {
    parser->setLabels({"background", "thing"});
    parser->initialConfig->stepSize = 4;
    NNDataBuilder builder;
    // The comparison yields 0 or 1: rows 0 to 239 give channel 0 the higher score, rows 240 to 479
    // give it to channel 1. The first mask byte is therefore 0 and the last is 1.
    builder.addPlanes("seg", 2, 480, 640, TensorLayout{SO::NCHW, DT::FP16}, [](int c, int h, int) { return c == (h >= 240) ? 1.0f : 0.0f; });
    builder.inputSize(640, 480);
    auto data = builder.build();
    data->setSequenceNum(42);
    const auto mask = runOn(data);
    ASSERT_TRUE(mask);
    // A step of 4 shrinks both sides: 640 / 4 = 160 and 480 / 4 = 120.
    EXPECT_EQ(mask->getWidth(), 160u);
    EXPECT_EQ(mask->getHeight(), 120u);
    EXPECT_EQ(mask->getLabels(), (std::vector<std::string>{"background", "thing"}));
    EXPECT_EQ(mask->getSequenceNum(), 42);
    ASSERT_TRUE(mask->transformation);
    // The transformation must describe the reduced mask, not the 640 by 480 network input.
    EXPECT_EQ(mask->transformation->getSize(), (std::pair<std::size_t, std::size_t>{160, 120}));
    const auto bytes = mask->getMaskData();
    EXPECT_EQ(bytes.front(), 0);
    EXPECT_EQ(bytes.back(), 1);
}

// The default threshold of a one-channel tensor becomes 0 for that message only: neither the
// application's initial configuration nor the properties are written by the loop.
TEST_F(Segmentation, OneChannelDefaultThresholdIsLoopLocal) {
    parser->setBackgroundClass(true);
    const auto mask = runOn(scores(1, 1, 3, DT::FP32, [](int, int, int w) { return w - 1.0f; }));
    ASSERT_TRUE(mask);
    // The scores are -1, 0 and 1. Only 1 lies above the threshold of 0; the score equal to it
    // counts as no class and becomes 255.
    EXPECT_EQ(mask->getMaskData(), (std::vector<std::uint8_t>{255, 255, 0}));
    EXPECT_TRUE(parser->sink->waitFor(
        "warning backgroundClass is set to true, but the output tensor has 1 channel. Ignoring backgroundClass setting."));
    EXPECT_EQ(parser->initialConfig->confidenceThreshold, -1.0f);
    EXPECT_TRUE(parser->getBackgroundClass());
    parser->input.send(scores(1, 1, 3, DT::FP32, [](int, int, int w) { return w - 1.0f; }));
    ASSERT_TRUE(nextOf<SegmentationMask>(*out));
    // Two messages have passed, yet the warning stands in the log once.
    EXPECT_EQ(parser->sink->count("Ignoring backgroundClass setting."), 1u);
}

TEST_F(Segmentation, InvalidRuntimeConfigurationIsRefused) {
    auto zeroStep = std::make_shared<SegmentationParserConfig>();
    zeroStep->stepSize = 0;
    // Queued before the start, so the configuration is already there when the first tensor
    // arrives.
    parser->inputConfig.send(zeroStep);
    const auto mask = runOn(scores(2, 2, 2, DT::FP32, [](int c, int, int) { return static_cast<float>(c); }));
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->getWidth(), 2u);  // the previous step of 1
    EXPECT_TRUE(parser->sink->waitFor("warning SegmentationParser ignored an invalid runtime configuration."));
}

TEST_F(Segmentation, TwoHundredFiftyFiveChannelsPassAndMoreFail) {
    // The highest score sits in the last allowed channel, so the mask must hold index 254, right
    // below the reserved 255.
    const auto mask = runOn(scores(255, 1, 1, DT::U8F, [](int c, int, int) { return c == 254 ? 9.0f : 1.0f; }));
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->getMaskData(), (std::vector<std::uint8_t>{254}));
    // Index 255 means "no class": a 256th channel could never be reported.
    parser->input.send(scores(256, 1, 1, DT::U8F, [](int, int, int) { return 1.0f; }));
    EXPECT_EQ(failure(), "SegmentationParser supports a maximum of 255 channels.");
}

TEST_F(Segmentation, LabelCountMustMatchWithTheBackgroundNote) {
    parser->setLabels({"a", "b", "c"});
    parser->setBackgroundClass(true);
    // runOn is not used here because it would first wait for a mask, and this input produces none.
    parser->input.send(scores(4, 1, 1, DT::FP32, [](int, int, int) { return 1.0f; }));
    pipeline.start();
    EXPECT_EQ(failure(),
              "Number of provided labels (3) does not match number of channels (4). Note: background_class is set to true, "
              "make sure to add a background label to the beginning of the labels list.");
}

TEST_F(Segmentation, MissingPreferredTensorStopsThePipeline) {
    // The head asks for a tensor called "other" while the data holds only "seg". The metadata
    // flags must still reach the properties, which is checked before the start.
    parser->setNNArchiveHead(parsertest::headOf({{"parser", "SegmentationParser"}, {"outputs", nlohmann::json::array({"other"})}, {"metadata", {{"classes_in_one_layer", true}, {"background_class", true}}}}));
    EXPECT_TRUE(parser->getProperties().classesInOneLayer);
    EXPECT_TRUE(parser->getBackgroundClass());
    parser->input.send(scores(2, 1, 1, DT::FP32, [](int, int, int) { return 1.0f; }));
    pipeline.start();
    EXPECT_EQ(failure(), "Preferred Segmentation tensor name 'other' not found in NNData outputs.");
}

// One parser takes all the heads in turn, so a later check also shows what the refused heads left
// behind.
TEST(SegmentationHeads, HeadChecks) {
    Pipeline p;
    auto parser = p.create<node::SegmentationParser>();
    // Returns the exception's text, or a marker that no real message equals, so both outcomes can
    // be compared as strings.
    auto errorOf = [&](const nlohmann::json& head) {
        try {
            parser->setNNArchiveHead(parsertest::headOf(head));
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("<no error>");
    };
    EXPECT_EQ(errorOf({{"parser", "SegmentationParser"}, {"outputs", nlohmann::json::array({"a", "b"})}, {"metadata", nlohmann::json::object()}}),
              "SegmentationParser supports only a single output.");
    EXPECT_EQ(errorOf({{"parser", "YOLO"}, {"metadata", nlohmann::json::object()}}), "The provided head is not a SegmentationParser head.");
    // 0.25 has an exact binary form, so the conversion from the JSON double to float allows a
    // plain equality check.
    parser->setNNArchiveHead(parsertest::headOf({{"parser", "SegmentationParser"}, {"metadata", {{"conf_threshold", 0.25}, {"classes", nlohmann::json::array({"x"})}}}}));
    EXPECT_EQ(parser->initialConfig->confidenceThreshold, 0.25f);
    EXPECT_EQ(parser->getLabels(), (std::vector<std::string>{"x"}));
    // A head without outputs names no tensor, and the earlier refused head with "a" and "b" has
    // not left a name either.
    EXPECT_EQ(parser->getProperties().networkOutputName, "");
}

TEST(ClassificationNode, LogitsBecomeTheirSoftmaxBestFirst) {
    Pipeline p;
    auto parser = p.create<beta::node::ClassificationParser>();
    parser->setClasses({"zero", "one", "two"});
    auto out = parser->out.createOutputQueue();
    NNDataBuilder builder;
    builder.addRaw("logits", {1, 3}, TensorLayout{SO::NC, DT::FP32}, {1.0, 2.0, 0.0});
    builder.inputSize(32, 32);
    parser->input.send(builder.build());
    p.start();
    const auto m = nextOf<beta::Classifications>(*out);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->classes, (std::vector<std::string>{"one", "zero", "two"}));
    // For the logits 1, 2 and 0 the sum is about 2.718 + 7.389 + 1 = 11.107. The scores are then
    // about 0.665 for "one", 0.245 for "zero" and 0.090 for "two", which gives the expected order.
    const double sum = std::exp(2.0) + std::exp(1.0) + 1.0;
    EXPECT_NEAR(m->scores[0], std::exp(2.0) / sum, 1e-6);
    EXPECT_NEAR(m->scores[2], 1.0 / sum, 1e-6);
    EXPECT_TRUE(m->transformation.has_value());
    p.stop();
}

// The parameter is the tensor's shape.
class Regression : public testing::TestWithParam<std::vector<std::uint32_t>> {};

TEST_P(Regression, SqueezedShapes) {
    const auto dims = GetParam();
    std::size_t count = 1;
    for (const auto d : dims) count *= d;
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = 0.5 * static_cast<double>(i);
    // The storage order must have as many axes as the shape: one gives C, two give NC, and the
    // three-axis case uses CHW.
    const SO order = dims.size() == 1 ? SO::C : dims.size() == 2 ? SO::NC : SO::CHW;
    NNDataBuilder builder;
    builder.addRaw("value", dims, TensorLayout{order, DT::FP32}, values);

    Pipeline p;
    auto parser = std::make_shared<Logged<beta::node::RegressionParser>>();
    p.add(parser);
    auto out = parser->out.createOutputQueue();
    parser->input.send(builder.build());
    p.start();
    // Squeezing removes only axes of size 1, so (2, 5) keeps two axes and is refused. The other
    // shapes end up with one axis or a single value.
    if (dims == std::vector<std::uint32_t>{2, 5}) {
        p.wait();
        EXPECT_TRUE(parser->sink->waitFor(
            "RegressionParser: each prediction should be a float, but the tensor of shape (2, 5) is still multi-dimensional "
            "after squeezing its singleton dimensions."));
        // The exception has already ended this pipeline and no message will come, so the checks
        // below must not run.
        return;
    }
    const auto m = nextOf<beta::Predictions>(*out);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->predictions.size(), count);
    // The values rise by 0.5 from 0, so five of them end at 2.0 and a single one is 0. Multiples
    // of 0.5 are exact in float.
    EXPECT_EQ(m->predictions.back().prediction, 0.5f * static_cast<float>(count - 1));
    p.stop();
}

INSTANTIATE_TEST_SUITE_P(Shapes, Regression,
                         testing::Values(std::vector<std::uint32_t>{1, 1}, std::vector<std::uint32_t>{5},
                                         std::vector<std::uint32_t>{1, 5, 1}, std::vector<std::uint32_t>{2, 5}));

TEST(EmbeddingsNode, ForwardsTheSameMessageWhenTheLayerIsNamed) {
    NNDataBuilder builder;
    for (const char* name : {"a", "b", "c"}) builder.addRaw(name, {1, 2}, TensorLayout{SO::NC, DT::FP32}, {1, 2});
    const auto data = builder.build();

    Pipeline p;
    auto parser = p.create<beta::node::EmbeddingsParser>();
    // Three layers are accepted as soon as a name is set, even one that matches none of them.
    parser->setOutputLayerName("not-there");
    auto out = parser->out.createOutputQueue();
    parser->input.send(data);
    p.start();
    // This compares pointers: the very same message object must come out, not an equal copy.
    EXPECT_EQ(nextOf<NNData>(*out), data);
    p.stop();

    // Without a layer name the same three-layer message is ambiguous, and the node fails. That
    // ends its pipeline, so a second one is needed.
    Pipeline q;
    auto unnamed = std::make_shared<Logged<beta::node::EmbeddingsParser>>();
    q.add(unnamed);
    unnamed->input.send(data);
    q.start();
    q.wait();
    EXPECT_TRUE(unnamed->sink->waitFor("EmbeddingsParser: Embeddings head should have only one output layer, got 3 layers."));
}

TEST(SampleProducer, SendsOneTwoThreePacedAndStopsWithThePipeline) {
    Pipeline p;
    auto producer = p.create<node::test::MyProducer>();
    auto out = producer->out.createOutputQueue();
    // Taken before the start, so the time the pipeline needs to come up can only lengthen the
    // measured spans and never breaks the lower bounds.
    const auto started = std::chrono::steady_clock::now();
    p.start();
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    for (int i = 0; i < 2; ++i) {
        const auto message = nextOf<Buffer>(*out);
        ASSERT_TRUE(message);
        arrivals.push_back(std::chrono::steady_clock::now());
        const auto bytes = message->getData();
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), (std::vector<std::uint8_t>{1, 2, 3}));
    }
    // Lower bounds only (a loaded machine waits longer): message k cannot leave before k × 1.5 s.
    EXPECT_GE(arrivals[0] - started, 1500ms);
    // Measured from the start rather than from the first arrival, so a late first message does not
    // shorten the span.
    EXPECT_GE(arrivals[1] - started, 3000ms);
    p.stop();
    // stop() only asks for the end; isRunning() is read after wait() has seen the pipeline finish.
    p.wait();
    EXPECT_FALSE(producer->isRunning());
}

}  // namespace
