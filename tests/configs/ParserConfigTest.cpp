// Parser configurations: validating setters (whole-configuration check, unchanged on
// failure), FastSAM rules, golden wire bytes and JSON forms; golden bytes of the small
// configuration messages.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "configs/ConfigTestSupport.hpp"
#include "tavk/pipeline/datatype/AlignConfig.hpp"
#include "tavk/pipeline/datatype/BenchmarkReport.hpp"
#include "tavk/pipeline/datatype/BetaParserConfigs.hpp"
#include "tavk/pipeline/datatype/DetectionParserConfig.hpp"
#include "tavk/pipeline/datatype/EdgeDetectorConfig.hpp"
#include "tavk/pipeline/datatype/GateControl.hpp"
#include "tavk/pipeline/datatype/ImageAlignConfig.hpp"
#include "tavk/pipeline/datatype/SegmentationParserConfig.hpp"
#include "tavk/pipeline/datatype/ThermalConfig.hpp"

using namespace configtest;
namespace beta = tavk::beta;
using Prompt = beta::FastSAMParserConfig::Prompt;

namespace {

// Comparisons with NaN are false, so a check written as "below 0 or above 1" would let it through.
// Passing it to the setters shows that they refuse it.
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// Runs the setter on `config`; returns its error text ("" when accepted) and checks that a
// refused value left the whole configuration as it was.
template <class T>
std::string setterError(T& config, const std::function<void(T&)>& set) {
    // The bytes are taken first because the setter may already have changed a member before its
    // validation throws; the comparison in the handler then proves that the change was undone.
    const auto before = wire(config);
    try {
        set(config);
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(wire(config), before) << e.what();
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ParserConfigs, ValidatingSettersRefuseAndKeepTheConfiguration) {
    const std::string confidence = "Confidence threshold must be between 0 and 1.";
    const std::string maxDetections = "Maximum detections must be positive.";
    const std::string score = "Score threshold must be between 0 and 1.";
    {
        beta::RFDETRParserConfig c;
        // The type is spelled out in these calls because a lambda is not itself a std::function,
        // so the compiler could not deduce T from that argument.
        EXPECT_EQ(setterError<beta::RFDETRParserConfig>(c, [](auto& x) { x.setMaxDetections(0); }), maxDetections);
        EXPECT_EQ(setterError<beta::RFDETRParserConfig>(c, [](auto& x) { x.setConfidenceThreshold(1.0f); }), "");
        // Both ends of the range are allowed, 0 as well as 1.
        EXPECT_EQ(setterError<beta::RFDETRParserConfig>(c, [](auto& x) { x.setConfidenceThreshold(0.0f); }), "");
        // 1.0000001f is the next float above 1, so the limit is tested without any slack.
        EXPECT_EQ(setterError<beta::RFDETRParserConfig>(c, [](auto& x) { x.setConfidenceThreshold(1.0000001f); }),
                  confidence);
        EXPECT_EQ(setterError<beta::RFDETRParserConfig>(c, [](auto& x) { x.setMaskConfidence(notANumber); }),
                  "Mask confidence must be between 0 and 1.");
        // The last accepted value was 0, and the refused 1.0000001 did not replace it.
        EXPECT_EQ(c.getConfidenceThreshold(), 0.0f);
    }
    {
        beta::MLSDParserConfig c;
        EXPECT_EQ(setterError<beta::MLSDParserConfig>(c, [](auto& x) { x.setTopK(0); }), "Top K must be positive.");
        // Zero is a valid distance but not a valid Top K, so the two checks differ in whether they
        // include zero.
        EXPECT_EQ(setterError<beta::MLSDParserConfig>(c, [](auto& x) { x.setDistanceThreshold(0); }), "");
        EXPECT_EQ(setterError<beta::MLSDParserConfig>(c, [](auto& x) { x.setDistanceThreshold(-1); }),
                  "Distance threshold must be nonnegative.");
        EXPECT_EQ(setterError<beta::MLSDParserConfig>(c, [](auto& x) { x.setScoreThreshold(notANumber); }), score);
        // Another member already invalid: each setter fails with its own message.
        c.topK = -1;
        // 0.5 is a valid score, but the setter checks the whole configuration and topK is −1, so
        // the call fails with the score text. The message names the setter that was called, not
        // the member at fault.
        EXPECT_EQ(setterError<beta::MLSDParserConfig>(c, [](auto& x) { x.setScoreThreshold(0.5f); }), score);
        EXPECT_FALSE(c.validate());
    }
    {
        beta::PPTextDetectionParserConfig c;
        EXPECT_EQ(setterError<beta::PPTextDetectionParserConfig>(c, [](auto& x) { x.setMaskThreshold(1.5f); }),
                  "Mask threshold must be between 0 and 1.");
        EXPECT_EQ(setterError<beta::PPTextDetectionParserConfig>(c, [](auto& x) { x.setConfidenceThreshold(-0.1f); }),
                  confidence);
        EXPECT_EQ(setterError<beta::PPTextDetectionParserConfig>(c, [](auto& x) { x.setMaxDetections(-3); }),
                  maxDetections);
    }
    {
        beta::SCRFDParserConfig scrfd;
        EXPECT_EQ(setterError<beta::SCRFDParserConfig>(scrfd, [](auto& x) { x.setIouThreshold(notANumber); }),
                  "IoU threshold must be between 0 and 1.");
        beta::MPPalmDetectionParserConfig palm;
        EXPECT_EQ(setterError<beta::MPPalmDetectionParserConfig>(palm, [](auto& x) { x.setConfidenceThreshold(2); }),
                  confidence);
        // YuNet's limit has no range of its own; its setter fails only for the thresholds.
        beta::YuNetParserConfig yunet;
        EXPECT_EQ(setterError<beta::YuNetParserConfig>(yunet, [](auto& x) { x.setMaxDetections(-1); }), "");
        EXPECT_EQ(yunet.getMaxDetections(), -1);
        EXPECT_TRUE(yunet.validate());
        // Assigning the member directly skips validation, which is how an invalid configuration
        // can come about. From here on both setters fail, even with good arguments of their own.
        yunet.confidenceThreshold = 1.5f;
        EXPECT_EQ(setterError<beta::YuNetParserConfig>(yunet, [](auto& x) { x.setMaxDetections(7); }),
                  "Invalid YuNet parser configuration.");
        EXPECT_EQ(setterError<beta::YuNetParserConfig>(yunet, [](auto& x) { x.setIouThreshold(0.5f); }),
                  "IoU threshold must be between 0 and 1.");
        // The refused 7 left the −1 accepted earlier, and the refused 0.5 left the default 0.3.
        EXPECT_EQ(yunet.getMaxDetections(), -1);
        EXPECT_EQ(yunet.getIouThreshold(), 0.3f);
        beta::HRNetParserConfig hrnet;
        EXPECT_EQ(setterError<beta::HRNetParserConfig>(hrnet, [](auto& x) { x.setScoreThreshold(notANumber); }), score);
        beta::SuperAnimalParserConfig animal;
        EXPECT_EQ(setterError<beta::SuperAnimalParserConfig>(animal, [](auto& x) { x.setScoreThreshold(-1); }), score);
        beta::XFeatMonoParserConfig xfeat;
        EXPECT_EQ(setterError<beta::XFeatMonoParserConfig>(xfeat, [](auto& x) { x.setMaxKeypoints(0); }),
                  "Maximum keypoints must be positive.");
        beta::ClassificationSequenceParserConfig sequence;
        EXPECT_EQ(setterError<beta::ClassificationSequenceParserConfig>(sequence,
                                                                        [](auto& x) {
                                                                            // One negative entry refuses the entire list, so the
                                                                            // valid 1 is not kept either.
                                                                            x.setIgnoredIndexes({1, -1});
                                                                        }),
                  "Ignored indexes must be nonnegative.");
        // Direct assignment goes past the setter, so validate is the place where this negative
        // index shows up.
        sequence.ignoredIndexes = {-1};
        EXPECT_FALSE(sequence.validate());
    }
}

TEST(ParserConfigs, FastSAMRules) {
    const std::string missing = "The selected FastSAM prompt is missing its required data.";
    const std::string label = "FastSAM point label must be 0 or 1.";
    const std::string box = "FastSAM bounding box must have ordered coordinates and positive x2/y2 values.";
    beta::FastSAMParserConfig c;
    // A prompt can be chosen once its data is there. With no point set, the call is refused and
    // the previous prompt stays.
    EXPECT_EQ(setterError<beta::FastSAMParserConfig>(c, [](auto& x) { x.setPrompt(Prompt::POINT); }), missing);
    EXPECT_EQ(setterError<beta::FastSAMParserConfig>(c, [](auto& x) { x.setPointLabel(2); }), label);
    EXPECT_FALSE(c.getPointLabel().has_value());
    // The point and its label come first, so that the prompt call after them finds a complete
    // configuration.
    c.setPoints(10, 20);
    c.setPointLabel(1);
    EXPECT_EQ(setterError<beta::FastSAMParserConfig>(c, [](auto& x) { x.setPrompt(Prompt::POINT); }), "");
    // The left edge 10 lies right of the right edge 5, so the coordinates are out of order.
    EXPECT_EQ(setterError<beta::FastSAMParserConfig>(c, [](auto& x) { x.setBoundingBox({10, 10, 5, 20}); }), box);
    // The corners are ordered, since equal values pass that rule, but x2 is 0 and has to be
    // positive. The box {0, 0, 1, 1} right after it satisfies both.
    EXPECT_EQ(setterError<beta::FastSAMParserConfig>(c, [](auto& x) { x.setBoundingBox({0, 0, 0, 5}); }), box);
    EXPECT_EQ(setterError<beta::FastSAMParserConfig>(c, [](auto& x) { x.setBoundingBox({0, 0, 1, 1}); }), "");
    EXPECT_EQ(setterError<beta::FastSAMParserConfig>(c, [](auto& x) { x.setMaskConfidence(notANumber); }),
              "Invalid FastSAM parser configuration.");

    // A box prompt without a box (assigned directly) makes every validating setter fail with
    // its own message, except a valid box.
    beta::FastSAMParserConfig broken;
    // The setter would refuse this prompt without a box, so the member is assigned directly to get
    // the inconsistent state.
    broken.prompt = Prompt::BBOX;
    EXPECT_EQ(setterError<beta::FastSAMParserConfig>(broken, [](auto& x) { x.setConfidenceThreshold(0.3f); }),
              "Invalid FastSAM parser configuration.");
    EXPECT_EQ(setterError<beta::FastSAMParserConfig>(broken, [](auto& x) { x.setPointLabel(0); }), label);
    EXPECT_EQ(setterError<beta::FastSAMParserConfig>(broken, [](auto& x) { x.setPrompt(Prompt::BBOX); }), missing);
    // The box supplies what the prompt lacked, so the configuration is valid as a whole again and
    // the call passes. The setters above could not repair it, because they change other members.
    EXPECT_EQ(setterError<beta::FastSAMParserConfig>(broken, [](auto& x) { x.setBoundingBox({1, 2, 3, 4}); }), "");
    // With the box in place the rest is now valid, so the unknown prompt number 3 alone makes
    // validation fail.
    broken.prompt = static_cast<Prompt>(3);
    EXPECT_FALSE(broken.validate());
}

TEST(ParserConfigs, GoldenWireBytes) {
    // Seven members: three floats of 0.5 (0x3F000000, low byte first), the prompt 0x00, and three
    // 0xBE for the points, label and box that are not set.
    EXPECT_EQ(wire(beta::FastSAMParserConfig{}), (Bytes{0xB9, 0x07, 0x88, 0, 0, 0,    0x3F, 0x88, 0,    0,   0,
                                                        0x3F, 0x88, 0,    0, 0, 0x3F, 0x00, 0xBE, 0xBE, 0xBE}));
    beta::FastSAMParserConfig point;
    point.setPoints(320, 240);
    point.setPointLabel(1);
    point.setBoundingBox({10, 20, 300, 400});
    // The first 18 bytes are the header (2), three floats of 5 bytes each (15) and the prompt (1),
    // so the comparison starts at the points.
    const auto bytes = wire(point);
    // 0x85 announces two bytes, low byte first: 40 01 is 0x0140 = 320 and F0 00 is 240. The label
    // is the single 0x01. The box is a block of 0x10 = 16 bytes with four 32-bit numbers; 2C 01 is
    // 300 and 90 01 is 400.
    const Bytes tail{0xBA, 0x02, 0x85, 0x40, 0x01, 0x85, 0xF0, 0x00, 0x01, 0xBC, 0x10, 10, 0, 0,
                     0,    20,   0,    0,    0,    0x2C, 0x01, 0,    0,    0x90, 0x01, 0,  0};
    EXPECT_EQ(Bytes(bytes.begin() + 18, bytes.end()), tail);
    auto badBox = bytes;
    // Counting on from position 18, the two points take eight bytes and the label one, so the box
    // marker sits at 27. An array marker there is refused even though a box is also a list of
    // numbers.
    badBox[27] = 0xBA;  // a box must be 0xBE or a binary block
    EXPECT_THROW(fromWire<beta::FastSAMParserConfig>(badBox), std::runtime_error);

    EXPECT_EQ(wire(beta::YuNetParserConfig{}),
              (Bytes{0xB9, 0x03, 0x88, 0xCD, 0xCC, 0x4C, 0x3F, 0x88, 0x9A, 0x99, 0x99, 0x3E, 0x85, 0x88, 0x13}));
    EXPECT_EQ(wire(beta::MapOutputParserConfig{}), (Bytes{0xB9, 0x01, 0x00}));
    EXPECT_EQ(wire(tavk::SegmentationParserConfig{}), (Bytes{0xB9, 0x02, 0x88, 0x00, 0x00, 0x80, 0xBF, 0x01}));
    // The bytes are complete, but the first flag is 0x02, and a flag is read as 0 or 1 only.
    EXPECT_THROW(fromWire<beta::ClassificationSequenceParserConfig>({0xB9, 0x03, 0xBC, 0x00, 0x02, 0x00}),
                 std::runtime_error);
    // Both floats are well formed; the count of 2 is what does not match, as this configuration
    // has a single member.
    EXPECT_THROW(fromWire<beta::HRNetParserConfig>({0xB9, 0x02, 0x88, 0, 0, 0, 0x3F, 0x88, 0, 0, 0, 0x3F}),
                 std::runtime_error);
    EXPECT_THROW(
        fromWire<tavk::SegmentationParserConfig>({0xB9, 0x02, 0x88, 0, 0, 0x80, 0xBF, 0x83, 1, 0, 0, 0, 0, 0, 0, 0}),
        std::runtime_error);
}

TEST(ParserConfigs, JsonForms) {
    beta::FastSAMParserConfig fastSam;
    auto j = toJson(fastSam);
    EXPECT_TRUE(j.at("points").is_null());
    EXPECT_TRUE(j.at("boundingBox").is_null());
    fastSam.setPoints(12, 34);
    fastSam.setBoundingBox({1, 2, 3, 4});
    j = toJson(fastSam);
    EXPECT_EQ(j.at("points"), nlohmann::json::parse("[12, 34]"));
    EXPECT_EQ(j.at("boundingBox"), nlohmann::json::parse("[1, 2, 3, 4]"));
    // The first four numbers are used and the fifth is dropped, while three numbers leave the last
    // coordinate missing and fail.
    j["boundingBox"] = {1, 2, 3, 4, 5};
    EXPECT_EQ(fromJson<beta::FastSAMParserConfig>(j).boundingBox, (std::array<std::int32_t, 4>{1, 2, 3, 4}));
    j["boundingBox"] = {1, 2, 3};
    EXPECT_THROW(fromJson<beta::FastSAMParserConfig>(j), nlohmann::json::out_of_range);
    // The box is set back to null first, so that the failures below can come from the points
    // alone.
    j["boundingBox"] = nullptr;
    j["points"] = {{"x", 1}};
    EXPECT_THROW(fromJson<beta::FastSAMParserConfig>(j), nlohmann::json::type_error);
    // Null means no points, but the key itself has to be there.
    j.erase("points");
    EXPECT_THROW(fromJson<beta::FastSAMParserConfig>(j), nlohmann::json::out_of_range);

    // One form for configurations of a group: a YuNet object reads into SCRFD and palm detection.
    beta::YuNetParserConfig yunet;
    // This works because the two configurations write the same keys; renaming one in a single
    // class would break the exchange.
    const auto scrfd = fromJson<beta::SCRFDParserConfig>(toJson(yunet));
    EXPECT_EQ(scrfd.maxDetections, 5000);
    EXPECT_EQ(fromJson<beta::MPPalmDetectionParserConfig>(toJson(yunet)).iouThreshold, 0.3f);

    const auto sequence = fromJson<beta::ClassificationSequenceParserConfig>(
        nlohmann::json::parse(R"({"ignoredIndexes": [-1], "removeDuplicates": true, "concatenateClasses": false})"));
    // The setter would refuse −1, so code that reads JSON has to call validate itself if it needs
    // that guarantee.
    EXPECT_EQ(sequence.ignoredIndexes, std::vector<std::int32_t>{-1});  // the reader does not validate
}

TEST(SmallConfigs, GoldenWireBytesAndForms) {
    // A default thermal configuration: three structures of absent members.
    Bytes thermal{0xB9, 0x03, 0xB9, 0x06};
    thermal.insert(thermal.end(), 6, 0xBE);
    thermal.insert(thermal.end(), {0xB9, 0x09});
    thermal.insert(thermal.end(), 9, 0xBE);
    thermal.insert(thermal.end(), {0xB9, 0x06});
    thermal.insert(thermal.end(), 6, 0xBE);
    EXPECT_EQ(wire(tavk::ThermalConfig{}), thermal);
    tavk::ThermalConfig brightness;
    brightness.imageParams.brightnessLevel = 50;
    auto expected = thermal;
    // Each absent member is one byte, and 50 fits into one byte as well, so the length stays the
    // same. The third byte from the end is the fourth of six members in the last structure.
    expected[expected.size() - 3] = 50;
    EXPECT_EQ(wire(brightness), expected);
    auto thermalJson = toJson(tavk::ThermalConfig{});
    EXPECT_TRUE(thermalJson.at("ambientParams").at("gainMode").is_null());
    // As with the stereo configuration, null stands for an absent value, but the key may not be
    // missing.
    thermalJson["ambientParams"].erase("gainMode");
    EXPECT_THROW(fromJson<tavk::ThermalConfig>(thermalJson), nlohmann::json::out_of_range);

    EXPECT_EQ(wire(tavk::ImageAlignConfig{}), (Bytes{0xB9, 0x01, 0x00}));
    tavk::AlignConfig align;
    align.staticDepthPlane = 1000;
    // 0x81 announces two bytes, low byte first: E8 03 is 0x03E8 = 1000. A plane of 0 needs no
    // marker and takes a single byte.
    EXPECT_EQ(wire(align), (Bytes{0xB9, 0x01, 0x81, 0xE8, 0x03}));
    EXPECT_EQ(fromJson<tavk::ImageAlignConfig>(toJson(align)).staticDepthPlane, 1000);

    EXPECT_EQ(wire(tavk::BenchmarkReport{}),
              (Bytes{0xB9, 0x09, 0x00, 0xB9, 0x02, 0x00, 0x00, 0xB9, 0x02, 0x00, 0x00, 0xBE, 0x88, 0, 0, 0,    0,
                     0x88, 0,    0,    0,    0,    0x88, 0,    0,    0,    0,    0x88, 0,    0,    0, 0, 0xBA, 0x00}));
    // These ten bytes are four members: a number, two structures of two numbers each, and one
    // absent value. The messages below start with them, so their counts of 6 and 5 include these
    // four.
    const Bytes bufferHead{0x00, 0xB9, 0x02, 0x00, 0x00, 0xB9, 0x02, 0x00, 0x00, 0xBE};
    Bytes detection{0xB9, 0x06};
    detection.insert(detection.end(), bufferHead.begin(), bufferHead.end());
    detection.insert(detection.end(), {0x88, 0, 0, 0, 0, 0x88, 0, 0, 0, 0});
    EXPECT_EQ(wire(tavk::DetectionParserConfig{}), detection);

    tavk::EdgeDetectorConfig edges;
    Bytes emptyEdges{0xB9, 0x05};
    emptyEdges.insert(emptyEdges.end(), bufferHead.begin(), bufferHead.end());
    emptyEdges.insert(emptyEdges.end(), {0xB9, 0x02, 0xBA, 0x00, 0xBA, 0x00});
    EXPECT_EQ(wire(edges), emptyEdges);
    // The rows may differ in length, since each one is sent as a block with its own size, and the
    // empty second kernel stays an empty array.
    edges.setSobelFilterKernels({{1, 2, 3}, {4}}, {});
    const auto bytes = wire(edges);
    // Entries are 32-bit numbers, so the row of three takes 0x0C = 12 bytes and the row of one
    // takes 4. The comparison starts at 12, after the two header bytes and the ten of bufferHead.
    const Bytes kernels{0xB9, 0x02, 0xBA, 0x02, 0xBC, 0x0C, 1,    0, 0, 0, 2, 0,    0,
                        0,    3,    0,    0,    0,    0xBC, 0x04, 4, 0, 0, 0, 0xBA, 0x00};
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.end()), kernels);
    EXPECT_EQ(fromJson<tavk::EdgeDetectorConfig>(toJson(edges)).getConfigData().sobelFilterHorizontalKernel,
              (std::vector<std::vector<std::int32_t>>{{1, 2, 3}, {4}}));
    auto plainKeys = toJson(edges);
    plainKeys["sequenceNum"] = plainKeys.at("Buffer::sequenceNum");
    // The reader wants the key with its "Buffer::" prefix. The number is still there under the
    // plain name, but that name does not count.
    plainKeys.erase("Buffer::sequenceNum");
    EXPECT_THROW(fromJson<tavk::EdgeDetectorConfig>(plainKeys), nlohmann::json::out_of_range);
}

TEST(SmallConfigs, GateControl) {
    // The default gate is open, and both numbers are −1, which travels as 0xFF.
    EXPECT_EQ(wire(tavk::GateControl{}), (Bytes{0xB9, 0x03, 0x01, 0xFF, 0xFF}));
    const auto open = tavk::GateControl::openGate(10, 5);
    EXPECT_TRUE(open->open);
    EXPECT_EQ(wire(*open), (Bytes{0xB9, 0x03, 0x01, 0x0A, 0x05}));
    EXPECT_FALSE(tavk::GateControl::closeGate()->open);
}

// Runs the same checks for both configurations, so a difference between them shows up in whichever
// call fails. It needs a type with getMaxKeypoints, setMaxKeypoints and a wire form.
template <class Config>
void expectXFeatConfiguration() {
    Config config;
    EXPECT_EQ(config.getMaxKeypoints(), 4096);
    for (const int refused : {0, -5})
        EXPECT_EQ(setterError<Config>(config, [&](auto& x) { x.setMaxKeypoints(refused); }), "Maximum keypoints must be positive.");
    // Still the default, so neither refused value got through.
    EXPECT_EQ(config.getMaxKeypoints(), 4096);
    // 1 is the smallest limit allowed, right above the refused 0.
    EXPECT_EQ(setterError<Config>(config, [](auto& x) { x.setMaxKeypoints(1); }), "");
    config.setMaxKeypoints(300);
    const auto bytes = wire(config);
    EXPECT_EQ(bytes, (Bytes{0xB9, 0x01, 0x85, 0x2C, 0x01}));  // one member: no sequence number or timestamps
    EXPECT_EQ(fromWire<Config>(bytes).getMaxKeypoints(), 300);
    // The count byte must match exactly: the extra zero is readable, but a structure announcing
    // two members is refused.
    EXPECT_THROW(fromWire<Config>({0xB9, 0x02, 0x85, 0x2C, 0x01, 0x00}), std::runtime_error);
}

TEST(ParserConfigs, XFeatConfigurationsHoldOneLimit) {
    expectXFeatConfiguration<beta::XFeatMonoParserConfig>();
    expectXFeatConfiguration<beta::XFeatStereoParserConfig>();
    EXPECT_EQ(beta::XFeatMonoParserConfig{}.getDatatype(), tavk::DatatypeEnum::XFeatMonoParserConfig);
    // The number is pinned because it identifies the message type; inserting an entry earlier in
    // the enumeration would shift it.
    EXPECT_EQ(static_cast<int>(beta::XFeatStereoParserConfig{}.getDatatype()), 73);
}
