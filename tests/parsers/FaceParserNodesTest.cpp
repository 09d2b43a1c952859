// The YuNet, SCRFD, palm detection and RF-DETR parser nodes in host pipelines: known faces,
// palms and objects written into FP32, FP16 and quantised U8 outputs come back as detections
// with the input's transformation and sequence number; head keys, runtime configurations and
// the errors that stop a node.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FaceEncoders.hpp"
#include "ParserFixtures.hpp"
#include "support/ErrorText.hpp"
#include "support/NNDataBuilder.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/node/beta/MPPalmDetectionParser.hpp"
#include "tavk/pipeline/node/beta/RFDETRParser.hpp"
#include "tavk/pipeline/node/beta/SCRFDParser.hpp"
#include "tavk/pipeline/node/beta/YuNetParser.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using facetest::addTensor;
using facetest::DT;
using facetest::faceAt;
using parsertest::headOf;
using parsertest::Logged;
using test::errorOf;
using test::NNDataBuilder;
using nlohmann::json;

namespace {

// Feeds hand-built network outputs to host parser nodes and checks the detections, log lines and
// error texts that come out. The facetest encoders turn known faces and palms into raw tensors,
// finish stamps the message, and the node under test reads it from its input once the pipeline
// starts. Successful runs are read back with nextDetections; runs that should fail go through
// failureOf, which takes the exception text from the node's log. The last two tests start no
// pipeline: they configure parsers from heads or archive files and read the settings back.
const std::vector<DT> elementTypes{DT::FP32, DT::FP16, DT::U8F};

// Only labels the failing loop pass in SCOPED_TRACE; a type other than FP32 and FP16 reads as U8.
std::string typeName(DT type) {
    return type == DT::FP32 ? "FP32" : type == DT::FP16 ? "FP16" : "U8";
}

// Returns null when nothing arrives within 20 seconds, so a silent node fails the caller's
// ASSERT_TRUE instead of hanging the run.
std::shared_ptr<ImgDetections> nextDetections(MessageQueue& queue) {
    bool timedOut = false;
    auto message = queue.get<ImgDetections>(20s, timedOut);
    return timedOut ? nullptr : message;
}

// The text a stopped node logged for the exception that ended it.
template <class Node>
std::string failureOf(Pipeline& p, Node& node) {
    // Blocks until the pipeline ends by itself, so call this only after start() and only where the
    // node is expected to throw. The node must be a Logged one, because the text is read from its
    // sink.
    p.wait();
    const std::string prefix = "error Node threw exception, stopping the node. Exception message: ";
    // The pipeline may end before the log line reaches the sink, so wait for the line before
    // scanning.
    node.sink->waitFor(prefix);
    for (const auto& line : node.sink->lines())
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    // Not an error text of any node here, so a missing exception shows up as a plain mismatch in
    // the caller's EXPECT_EQ.
    return "<none>";
}

// Every message of these tests carries the input size as its transformation and sequence 41.
std::shared_ptr<NNData> finish(NNDataBuilder& builder, std::uint32_t width, std::uint32_t height) {
    // The size has to be set before build(), which produces the message; the sequence number is
    // then set on the finished message.
    builder.inputSize(width, height);
    auto data = builder.build();
    data->setSequenceNum(41);
    return data;
}

// ASSERT_TRUE returns from this helper only, not from the calling test. It is there to keep the
// next line from dereferencing an empty optional.
void expectStamped(const ImgDetections& m, std::uint64_t width, std::uint64_t height) {
    EXPECT_EQ(m.getSequenceNum(), 41);
    ASSERT_TRUE(m.transformation.has_value());
    EXPECT_EQ(m.transformation->getSize(), (std::pair<std::uint64_t, std::uint64_t>{width, height}));
}

// ---- round trips ----

std::shared_ptr<NNData> yunetOutput(const std::vector<facetest::Face>& faces, DT type) {
    // The iou tensor has one value per anchor, so its length gives n for the three shapes; a 320 ×
    // 320 input has 5875. The order loc, conf, iou matters: the error tests below alter tensors by
    // index.
    const auto out = facetest::encodeYuNet(faces, 320, 320);
    const auto n = static_cast<std::uint32_t>(out.iou.size());
    NNDataBuilder builder;
    addTensor(builder, "loc_out", {1, n, 14}, out.loc, type);
    addTensor(builder, "conf_out", {1, n, 2}, out.conf, type);
    addTensor(builder, "iou_out", {1, n, 1}, out.iou, type);
    return finish(builder, 320, 320);
}

TEST(YuNetNode, FacesRoundTripInEveryElementType) {
    // Listed from best to worst score, because the checks compare detection k with face k and the
    // node returns the higher confidence first.
    const std::vector<facetest::Face> faces{faceAt(30, 40, 60, 0.95f), faceAt(180, 150, 100, 0.85f)};
    for (const auto type : elementTypes) {
        SCOPED_TRACE(typeName(type));
        // Coordinates are normalised, so tolerances are pixels divided by 320: half a pixel for
        // the float types, three pixels for U8, whose quantisation steps are coarser.
        const double tolerance = type == DT::U8F ? 3.0 / 320 : 0.5 / 320;
        Pipeline p;
        auto parser = p.create<beta::node::YuNetParser>();
        parser->setInputSize(320, 320);
        parser->setLabelNames({"face", "other"});
        auto out = parser->out.createOutputQueue();
        // Sent before start(), so the message is already queued when the node begins; the output
        // queue also exists by then and cannot miss the result.
        parser->input.send(yunetOutput(faces, type));
        p.start();
        const auto m = nextDetections(*out);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->detections.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            const auto& d = m->detections[k];
            const auto& f = faces[k];
            EXPECT_NEAR(d.confidence, f.score, 0.01);
            // Two label names are set but a face is reported with label 0, so the first name is
            // the one expected.
            EXPECT_EQ(d.label, 0u);
            EXPECT_EQ(d.labelName, "face");
            EXPECT_NEAR(d.xmin, f.left / 320, tolerance);
            EXPECT_NEAR(d.ymax, (f.top + f.height) / 320, tolerance);
            const auto points = d.getKeypoints();
            ASSERT_EQ(points.size(), 5u);
            for (std::size_t j = 0; j < 5; ++j) {
                // YuNet keypoints are compared with the landmark rounded down to a whole pixel. A
                // small decoding error can push a value over a pixel edge and change the rounded
                // result by one, hence the extra 1/320: 1.5 pixels in total for floats, 4 for U8.
                EXPECT_NEAR(points[j].imageCoordinates.x, std::floor(f.landmarks[j][0]) / 320, tolerance + 1.0 / 320);
                EXPECT_NEAR(points[j].imageCoordinates.y, std::floor(f.landmarks[j][1]) / 320, tolerance + 1.0 / 320);
                // The model output has no score per landmark; -1 is the value a keypoint carries
                // in that case.
                EXPECT_EQ(points[j].confidence, -1.0f);
            }
        }
        expectStamped(*m, 320, 320);
        p.stop();
    }
}

std::shared_ptr<NNData> scrfdOutput(const std::vector<std::pair<facetest::Face, std::int64_t>>& faces, DT type) {
    const auto out = facetest::encodeScrfd(faces, 320, 320);
    NNDataBuilder builder;
    // Three tensors per stride, in the order score, bbox, kps, so index 1 is bbox_8, which
    // LayersAndErrors alters. At stride 8 a 320 × 320 input has 40 × 40 cells with 2 anchors, so n
    // is 3200.
    for (std::size_t s = 0; s < out.strides.size(); ++s) {
        const auto suffix = std::to_string(out.strides[s]);
        const auto n = static_cast<std::uint32_t>(out.scores[s].size());
        addTensor(builder, "score_" + suffix, {1, n, 1}, out.scores[s], type);
        addTensor(builder, "bbox_" + suffix, {1, n, 4}, out.boxes[s], type);
        addTensor(builder, "kps_" + suffix, {1, n, 10}, out.points[s], type);
    }
    return finish(builder, 320, 320);
}

TEST(SCRFDNode, FacesRoundTripInEveryElementType) {
    const std::vector<std::pair<facetest::Face, std::int64_t>> faces{{faceAt(20, 30, 50, 0.9f), 16},
                                                                     {faceAt(150, 140, 120, 0.8f), 32}};
    for (const auto type : elementTypes) {
        SCOPED_TRACE(typeName(type));
        const double tolerance = type == DT::U8F ? 3.0 / 320 : 0.5 / 320;
        Pipeline p;
        auto parser = p.create<beta::node::SCRFDParser>();
        parser->setInputSize(320, 320);
        // The node builds the layer names from these strides, so they must match the suffixes
        // written by scrfdOutput; a stride without its tensors stops the node.
        parser->setFeatStrideFPN({8, 16, 32});
        parser->setNumAnchors(2);
        auto out = parser->out.createOutputQueue();
        parser->input.send(scrfdOutput(faces, type));
        p.start();
        const auto m = nextDetections(*out);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->detections.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            const auto& d = m->detections[k];
            const auto& f = faces[k].first;
            EXPECT_NEAR(d.confidence, f.score, 0.01);
            // No label names were set on this parser, so the name stays empty rather than falling
            // back to a generated one.
            EXPECT_EQ(d.labelName, "");
            EXPECT_NEAR(d.xmin, f.left / 320, tolerance);
            EXPECT_NEAR(d.ymin, f.top / 320, tolerance);
            EXPECT_NEAR(d.xmax, (f.left + f.width) / 320, tolerance);
            const auto points = d.getKeypoints();
            ASSERT_EQ(points.size(), 5u);
            // Unlike the YuNet check, the landmark is not rounded down first: SCRFD keypoints keep
            // their fraction of a pixel, so the plain tolerance is enough.
            EXPECT_NEAR(points[4].imageCoordinates.x, f.landmarks[4][0] / 320, tolerance);
            EXPECT_NEAR(points[4].imageCoordinates.y, f.landmarks[4][1] / 320, tolerance);
        }
        expectStamped(*m, 320, 320);
        p.stop();
    }
}

TEST(PalmNode, PalmsRoundTripInEveryElementType) {
    // The second value is the anchor index that carries the palm. The 896 anchors are 16 × 16
    // cells × 2 = 512, then 8 × 8 × 6 = 384. Row 5, column 5 is therefore 2 × 85 = 170 in the
    // first grid and 512 + 6 × 45 = 782 in the second, so both grids are decoded.
    const std::vector<std::pair<facetest::Palm, std::size_t>> palms{{{40, 44, 30, 24, 30, 0.93f}, 2 * (5 * 16 + 5)},
                                                                    {{90, 80, 36, 36, -90, 0.8f}, 512 + 6 * (5 * 8 + 5)}};
    for (const auto type : elementTypes) {
        SCOPED_TRACE(typeName(type));
        const auto out = facetest::encodePalms(palms, 128);
        NNDataBuilder builder;
        addTensor(builder, "Identity", {1, 896, 18}, out.boxes, type);
        addTensor(builder, "Identity_1", {1, 896, 1}, out.scores, type);
        Pipeline p;
        auto parser = p.create<beta::node::MPPalmDetectionParser>();
        // Has to equal the side of the network input, here 128; TensorsByShapeAndScale shows the
        // error for a mismatch.
        parser->setScale(128);
        parser->setLabelNames({"palm"});
        auto queue = parser->out.createOutputQueue();
        parser->input.send(finish(builder, 128, 128));
        p.start();
        const auto m = nextDetections(*queue);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->detections.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            const auto& palm = palms[k].first;
            const auto box = m->detections[k].getBoundingBox();
            EXPECT_NEAR(m->detections[k].confidence, palm.score, 0.01);
            EXPECT_EQ(m->detections[k].labelName, "palm");
            EXPECT_NEAR(box.center.x, palm.cx / 128, 2.0 / 128);
            EXPECT_NEAR(box.center.y, palm.cy / 128, 2.0 / 128);
            // The expected width is the palm's longer side: the 30 × 24 palm has to come back 30
            // wide, not 24.
            EXPECT_NEAR(box.size.width, std::max(palm.width, palm.height) / 128, 2.0 / 128);
            EXPECT_NEAR(box.angle, palm.degrees, 1.0);
            // The angle has to be a whole number of degrees in addition to being within one degree
            // of the palm's rotation.
            EXPECT_EQ(box.angle, std::round(box.angle));
        }
        expectStamped(*m, 128, 128);
        p.stop();
    }
}

TEST(RFDETRNode, ObjectsAndMaskRoundTripInEveryElementType) {
    // Three queries of 2 classes over a 32 × 24 input; query 2 scores best and overlaps query 0.
    const std::vector<float> boxes{0.25f, 0.5f, 0.5f, 0.5f, 0.75f, 0.25f, 0.25f, 0.25f, 0.375f, 0.5f, 0.25f, 0.5f};
    // Sigmoid gives query 0 about 0.82 for class 0 and query 2 about 0.95 for class 1. Both scores
    // of query 1 are about 0.002, so it is dropped.
    const std::vector<float> logits{1.5f, -6.0f, -6.0f, -6.0f, -6.0f, 3.0f};
    // Positive everywhere, so the boxes alone decide which pixels a mask covers. Without cropping
    // to the box, the last mask check would find an instance instead of 255.
    std::vector<float> masks(3 * 8 * 8, 6.0f);
    for (const auto type : elementTypes) {
        SCOPED_TRACE(typeName(type));
        NNDataBuilder builder;
        addTensor(builder, "boxes", {1, 3, 4}, boxes, type);
        addTensor(builder, "logits", {1, 3, 2}, logits, type);
        addTensor(builder, "masks", {1, 3, 8, 8}, masks, type);
        Pipeline p;
        auto parser = p.create<beta::node::RFDETRParser>();
        parser->setInputSize(32, 24);
        // One name for two classes: label 0 becomes "cup", while label 1 has no entry and gets the
        // generated name "class_1".
        parser->setLabelNames({"cup"});
        auto out = parser->out.createOutputQueue();
        parser->input.send(finish(builder, 32, 24));
        p.start();
        const auto m = nextDetections(*out);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->detections.size(), 2u);  // query 1 is below the threshold
        EXPECT_EQ(m->detections[0].label, 1u);
        EXPECT_EQ(m->detections[0].labelName, "class_1");
        EXPECT_NEAR(m->detections[0].confidence, 1.0 / (1.0 + std::exp(-3.0)), 0.02);
        EXPECT_NEAR(m->detections[0].xmin, 0.25, 0.01);
        EXPECT_EQ(m->detections[1].labelName, "cup");
        EXPECT_NEAR(m->detections[1].xmax, 0.5, 0.01);
        ASSERT_EQ(m->getSegmentationMaskWidth(), 32u);
        ASSERT_EQ(m->getSegmentationMaskHeight(), 24u);
        // The mask is row-major, 32 bytes per row, and holds positions in the detections list, not
        // query numbers: query 2 is 0 and query 0 is 1. Row 12 crosses both boxes; column 13 lies
        // in both, column 5 only in query 0's.
        const auto mask = m->getData();
        EXPECT_EQ(mask[12 * 32 + 13], 0);   // shared by queries 2 and 0: the better one
        EXPECT_EQ(mask[12 * 32 + 5], 1);    // query 0 only
        EXPECT_EQ(mask[12 * 32 + 28], 255);  // nobody
        expectStamped(*m, 32, 24);
        p.stop();
    }
}

// ---- runtime behaviour ----

TEST(YuNetNode, PrefixesConfigurationsAndErrors) {
    {
        // An invalid configuration is dropped with the warning; -1 means no limit.
        Pipeline p;
        // The Logged wrapper gives access to the node's log through sink, so the node is built
        // here and added with p.add.
        auto parser = std::make_shared<Logged<beta::node::YuNetParser>>();
        p.add(parser);
        parser->setInputSize(320, 320);
        parser->setMaxDetections(-1);
        auto out = parser->out.createOutputQueue();
        auto bad = std::make_shared<beta::YuNetParserConfig>();
        // Had this threshold been applied, neither face could pass it; the two detections below
        // show that the configuration had no effect.
        bad->confidenceThreshold = 1.5f;
        parser->inputConfig.send(bad);
        parser->input.send(yunetOutput({faceAt(30, 40, 60, 0.95f), faceAt(180, 150, 100, 0.85f)}, DT::FP32));
        auto strict = std::make_shared<beta::YuNetParserConfig>();
        // Lies between the scores 0.95 and 0.85, so exactly one face remains once it is in force.
        strict->confidenceThreshold = 0.9f;
        p.start();
        auto m = nextDetections(*out);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->detections.size(), 2u);
        EXPECT_TRUE(parser->sink->waitFor("warning YuNetParser ignored an invalid runtime configuration."));
        // A loop already waiting on "input" applies the configuration one message later; by the
        // second message it is in force either way.
        parser->inputConfig.send(strict);
        parser->input.send(yunetOutput({faceAt(30, 40, 60, 0.95f), faceAt(180, 150, 100, 0.85f)}, DT::FP32));
        parser->input.send(yunetOutput({faceAt(30, 40, 60, 0.95f), faceAt(180, 150, 100, 0.85f)}, DT::FP32));
        // This first result may hold one or two faces, so only its arrival is checked.
        m = nextDetections(*out);
        ASSERT_TRUE(m);
        m = nextDetections(*out);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->detections.size(), 1u);
        EXPECT_TRUE(parser->sink->waitFor("debug YuNetParser created message with 1 detections"));
        p.stop();
    }
    // Runs one failing case and returns its error text. Each call builds its own pipeline, because
    // the exception stops the one it happens in. setUp runs before start(), so the node sees its
    // settings with the first message.
    const auto failure = [](const std::function<void(beta::node::YuNetParser&)>& setUp, std::shared_ptr<NNData> data) {
        Pipeline p;
        auto parser = std::make_shared<Logged<beta::node::YuNetParser>>();
        p.add(parser);
        setUp(*parser);
        parser->input.send(std::move(data));
        p.start();
        return failureOf(p, *parser);
    };
    const auto sized = [](beta::node::YuNetParser& parser) { parser.setInputSize(320, 320); };
    // Without faces the tensors are still complete and correctly shaped, so each error below comes
    // from the one thing its case changes.
    auto twoConf = yunetOutput({}, DT::FP32);
    // Index 1 is conf_out. The copy is renamed to another name containing "conf", which leaves the
    // search by name with two candidates.
    twoConf->tensors.push_back(twoConf->tensors[1]);
    twoConf->tensors.back().name = "conf_extra";
    EXPECT_EQ(failure(sized, twoConf), "Multiple conf layer candidates found in the model output.");
    auto noIou = yunetOutput({}, DT::FP32);
    // iou_out was added last, so this removes it.
    noIou->tensors.pop_back();
    EXPECT_EQ(failure(sized, noIou), "No iou layer candidates found in the model output.");
    // A layer name set explicitly must exist in the output; the node does not fall back to
    // loc_out.
    EXPECT_EQ(failure([](auto& parser) { parser.setInputSize(320, 320), parser.setOutputLayerLoc("boxes"); }, yunetOutput({}, DT::FP32)),
              "Layer boxes not found in the model output.");
    EXPECT_EQ(failure([](auto&) {}, yunetOutput({}, DT::FP32)),
              "YuNetParser: the input size is not set. Configure the parser from an NNArchive or with setInputSize().");
    // Doubling both sides of the input quadruples the anchors, 4 × 5875 = 23500, while the tensors
    // still hold 5875 candidates.
    EXPECT_EQ(failure([](auto& parser) { parser.setInputSize(640, 640); }, yunetOutput({}, DT::FP32)),
              "Got 5875 candidates but 23500 anchors; the tensor sizes must match the anchor count derived from the input size (640, 640).");
    auto shortLoc = yunetOutput({}, DT::FP32);
    // Only the declared shape changes, so the node counts 5875 × 13 = 76375 elements where 5875 ×
    // 14 are needed.
    shortLoc->tensors[0].dims = {1, 5875, 13};
    EXPECT_EQ(failure(sized, shortLoc), "YuNetParser: cannot reshape the loc_out tensor of size 76375 into shape (5875, 14).");
}

TEST(SCRFDNode, LayersAndErrors) {
    const auto failure = [](const std::vector<std::int64_t>& strides, std::shared_ptr<NNData> data, std::int64_t anchors = 2) {
        Pipeline p;
        auto parser = std::make_shared<Logged<beta::node::SCRFDParser>>();
        p.add(parser);
        parser->setInputSize(320, 320);
        parser->setFeatStrideFPN(strides);
        parser->setNumAnchors(anchors);
        parser->input.send(std::move(data));
        p.start();
        return failureOf(p, *parser);
    };
    // The tensors for 8, 16 and 32 are present; the added stride asks for a score_64 that does not
    // exist.
    EXPECT_EQ(failure({8, 16, 32, 64}, scrfdOutput({}, DT::FP32)), "Layer score_64 not found in the model output.");
    auto shortBoxes = scrfdOutput({}, DT::FP32);
    // Index 1 is bbox_8; three columns instead of four leave 3200 × 3 = 9600 elements.
    shortBoxes->tensors[1].dims = {1, 3200, 3};
    EXPECT_EQ(failure({8, 16, 32}, shortBoxes), "SCRFDParser: cannot reshape the bbox_8 tensor of size 9600 into shape (3200, 4).");
    // Zero anchors does not give an empty grid: each of the 40 × 40 cells still has one centre,
    // 1600 in all, against 3200 scores.
    EXPECT_EQ(failure({8, 16, 32}, scrfdOutput({}, DT::FP32), 0),
              "SCRFD stride 8: got 3200 scores but 1600 anchor centers; the tensor size must match the anchor grid derived from "
              "the input size (320, 320), the stride and the number of anchors.");
    EXPECT_EQ(failure({}, scrfdOutput({}, DT::FP32)), "SCRFD decoding requires at least one feature stride.");
}

TEST(PalmNode, TensorsByShapeAndScale) {
    // One tensor serves as both; with no score above the threshold nothing else is checked.
    {
        Pipeline p;
        auto parser = p.create<beta::node::MPPalmDetectionParser>();
        parser->setScale(128);
        auto out = parser->out.createOutputQueue();
        NNDataBuilder builder;
        // The only tensor has to act as boxes and scores at once. Every value is far below the
        // threshold, so the node sends an empty message rather than an error.
        addTensor(builder, "only", {1, 896, 18}, std::vector<float>(896 * 18, -20.0f), DT::FP32);
        parser->input.send(finish(builder, 128, 128));
        p.start();
        const auto m = nextDetections(*out);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->detections.empty());
        p.stop();
    }
    // Last dimensions 18, 1, 18: the third is the boxes, the second the scores. Scale 192 on a
    // 128 network passes while nothing scores, then fails with the wrong-scale message.
    Pipeline p;
    auto parser = std::make_shared<Logged<beta::node::MPPalmDetectionParser>>();
    p.add(parser);
    parser->setScale(192);
    auto out = parser->out.createOutputQueue();
    const auto net = [](bool palm) {
        // The palm is encoded for a 128 network although the parser's scale is 192. Without a palm
        // there is nothing to decode, and the mismatch stays unnoticed.
        const auto encoded = facetest::encodePalms(palm ? std::vector<std::pair<facetest::Palm, std::size_t>>{{{40, 40, 30, 30, 0, 0.9f}, 10}}
                                                        : std::vector<std::pair<facetest::Palm, std::size_t>>{},
                                                   128);
        NNDataBuilder builder;
        // A decoy. If the node took it for the scores, its value 5 would produce detections and
        // the empty first result would fail.
        addTensor(builder, "first", {1, 896, 18}, std::vector<float>(896 * 18, 5.0f), DT::FP32);
        addTensor(builder, "scores", {1, 896, 1}, encoded.scores, DT::FP32);
        addTensor(builder, "boxes", {1, 896, 18}, encoded.boxes, DT::FP32);
        return finish(builder, 128, 128);
    };
    parser->input.send(net(false));
    p.start();
    // The good result is read before the failing message is sent, since the failure ends the
    // pipeline and its queues.
    const auto m = nextDetections(*out);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->detections.empty());
    parser->input.send(net(true));
    EXPECT_EQ(failureOf(p, *parser),
              "Wrong parser scale set. Please use setScale method to set different scale according to model dimensions (e.g. 128).");

    Pipeline empty;
    auto bare = std::make_shared<Logged<beta::node::MPPalmDetectionParser>>();
    empty.add(bare);
    // A message without tensors is refused before the choice of boxes and scores.
    bare->input.send(std::make_shared<NNData>());
    empty.start();
    EXPECT_EQ(failureOf(empty, *bare), "No valid output tensors found.");
}

TEST(RFDETRNode, InstanceLimitWarningAndLayerCount) {
    // 400 queries above the threshold, at most 300: segmentation keeps 255 and warns of 45.
    const std::size_t n = 400;
    std::vector<float> boxes, logits;
    for (std::size_t i = 0; i < n; ++i) {
        // All 400 boxes are identical, yet 300 detections are expected below, so overlapping
        // queries are not suppressed.
        boxes.insert(boxes.end(), {0.5f, 0.5f, 0.4f, 0.4f});
        // Falls from 3.0 to 2.601, which sigmoid maps to about 0.95 down to 0.93, so the queries
        // are already in score order and the caps cut from the end.
        logits.push_back(3.0f - 0.001f * static_cast<float>(i));
    }
    const auto data = [&](bool withMasks) {
        NNDataBuilder builder;
        addTensor(builder, "boxes", {1, 400, 4}, boxes, DT::FP32);
        addTensor(builder, "logits", {1, 400, 1}, logits, DT::FP32);
        if (withMasks) addTensor(builder, "masks", {1, 400, 4, 4}, std::vector<float>(400 * 16, 4.0f), DT::FP32);
        return finish(builder, 16, 16);
    };
    Pipeline p;
    auto parser = std::make_shared<Logged<beta::node::RFDETRParser>>();
    p.add(parser);
    parser->setInputSize(16, 16);
    auto out = parser->out.createOutputQueue();
    parser->input.send(data(true));
    // The same queries without masks: the 255 limit must then not apply, and the general limit of
    // 300 remains.
    parser->input.send(data(false));
    p.start();
    auto m = nextDetections(*out);
    ASSERT_TRUE(m);
    // A mask pixel is one byte and 255 means background, which leaves indices 0 to 254 for
    // instances; 300 - 255 = 45 are left out.
    EXPECT_EQ(m->detections.size(), 255u);
    EXPECT_TRUE(parser->sink->waitFor(
        "warning RFDETRParser can encode at most 255 instances in SegmentationMask; ignoring 45 lowest-scoring instances."));
    m = nextDetections(*out);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->detections.size(), 300u);
    EXPECT_EQ(m->getSegmentationMaskWidth(), 0u);
    // Sent only now: the failure stops the pipeline and closes the output queue.
    NNDataBuilder one;
    addTensor(one, "boxes", {1, 1, 4}, {0.5f, 0.5f, 0.1f, 0.1f}, DT::FP32);
    parser->input.send(finish(one, 16, 16));
    EXPECT_EQ(failureOf(p, *parser), "Expected 2 or 3 output layers (boxes, logits, optional masks), got 1 layers.");
    // Only the message with masks may warn; the one with 300 plain detections must not.
    EXPECT_EQ(parser->sink->count("ignoring"), 1u);
}

// ---- heads and archives ----

json headWith(const std::string& parser, const json& outputs, const json& metadata) {
    // A braced list becomes a JSON object only if each element is a pair that starts with a
    // string. So the heads below can write {"a", "b"} for a list of layers and {{"scale", 128}}
    // for metadata.
    json head{{"parser", parser}, {"metadata", metadata}};
    // A null leaves the key out entirely, which stands for a head that names no layers.
    if (!outputs.is_null()) head["outputs"] = outputs;
    return head;
}

TEST(FaceHeads, KeysChecksAndTexts) {
    Pipeline p;
    auto yunet = p.create<beta::node::YuNetParser>();
    // Returns the exception text, or "no error" if the head is accepted. The nodes are reused
    // between calls, so settings from earlier heads carry over and the later getters depend on the
    // order of the cases.
    auto apply = [](auto& node, const json& head) { return errorOf([&] { node->setNNArchiveHead(headOf(head)); }); };
    // "face_loc_conf" contains both "loc" and "conf" and must be taken as the loc layer, without
    // replacing "face_conf".
    EXPECT_EQ(apply(yunet, headWith("YuNetParser", {"face_conf", "face_loc_conf", "iou"},
                                    {{"conf_threshold", 0.6}, {"iou_threshold", 0.4}, {"max_det", 50}, {"classes", {"face"}}})),
              "no error");
    EXPECT_EQ(yunet->getOutputLayerConf(), "face_conf");
    EXPECT_EQ(yunet->getOutputLayerLoc(), "face_loc_conf");
    EXPECT_EQ(yunet->getConfidenceThreshold(), 0.6f);
    EXPECT_EQ(yunet->getMaxDetections(), 50);
    EXPECT_EQ(apply(yunet, headWith("YuNetParser", {"scores"}, json::object())),
              "Unexpected output layer scores. Only loc, conf, and iou output layers are supported.");
    EXPECT_EQ(apply(yunet, headWith("SCRFDParser", nullptr, json::object())), "The provided head is not a YuNetParser head, got 'SCRFDParser'.");
    EXPECT_EQ(apply(yunet, headWith("YuNetParser", nullptr, {{"conf_threshold", 1.5}})), "Confidence threshold must be between 0 and 1.");

    auto scrfd = p.create<beta::node::SCRFDParser>();
    EXPECT_EQ(apply(scrfd, headWith("SCRFDParser", {"score_8", "bbox_8", "score_16"}, json::object())),
              "Number of score, bbox, and kps layers should be equal, got 2, 1, and 0 layers.");
    // This one name contains score, bbox and kps, so it counts once for each kind and the counts
    // are equal.
    EXPECT_EQ(apply(scrfd, headWith("SCRFDParser", {"score_bbox_kps"}, {{"feat_stride_fpn", {8, 16}}, {"num_anchors", 2}})), "no error");
    EXPECT_EQ(scrfd->getFeatStrideFPN(), (std::vector<std::int64_t>{8, 16}));
    EXPECT_EQ(scrfd->getNumAnchors(), 2);
    EXPECT_EQ(apply(scrfd, headWith("SCRFDParser", nullptr, {{"feat_stride_fpn", {8, 0}}})), "Feature stride must be positive, got 0.");
    EXPECT_EQ(apply(scrfd, headWith("SCRFDParser", nullptr, {{"feat_stride_fpn", {8, "16"}}})), "Feature stride must be a list of integers.");
    EXPECT_EQ(apply(scrfd, headWith("SCRFDParser", nullptr, {{"feat_stride_fpn", 8}})), "feat_stride_fpn must be a list.");
    // A number written with a decimal point is refused even when it is whole; the palm scale 192.0
    // below is treated the same way.
    EXPECT_EQ(apply(scrfd, headWith("SCRFDParser", nullptr, {{"num_anchors", 2.0}})), "Number of anchors must be an integer.");
    // The four heads since the accepted one were refused, and the strides are still those of the
    // accepted head.
    EXPECT_EQ(scrfd->getFeatStrideFPN(), (std::vector<std::int64_t>{8, 16}));
    EXPECT_TRUE(scrfd->getOutputLayerNames().empty());  // a head without outputs clears them
    EXPECT_EQ(errorOf([&] { scrfd->setFeatStrideFPN({32, -1}); }), "Feature stride must be positive, got -1.");
    EXPECT_EQ(errorOf([&] { scrfd->setInputSize(0, 3); }), "Input size must be greater than 0.");

    auto palm = p.create<beta::node::MPPalmDetectionParser>();
    EXPECT_EQ(apply(palm, headWith("MPPalmDetectionParser", nullptr, json::object())),
              "Only two output layers are supported for MPPalmDetectionParser, got 0 layers.");
    EXPECT_EQ(apply(palm, headWith("MPPalmDetectionParser", {"a", "b"}, {{"scale", 192.0}})), "Scale must be an integer.");
    // A null scale counts as not given, whereas 192.0 above was an error.
    EXPECT_EQ(apply(palm, headWith("MPPalmDetectionParser", {"a", "b"}, {{"scale", nullptr}, {"max_det", 3}})), "no error");
    EXPECT_EQ(palm->getMaxDetections(), 3);
    EXPECT_EQ(apply(palm, headWith("MPPalmDetectionParser", {"a", "b"}, {{"scale", 128}})), "no error");
    EXPECT_EQ(palm->getScale(), 128);
    EXPECT_EQ(errorOf([&] { palm->setOutputLayerNames({"x"}); }),
              "Only two output layers are supported for MPPalmDetectionParser, got 1 layers.");
    // The refused call left the two names of the last head in place.
    EXPECT_EQ(palm->getOutputLayerNames(), (std::vector<std::string>{"a", "b"}));

    auto detr = p.create<beta::node::RFDETRParser>();
    EXPECT_EQ(apply(detr, headWith("RFDETRParser", {"boxes"}, json::object())),
              "RFDETRParser expects 2 outputs for detection or 3 outputs for segmentation, got 1 outputs: [boxes].");
    EXPECT_EQ(apply(detr, headWith("RFDETRParser", nullptr, {{"mask_conf", "high"}})), "mask_conf must be a number.");
    EXPECT_EQ(apply(detr, headWith("RFDETRParser", nullptr, {{"mask_conf", 1.5}})), "Mask confidence must be between 0 and 1.");
    // The integer 1 is accepted as a number and is the upper bound of the range. The iou_threshold
    // of 7 draws no error from this parser.
    EXPECT_EQ(apply(detr, headWith("RFDETRParser", {"b", "l", "m"}, {{"mask_conf", 1}, {"iou_threshold", 7}})), "no error");
    EXPECT_EQ(detr->getMaskConfidence(), 1.0f);
}

TEST(FaceHeads, InputSizesFromArchives) {
    test::TempDir dir;
    const json inputsNhwc = json::array({{{"name", "image"}, {"dtype", "float32"}, {"input_type", "image"}, {"layout", "NHWC"},
                                          {"shape", {1, 480, 640, 3}}, {"preprocessing", json::object()}}});
    const auto scrfdArchive = parsertest::writeArchive(
        dir.path, "scrfd.tar",
        parsertest::configWith(json::array({headWith("SCRFDParser", nullptr, {{"feat_stride_fpn", {8, 16, 32}}})}), inputsNhwc));
    Pipeline p;
    auto scrfd = p.create<beta::node::SCRFDParser>();
    scrfd->setNNArchive(NNArchive(scrfdArchive.string()));
    // InputSize is width first: the NHWC shape 1, 480, 640, 3 gives 640 × 480.
    EXPECT_EQ(scrfd->getInputSize(), (beta::InputSize{640, 480}));

    json inputsNchw = inputsNhwc;
    inputsNchw[0]["layout"] = "NCHW";
    // The layout decides which dimensions are read. In NCHW the height and width come last, so
    // this gives 576 × 432.
    inputsNchw[0]["shape"] = {1, 3, 432, 576};
    const auto detrArchive = parsertest::writeArchive(
        dir.path, "detr.tar", parsertest::configWith(json::array({headWith("RFDETRParser", {"b", "l"}, json::object())}), inputsNchw));
    auto detr = p.create<beta::node::RFDETRParser>();
    detr->setNNArchive(NNArchive(detrArchive.string()));
    EXPECT_EQ(detr->getInputSize(), (beta::InputSize{576, 432}));

    json noLayout = inputsNhwc;
    noLayout[0].erase("layout");
    const auto plainArchive = parsertest::writeArchive(
        dir.path, "plain.tar", parsertest::configWith(json::array({headWith("RFDETRParser", nullptr, json::object()),
                                                                   headWith("YuNetParser", nullptr, json::object())}),
                                                      noLayout));
    // Without a layout the size cannot be extracted. RFDETRParser accepts that and keeps its
    // earlier size, while YuNetParser throws on the same archive.
    detr->setNNArchive(NNArchive(plainArchive.string()));
    EXPECT_EQ(detr->getInputSize(), (beta::InputSize{576, 432}));  // unchanged
    auto yunet = p.create<beta::node::YuNetParser>();
    EXPECT_EQ(errorOf([&] { yunet->setNNArchive(NNArchive(plainArchive.string())); }),
              "Input layout None not supported for input_size extraction.");
    auto palm = p.create<beta::node::MPPalmDetectionParser>();
    EXPECT_EQ(errorOf([&] { palm->setNNArchive(NNArchive(plainArchive.string())); }),
              "NNArchive does not contain an MPPalmDetectionParser head.");
}

}  // namespace
