// The DetectionParser node: subtypes, heads from archives (and that a refused head changes
// nothing), its setters' rules, where it runs, and its host loop (MobileNet records, runtime
// thresholds, messages without an input size, short tensors, suppression against OpenCV).
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include "nnnodes/NNFixtures.hpp"
#include "support/BlobFixtures.hpp"
#include "support/ErrorText.hpp"
#include "support/NNDataBuilder.hpp"
#include "support/NodeLog.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/DetectionParser.hpp"

using namespace tavk;
using namespace nntest;
using test::errorOf;
using testsupport::Logged;
using SO = TensorInfo::StorageOrder;
using DT = TensorInfo::DataType;

namespace {

// Goes through the JSON conversion so a head is read by the same field rules as one from a config.
// The default output names contain "_yolo", which lets rows that omit `yolo_outputs` still have
// YOLO outputs.
nn_archive::v1::Head yoloHead(const json& metadata, const json& outputs = json::array({"a_yolo", "b_yolo", "c_yolo"})) {
    return json{{"parser", "YOLO"}, {"outputs", outputs}, {"metadata", metadata}}.get<nn_archive::v1::Head>();
}

TEST(DetectionParserSubtype, DecodingFamilies) {
    struct Row {
        const char* subtype;
        YoloDecodingFamily family;
        bool logged;
    };
    // yolov8 and yolov9 both end up as TLBR, but yolov9 gets there by the fallback, so the log
    // line is what tells the two apart. The mixed-case and suffixed names show that neither case
    // nor a tail such as "-tiny" stops a match.
    const std::vector<Row> rows{{"YOLOv8", YoloDecodingFamily::TLBR, false}, {"yolov8", YoloDecodingFamily::TLBR, false},
                                {"yolov9", YoloDecodingFamily::TLBR, true},  {"YOLOv5-u", YoloDecodingFamily::v5AB, false},
                                {"yolov6", YoloDecodingFamily::R1AF, false}, {"yolov3-tiny", YoloDecodingFamily::v3AB, false},
                                {"yolo26", YoloDecodingFamily::YOLO26, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.subtype);
        Logged<node::DetectionParser> parser;
        parser.setSubtype(row.subtype);
        EXPECT_EQ(parser.getSubtype(), row.subtype);
        EXPECT_EQ(parser.properties.parser.decodingFamily, row.family);
        const std::string text = std::string("Unknown YOLO subtype '") + row.subtype + "', defaulting to TLBR decoding family.";
        // A row that expects the message allows 20 s for it to reach the sink; a row that expects
        // none uses a zero timeout, so checking for absence costs no waiting.
        EXPECT_EQ(parser.sink->waitFor(text, row.logged ? 20s : 0s), row.logged);
    }
}

TEST(DetectionParserHeads, ArchiveSelectionAndFailures) {
    test::TempDir dir;
    const json yolo = {{"parser", "YOLO"}, {"name", "first"}, {"metadata", {{"n_classes", 3}}}};
    const json second = {{"parser", "YOLOExtendedParser"}, {"name", "second"}, {"metadata", {{"n_classes", 5}}}};
    const json ssd = {{"parser", "SSD"}, {"metadata", json::object()}};
    const auto inputs = json::array({imageInput(64, 64)});
    // Each call needs its own file name because the archives share one directory. The model is the
    // single byte "x", so the cases rest on the configuration alone.
    auto archive = [&](const std::string& name, const json& heads) {
        return NNArchive(modelArchive(dir.path, name, "m.onnx", test::toBytes("x"), modelConfig("m.onnx", inputs, heads)));
    };

    Logged<node::DetectionParser> parser;
    parser.setNNArchive(archive("two.tar", {yolo, second}));
    // The two heads differ in n_classes, 3 against 5, so the class count shows which head was
    // applied, independently of the log text. The index in the message counts from zero.
    EXPECT_EQ(parser.getNumClasses(), 5);
    EXPECT_TRUE(parser.sink->waitFor("Auto-selected NN Archive detection head at index 1 of 2 (parser: YOLOExtendedParser, "
                                     "name: second)."));
    EXPECT_EQ(errorOf([&] { parser.setNNArchive(archive("mixed.tar", {yolo, ssd})); }),
              "NNArchive should contain only one type of detection head (YOLO or Mobilenet-SSD). Found 1 YOLO heads and 1 "
              "Mobilenet-SSD heads.");
    // An empty array is not null, so `modelConfig` still writes a "heads" entry and this covers a
    // present but empty list.
    EXPECT_EQ(errorOf([&] { parser.setNNArchive(archive("none.tar", json::array())); }),
              "NNArchive should contain at least one detection head (YOLO or Mobilenet-SSD).");
    // Uses a new parser because the one above already took an archive.
    EXPECT_EQ(errorOf([] { node::DetectionParser().getNNArchiveVersionedConfig(); }),
              "NNArchiveVersionedConfig is not set. Use setNNArchive(...) first.");
}

TEST(DetectionParserHeads, YoloHeadRules) {
    struct Row {
        const char* name;
        nn_archive::v1::Head head;
        std::string error;
    };
    // The stride count row keeps three default outputs but names two in `yolo_outputs`; the error
    // says 2, so the metadata list takes precedence. The last row has no such list, and its three
    // outputs count as YOLO outputs by their names, matching three strides. In the "no outputs"
    // row, "out" does not qualify that way.
    const std::vector<Row> rows{
        {"class count", yoloHead({{"classes", {"a", "b", "c"}}, {"n_classes", 80}}),
         "Number of classes does not match the size of class names array"},
        {"stride count", yoloHead({{"strides", {8, 16, 32}}, {"yolo_outputs", {"a_yolo", "b_yolo"}}}),
         "Number of `strides` must match number of YOLO outputs. Got 3 strides for 2 outputs."},
        {"positive strides", yoloHead({{"strides", {8, 0, 32}}, {"yolo_outputs", {"a_yolo", "b_yolo", "c_yolo"}}}),
         "All `strides` values must be positive."},
        {"no outputs", yoloHead({{"strides", {8}}}, json::array({"out"})), "YOLO outputs must be defined when `strides` is provided."},
        {"anchor shape", yoloHead({{"anchors", {{{10, 13, 1}}}}}), "Each anchor should have exactly 2 dimensions (width and height)."},
        {"unknown parser", json{{"parser", "CLASS"}, {"metadata", json::object()}}.get<nn_archive::v1::Head>(), "Unsupported parser: CLASS"},
        {"outputs named _yolo", yoloHead({{"strides", {8, 16, 32}}}, json::array({"out_yolo1", "out_yolo2", "out_yolo3"})), "no error"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        node::DetectionParser parser;
        // These starting values differ from what the heads carry, so both a reset and a partial
        // change would show. For example, the class count row would leave 3 or 80 instead of 9 if
        // it were applied before being refused.
        parser.setConfidenceThreshold(0.25f);
        parser.setStrides({4, 4});
        parser.setNumClasses(9);
        // `errorOf` gives "no error" when nothing is thrown, which is how the accepted row shares
        // this check.
        EXPECT_EQ(errorOf([&] { parser.setNNArchiveHead(row.head); }), row.error);
        if (row.error == "no error") {
            EXPECT_EQ(parser.getStrides(), (std::vector<int>{8, 16, 32}));
            EXPECT_EQ(parser.getConfidenceThreshold(), 0.0f) << "a head without conf_threshold leaves 0";
            EXPECT_EQ(parser.getCoordinateSize(), 4);
        } else {
            // A refused head leaves every option as it was (no half-applied reset or strides).
            EXPECT_EQ(parser.getStrides(), (std::vector<int>{4, 4}));
            EXPECT_EQ(parser.getNumClasses(), 9);
            EXPECT_EQ(parser.getConfidenceThreshold(), 0.25f);
        }
    }
}

TEST(DetectionParserHeads, KeypointExtras) {
    json names = json::array();
    for (int i = 0; i < 17; ++i) names.push_back("k" + std::to_string(i));
    node::DetectionParser parser;
    // No keypoint count is given, so 17 comes from the number of names. The edge {1, 2, 3} has
    // three indices and is dropped, while the valid edges around it stay in order.
    parser.setNNArchiveHead(yoloHead({{"keypoint_label_names", names}, {"skeleton_edges", {{0, 1}, {1, 2, 3}, {2, 3}}}}));
    EXPECT_EQ(parser.getNKeypoints(), 17);
    EXPECT_TRUE(parser.getDecodeKeypoints());
    EXPECT_EQ(parser.properties.parser.keypointEdges, (std::vector<std::array<std::uint32_t, 2>>{{0, 1}, {2, 3}}));
    // A label that is not a string is skipped rather than refused: 17 entries with one number
    // leave 16 names, and the count follows the names that were kept.
    names[4] = 7;
    parser.setNNArchiveHead(yoloHead({{"keypoint_label_names", names}, {"conf_threshold", 0.4}, {"iou_threshold", 0.6}}));
    EXPECT_EQ(parser.getNKeypoints(), 16);
    EXPECT_EQ(parser.properties.parser.keypointLabelNames.size(), 16u);
    EXPECT_FLOAT_EQ(parser.getConfidenceThreshold(), 0.4f);
    EXPECT_FLOAT_EQ(parser.getIouThreshold(), 0.6f);
    EXPECT_FALSE(parser.getDecodeSegmentation());
    // Segmentation is switched on by the extra "protos_masks" output; the previous head, with just
    // the default "_yolo" outputs, left it off.
    parser.setNNArchiveHead(yoloHead(json::object(), json::array({"x_yolo", "protos_masks"})));
    EXPECT_TRUE(parser.getDecodeSegmentation());
}

TEST(DetectionParserSettings, Rules) {
    node::DetectionParser fresh;
    // The count has to be set before decoding is switched on. Switching decoding off later keeps
    // the count, as the 17 below shows.
    EXPECT_EQ(errorOf([&] { fresh.setDecodeKeypoints(true); }), "Number of keypoints not set. Please also specify number of keypoints");
    fresh.setNumKeypoints(17);
    fresh.setDecodeKeypoints(false);
    EXPECT_EQ(fresh.getNKeypoints(), 17);
    EXPECT_FALSE(fresh.getDecodeKeypoints());
    fresh.setClasses({"a", "b"});
    EXPECT_EQ(fresh.getNumClasses(), 2);

    Logged<node::DetectionParser> withBlob;
    // A blob brings its own network inputs, so a later size request is logged and dropped without
    // throwing.
    withBlob.setBlob(OpenVINO::Blob(blobgen::makeBlob(blobgen::sampleSpec())));
    const auto inputs = withBlob.properties.networkInputs;
    withBlob.setInputImageSize(640, 480);
    EXPECT_TRUE(withBlob.sink->waitFor("setInputImageSize(...) can only be used if setBlob(...) is not in use."));
    EXPECT_EQ(withBlob.properties.networkInputs.size(), inputs.size());

    node::DetectionParser sized;
    // Without a blob the size is stored under the name "input", with width first: 640 x 480 gives
    // dims {640, 480}.
    sized.setInputImageSize(std::make_tuple(640, 480));
    ASSERT_EQ(sized.properties.networkInputs.count("input"), 1u);
    EXPECT_EQ(sized.properties.networkInputs.at("input").dims, (std::vector<std::uint32_t>{640, 480}));
}

TEST(DetectionParserPlacement, SegmentationMovesToTheHostOnQrnc2) {
    ProfileSession session("qrnc2-poe");
    auto automatic = node::DetectionParser::create(session.device);
    automatic->setDecodeSegmentation(true);
    // Placement is settled in `buildStage1`, so the options must be set before it and `runOnHost`
    // read after it.
    automatic->buildStage1();
    EXPECT_TRUE(automatic->runOnHost());
    auto pinned = node::DetectionParser::create(session.device);
    pinned->setDecodeSegmentation(true);
    // An explicit false is not the same as leaving the choice unset: it is the one difference from
    // the parser above, and it keeps segmentation on the device.
    pinned->setRunOnHost(false);
    pinned->buildStage1();
    EXPECT_FALSE(pinned->runOnHost());
    auto plain = node::DetectionParser::create(session.device);
    plain->buildStage1();
    EXPECT_FALSE(plain->runOnHost());
}

// ---- host loop ----

struct HostParser {
    // Wires the parser and its queues but does not start the pipeline, so a test can still set the
    // family, thresholds and strides first.
    HostParser() {
        parser = std::make_shared<Logged<node::DetectionParser>>();
        pipeline.add(parser);
        parser->setRunOnHost(true);
        in = parser->input.createInputQueue();
        configs = parser->inputConfig.createInputQueue();
        out = parser->out.createOutputQueue(16, false);
    }
    // Also covers a test that returns early on a failed ASSERT. The running check is for a
    // pipeline that has already ended by itself, as after a node exception. Stopping happens here,
    // before the members are destroyed.
    ~HostParser() {
        if (pipeline.isRunning()) pipeline.stop();
    }
    // Sends one message and blocks until one result comes back, so calls run in step and a result
    // belongs to the data just sent. `next` records a test failure if nothing arrives in 60 s.
    std::shared_ptr<ImgDetections> decode(const std::shared_ptr<NNData>& data) {
        in->send(data);
        return next<ImgDetections>(*out);
    }
    Pipeline pipeline{false};
    std::shared_ptr<Logged<node::DetectionParser>> parser;
    std::shared_ptr<InputQueue> in, configs;
    std::shared_ptr<MessageQueue> out;
};

// A record is seven values: image id, label, confidence, xmin, ymin, xmax, ymax. The record count
// is taken from the length, so 21 values give shape [1, 1, 3, 7]. With `sized` false the message
// carries no input size.
std::shared_ptr<NNData> mobilenet(const std::vector<double>& values, bool sized = true) {
    test::NNDataBuilder builder;
    builder.addRaw("detection_out", {1, 1, static_cast<std::uint32_t>(values.size() / 7), 7}, {SO::NCHW, DT::FP16}, values);
    if (sized) builder.inputSize(300, 300);
    return builder.build();
}

TEST(DetectionParserHost, MobilenetRecordsAndRuntimeThreshold) {
    HostParser host;
    host.parser->setNNFamily(DetectionNetworkType::MOBILENET);
    host.parser->setConfidenceThreshold(0.5f);
    host.pipeline.start();
    // 21 floats whose second record has image id -1: at most the first record.
    auto found = host.decode(mobilenet({0, 3, 0.75, 0.1, 0.2, 0.3, 0.4, -1, 1, 0.9, 0, 0, 1, 1, 0, 2, 0.9, 0, 0, 1, 1}));
    ASSERT_TRUE(found);
    // The third record has a valid id and confidence 0.9, above the 0.5 threshold, so a count of
    // one shows that reading stops at the negative id instead of skipping that record.
    ASSERT_EQ(found->detections.size(), 1u);
    EXPECT_EQ(found->detections[0].label, 3u);
    // The tensor is FP16, which holds 0.3 as about 0.30005, hence the tolerance.
    EXPECT_NEAR(found->detections[0].xmax, 0.3, 1e-3);
    ASSERT_TRUE(found->transformation);

    // Both confidences are exact in FP16 and lie on either side of the later threshold: 0.625 and
    // 0.875 pass 0.5, but 0.875 alone passes 0.7.
    const std::vector<double> two{0, 1, 0.625, 0.1, 0.1, 0.2, 0.2, 0, 2, 0.875, 0.5, 0.5, 0.6, 0.6};
    EXPECT_EQ(host.decode(mobilenet(two))->detections.size(), 2u);
    auto config = std::make_shared<DetectionParserConfig>();
    config->setConfidenceThreshold(0.7f);
    host.configs->send(config);
    // The threshold applies from some message on; the getter keeps the value set before start.
    bool applied = false;
    // Configuration and data travel on separate inputs with no fixed order between them, so the
    // same data is sent again until the new threshold shows or 30 s pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!applied && std::chrono::steady_clock::now() < deadline)
        applied = host.decode(mobilenet(two))->detections.size() == 1;
    EXPECT_TRUE(applied);
    EXPECT_EQ(host.parser->getConfidenceThreshold(), 0.5f);
}

TEST(DetectionParserHost, WaitsForAMessageWithAnInputSize) {
    HostParser host;
    host.parser->setNNFamily(DetectionNetworkType::MOBILENET);
    host.pipeline.start();
    const std::vector<double> one{0, 1, 0.9, 0.1, 0.1, 0.2, 0.2};
    // A missing size yields an empty result and a log line, not an exception, so the node keeps
    // running and can decode the same record once a size arrives.
    EXPECT_TRUE(host.decode(mobilenet(one, false))->detections.empty());
    EXPECT_TRUE(host.parser->sink->waitFor("No image size provided for detection parser."));
    EXPECT_EQ(host.decode(mobilenet(one, true))->detections.size(), 1u);
}

TEST(DetectionParserHost, ShortTensorIsAClearError) {
    for (const auto family : {DetectionNetworkType::MOBILENET, DetectionNetworkType::YOLO}) {
        SCOPED_TRACE(static_cast<int>(family));
        HostParser host;
        host.parser->setNNFamily(family);
        host.parser->setNumClasses(2);
        host.parser->setCoordinateSize(4);
        host.parser->setStrides({8});
        host.pipeline.start();
        test::NNDataBuilder builder;
        if (family == DetectionNetworkType::YOLO) {
            // Seven channels are four box values, one more value and two class scores; 64 / 8
            // gives the 8 x 8 grid.
            builder.addPlanes("out_yolo", 7, 8, 8, {SO::NCHW, DT::FP32}, [](int, int, int) { return 0.0f; });
        } else {
            builder.addRaw("detection_out", {1, 1, 4, 7}, {SO::NCHW, DT::FP32}, std::vector<double>(28, 0.0));
        }
        // The full tensors take 1792 bytes (7 x 8 x 8 floats) and 112 bytes (28 floats), so a
        // payload shortened by 100 covers neither. Uses a plain send because `decode` would wait
        // for a result that does not come.
        host.in->send(builder.inputSize(64, 64).resizePayloadBy(-100).build());
        // Returns once the failed node has ended the pipeline, so the log is checked after the
        // exception was handled.
        host.pipeline.wait();
        EXPECT_TRUE(host.parser->sink->waitFor("Node threw exception, stopping the node."));
        EXPECT_TRUE(host.parser->sink->contains("payload") || host.parser->sink->contains("NNDataViewer"));
    }
}

TEST(DetectionParserHost, SuppressionAgreesWithOpenCv) {
    // Overlapping TLBR boxes in one layer, some of different labels: the survivors are the ones
    // cv::dnn::NMSBoxes keeps for the same boxes, scores and threshold.
    HostParser host;
    host.parser->setNumClasses(2);
    host.parser->setCoordinateSize(4);
    host.parser->setStrides({8});
    host.parser->setConfidenceThreshold(0.3f);
    host.parser->setIouThreshold(0.45f);
    host.pipeline.start();
    struct Cell {
        int row, column;
        float l, u, r, d, score;
        int label;
    };
    // The first two boxes are both 4..36 on each axis but have different labels, so the second
    // goes only if suppression ignores labels. The third overlaps the first with IoU 768 / 1280 =
    // 0.6, and the fifth overlaps the fourth with 256 / 320 = 0.8, both above 0.45. The last box
    // stands alone, so three survive: 0.9, 0.6 and 0.4.
    const std::vector<Cell> cells{{2, 2, 2, 2, 2, 2, 0.9f, 0}, {2, 3, 3, 2, 1, 2, 0.8f, 1}, {3, 3, 2, 3, 2, 1, 0.7f, 0},
                                  {6, 6, 1, 1, 1, 1, 0.6f, 1}, {6, 7, 2, 1, 0.5f, 1, 0.5f, 0}, {0, 7, 0.5f, 0.5f, 0.5f, 0.5f, 0.4f, 1}};
    test::NNDataBuilder builder;
    builder.addPlanes("out_yolo", 7, 8, 8, {SO::NCHW, DT::FP32}, [&](int c, int h, int w) {
        for (const auto& cell : cells) {
            if (cell.row != h || cell.column != w) continue;
            const float values[] = {cell.l, cell.u, cell.r, cell.d, 1.0f};
            if (c < 5) return values[c];
            // Channels 5 and 6 are the scores of labels 0 and 1; the label that is not the cell's
            // own gets zero.
            return c - 5 == cell.label ? cell.score : 0.0f;
        }
        // Cells not listed stay at zero, below the 0.3 confidence threshold, and give no
        // detection.
        return 0.0f;
    });
    const auto found = host.decode(builder.inputSize(64, 64).build());
    ASSERT_TRUE(found);
    std::vector<cv::Rect2d> boxes;
    std::vector<float> scores;
    for (const auto& cell : cells) {
        // Distances are in grid cells from the cell centre, and the stride of 8 turns them into
        // pixels. For the first cell x0 = (2 - 2 + 0.5) * 8 = 4 and x1 = (2 + 2 + 0.5) * 8 = 36.
        const double x0 = (cell.column - cell.l + 0.5) * 8, y0 = (cell.row - cell.u + 0.5) * 8;
        const double x1 = (cell.column + cell.r + 0.5) * 8, y1 = (cell.row + cell.d + 0.5) * 8;
        boxes.emplace_back(x0, y0, x1 - x0, y1 - y0);
        scores.push_back(cell.score);
    }
    std::vector<int> kept;
    // The thresholds must equal those set on the parser, or the two would be solving different
    // problems.
    cv::dnn::NMSBoxes(boxes, scores, 0.3f, 0.45f, kept);
    ASSERT_EQ(found->detections.size(), kept.size());
    std::sort(kept.begin(), kept.end());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& box = boxes[kept[i]];
        // Scores are distinct across the cells, so a confidence identifies its box whatever the
        // order of the detections. Together with the equal counts this pairs each kept box with
        // one detection.
        const auto match = std::find_if(found->detections.begin(), found->detections.end(), [&](const ImgDetection& d) {
            return std::abs(d.confidence - scores[kept[i]]) < 1e-6;
        });
        ASSERT_NE(match, found->detections.end()) << "box " << kept[i];
        // Detections are normalised to the 64 x 64 input, so 0.0625 stands for pixel 4.
        EXPECT_NEAR(match->xmin * 64, box.x, 1e-3);
        EXPECT_NEAR(match->ymax * 64, box.y + box.height, 1e-3);
    }
}

}  // namespace
