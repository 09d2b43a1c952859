// The HRNet, image output, map output, M-LSD and text-detection parser nodes in host pipelines:
// head keys, decoding, runtime configuration, the frame's archive checks and truncated payloads.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ParserFixtures.hpp"
#include "support/NNDataBuilder.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"
#include "tavk/pipeline/node/beta/HRNetParser.hpp"
#include "tavk/pipeline/node/beta/ImageOutputParser.hpp"
#include "tavk/pipeline/node/beta/MLSDParser.hpp"
#include "tavk/pipeline/node/beta/MapOutputParser.hpp"
#include "tavk/pipeline/node/beta/PPTextDetectionParser.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using parsertest::headOf;
using parsertest::HostRun;
using parsertest::Logged;
using test::NNDataBuilder;
using test::TensorLayout;
using DT = TensorInfo::DataType;
using SO = TensorInfo::StorageOrder;
using nlohmann::json;
namespace bn = beta::node;

namespace {

// Drives five parser nodes with small synthetic tensors whose results can be worked out by hand.
// HostRun carries the running tests: it holds the node and its output queue, and returns either
// the results or the failure text. Head-key tests only create a node and apply JSON heads, with
// errorOf turning a refusal into a string that can be compared. Tests of runtime configuration
// send it through the node's inputConfig queue, where the moment it takes effect depends on the
// loop. The last part applies the same head, archive and payload checks to the whole group, partly
// through a table that hides the parser types.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// The callback is asked by channel, row and column whatever the storage order, so the same
// function describes the same picture in NCHW, NHWC or CHW.
std::shared_ptr<NNData> planes(const std::string& name, std::uint32_t c, std::uint32_t h, std::uint32_t w, SO order,
                               const std::function<float(int, int, int)>& value) {
    NNDataBuilder builder;
    builder.addPlanes(name, c, h, w, TensorLayout{order, DT::FP32}, value);
    return builder.build();
}

// For shapes that planes() cannot express, such as two axes, a real batch or an empty axis. The
// values are listed as stored, and their number is the product of the dimensions.
std::shared_ptr<NNData> raw(const std::string& name, const std::vector<std::uint32_t>& dims, SO order,
                            const std::vector<double>& values) {
    NNDataBuilder builder;
    builder.addRaw(name, dims, TensorLayout{order, DT::FP32}, values);
    return builder.build();
}

json headJson(const std::string& parser, const json& outputs, const json& metadata = json::object()) {
    json head{{"parser", parser}, {"metadata", metadata}};
    // A null leaves the key out entirely, which is how the tests describe a head that names no
    // outputs.
    if (!outputs.is_null()) head["outputs"] = outputs;
    return head;
}

// ---- HRNet ----

// Channel k peaks at row 3k, column 2k with 0.3 + 0.05k: channels 0..3 score below 0.5.
float heat(int c, int h, int w) {
    // Channel 4 is the first to reach 0.5, at row 12 and column 8. Channel 16, the last one used,
    // peaks at row 48 and column 32, still inside the 64 by 48 map.
    return h == 3 * c && w == 2 * c ? 0.3f + 0.05f * static_cast<float>(c) : 0.01f;
}

TEST(HRNetNode, StorageOrdersDecodeAlikeAndTheThresholdKeepsPeaksFromHalfUp) {
    std::vector<std::vector<std::array<float, 3>>> decoded;
    // The three runs differ only in how the same picture is stored, so their keypoints must agree
    // exactly, not just nearly.
    for (const SO order : {SO::NCHW, SO::NHWC, SO::CHW}) {
        HostRun<bn::HRNetParser, beta::Keypoints> run;
        const auto message = run.one(planes("heat", 17, 64, 48, order, heat));
        ASSERT_TRUE(message);
        decoded.emplace_back();
        for (const auto& k : message->getKeypoints())
            decoded.back().push_back({k.imageCoordinates.x, k.imageCoordinates.y, k.confidence});
    }
    EXPECT_EQ(decoded[1], decoded[0]);
    EXPECT_EQ(decoded[2], decoded[0]);
    ASSERT_EQ(decoded[0].size(), 13u);  // channels 4..16 (0.3 + 0.05·4 = 0.5 stays)
    EXPECT_FLOAT_EQ(decoded[0][0][2], 0.5f);
    // Coordinates are the peak's cell index divided by the map size: column 8 of 48 and row 12 of
    // 64, with no half-cell offset.
    EXPECT_EQ(decoded[0][0][0], 8.0f / 48.0f);
    EXPECT_EQ(decoded[0][0][1], 12.0f / 64.0f);
}

TEST(HRNetNode, ScoresAreClampedAndAFlatChannelSitsAtTheOrigin) {
    HostRun<bn::HRNetParser, beta::Keypoints> run;
    // With a threshold of 0 even a score clamped to 0 is kept, so all three channels can be
    // examined.
    run.node->setScoreThreshold(0.0f);
    // Channel 0 peaks at 1.7 and is clamped to 1. Channel 1 is negative throughout; its peak of
    // -0.5 at row 3, column 4 is clamped to 0. Channel 2 is flat, so no cell beats the first.
    const auto message = run.one(planes("heat", 3, 4, 5, SO::NCHW, [](int c, int h, int w) {
        if (c == 0) return h == 1 && w == 2 ? 1.7f : 0.2f;
        if (c == 1) return h == 3 && w == 4 ? -0.5f : -2.0f;
        return 0.25f;
    }));
    ASSERT_TRUE(message);
    const auto k = message->getKeypoints();
    ASSERT_EQ(k.size(), 3u);
    EXPECT_EQ(k[0].confidence, 1.0f);
    EXPECT_EQ(k[1].confidence, 0.0f);
    // The peak is looked for in the raw scores. Had they been clamped first, channel 1 would be 0
    // everywhere and its keypoint would move to the origin.
    EXPECT_EQ(k[1].imageCoordinates.x, 4.0f / 5.0f);
    EXPECT_EQ(k[2].imageCoordinates.x, 0.0f);
    EXPECT_EQ(k[2].imageCoordinates.y, 0.0f);
}

TEST(HRNetNode, NaNChannelDropsItsKeypointAloneWithAWarning) {
    HostRun<bn::HRNetParser, beta::Keypoints> run;
    run.node->setScoreThreshold(0.0f);
    run.node->setLabelNames({"nose", "eye", "ear"});
    // Each edge tests one outcome: two touch the dropped keypoint 1, one joins the two that
    // survive, and one points to an index that does not exist.
    run.node->setEdges({{0, 1}, {1, 2}, {0, 2}, {2, 9}});
    const auto message = run.one(planes("heat", 3, 4, 4, SO::NCHW, [](int c, int h, int w) {
        return c == 1 && h == 2 && w == 1 ? std::numeric_limits<float>::quiet_NaN() : 0.6f;
    }));
    // If no message came, the last log line tells why.
    ASSERT_TRUE(message) << run.node->sink->lines().back();
    const auto k = message->getKeypoints();
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(k[0].labelName, "nose");
    EXPECT_EQ(k[1].labelName, "ear");
    // After the drop, keypoint 2 moves to index 1, so the edge {0, 2} becomes {0, 1}. The edges
    // that touch 1 or 9 have no valid end and disappear.
    EXPECT_EQ(message->getEdges(), (std::vector<beta::KeypointEdge>{{0, 1}}));
    EXPECT_TRUE(run.node->sink->waitFor("warning HRNetParser dropped keypoint 1: its heat map peak is NaN."));
}

TEST(HRNetNode, HeadKeys) {
    Pipeline p;
    auto parser = p.create<bn::HRNetParser>();
    auto apply = [&](const json& metadata) {
        return errorOf([&] { parser->setNNArchiveHead(headOf(headJson("HRNetParser", {"heat"}, metadata))); });
    };
    // Set before the head is applied, to see whether an empty edge list replaces it.
    parser->setEdges({{0, 1}});
    // The threshold is written as the integer 1 on purpose: whole numbers are accepted as well as
    // fractions.
    EXPECT_EQ(apply({{"score_threshold", 1}, {"keypoint_labels", {"a", "b"}}, {"skeleton_edges", json::array()}}), "<no error>");
    EXPECT_EQ(parser->getScoreThreshold(), 1.0f);
    EXPECT_EQ(parser->getOutputLayerName(), "heat");
    EXPECT_EQ(parser->getEdges(), (std::vector<beta::KeypointEdge>{{0, 1}}));  // an empty list keeps them
    // Unlike the edges, an empty label list is taken at its word and clears the names set by the
    // previous head.
    EXPECT_EQ(apply({{"keypoint_labels", json::array()}}), "<no error>");
    EXPECT_TRUE(parser->getLabelNames().empty());
    EXPECT_EQ(apply({{"score_threshold", "0.5"}}), "score_threshold must be a number.");
    EXPECT_EQ(apply({{"score_threshold", 1.5}}), "Score threshold must be between 0 and 1.");
    EXPECT_EQ(errorOf([&] { parser->setNNArchiveHead(headOf(headJson("HRNetParser", {"a", "b"}))); }),
              "Only one output layer supported for HRNetParser, got 2 layers.");
}

TEST(HRNetNode, RuntimeConfigurationCountsAndLaterSettersDoNot) {
    HostRun<bn::HRNetParser, beta::Keypoints> run;
    auto low = std::make_shared<beta::HRNetParserConfig>();
    low->scoreThreshold = 0.0f;
    auto invalid = std::make_shared<beta::HRNetParserConfig>();
    invalid->scoreThreshold = 2.0f;
    // The scores run from 0.1 to 0.26, all below the default threshold of 0.5. A result is
    // therefore empty under the default and has 17 keypoints under a threshold of 0.
    auto data = [] { return planes("heat", 17, 8, 8, SO::NCHW, [](int c, int, int) { return 0.1f + 0.01f * static_cast<float>(c); }); };
    run.node->inputConfig.send(low);
    run.node->inputConfig.send(invalid);  // the newer one counts, and it is invalid
    const auto first = run.run({data()}).front();
    ASSERT_TRUE(first);
    // Empty means that the default still held: the invalid configuration was refused, and the
    // valid one sent before it was not used in its place.
    EXPECT_TRUE(first->getKeypoints().empty());
    EXPECT_TRUE(run.node->sink->waitFor("warning HRNetParser received an invalid configuration; retaining the previous configuration."));
    run.node->setScoreThreshold(0.0f);  // not seen by the running loop
    run.node->input.send(data());
    bool timedOut = false;
    const auto second = run.out->get<beta::Keypoints>(20s, timedOut);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->getKeypoints().empty());
    // The loop may be waiting for data already: the configuration counts from the next pass on,
    // at the latest for the second message after it.
    run.node->inputConfig.send(low);
    run.node->input.send(data());
    run.node->input.send(data());
    // The third result may have been decoded with either configuration, so only its arrival is
    // checked.
    ASSERT_TRUE(run.out->get<beta::Keypoints>(20s, timedOut));
    const auto fourth = run.out->get<beta::Keypoints>(20s, timedOut);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->getKeypoints().size(), 17u);
}

// ---- image output ----

TEST(ImageOutputNode, ThreeChannelsWithoutADeviceAreInterleavedBGR) {
    HostRun<bn::ImageOutputParser, ImgFrame> run;
    // Away from the first pixel the values alternate between 1 and -1, which fixes the range that
    // is scaled to 0 to 255.
    const auto data = planes("image", 3, 256, 256, SO::NCHW, [](int c, int h, int w) {
        if (h == 0 && w == 0) return c == 2 ? 0.0f : 1.0f;
        return (h + w) % 2 ? -1.0f : 1.0f;
    });
    data->setSequenceNum(41);
    const auto frame = run.one(data);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getType(), ImgFrame::Type::BGR888i);
    EXPECT_EQ(frame->getWidth(), 256u);
    EXPECT_EQ(frame->getStride(), 768u);
    EXPECT_EQ(frame->getSequenceNum(), 41);
    const auto bytes = frame->getData();
    ASSERT_EQ(bytes.size(), 3u * 256 * 256);
    EXPECT_EQ(bytes[0], 127);  // channel 2 (R read as B): 255 · (0 + 1) / 2
    EXPECT_EQ(bytes[1], 255);
    // Byte 3 opens the second pixel, where row plus column is odd: the value is -1, the lowest,
    // and becomes 0.
    EXPECT_EQ(bytes[3], 0);
}

TEST(ImageOutputNode, LayoutsAndShapes) {
    // Gives each cell a value that tells its channel, row and column apart, so a swapped axis
    // would show in the bytes.
    const auto ramp = [](int c, int h, int w) { return static_cast<float>(c * 100 + h * 10 + w); };
    {
        HostRun<bn::ImageOutputParser, ImgFrame> run;
        const auto frame = run.one(planes("g", 1, 64, 64, SO::NCHW, ramp));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->getType(), ImgFrame::Type::GRAY8);
        EXPECT_EQ(frame->getHeight(), 64u);
    }
    {
        // (1, 8, 6, 3) stored NHWC reads channel-last; BGR flag set keeps channel 0 as blue.
        HostRun<bn::ImageOutputParser, ImgFrame> run;
        run.node->setBGROutput(true);
        const auto frame = run.one(planes("i", 3, 8, 6, SO::NHWC, ramp));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->getWidth(), 6u);
        EXPECT_EQ(frame->getHeight(), 8u);
        EXPECT_EQ(frame->getData()[0], 0);
        // The largest value is 200 + 70 + 5 = 275 at channel 2, row 7, column 5, and the smallest
        // is 0. Channel 2 of the first pixel holds 200, so 255 · 200 / 275 is about 185.5 and is
        // cut to 185.
        EXPECT_EQ(frame->getData()[2], static_cast<std::uint8_t>(255.0f * 200.0f / 275.0f));
    }
    {
        // (3, 4, 3): channel-first wins when both ends could be channels.
        HostRun<bn::ImageOutputParser, ImgFrame> run;
        const auto frame = run.one(raw("i", {3, 4, 3}, SO::CHW, std::vector<double>(36, 0.5)));
        ASSERT_TRUE(frame);
        // Read channel-first, the shape gives height 4 and width 3; read channel-last, it would
        // give the reverse.
        EXPECT_EQ(frame->getWidth(), 3u);
        EXPECT_EQ(frame->getHeight(), 4u);
        for (const auto b : frame->getData()) ASSERT_EQ(b, 0);  // constant: all zero
    }
    // A batch of 2 cannot be dropped and leaves four axes, two axes are too few, and (4, 5, 6) has
    // no channel count at either end.
    const struct {
        std::vector<std::uint32_t> dims;
        SO order;
        std::string text;
    } failures[] = {
        {{2, 3, 8, 8}, SO::NCHW, "Expected 3D output tensor, got 4D."},
        {{8, 8}, SO::NC, "Expected 3D output tensor, got 2D."},
        {{4, 5, 6}, SO::CHW, "Unexpected image shape. Expected CHW or HWC, got (4, 5, 6)."},
    };
    for (const auto& f : failures) {
        std::size_t count = 1;
        for (const auto d : f.dims) count *= d;
        // A failure ends the pipeline, so each case gets a run of its own.
        HostRun<bn::ImageOutputParser, ImgFrame> run;
        EXPECT_EQ(run.failure({raw("i", f.dims, f.order, std::vector<double>(count, 1.0))}), f.text);
    }
}

TEST(ImageOutputNode, HeadKeys) {
    Pipeline p;
    auto parser = p.create<bn::ImageOutputParser>();
    EXPECT_EQ(errorOf([&] { parser->setNNArchiveHead(headOf(headJson("ImageOutputParser", {"img"}, {{"output_is_bgr", true}}))); }),
              "<no error>");
    EXPECT_TRUE(parser->getBGROutput());
    // The number 1 does not pass for true; the flag must be a JSON boolean.
    EXPECT_EQ(errorOf([&] { parser->setNNArchiveHead(headOf(headJson("ImageOutputParser", {"x"}, {{"output_is_bgr", 1}}))); }),
              "output_is_bgr must be a boolean.");
    // The layer name of the refused head has already been taken over: it is stored before the flag
    // is checked, so a refusal does not undo it.
    EXPECT_EQ(parser->getOutputLayerName(), "x");
    EXPECT_EQ(errorOf([&] { parser->setNNArchiveHead(headOf(headJson("ImageOutputParser", nullptr))); }),
              "ImageOutputParser expects exactly 1 output layer, got 0 layers.");
}

// ---- map output ----

TEST(MapOutputNode, ShapesReduceToHeightByWidth) {
    // The same 4 by 6 map is wrapped in singleton axes on different sides. A single cell and a map
    // without rows are the extremes; the latter keeps its width of 6 and comes out empty.
    const struct {
        std::vector<std::uint32_t> dims;
        SO order;
        std::uint64_t width, height;
    } cases[] = {{{1, 1, 4, 6}, SO::NCHW, 6, 4}, {{4, 6, 1}, SO::HWC, 6, 4}, {{1, 4, 6}, SO::CHW, 6, 4},
                 {{1, 4, 6, 1}, SO::NHWC, 6, 4}, {{1, 1, 1}, SO::CHW, 1, 1},   {{0, 6}, SO::NC, 6, 0}};
    for (const auto& c : cases) {
        std::size_t count = 1;
        for (const auto d : c.dims) count *= d;
        std::vector<double> values(count);
        // Each value equals its position, so the output shows that reducing the axes neither
        // reorders nor drops anything.
        for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<double>(i);
        HostRun<bn::MapOutputParser, beta::Map2D> run;
        const auto map = run.one(raw("m", c.dims, c.order, values));
        ASSERT_TRUE(map);
        EXPECT_EQ(map->getWidth(), c.width);
        EXPECT_EQ(map->getHeight(), c.height);
        const auto got = map->getMap();
        EXPECT_EQ(got, std::vector<float>(values.begin(), values.end()));
    }
    // None of these has an axis of size 1 to remove, or it has too few axes from the start. The
    // shape is printed as a Python tuple, hence the comma in "(5,)".
    const struct {
        std::vector<std::uint32_t> dims;
        SO order;
        std::string shape;
    } failures[] = {{{4, 6, 2}, SO::HWC, "(4, 6, 2)"}, {{2, 4, 6}, SO::CHW, "(2, 4, 6)"}, {{5}, SO::C, "(5,)"}};
    for (const auto& f : failures) {
        std::size_t count = 1;
        for (const auto d : f.dims) count *= d;
        HostRun<bn::MapOutputParser, beta::Map2D> run;
        EXPECT_EQ(run.failure({raw("m", f.dims, f.order, std::vector<double>(count, 1.0))}),
                  "Expected HW, NHW, or HWN with singleton N; got " + f.shape + ".");
    }
}

TEST(MapOutputNode, MinMaxScalingFromTheHeadAndAtRunTime) {
    HostRun<bn::MapOutputParser, beta::Map2D> run;
    run.node->setNNArchiveHead(headOf(headJson("MapOutputParser", {"m"}, {{"min_max_scaling", true}})));
    EXPECT_TRUE(run.node->getMinMaxScaling());
    // Left at its defaults, which do not scale.
    auto off = std::make_shared<beta::MapOutputParserConfig>();
    const auto results = run.run({raw("m", {1, 3}, SO::NC, {2, 4, 6}), raw("m", {1, 3}, SO::NC, {5, 5, 5})}, 2);
    ASSERT_TRUE(results[0] && results[1]);
    // The smallest value is 2 and the range is 4, so 2, 4 and 6 become 0, 2/4 = 0.5 and 1.
    EXPECT_EQ(results[0]->getMap(), (std::vector<float>{0.0f, 0.5f, 1.0f}));
    EXPECT_EQ(results[1]->getMap(), (std::vector<float>{5.0f, 5.0f, 5.0f}));  // constant: unchanged
    run.node->inputConfig.send(off);  // counts at the latest for the second map after it
    run.node->input.send(raw("m", {1, 3}, SO::NC, {2, 4, 6}));
    run.node->input.send(raw("m", {1, 3}, SO::NC, {2, 4, 6}));
    bool timedOut = false;
    // This map may still be scaled or not, so only the one after it is compared.
    ASSERT_TRUE(run.out->get<beta::Map2D>(20s, timedOut));
    const auto unscaled = run.out->get<beta::Map2D>(20s, timedOut);
    ASSERT_TRUE(unscaled);
    EXPECT_EQ(unscaled->getMap(), (std::vector<float>{2.0f, 4.0f, 6.0f}));
    // Neither the constant map nor the switch at run time counts as a problem worth a warning.
    EXPECT_FALSE(run.node->sink->contains("warning"));

    HostRun<bn::MapOutputParser, beta::Map2D> empty;
    empty.node->setMinMaxScaling(true);
    // Without any cell there is no minimum or maximum. The same empty shape passes in the test
    // above because scaling is off there.
    EXPECT_EQ(empty.failure({raw("m", {0, 6}, SO::NC, {})}), "Cannot min-max scale an empty map.");
    EXPECT_EQ(errorOf([&] { empty.node->setNNArchiveHead(headOf(headJson("MapOutputParser", {"m"}, {{"min_max_scaling", "yes"}}))); }),
              "min_max_scaling must be a boolean.");
}

// ---- M-LSD ----

std::shared_ptr<NNData> mlsdOutputs(double startScore = 0.9) {
    // Five channels of 2 by 2 cells, so index 4 · k is channel k at row 0, column 0. That cell
    // gets the displacements -0.5 and 0.25 for the start and 1.0 and 0.25 for the end in channels
    // 1 to 4; the other cells stay at zero.
    std::vector<double> tp(20, 0.0);
    tp[4] = -0.5;
    tp[8] = 0.25;
    tp[12] = 1.0;
    tp[16] = 0.25;
    NNDataBuilder builder;
    builder.addRaw("out_tpMap", {1, 5, 2, 2}, TensorLayout{SO::NCHW, DT::FP32}, tp);
    // The first score belongs to the only cell with displacements, so startScore controls the one
    // line these tensors can give.
    builder.addRaw("out_heat", {1, 1, 2, 2}, TensorLayout{SO::NCHW, DT::FP32}, {startScore, 0.2, 0.8, 0.05});
    return builder.build();
}

TEST(MLSDNode, WorkedExampleThroughTheNode) {
    HostRun<bn::MLSDParser, beta::Lines> run;
    // With topk_n of 2 the cells scoring 0.9 and 0.8 are candidates. The second has zero
    // displacements, so its line has length 0 and falls below dist_thr.
    run.node->setNNArchiveHead(headOf(headJson("MLSDParser", {"out_tpMap", "out_heat"}, {{"topk_n", 2}, {"dist_thr", 0.5}})));
    run.node->setInputSize(4, 4);
    const auto lines = run.one(mlsdOutputs());
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->lines.size(), 1u);
    // The results match the displacements divided by the map's side of 2: -0.5 / 2 = -0.25, 0.25 /
    // 2 = 0.125 and 1.0 / 2 = 0.5. A point outside the image is not clamped, as the negative x
    // shows.
    EXPECT_EQ(lines->lines[0].startPoint.x, -0.25f);
    EXPECT_EQ(lines->lines[0].startPoint.y, 0.125f);
    EXPECT_EQ(lines->lines[0].endPoint.x, 0.5f);
    EXPECT_EQ(lines->lines[0].confidence, 0.9f);
}

TEST(MLSDNode, AWildScoreDropsItsLineNotTheMessage) {
    HostRun<bn::MLSDParser, beta::Lines> run;
    run.node->setNNArchiveHead(headOf(headJson("MLSDParser", {"out_tpMap", "out_heat"}, {{"dist_thr", 0.5}})));
    run.node->setInputSize(4, 4);
    // Both scores exceed 1. The slight excess of 1.05 is clamped to 1, while 1.2 is too far off
    // and costs the line.
    const auto results = run.run({mlsdOutputs(1.2), mlsdOutputs(1.05)}, 2);
    ASSERT_TRUE(results[0] && results[1]);
    // The message itself still arrives, empty, so each input has its output.
    EXPECT_TRUE(results[0]->lines.empty());
    ASSERT_EQ(results[1]->lines.size(), 1u);
    EXPECT_EQ(results[1]->lines[0].confidence, 1.0f);
}

TEST(MLSDNode, HeadKeysAndInputSizeFromTheArchive) {
    Pipeline p;
    auto parser = p.create<bn::MLSDParser>();
    auto apply = [&](const json& outputs, const json& metadata) {
        return errorOf([&] { parser->setNNArchiveHead(headOf(headJson("MLSDParser", outputs, metadata))); });
    };
    // dist_thr is given as the integer 5 and is accepted as a float.
    EXPECT_EQ(apply({"tpMap", "heat"}, {{"topk_n", 10}, {"score_thr", 0.2}, {"dist_thr", 5}}), "<no error>");
    EXPECT_EQ(parser->getOutputLayerTPMap(), "tpMap");
    EXPECT_EQ(parser->getOutputLayerHeat(), "heat");
    EXPECT_EQ(parser->getTopK(), 10);
    EXPECT_EQ(parser->getScoreThreshold(), 0.2f);
    EXPECT_EQ(parser->getDistanceThreshold(), 5.0f);
    // The reverse does not hold: 10.0 is a float in JSON and is refused for a count, though its
    // value is whole.
    EXPECT_EQ(apply({"tpMap", "heat"}, {{"topk_n", 10.0}}), "topk_n must be an integer.");
    EXPECT_EQ(apply({"tpMap", "heat"}, {{"score_thr", 1}}), "<no error>");
    EXPECT_EQ(parser->getScoreThreshold(), 1.0f);
    EXPECT_EQ(apply({"tpMap", "heat"}, {{"score_thr", 1.5}}), "Score threshold must be between 0 and 1.");
    EXPECT_EQ(apply({"tpMap", "heat"}, {{"topk_n", 4294967306ULL}}), "<no error>");  // 2^32 + 10 saturates, no wrap to 10
    EXPECT_EQ(parser->getTopK(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(apply({"tpMap"}, json::object()), "Only two output layers are supported for MLSDParser, got 1 layers.");
    EXPECT_EQ(errorOf([&] { parser->setInputSize(0, 480); }), "Input size must be greater than 0.");

    // The archives are written into a temporary directory because the input size is read from a
    // full archive, not from a head alone.
    test::TempDir dir;
    // A null layout leaves the key out; the parser then reports the layout as None.
    const auto inputs = [](const json& layout, const json& shape) {
        json input{{"name", "image"}, {"dtype", "float32"}, {"input_type", "image"}, {"shape", shape}, {"preprocessing", json::object()}};
        if (!layout.is_null()) input["layout"] = layout;
        return json::array({input});
    };
    const auto heads = json::array({headJson("MLSDParser", {"tpMap", "heat"})});
    parser->setNNArchive(NNArchive(parsertest::writeArchive(dir.path, "a.tar", parsertest::configWith(heads, inputs("NHWC", {1, 512, 384, 3})))));
    // NHWC puts the height before the width, while getInputSize() returns the width first: the
    // shape 1, 512, 384, 3 gives 384 and 512.
    EXPECT_EQ(parser->getInputSize(), (std::pair<std::uint32_t, std::uint32_t>{384, 512}));
    // The cases are a shape too short for its layout, a dynamic height of -1, a layout without a
    // batch axis, and no layout at all. The second message lists the width first, hence (512, -1).
    const struct {
        json layout, shape;
        std::string text;
    } failures[] = {
        {"NCHW", {1, 3, 512}, "Expected a 4D input shape for layout NCHW, got 3 dimensions."},
        {"NCHW", {1, 3, -1, 512}, "Invalid input size (512, -1) declared by the model input."},
        {"CHW", {3, 512, 512}, "Input layout CHW not supported for input_size extraction."},
        {nullptr, {1, 3, 512, 512}, "Input layout None not supported for input_size extraction."},
    };
    // Numbers the files so that no case overwrites the archive of another.
    int n = 0;
    for (const auto& f : failures) {
        const auto path = parsertest::writeArchive(dir.path, "f" + std::to_string(n++) + ".tar", parsertest::configWith(heads, inputs(f.layout, f.shape)));
        EXPECT_EQ(errorOf([&] { parser->setNNArchive(NNArchive(path)); }), f.text);
    }
}

TEST(MLSDNode, RunStartChecksAndRuntimeConfiguration) {
    {
        HostRun<bn::MLSDParser, beta::Lines> run;
        // "logits" is not recognised as the heat output, so that name stays unset even though two
        // outputs are given.
        run.node->setNNArchiveHead(headOf(headJson("MLSDParser", {"out_tpMap", "logits"})));
        // No data is sent: the check happens when the node starts to run, before any message is
        // read.
        EXPECT_EQ(run.failure({}), "Output layer containing the heat tensor is not set. Please use setOutputLayerHeat method or correct NN archive.");
    }
    {
        HostRun<bn::MLSDParser, beta::Lines> run;
        run.node->setNNArchiveHead(headOf(headJson("MLSDParser", {"out_tpMap", "out_heat"})));
        EXPECT_EQ(run.failure({mlsdOutputs()}), "Input size must be greater than 0.");
    }
    HostRun<bn::MLSDParser, beta::Lines> run;
    run.node->setNNArchiveHead(headOf(headJson("MLSDParser", {"out_tpMap", "out_heat"}, {{"dist_thr", 0.5}})));
    run.node->setInputSize(4, 4);
    // A topK of 0 is invalid. The line found below shows that the settings from the head stayed in
    // force.
    auto zero = std::make_shared<beta::MLSDParserConfig>();
    zero->topK = 0;
    run.node->inputConfig.send(zero);
    const auto lines = run.one(mlsdOutputs());
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->lines.size(), 1u);
    EXPECT_TRUE(run.node->sink->waitFor("warning MLSDParser received an invalid configuration; retaining the previous configuration."));
}

// ---- text detection ----

TEST(PPTextNode, HeadKeys) {
    Pipeline p;
    auto parser = p.create<bn::PPTextDetectionParser>();
    auto apply = [&](const json& metadata) {
        return errorOf([&] { parser->setNNArchiveHead(headOf(headJson("PPTextDetectionParser", nullptr, metadata))); });
    };
    EXPECT_EQ(apply({{"conf_threshold", 0.3}, {"max_det", 50}, {"mask_threshold", 0.2}}), "<no error>");
    EXPECT_EQ(parser->getConfidenceThreshold(), 0.3f);
    EXPECT_EQ(parser->getMaxDetections(), 50);
    EXPECT_EQ(parser->getMaskThreshold(), 0.2f);
    EXPECT_TRUE(parser->getOutputLayerName().empty());
    EXPECT_EQ(apply({{"mask_threshold", "0.2"}}), "Mask threshold must be a float.");
    // A null value is treated as if the key were absent; the threshold set by the earlier head
    // stays, as the last check shows.
    EXPECT_EQ(apply({{"mask_threshold", nullptr}}), "<no error>");
    EXPECT_EQ(apply({{"conf_threshold", 1.5}, {"max_det", 7}}), "Confidence threshold must be between 0 and 1.");
    // The refused head also carried a max_det of 7. The old 50 is still there, so this parser
    // takes nothing over from a head that fails.
    EXPECT_EQ(parser->getMaxDetections(), 50);
    EXPECT_EQ(parser->getMaskThreshold(), 0.2f);
}

TEST(PPTextNode, BoxesLayerCountAndEmptyResults) {
    HostRun<bn::PPTextDetectionParser, ImgDetections> run;
    // A block 7 rows high and 20 columns wide at 0.9, from row 10 and column 10, on a background
    // of 0. It should come out as exactly one box.
    const auto text = planes("prob", 1, 40, 60, SO::NHWC, [](int, int h, int w) { return h >= 10 && h < 17 && w >= 10 && w < 30 ? 0.9f : 0.0f; });
    text->setSequenceNum(5);
    const auto nothing = planes("prob", 1, 40, 60, SO::NCHW, [](int, int, int) { return 0.1f; });
    nothing->setSequenceNum(6);
    const auto results = run.run({text, nothing}, 2);
    ASSERT_TRUE(results[0] && results[1]);
    ASSERT_EQ(results[0]->detections.size(), 1u);
    EXPECT_EQ(results[0]->getSequenceNum(), 5);
    EXPECT_EQ(results[0]->detections[0].label, 0u);
    EXPECT_GT(results[0]->detections[0].confidence, 0.5f);
    // A picture without text still gives a message with its own sequence number, so a consumer can
    // match results to inputs.
    EXPECT_TRUE(results[1]->detections.empty());
    EXPECT_EQ(results[1]->getSequenceNum(), 6);

    // Two layers and no layer name leave the parser no way to choose, so it fails instead of
    // taking the first.
    NNDataBuilder two;
    two.addPlanes("a", 1, 4, 4, TensorLayout{}, [](int, int, int) { return 0.0f; });
    two.addPlanes("b", 1, 4, 4, TensorLayout{}, [](int, int, int) { return 0.0f; });
    HostRun<bn::PPTextDetectionParser, ImgDetections> layers;
    EXPECT_EQ(layers.failure({two.build()}), "Expected 1 output layer, got 2 layers. Please provide the output_layer_name.");
}

// ---- the frame, for all five ----

struct Family {
    std::string name;
    // Each function creates a new node in the pipeline it is given, so a refused head or archive
    // leaves no state for the next check.
    std::function<void(Pipeline&, const NNArchive&)> setArchive;
    std::function<void(Pipeline&, const json&)> setHead;
    std::function<std::string(Pipeline&)> buildFromName;
};

// Hides the parser's type behind plain functions, which lets one loop run the same checks on every
// entry.
template <class Parser>
Family member(const std::string& name) {
    return {name, [](Pipeline& p, const NNArchive& a) { p.create<Parser>()->setNNArchive(a); },
            [](Pipeline& p, const json& h) { p.create<Parser>()->setNNArchiveHead(headOf(h)); },
            [](Pipeline& p) {
                auto node = p.create<Parser>();
                Node::Output& source = node->out;  // any output will do: the build fails first
                // A model given only by name needs a platform, and here neither a device nor a
                // description supplies one. The error is caught inside, so the caller gets its
                // text.
                return errorOf([&] { node->build(source, ParserModel{std::string("some-model")}); });
            }};
}

std::vector<Family> family() {
    return {member<bn::HRNetParser>("HRNetParser"), member<bn::ImageOutputParser>("ImageOutputParser"),
            member<bn::MapOutputParser>("MapOutputParser"), member<bn::MLSDParser>("MLSDParser"),
            member<bn::PPTextDetectionParser>("PPTextDetectionParser")};
}

TEST(SecondFamilyFrame, HeadSelectionAndBuildingWithoutADevice) {
    test::TempDir dir;
    for (const auto& parser : family()) {
        SCOPED_TRACE(parser.name);
        // The messages choose the article by the sound of the name, so "HRNetParser" and
        // "MLSDParser" take "an" as well.
        const std::string article = parser.name == "MapOutputParser" || parser.name == "PPTextDetectionParser" ? "a " : "an ";
        // M-LSD needs its two tensors by name; with a single output its head would fail on the
        // count before the checks meant here.
        const json outputs = parser.name == "MLSDParser" ? json{"tpMap", "heat"} : json{"out"};
        const json one = headJson(parser.name, outputs);
        Pipeline p;
        const auto twoHeads = parsertest::writeArchive(dir.path, parser.name + "2.tar", parsertest::configWith({one, one}));
        EXPECT_EQ(errorOf([&] { parser.setArchive(p, NNArchive(twoHeads)); }),
                  "NNArchive contains 2 " + parser.name + " heads. Please build with a specific head.");
        EXPECT_EQ(errorOf([&] { parser.setHead(p, one); }), "<no error>");
        std::string lower = parser.name;
        // Only the first letter changes, as in "mapOutputParser", to show that head names are
        // matched with regard to case.
        lower[0] = static_cast<char>(std::tolower(lower[0]));
        EXPECT_EQ(errorOf([&] { parser.setHead(p, headJson(lower, outputs)); }),
                  "The provided head is not " + article + parser.name + " head, got '" + lower + "'.");
        // This archive does hold a head, but under the lower-case name, so it counts as containing
        // none for this parser.
        const auto none = parsertest::writeArchive(dir.path, parser.name + "0.tar", parsertest::configWith(json{headJson(lower, outputs)}));
        EXPECT_EQ(errorOf([&] { parser.setArchive(p, NNArchive(none)); }), "NNArchive does not contain " + article + parser.name + " head.");
        EXPECT_EQ(parser.buildFromName(p),
                  "Device is not set. Specify the platform in the NNModelDescription when building without a device.");
    }
}

TEST(SecondFamilyFrame, RunsOnHostWithoutADevice) {
    Pipeline p;
    auto hrnet = p.create<bn::HRNetParser>();
    auto image = p.create<bn::ImageOutputParser>();
    // The choice is already visible after creation; the pipeline is never started.
    EXPECT_TRUE(hrnet->runOnHost());
    EXPECT_TRUE(image->runOnHost());
    EXPECT_STREQ(image->getName(), "ImageOutputParser");
}

// A tensor record reaching past the payload's end is refused by every parser, never over-read.
TEST(SecondFamilyFrame, TruncatedPayloadIsAClearErrorForEveryParser) {
    const auto truncated = [](const std::string& name) {
        NNDataBuilder builder;
        builder.addPlanes(name, 1, 8, 8, TensorLayout{}, [](int, int, int) { return 0.5f; });
        // Shortens the payload by 16 bytes while the tensor record keeps its full size, so the
        // record now reaches past the end.
        builder.resizePayloadBy(-16);
        return builder.build();
    };
    // 8 · 8 values of 4 bytes need 256 bytes. The text stops before the size actually held, so the
    // test does not depend on that number.
    const std::string text = "data is out of bounds: requires 256 bytes, NNData payload holds";
    {
        HostRun<bn::HRNetParser, beta::Keypoints> run;
        EXPECT_NE(run.failure({truncated("t")}).find("Tensor 't' " + text), std::string::npos);
    }
    {
        HostRun<bn::ImageOutputParser, ImgFrame> run;
        EXPECT_NE(run.failure({truncated("t")}).find("Tensor 't' " + text), std::string::npos);
    }
    {
        HostRun<bn::MapOutputParser, beta::Map2D> run;
        EXPECT_NE(run.failure({truncated("t")}).find("Tensor 't' " + text), std::string::npos);
    }
    {
        HostRun<bn::PPTextDetectionParser, ImgDetections> run;
        EXPECT_NE(run.failure({truncated("t")}).find("Tensor 't' " + text), std::string::npos);
    }
    {
        HostRun<bn::MLSDParser, beta::Lines> run;
        // The layer names and the input size are set so that the run gets past its start checks
        // and reaches the tensors.
        run.node->setOutputLayerTPMap("tp");
        run.node->setOutputLayerHeat("out_heat");
        run.node->setInputSize(4, 4);
        NNDataBuilder builder;
        builder.addPlanes("out_heat", 1, 2, 2, TensorLayout{}, [](int, int, int) { return 0.5f; });
        // Added last, so that the 4 bytes cut from the end belong to this tensor; "out_heat" stays
        // whole and the error must name "tp".
        builder.addPlanes("tp", 5, 2, 2, TensorLayout{}, [](int, int, int) { return 0.5f; });
        builder.resizePayloadBy(-4);
        EXPECT_NE(run.failure({builder.build()}).find("Tensor 'tp' data is out of bounds"), std::string::npos);
    }
}

}  // namespace
