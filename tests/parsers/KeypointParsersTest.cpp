// The keypoint, SuperAnimal and lane detection parser nodes: head keys and their checks, archive
// input sizes, the settings checked when a run begins, and decoding in host pipelines.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ParserFixtures.hpp"
#include "support/NNDataBuilder.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"
#include "tavk/pipeline/node/beta/KeypointParser.hpp"
#include "tavk/pipeline/node/beta/LaneDetectionParser.hpp"
#include "tavk/pipeline/node/beta/SuperAnimalParser.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using parsertest::headOf;
using parsertest::Logged;
using test::NNDataBuilder;
using test::TensorLayout;
using DT = TensorInfo::DataType;
using SO = TensorInfo::StorageOrder;
using nlohmann::json;

namespace {

// Turns success and failure alike into one string, so that a test compares the exact message in a
// single EXPECT_EQ and "<no error>" stands for a normal return. The catch takes what derives from
// std::exception; anything else would pass through to the test itself.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// Gives the node up to 20 seconds to produce a result and returns a null pointer when that time
// runs out. Callers therefore put ASSERT_TRUE on the result before they read it; without that a
// slow or stopped node would crash the test instead of failing it.
template <class T>
std::shared_ptr<T> nextOf(MessageQueue& queue) {
    bool timedOut = false;
    auto message = queue.get<T>(20s, timedOut);
    return timedOut ? nullptr : message;
}

// The text a stopped node logged for the exception that ended it.
template <class Node>
std::string failureOf(Pipeline& p, Node& node) {
    // The wait has to come first: the node's exception ends the pipeline, and the log is read
    // after that. A node that did not fail would hold the test here, so this helper suits runs
    // that are expected to end by an exception.
    p.wait();
    const std::string prefix = "error Node threw exception, stopping the node. Exception message: ";
    node.sink->waitFor(prefix);
    // Searching backwards from position 0 makes rfind a "starts with" test, so a line that merely
    // contains the prefix further on is passed over. The first match wins and is returned without
    // the prefix.
    for (const auto& line : node.sink->lines())
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return "<none>";
}

// Builds the smallest head these tests need, with a single output named "heat". The metadata goes
// in untouched, so a case can hold just the key it is about, with a wrong type if it wants one.
json head(const std::string& parser, const json& metadata) {
    return {{"parser", parser}, {"outputs", json::array({"heat"})}, {"metadata", metadata}};
}

// ---- heads ----

TEST(KeypointHeads, SuperAnimalKeysInOrder) {
    // The pipeline is never started here. The checks under test run inside the setters and
    // setNNArchiveHead, so no tensor is needed.
    Pipeline p;
    auto parser = p.create<beta::node::SuperAnimalParser>();
    // Each call goes to the same parser, so settings pile up from one call to the next. The
    // getters after the loop depend on this: they tell whether a rejected head disturbed what an
    // earlier one had set.
    auto apply = [&](const json& metadata) { return errorOf([&] { parser->setNNArchiveHead(headOf(head("SuperAnimalParser", metadata))); }); };

    EXPECT_EQ(apply({{"scale_factor", 256}, {"n_keypoints", 3}, {"score_threshold", 0.25}, {"keypoint_labels", {"a", "b", "c"}},
                     {"skeleton_edges", {{0, 1}, {1, 2}}}}),
              "<no error>");
    EXPECT_EQ(parser->getOutputLayerName(), "heat");
    EXPECT_EQ(parser->getScaleFactor(), 256.0f);
    EXPECT_EQ(parser->getNumKeypoints(), 3);
    EXPECT_EQ(parser->getScoreThreshold(), 0.25f);
    EXPECT_EQ(parser->getEdges(), (std::vector<beta::KeypointEdge>{{0, 1}, {1, 2}}));

    struct Case {
        json metadata;
        std::string error;
    };
    // The cases run in order on one parser. A null value counts as a missing key and is skipped,
    // while "256" as text is a wrong type. For edge indices, 2.0 is refused because it is a JSON
    // float even though its value is whole, and 4294967296 is 2^32, one more than 32 unsigned bits
    // can hold.
    const std::vector<Case> cases{
        {{{"scale_factor", 0}}, "Scale factor must be greater than 0."},
        {{{"scale_factor", "256"}}, "scale_factor must be a number."},
        {{{"scale_factor", nullptr}}, "<no error>"},
        {{{"n_keypoints", 0}}, "Number of keypoints must be greater than 0."},
        {{{"score_threshold", 1.5}}, "Score threshold must be between 0 and 1."},
        {{{"score_threshold", "high"}}, "score_threshold must be a number."},
        {{{"keypoint_labels", "a"}}, "keypoint_labels must be a list."},
        {{{"keypoint_labels", {"a", 1}}}, "All keypoint labels must be strings."},
        {{{"skeleton_edges", 5}}, "skeleton_edges must be a list."},
        {{{"skeleton_edges", {{1, 2, 3}}}}, "All skeleton edges must be pairs of keypoint indices."},
        {{{"skeleton_edges", {{1, -2}}}}, "All skeleton edge indices must be non-negative integers."},
        {{{"skeleton_edges", {{1, 2.0}}}}, "All skeleton edge indices must be non-negative integers."},
        {{{"skeleton_edges", {{1, 4294967296LL}}}}, "All skeleton edge indices must be non-negative integers."},
        {{{"skeleton_edges", json::array()}, {"keypoint_labels", json::array()}}, "<no error>"},
    };
    // All cases share this line, so the dumped metadata is what tells a failing one from the
    // others.
    for (const auto& c : cases) EXPECT_EQ(apply(c.metadata), c.error) << c.metadata.dump();
    // Failed or skipped keys left the earlier settings; an empty edge list keeps the edges, an
    // empty label list clears the names.
    EXPECT_EQ(parser->getScaleFactor(), 256.0f);
    EXPECT_EQ(parser->getScoreThreshold(), 0.25f);
    EXPECT_EQ(parser->getEdges(), (std::vector<beta::KeypointEdge>{{0, 1}, {1, 2}}));
    EXPECT_TRUE(parser->getLabelNames().empty());

    // Each setting is written once it passes: the scale factor stays when the threshold fails.
    EXPECT_EQ(apply({{"scale_factor", 128}, {"score_threshold", 2}}), "Score threshold must be between 0 and 1.");
    EXPECT_EQ(parser->getScaleFactor(), 128.0f);
    // Metadata that is not an object: only the typed n_keypoints counts.
    nn_archive::v1::Head odd = headOf(head("SuperAnimalParser", json::object()));
    odd.metadata.metadataJson = json::array({1, 2});
    odd.metadata.nKeypoints = 9;
    parser->setNNArchiveHead(odd);
    EXPECT_EQ(parser->getNumKeypoints(), 9);

    EXPECT_EQ(errorOf([&] { parser->setNNArchiveHead(headOf(head("KeypointParser", json::object()))); }),
              "The provided head is not a SuperAnimalParser head, got 'KeypointParser'.");
    // With no "outputs" key the head lists 0 layers, and the parser needs exactly one to know
    // which tensor to read.
    EXPECT_EQ(errorOf([&] { parser->setNNArchiveHead(headOf({{"parser", "SuperAnimalParser"}, {"metadata", json::object()}})); }),
              "Only one output layer supported for SuperAnimalParser, got 0 layers.");
    // Every ordered comparison with NaN is false, so a check written as "value <= 0" would let it
    // through. This case holds the setter to refusing NaN as well.
    EXPECT_EQ(errorOf([&] { parser->setScaleFactor(std::numeric_limits<float>::quiet_NaN()); }), "Scale factor must be greater than 0.");
    EXPECT_EQ(errorOf([&] { parser->setNumKeypoints(0); }), "Number of keypoints must be greater than 0.");
    // The properties carry the threshold in force.
    parser->setScoreThreshold(0.75f);
    EXPECT_EQ(parser->getProperties().initialConfig.scoreThreshold, 0.75f);
}

TEST(KeypointHeads, KeypointParserThreshold) {
    Pipeline p;
    auto parser = p.create<beta::node::KeypointParser>();
    auto apply = [&](const json& metadata) { return errorOf([&] { parser->setNNArchiveHead(headOf(head("KeypointParser", metadata))); }); };
    EXPECT_EQ(apply({{"score_threshold", 1.5}}), "Confidence threshold must be between 0 and 1.");
    // The threshold starts out unset, and the rejected 1.5 must not leave a value behind.
    EXPECT_FALSE(parser->getScoreThreshold().has_value());
    EXPECT_EQ(apply({{"score_threshold", 0.9}, {"n_keypoints", 17}, {"scale_factor", 256}}), "<no error>");
    // 0.9 has no exact binary form, so the double from the JSON differs from 0.9f until it is
    // narrowed to float. The exact comparison holds because the parser stores a float.
    EXPECT_EQ(parser->getScoreThreshold(), 0.9f);
    EXPECT_EQ(parser->getNumKeypoints(), 17);
    EXPECT_EQ(apply({{"scale_factor", -1}}), "Scale factor must be greater than 0.");
    EXPECT_EQ(errorOf([&] { parser->setNNArchiveHead(headOf(head("SuperAnimalParser", json::object()))); }),
              "The provided head is not a KeypointParser head, got 'SuperAnimalParser'.");
}

TEST(LaneHeads, KeysAndSetters) {
    Pipeline p;
    auto parser = p.create<beta::node::LaneDetectionParser>();
    auto apply = [&](const json& metadata) { return errorOf([&] { parser->setNNArchiveHead(headOf(head("LaneDetectionParser", metadata))); }); };
    // Order matters: the last entry is the one that succeeds, and the getters below read its
    // values. It pairs two row anchors with 18 points per lane and is still accepted, because a
    // head is not checked for that relation; the count is compared when a run begins.
    const std::vector<std::pair<json, std::string>> cases{
        {{{"row_anchors", 3}}, "row_anchors must be a list."},
        {{{"row_anchors", {1, 2.5}}}, "Row anchors must be a list of integers."},
        {{{"row_anchors", json::array()}}, "Row anchors must not be empty."},
        {{{"griding_num", 2.0}}, "Griding number must be an integer."},
        {{{"griding_num", 1}}, "Griding number must be greater than 1."},
        {{{"cls_num_per_lane", "18"}}, "Number of points per lane must be an integer."},
        {{{"cls_num_per_lane", 0}}, "Number of points per lane must be greater than 0."},
        {{{"row_anchors", {121, 131}}, {"griding_num", 100}, {"cls_num_per_lane", 18}}, "<no error>"},
    };
    for (const auto& [metadata, error] : cases) EXPECT_EQ(apply(metadata), error) << metadata.dump();
    EXPECT_EQ(parser->getGridingNum(), 100);
    EXPECT_EQ(parser->getClsNumPerLane(), 18);
    EXPECT_FALSE(parser->getInputSize().has_value());  // a head alone leaves the input size
    // Two is the smallest grid allowed: the decoder spreads the cells over the input width in
    // steps of (width - 1) / (griding number - 1), which would divide by zero for 1.
    EXPECT_EQ(errorOf([&] { parser->setGridingNum(1); }), "Griding number must be greater than 1.");
    EXPECT_NO_THROW(parser->setGridingNum(2));
    EXPECT_EQ(errorOf([&] { parser->setInputSize(0, 288); }), "Input size must be greater than 0.");
    EXPECT_EQ(errorOf([&] { parser->setRowAnchors({}); }), "Row anchors must not be empty.");
}

TEST(LaneHeads, InputSizeFromTheArchive) {
    test::TempDir dir;
    const json laneHead = {{"parser", "LaneDetectionParser"}, {"outputs", {"lanes"}}, {"metadata", {{"griding_num", 100}}}};
    // Both entries describe the same 800 × 288 image, once channel-first and once channel-last.
    // The parser has to follow the layout: taking the NCHW positions from the second shape, {1,
    // 288, 800, 3}, would give a width of 3 and a height of 800.
    const std::vector<json> inputs{
        {{"name", "image"}, {"dtype", "float32"}, {"input_type", "image"}, {"layout", "NCHW"}, {"shape", {1, 3, 288, 800}}, {"preprocessing", json::object()}},
        {{"name", "image"}, {"dtype", "float32"}, {"input_type", "image"}, {"layout", "NHWC"}, {"shape", {1, 288, 800, 3}}, {"preprocessing", json::object()}},
    };
    int n = 0;
    for (const auto& input : inputs) {
        Pipeline p;
        auto parser = p.create<beta::node::LaneDetectionParser>();
        // The counter gives each archive a file name of its own within the shared temporary
        // directory.
        const auto path = parsertest::writeArchive(dir.path, "lane" + std::to_string(n++) + ".tar",
                                                   parsertest::configWith(json::array({laneHead}), json::array({input})));
        parser->setNNArchive(NNArchive(path));
        ASSERT_TRUE(parser->getInputSize().has_value());
        EXPECT_EQ(*parser->getInputSize(), (beta::InputSize{800, 288}));
        EXPECT_EQ(parser->getGridingNum(), 100);
        EXPECT_EQ(parser->getOutputLayerName(), "lanes");
    }
    Pipeline p;
    auto parser = p.create<beta::node::LaneDetectionParser>();
    // An archive with an empty list of heads. The error names the parser type that was looked for,
    // not a missing input size.
    const auto none = parsertest::writeArchive(dir.path, "none.tar", parsertest::configWith(json::array()));
    EXPECT_EQ(errorOf([&] { parser->setNNArchive(NNArchive(none)); }), "NNArchive does not contain a LaneDetectionParser head.");
}

// ---- host pipelines ----

TEST(KeypointNode, ScaledKeypointsWithNamesAndEdges) {
    Pipeline p;
    auto parser = p.create<beta::node::KeypointParser>();
    parser->setNumKeypoints(3);
    parser->setScaleFactor(256.0f);
    parser->setScoreThreshold(0.9f);  // stored only: every keypoint is still sent
    parser->setLabelNames({"a", "b", "c"});
    parser->setEdges({{0, 2}});
    // The queue is created before the start so that the first result already has somewhere to go.
    auto out = parser->out.createOutputQueue();
    NNDataBuilder builder;
    // Six values for three keypoints make two coordinates each. Divided by the scale of 256, 128
    // gives 0.5, 300 gives about 1.17 and is clamped to 1, -4 is clamped to 0, and 64 gives 0.25.
    // All six inputs are exact in FP16, which is why the results below can be compared without a
    // tolerance.
    builder.addRaw("coords", {1, 6}, TensorLayout{SO::NC, DT::FP16}, {128, 300, -4, 0, 64, 256});
    builder.inputSize(256, 256);
    auto data = builder.build();
    data->setSequenceNum(7);
    // Sent before the start: the message waits in the input until the node begins to run.
    parser->input.send(data);
    p.start();
    const auto m = nextOf<beta::Keypoints>(*out);
    ASSERT_TRUE(m);
    const auto k = m->getKeypoints();
    ASSERT_EQ(k.size(), 3u);
    EXPECT_EQ(k[0].imageCoordinates.x, 0.5f);
    EXPECT_EQ(k[0].imageCoordinates.y, 1.0f);
    EXPECT_EQ(k[1].imageCoordinates.x, 0.0f);
    EXPECT_EQ(k[2].imageCoordinates.x, 0.25f);
    EXPECT_EQ(k[2].labelName, "c");
    // A confidence of -1 marks a keypoint without a score; this parser's tensor holds coordinates
    // and nothing else.
    EXPECT_EQ(k[1].confidence, -1.0f);
    EXPECT_EQ(m->getEdges(), (std::vector<beta::KeypointEdge>{{0, 2}}));
    // The result keeps the sequence number of the tensor message it was decoded from, so later
    // stages can match the two.
    EXPECT_EQ(m->getSequenceNum(), 7);
    EXPECT_TRUE(m->transformation.has_value());
    p.stop();
}

TEST(KeypointNode, SettingsCheckedWhenTheRunBegins) {
    {
        Pipeline p;
        // The node is built by hand and added, rather than made with create, because failureOf
        // reads the log sink of the Logged wrapper.
        auto parser = std::make_shared<Logged<beta::node::KeypointParser>>();
        p.add(parser);
        p.start();
        // No tensor was sent, so this failure comes from the start of the run and not from
        // decoding.
        EXPECT_EQ(failureOf(p, *parser), "Number of keypoints must be specified!");
    }
    {
        // 68 values are 4 per keypoint for 17.
        Pipeline p;
        auto parser = std::make_shared<Logged<beta::node::KeypointParser>>();
        p.add(parser);
        parser->setNumKeypoints(17);
        NNDataBuilder builder;
        // The count of 17 passes its setter, as it is positive. Only the size of a real tensor
        // shows the mismatch, 68 / 17 = 4, so this failure needs a message.
        builder.addRaw("coords", {68}, TensorLayout{SO::C, DT::FP32}, std::vector<double>(68, 1.0));
        parser->input.send(builder.build());
        p.start();
        EXPECT_EQ(failureOf(p, *parser), "Expected 2 or 3 coordinates per keypoint, got 4.");
    }
}

std::shared_ptr<NNData> heatMaps(DT type, const std::vector<float>& peaks, int H = 8, int W = 6) {
    // Channel k peaks at row k, column k with the given height.
    NNDataBuilder builder;
    const int K = static_cast<int>(peaks.size());
    // Channel-last, as the SuperAnimal decoder expects. The background of 0.01 lies below the
    // peaks the tests pass in, so the maximum of channel k falls on cell (k, k). That cell must
    // exist: with the default 8 × 6 map there is room for at most six channels.
    builder.addPlanes("heat", K, H, W, TensorLayout{SO::NHWC, type},
                      [&](int c, int h, int w) { return (h == c && w == c) ? peaks[c] : 0.01f; });
    builder.inputSize(96, 96);
    return builder.build();
}

TEST(SuperAnimalNode, ThresholdEdgesAndRejectedConfiguration) {
    Pipeline p;
    auto parser = std::make_shared<Logged<beta::node::SuperAnimalParser>>();
    p.add(parser);
    parser->setScaleFactor(96.0f);
    parser->setScoreThreshold(0.5f);
    parser->setLabelNames({"head", "neck", "tail"});
    parser->setEdges({{0, 1}, {1, 2}, {0, 2}});
    auto out = parser->out.createOutputQueue();
    auto bad = std::make_shared<beta::SuperAnimalParserConfig>();
    // The field is written directly, so no setter refuses the value and the node has to reject it
    // itself. The message is queued before the start together with the tensor; the earlier
    // threshold of 0.5 must still decide which keypoints stay.
    bad->scoreThreshold = 1.5f;
    parser->inputConfig.send(bad);
    parser->input.send(heatMaps(DT::FP32, {0.9f, 0.2f, 0.5f}));
    p.start();
    const auto m = nextOf<beta::Keypoints>(*out);
    ASSERT_TRUE(m);
    const auto k = m->getKeypoints();
    ASSERT_EQ(k.size(), 2u);  // "neck" is below 0.5; "tail" equals it and stays
    EXPECT_EQ(k[0].labelName, "head");
    EXPECT_EQ(k[1].labelName, "tail");
    // "tail" is channel 2, so it peaks at row 2, column 2, and the decoder reports the centre of
    // that cell: 2.5 / 6 across and 2.5 / 8 down.
    EXPECT_NEAR(k[1].imageCoordinates.x, 2.5 / 6, 1e-6);
    EXPECT_NEAR(k[1].imageCoordinates.y, 2.5 / 8, 1e-6);
    // Dropping keypoint 1 removes the edges {0, 1} and {1, 2}. "tail" moves from index 2 to 1, so
    // the edge {0, 2} survives as {0, 1}.
    EXPECT_EQ(m->getEdges(), (std::vector<beta::KeypointEdge>{{0, 1}}));
    EXPECT_TRUE(parser->sink->waitFor(
        "warning SuperAnimalParser received an invalid configuration; retaining the previous configuration."));
    p.stop();
}

// A peak just above 1 (FP16 rounding, quantisation) is a full score and a NaN peak drops its
// keypoint with a warning; neither stops the node.
TEST(SuperAnimalNode, PeaksAboveOneAndNaN) {
    Pipeline p;
    auto parser = std::make_shared<Logged<beta::node::SuperAnimalParser>>();
    p.add(parser);
    parser->setScaleFactor(96.0f);
    parser->setLabelNames({"a", "b", "c"});
    parser->setEdges({{0, 1}, {1, 2}, {0, 2}});
    auto out = parser->out.createOutputQueue();
    // FP16 steps by 1/1024 just above 1, so 1.001 is stored as about 1.00098. The peak is still
    // over 1 when it reaches the parser, and the clamp is really exercised.
    parser->input.send(heatMaps(DT::FP16, {1.001f, 0.8f, 0.9f}));
    // The message builder throws on a NaN score, so the parser has to take such a keypoint out
    // beforehand. FP32 is used for this second map, in the same run, to show that decoding goes on
    // from one message to the next.
    parser->input.send(heatMaps(DT::FP32, {0.9f, std::numeric_limits<float>::quiet_NaN(), 0.7f}));
    p.start();
    const auto first = nextOf<beta::Keypoints>(*out);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getKeypoints().at(0).confidence, 1.0f);
    const auto second = nextOf<beta::Keypoints>(*out);
    ASSERT_TRUE(second);
    const auto k = second->getKeypoints();
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(k[0].labelName, "a");
    // Names are matched by the original channel number: "c" stays with channel 2 although its
    // keypoint is now at index 1.
    EXPECT_EQ(k[1].labelName, "c");
    EXPECT_EQ(second->getEdges(), (std::vector<beta::KeypointEdge>{{0, 1}}));
    EXPECT_TRUE(parser->sink->waitFor("warning SuperAnimalParser dropped keypoint 1: its heat map peak is NaN."));
    // Checked once both results and the warning are in, so a node ended by the NaN would show up
    // here.
    EXPECT_TRUE(parser->isRunning());
    p.stop();
}

TEST(SuperAnimalNode, LayerNameFromTheFirstMessage) {
    Pipeline p;
    auto parser = std::make_shared<Logged<beta::node::SuperAnimalParser>>();
    p.add(parser);
    parser->setScaleFactor(96.0f);
    auto out = parser->out.createOutputQueue();
    // A single tensor leaves no doubt about the layer, so the parser can take the name "heat" from
    // this message.
    parser->input.send(heatMaps(DT::FP32, {0.9f}));
    // Two tensors would be ambiguous for a parser without a name. Decoding this message therefore
    // proves that the name was kept and is not worked out anew for each message.
    NNDataBuilder two;
    two.addRaw("a", {1}, TensorLayout{SO::C, DT::FP32}, {1});
    two.addRaw("heat", {1, 1, 1, 1}, TensorLayout{SO::NHWC, DT::FP32}, {0.6});
    parser->input.send(two.build());  // "heat" was fixed by the first message
    p.start();
    // Both results are taken out before the failing message is sent, since they could be lost once
    // the queue closes.
    ASSERT_TRUE(nextOf<beta::Keypoints>(*out));
    ASSERT_TRUE(nextOf<beta::Keypoints>(*out));
    // Sent only now: the failure it causes stops the pipeline and closes the output queue.
    NNDataBuilder other;
    other.addRaw("other", {1, 1, 1, 1}, TensorLayout{SO::NHWC, DT::FP32}, {0.6});
    parser->input.send(other.build());
    EXPECT_EQ(failureOf(p, *parser), "Tensor 'heat' does not exist in NNData.");  // the third message lacks it

    Pipeline q;
    auto unnamed = std::make_shared<Logged<beta::node::SuperAnimalParser>>();
    q.add(unnamed);
    // The same two tensors go to a fresh parser that has seen no earlier message and was given no
    // name, so here the ambiguity is an error.
    unnamed->input.send(two.build());
    q.start();
    EXPECT_EQ(failureOf(q, *unnamed),
              "SuperAnimalParser: expected 1 output layer, got 2 layers. Please provide the output layer name.");
}

TEST(LaneNode, SettingsCheckedWhenTheRunBegins) {
    // Runs one configuration from start to failure in a pipeline of its own, so nothing set in one
    // case carries over. No tensor is sent, which means that each message below comes from the
    // checks at the start of the run.
    auto failure = [](const std::function<void(beta::node::LaneDetectionParser&)>& configure) {
        Pipeline p;
        auto parser = std::make_shared<Logged<beta::node::LaneDetectionParser>>();
        p.add(parser);
        configure(*parser);
        p.start();
        return failureOf(p, *parser);
    };
    // The value 100 is arbitrary; these checks look at how many anchors there are.
    std::vector<std::int64_t> anchors(18, 100);
    EXPECT_EQ(failure([](auto&) {}), "Row anchors must be specified!");
    // Each case adds one setting to the one before, which pins the order of the checks: row
    // anchors, griding number, points per lane, input size.
    EXPECT_EQ(failure([&](auto& n) { n.setRowAnchors(anchors); }), "Griding number must be specified!");
    EXPECT_EQ(failure([&](auto& n) {
                  n.setRowAnchors(anchors);
                  n.setGridingNum(100);
              }),
              "Number of points per lane must be specified!");
    // A head carries the first three settings but no input size, so the message points to the two
    // ways of supplying it.
    EXPECT_EQ(failure([&](auto& n) {
                  n.setNNArchiveHead(headOf({{"parser", "LaneDetectionParser"}, {"outputs", {"lanes"}},
                                             {"metadata", {{"row_anchors", anchors}, {"griding_num", 100}, {"cls_num_per_lane", 18}}}}));
              }),
              "Input size must be specified! Configure it from a full NNArchive or with setInputSize().");
    // Leaves 17 anchors against 18 points per lane. Each setter accepts its own value; the
    // relation between them is checked once all are known.
    anchors.pop_back();
    EXPECT_EQ(failure([&](auto& n) {
                  n.setRowAnchors(anchors);
                  n.setGridingNum(100);
                  n.setClsNumPerLane(18);
                  n.setInputSize(800, 288);
              }),
              "Expected at least clsNumPerLane = 18 row anchors, got 17 row anchors.");
}

TEST(LaneNode, DecodesLanesInAPipeline) {
    Pipeline p;
    auto parser = p.create<beta::node::LaneDetectionParser>();
    const std::vector<std::int64_t> anchors{100, 150, 200, 250};
    parser->setRowAnchors(anchors);
    // Ten grid cells, 0 to 9, plus an extra one at index 10 that means "no lane" make the second
    // tensor dimension 11.
    parser->setGridingNum(10);
    parser->setClsNumPerLane(4);
    parser->setInputSize(100, 300);
    auto out = parser->out.createOutputQueue();
    // Two lanes; lane 0 on cell 3 of every row, lane 1 on no row.
    std::vector<double> values(11 * 4 * 2, 0.0);
    for (int r = 0; r < 4; ++r) {
        // The flat index is (cell × rows + row) × lanes + lane, with 4 rows and 2 lanes. For row 0
        // this writes index 24 for lane 0 and, through the no-lane cell 10, index 81 for lane 1,
        // out of 88 values. A logit of 50 against zeros leaves the other cells almost no weight,
        // so the expected position is that of cell 3.
        values[static_cast<std::size_t>((3 * 4 + r) * 2 + 0)] = 50.0;
        values[static_cast<std::size_t>((10 * 4 + r) * 2 + 1)] = 50.0;
    }
    NNDataBuilder builder;
    builder.addRaw("lanes", {1, 11, 4, 2}, TensorLayout{SO::NCHW, DT::FP32}, values);
    builder.inputSize(100, 300);
    parser->input.send(builder.build());
    p.start();
    const auto m = nextOf<beta::Clusters>(*out);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->clusters.size(), 2u);
    ASSERT_EQ(m->clusters[0].points.size(), 4u);
    // The lane without points keeps its cluster, so a cluster's position still gives the number of
    // its lane.
    EXPECT_TRUE(m->clusters[1].points.empty());
    // Cell 3 is column trunc(4 × 99 / 9) = 44; the bottom row (anchor 250) comes first.
    EXPECT_FLOAT_EQ(m->clusters[0].points[0].x, 43.0f / 100.0f);
    // The row follows the same one-pixel offset as the column: anchor 250 becomes 249, divided by
    // the input height of 300.
    EXPECT_FLOAT_EQ(m->clusters[0].points[0].y, 249.0f / 300.0f);
    EXPECT_TRUE(m->transformation.has_value());
    p.stop();
}

}  // namespace
