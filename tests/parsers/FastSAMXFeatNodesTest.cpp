// The FastSAM and XFeat parser nodes in host pipelines: head keys and setters, the mask of a
// network result, the mono parser's reference and trigger, the stereo parser's pairs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ParserFixtures.hpp"
#include "XFeatFrames.hpp"
#include "support/ErrorText.hpp"
#include "support/NNDataBuilder.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/datatype/SegmentationMask.hpp"
#include "tavk/pipeline/datatype/TrackedFeatures.hpp"
#include "tavk/pipeline/node/beta/FastSAMParser.hpp"
#include "tavk/pipeline/node/beta/XFeatMonoParser.hpp"
#include "tavk/pipeline/node/beta/XFeatStereoParser.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using parsertest::headOf;
using parsertest::HostRun;
using test::errorOf;
using xfeattest::Frame;
using nlohmann::json;
namespace bn = beta::node;

namespace {

// A null outputs value leaves the "outputs" key out of the head altogether, which is a different
// input from an empty list. Callers pass nullptr for that.
json headJson(const std::string& parser, const json& outputs, const json& metadata = json::object()) {
    json head{{"parser", parser}, {"metadata", metadata}};
    if (!outputs.is_null()) head["outputs"] = outputs;
    return head;
}

// ---- FastSAM ----

/// A FastSAM result on an 8 × 8 grid (64 × 64 input) with one class and one prototype: level 0
/// ("a_yolo") holds the given cells (box 0.4 cells to each side), levels 1 and 2 nothing.
std::shared_ptr<NNData> fastSamOutput(const std::vector<std::pair<int, int>>& cells) {
    // The mask coefficients are all 1 and the single prototype is all 3, so their product is
    // positive at every pixel. The outline of a mask is therefore decided by its detection box
    // alone, which keeps the expected pixel counts simple.
    test::NNDataBuilder builder;
    const test::TensorLayout nchw{};
    // Of the 6 channels, the first four hold the box distances and the last two the scores, 0.9 in
    // a listed cell. Every other cell is 0 in all channels, so its score stays below the threshold
    // and it yields no detection.
    const auto yolo = [&](const std::string& name, std::uint32_t side, bool filled) {
        builder.addPlanes(name, 6, side, side, nchw, [&](int c, int h, int w) {
            if (!filled) return 0.0f;
            for (const auto& [row, column] : cells)
                if (row == h && column == w) return c < 4 ? 0.4f : 0.9f;
            return 0.0f;
        });
    };
    // Sides 8, 4 and 2 on a 64 pixel input mean strides 8, 16 and 32, rising in the order of the
    // names a, b, c. At stride 8 the cell (5, 5) has its centre at 5.5 * 8 = 44 and reaches 0.4 *
    // 8 = 3.2 pixels to each side, so its box runs from 40.8 to 47.2.
    yolo("a_yolo", 8, true);
    yolo("b_yolo", 4, false);
    yolo("c_yolo", 2, false);
    builder.addPlanes("a_masks", 1, 8, 8, nchw, [](int, int, int) { return 1.0f; });
    builder.addPlanes("b_masks", 1, 4, 4, nchw, [](int, int, int) { return 1.0f; });
    builder.addPlanes("c_masks", 1, 2, 2, nchw, [](int, int, int) { return 1.0f; });
    builder.addPlanes("protos_output", 1, 16, 16, nchw, [](int, int, int) { return 3.0f; });
    return builder.build();
}

TEST(FastSAMNode, HeadKeysAndSetters) {
    auto parser = std::make_shared<parsertest::Logged<bn::FastSAMParser>>();
    // Every head goes to the same parser, so settings accepted from one head are still there for
    // the next. The checks below depend on that order.
    auto apply = [&](const json& outputs, const json& metadata) {
        return errorOf([&] { parser->setNNArchiveHead(headOf(headJson("FastSAMParser", outputs, metadata))); });
    };
    // Names are sorted into the lists by what they contain and keep the order of the head, so
    // b_yolo stays first here. "protos" fits neither list. 0.25 is exact in binary, so the
    // threshold can be compared without a tolerance.
    EXPECT_EQ(apply({"b_yolo", "a_yolo", "x_masks", "protos"}, {{"n_classes", 2}, {"conf_threshold", 0.25}}), "no error");
    EXPECT_EQ(parser->getYoloOutputs(), (std::vector<std::string>{"b_yolo", "a_yolo"}));
    EXPECT_EQ(parser->getMaskOutputs(), std::vector<std::string>{"x_masks"});
    EXPECT_EQ(parser->getNumClasses(), 2);
    EXPECT_EQ(parser->getConfidenceThreshold(), 0.25f);
    EXPECT_EQ(apply({"other"}, json::object()), "no error");  // no "_yolo" or "_masks": the lists stay
    EXPECT_EQ(parser->getYoloOutputs().size(), 2u);
    // The bbox prompt is accepted because the box it needs comes in the same head. With no outputs
    // in the head, the tensor lists are not touched.
    EXPECT_EQ(apply(nullptr, {{"bbox", {1, 2, 30, 40}}, {"prompt", "bbox"}, {"protos_output", "p"}}), "no error");
    EXPECT_EQ(parser->getPrompt(), "bbox");
    EXPECT_EQ(parser->getBoundingBox(), (std::array<std::int32_t, 4>{1, 2, 30, 40}));
    EXPECT_EQ(parser->getProtosOutput(), "p");

    struct Case {
        json metadata;
        std::string error;
    };
    // The parser already holds a box but no points: both heads that carry points are refused. That
    // is why the later "point" prompt case still lacks its data. The integer checks go by JSON
    // type, so 1.0 is refused as a label although its value is whole.
    const std::vector<Case> cases{
        {{{"points", {10.5, 3}}}, "Points must be a list of 2 integers."},
        {{{"points", {1, 2, 3}}}, "Points must be a list of 2 integers."},
        {{{"bbox", {1, 2, 3}}}, "Bounding box must be a list of 4 integers."},
        {{{"point_label", 1.0}}, "Point label must be an integer."},
        {{{"point_label", 2}}, "FastSAM point label must be 0 or 1."},
        {{{"mask_conf", "high"}}, "mask_conf must be a number."},
        {{{"protos_output", 3}}, "protos_output must be a string."},
        {{{"prompt", "point"}}, "The selected FastSAM prompt is missing its required data."},
        {{{"prompt", 1}}, "Prompt must be a string."},
        {{{"n_classes", 0}}, "Number of classes must be greater than 0."},
        {{{"iou_threshold", 1.5}}, "Invalid FastSAM parser configuration."},
    };
    for (const auto& c : cases) EXPECT_EQ(apply(nullptr, c.metadata), c.error) << c.metadata.dump();
    // The parser name is compared with case, so "Sam" in place of "SAM" is enough to refuse the
    // head.
    EXPECT_EQ(errorOf([&] { parser->setNNArchiveHead(headOf(headJson("FastSamParser", nullptr))); }),
              "The provided head is not a FastSAMParser head, got 'FastSamParser'.");

    EXPECT_EQ(errorOf([&] { parser->setPrompt("Everything"); }), "Prompt must be one of 'everything', 'bbox', or 'point'");
    // A new parser is needed because the first one has been configured by the heads above.
    // setPrompt checks its data at once, so the point and its label must be set before the prompt
    // is chosen; the refused first attempt does not block the second.
    auto fresh = std::make_shared<parsertest::Logged<bn::FastSAMParser>>();
    EXPECT_EQ(errorOf([&] { fresh->setPrompt("point"); }), "The selected FastSAM prompt is missing its required data.");
    fresh->setPoints(3, 4);
    fresh->setPointLabel(1);
    fresh->setPrompt("point");
    EXPECT_EQ(fresh->getPrompt(), "point");
    EXPECT_EQ(errorOf([&] { fresh->setNumClasses(0); }), "Number of classes must be greater than 0.");
    // The refused 0 was not stored; the parser still has the value it started with.
    EXPECT_EQ(fresh->getNumClasses(), 1);
}

TEST(FastSAMNode, SegmentsANetworkResult) {
    HostRun<bn::FastSAMParser, SegmentationMask> run;
    run.node->setYoloOutputs({"c_yolo", "a_yolo", "b_yolo"});  // sorted by name: a is stride 8
    // The box must be set before the prompt, since setPrompt refuses a choice whose data is
    // missing. 30..50 overlaps the detection of cell (5, 5) at 40.8..47.2 and lies clear of the
    // one of cell (1, 1) at 8.8..15.2.
    run.node->setBoundingBox(30, 30, 50, 50);
    run.node->setPrompt("bbox");
    auto data = fastSamOutput({{1, 1}, {5, 5}});
    data->setSequenceNum(12);
    const auto mask = run.one(data);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->getWidth(), 64u);
    EXPECT_EQ(mask->getSequenceNum(), 12);
    const auto bytes = mask->getMaskData();
    EXPECT_EQ(bytes[40 * 64 + 40], 0);  // the box picked the cell (5, 5) detection
    // This pixel lies in the detection of cell (1, 1), which the prompt dropped, so it carries
    // 255, the value of pixels that belong to no mask.
    EXPECT_EQ(bytes[10 * 64 + 10], 255);
    // The far edge at 47.2 is moved out to 64 while the near edge stays, so rows and columns 40 to
    // 63 are covered, 24 each way.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 24 * 24);  // 40.8..47.2 snapped to the border
    EXPECT_FALSE(mask->transformation.has_value());
    EXPECT_TRUE(run.node->sink->waitFor("debug FastSAMParser created segmentation message with 1 masks"));
}

TEST(FastSAMNode, EverythingAndAnInvalidRuntimeConfiguration) {
    HostRun<bn::FastSAMParser, SegmentationMask> run;
    run.node->setYoloOutputs({"a_yolo", "b_yolo", "c_yolo"});
    auto invalid = std::make_shared<beta::FastSAMParserConfig>();
    invalid->iouThreshold = 1.5f;
    // The configuration is queued ahead of the frame. It must be rejected as a whole with only a
    // warning, and the frame must still be segmented with the settings in force before.
    run.node->inputConfig.send(invalid);
    const auto mask = run.one(fastSamOutput({{1, 1}, {5, 5}}));
    ASSERT_TRUE(mask);
    const auto bytes = mask->getMaskData();
    // The two boxes do not overlap, so both detections survive and each pixel holds the index of
    // its mask.
    EXPECT_EQ(bytes[10 * 64 + 10], 1);  // equal scores: the later cell ranks first
    EXPECT_EQ(bytes[40 * 64 + 40], 0);
    EXPECT_TRUE(run.node->sink->waitFor(
        "warning FastSAMParser received an invalid configuration; retaining the previous configuration."));
}

TEST(FastSAMNode, AMissingYoloListFailsInTheDecoder) {
    HostRun<bn::FastSAMParser, SegmentationMask> run;
    // The message does contain tensors with "_yolo" in their names, but the node does not look for
    // them by itself: without a head or a setter call the list is empty, and this shows only when
    // a frame is processed.
    EXPECT_EQ(run.failure({fastSamOutput({{1, 1}})}), "FastSAMParser requires at least one YOLO output tensor.");
}

// ---- XFeat ----

/// Keypoints at four pixels of different cells.
Frame fourPeaks(unsigned seed = 7) {
    // The default seed makes every call return an equal frame. The tests that match one call's
    // frame against another's rely on this.
    Frame frame(seed);
    frame.peak(12, 20).peak(40, 9).peak(27, 33).peak(50, 50);
    return frame;
}

std::shared_ptr<NNData> stamped(std::shared_ptr<NNData> data, std::int64_t sequence, int milliseconds) {
    // The stamps are written into the message passed in, and the same pointer is returned. The
    // device time is 1 ms later than the host time, so a parser that mixed up the two would be
    // noticed.
    data->setSequenceNum(sequence);
    data->setTimestamp(Buffer::SteadyTime(std::chrono::milliseconds(milliseconds)));
    data->setTimestampDevice(Buffer::SteadyTime(std::chrono::milliseconds(milliseconds + 1)));
    return data;
}

template <class Parser>
void configure(Parser& parser) {
    parser.setOutputLayerFeats("out_feats");
    parser.setOutputLayerKeypoints("out_keypoints");
    parser.setOutputLayerHeatmaps("out_heatmaps");
    // From a 64 × 64 input to a 640 × 480 original, x is scaled by 10 and y by 7.5. The unequal
    // factors expose swapped axes.
    parser.setInputSize(64, 64);
    parser.setOriginalSize(640, 480);
}

/// Each pair of entries: equal positions, ages 0 and 1, ids counting up.
void expectSelfMatches(const TrackedFeatures& features, std::size_t matches) {
    // The size is checked before the loop indexes in pairs. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    ASSERT_EQ(features.trackedFeatures.size(), 2 * matches);
    for (std::size_t i = 0; i < matches; ++i) {
        const auto& a = features.trackedFeatures[2 * i];
        const auto& b = features.trackedFeatures[2 * i + 1];
        EXPECT_EQ(a.id, i);
        EXPECT_EQ(b.id, i);
        EXPECT_EQ(a.age, 0u);
        EXPECT_EQ(b.age, 1u);
        EXPECT_EQ(a.position.x, b.position.x);
        EXPECT_EQ(a.position.y, b.position.y);
    }
}

TEST(XFeatMonoNode, WithoutATriggerEveryFrameGivesAnEmptyMessage) {
    HostRun<bn::XFeatMonoParser, TrackedFeatures> run;
    configure(*run.node);
    // The first and last frames have keypoints, yet their results are empty too: with no trigger
    // there is no reference to match against. Empty messages must still carry the sequence number
    // and both times of their frame.
    const auto results = run.run({stamped(fourPeaks().message(), 5, 100), stamped(Frame().message(), 6, 200),
                                  stamped(fourPeaks().message(), 7, 300)},
                                 3);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(results[i]);
        EXPECT_TRUE(results[i]->trackedFeatures.empty());
        EXPECT_EQ(results[i]->getSequenceNum(), static_cast<std::int64_t>(5 + i));
        EXPECT_EQ(results[i]->getTimestamp(), Buffer::SteadyTime(std::chrono::milliseconds(100 * (i + 1))));
        EXPECT_EQ(results[i]->getTimestampDevice(), Buffer::SteadyTime(std::chrono::milliseconds(100 * (i + 1) + 1)));
    }
    EXPECT_TRUE(run.node->sink->waitFor("debug XFeatMonoParser: no keypoints found, sending empty TrackedFeatures message"));
}

TEST(XFeatMonoNode, APendingTriggerWaitsForAFrameWithKeypoints) {
    HostRun<bn::XFeatMonoParser, TrackedFeatures> run;
    configure(*run.node);
    // The trigger is set before any frame arrives and must outlast the first two, which offer no
    // usable keypoints. The third frame then becomes the reference and gives an empty message
    // itself, and the fourth is the first to be matched.
    run.node->setTrigger();
    Frame unreliable = fourPeaks();  // candidates that all score 0: nothing found, as no candidate
    std::fill(unreliable.heatmaps.values.begin(), unreliable.heatmaps.values.end(), 0.0f);
    const auto results =
        run.feed({Frame().message(), unreliable.message(), fourPeaks().message(), fourPeaks().message()}, 4);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(results[i]) << i;
        EXPECT_TRUE(results[i]->trackedFeatures.empty()) << i;
    }
    ASSERT_TRUE(results[3]);
    expectSelfMatches(*results[3], 4);
    // Positions in pixels of the original image: the best keypoint first.
    const auto best = fourPeaks().detect();
    // Keypoints are detected in the 64 × 64 input and reported in the original image: x 40 and y 8
    // would become 400 and 60.
    EXPECT_EQ(results[3]->trackedFeatures[0].position.x, best->keypoints[0].first * 10.0f);
    EXPECT_EQ(results[3]->trackedFeatures[0].position.y, best->keypoints[0].second * 7.5f);
    EXPECT_TRUE(run.node->sink->waitFor("debug XFeatMonoParser created message with 8 tracked features"));
}

TEST(XFeatMonoNode, HeadKeysAndArchive) {
    auto parser = std::make_shared<parsertest::Logged<bn::XFeatMonoParser>>();
    auto apply = [&](const json& outputs, const json& metadata = json::object()) {
        return errorOf([&] { parser->setNNArchiveHead(headOf(headJson("XFeatMonoParser", outputs, metadata))); });
    };
    // A size may be written as 640.0 because its value is whole, while 640.5 is refused below.
    // max_keypoints is stricter and refuses even 2.0.
    EXPECT_EQ(apply({"out_feats", "out_keypoints", "out_heatmaps"},
                    {{"original_size", {640.0, 480.0}}, {"input_size", {320, 240}}, {"max_keypoints", 100}}),
              "no error");
    EXPECT_EQ(parser->getOutputLayerFeats(), "out_feats");
    EXPECT_EQ(parser->getOutputLayerKeypoints(), "out_keypoints");
    EXPECT_EQ(parser->getOutputLayerHeatmaps(), "out_heatmaps");
    EXPECT_EQ(parser->getOriginalSize(), (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
    EXPECT_EQ(parser->getInputSize(), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
    EXPECT_EQ(parser->getMaxKeypoints(), 100);
    // "feats_keypoints" would fit two layers but is taken for the features only. As "k" and "h"
    // fit none, the keypoint layer keeps its name from the head before.
    EXPECT_EQ(apply({"feats_keypoints", "k", "h"}), "no error");
    EXPECT_EQ(parser->getOutputLayerFeats(), "feats_keypoints");
    EXPECT_EQ(parser->getOutputLayerKeypoints(), "out_keypoints");

    const std::vector<std::pair<json, std::string>> metadataCases{
        {{{"original_size", {640.5, 480}}}, "original_size must be a list of two positive integers, got 640.5."},
        {{{"original_size", {640}}}, "original_size must be a list of two positive integers."},
        {{{"input_size", {0, 480}}}, "input_size must be a list of two positive integers, got 0."},
        {{{"max_keypoints", 2.0}}, "Maximum number of keypoints must be an int!"},
        {{{"max_keypoints", 0}}, "Maximum keypoints must be positive."},
    };
    // Three layer names are passed so that the layer count check is met and the metadata error is
    // the one that shows.
    for (const auto& [metadata, error] : metadataCases) EXPECT_EQ(apply({"a", "b", "c"}, metadata), error) << metadata.dump();
    EXPECT_EQ(apply({"a", "b"}), "Only three output layers supported for XFeat, got 2 layers.");
    EXPECT_EQ(apply(nullptr), "Only three output layers supported for XFeat, got 0 layers.");
    EXPECT_EQ(errorOf([&] { parser->setInputSize(0, 10); }), "Input image size must be greater than 0.");
    EXPECT_EQ(errorOf([&] { parser->setOriginalSize(10, 0); }), "Original image size must be greater than 0.");

    // The model input gives the size unless the head names one.
    test::TempDir dir;
    const json outputs{"out_feats", "out_keypoints", "out_heatmaps"};
    json input{{"name", "image"}, {"dtype", "float32"}, {"input_type", "image"}, {"layout", "NHWC"}};
    // In NHWC order the height comes before the width, while getInputSize gives the width first:
    // 480, 640 here is expected back as {640, 480}.
    input["shape"] = {1, 480, 640, 3};
    input["preprocessing"] = json::object();
    // json::array makes the one-element list explicit; plain braces around a single json value can
    // copy the value instead, depending on the compiler.
    const json nhwc = json::array({input});
    const auto plain = parsertest::writeArchive(dir.path, "plain.tar", parsertest::configWith(json::array({headJson("XFeatMonoParser", outputs)}), nhwc));
    parser->setNNArchive(NNArchive(plain.string()));
    EXPECT_EQ(parser->getInputSize(), (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
    const auto named = parsertest::writeArchive(
        dir.path, "named.tar", parsertest::configWith(json::array({headJson("XFeatMonoParser", outputs, {{"input_size", {32, 16}}})}), nhwc));
    parser->setNNArchive(NNArchive(named.string()));
    EXPECT_EQ(parser->getInputSize(), (std::pair<std::uint32_t, std::uint32_t>{32, 16}));
}

TEST(XFeatMonoNode, RunStartChecks) {
    {
        HostRun<bn::XFeatMonoParser, TrackedFeatures> run;
        configure(*run.node);
        // Writing to the properties goes past the check in setInputSize, so the same rule has to
        // be applied again when the node runs.
        run.node->getProperties().inputSize = {0, 64};  // a record filled by hand
        EXPECT_EQ(run.failure({fourPeaks().message()}), "Input image size must be greater than 0.");
    }
    {
        HostRun<bn::XFeatMonoParser, TrackedFeatures> run;
        run.node->setOriginalSize(640, 480);
        // Only the feature layer is named. The keypoint and heatmap layers are both unset, and the
        // error names the keypoint layer.
        run.node->setOutputLayerFeats("out_feats");
        EXPECT_EQ(run.failure({fourPeaks().message()}), "Output layer containing keypoints must be specified!");
    }
}

struct StereoRun : HostRun<bn::XFeatStereoParser, TrackedFeatures> {
    StereoRun() { configure(*node); }
    std::vector<std::shared_ptr<TrackedFeatures>> pairs(const std::vector<std::shared_ptr<NNData>>& references,
                                                        const std::vector<std::shared_ptr<NNData>>& targets) {
        // Both queues are filled before the start, so pairing cannot depend on when messages
        // happen to arrive. One result is awaited per reference, so there must be as many targets
        // as references.
        for (const auto& data : references) node->referenceInput.send(data);
        for (const auto& data : targets) node->targetInput.send(data);
        return start(references.size());
    }
};

TEST(XFeatStereoNode, IdenticalOutputsMatchOneToOne) {
    StereoRun run;
    const auto results = run.pairs({stamped(fourPeaks().message(), 3, 10)}, {stamped(fourPeaks().message(), 9, 11)});
    ASSERT_TRUE(results[0]);
    expectSelfMatches(*results[0], 4);
    EXPECT_EQ(results[0]->getSequenceNum(), 3);
    // A matched message takes its sequence number from the reference, but its time here is the
    // target's 11, not the reference's 10.
    EXPECT_EQ(results[0]->getTimestamp(), Buffer::SteadyTime(std::chrono::milliseconds(11)));
}

TEST(XFeatStereoNode, PairsWithoutKeypointsGiveEmptyMessages) {
    StereoRun run;
    // Each pair lacks keypoints on one side: first the reference, then the target. The sequence
    // number is the reference's both times, while the time is that of the message without
    // keypoints.
    const auto results = run.pairs({stamped(Frame().message(), 1, 100), stamped(fourPeaks().message(), 2, 200)},
                                   {stamped(fourPeaks().message(), 11, 110), stamped(Frame().message(), 12, 210)});
    ASSERT_TRUE(results[0] && results[1]);
    EXPECT_TRUE(results[0]->trackedFeatures.empty());
    EXPECT_EQ(results[0]->getSequenceNum(), 1);
    EXPECT_EQ(results[0]->getTimestamp(), Buffer::SteadyTime(std::chrono::milliseconds(100)));  // the reference's
    EXPECT_TRUE(results[1]->trackedFeatures.empty());
    EXPECT_EQ(results[1]->getSequenceNum(), 2);
    EXPECT_EQ(results[1]->getTimestamp(), Buffer::SteadyTime(std::chrono::milliseconds(210)));  // the target's
    EXPECT_TRUE(run.node->sink->waitFor("debug XFeatStereoParser: no target keypoints found, sending empty TrackedFeatures message"));
}

TEST(XFeatStereoNode, MessagesArePairedInArrivalOrderAndDriftIsReported) {
    StereoRun run;
    run.node->setPairTolerance(std::chrono::milliseconds(5));
    std::vector<std::shared_ptr<NNData>> references, targets;
    for (int i = 0; i < 3; ++i) {
        references.push_back(stamped(fourPeaks().message(), 10 + i, 100 * i));
        // The pairs are 0, 50 and 50 ms apart against a tolerance of 5 ms. The target at 150 ms is
        // as close to the reference at 200 as to the one at 100, so only the order of arrival
        // settles its partner.
        targets.push_back(stamped(fourPeaks().message(), 20 + i, 100 * i + (i == 0 ? 0 : 50)));
    }
    const auto results = run.pairs(references, targets);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(results[i]);
        // Pairs beyond the tolerance are still matched and sent; the drift causes a warning, not a
        // dropped message.
        EXPECT_EQ(results[i]->getSequenceNum(), 10 + i);
    }
    EXPECT_TRUE(run.node->sink->waitFor("warning XFeatStereoParser: reference 11 and target 21 are 50000 us apart"));
    EXPECT_EQ(run.node->sink->count("apart"), 1u);  // once while they stay out of step
}

}  // namespace
