/*
 * Checks what decoding adds to a box: keypoints and a segmentation mask, both read from extra
 * layers at the grid cells of the boxes that survive. Builder functions supply a detection layer
 * with two known boxes, and each test appends keypoint, coefficient or prototype layers and an
 * input size before calling decodeYolo. Survivors are ordered by falling score, and the mask
 * stores a survivor's index in that order, with 255 as background. Unusable extra layers are
 * expected to leave the boxes intact and log a message, while wrong options raise errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "YoloTestSupport.hpp"

namespace tavk {
namespace {

using namespace test;
using Order = TensorInfo::StorageOrder;
using Type = TensorInfo::DataType;

// An 8-bit tensor needs the value range low..high to derive its scale; for the floating-point
// types the range is ignored.
TensorLayout quantisedOrNot(Order order, Type type, float low, float high) {
    if (type == Type::U8F) return quantizedLayout(order, type, low, high);
    return {order, type};
}

// R1AF, stride 32 on 640 × 480 (a 20 × 15 grid), one class: boxes of 64 × 64 centred in
// cells (5, 7) and (10, 15), the first scoring higher.
NNDataBuilder poseDetections() {
    return std::move(NNDataBuilder().addPlanes("out_yolo", 6, 15, 20, {Order::NCHW}, [](int c, int h, int w) {
        const bool first = h == 5 && w == 7, second = h == 10 && w == 15;
        if (!first && !second) return 0.0f;
        // R1AF scales the stride by the exponential of the size values, so log(2) gives 2 × 32 =
        // 64 pixels. The centres are (240, 176) and (496, 336), too far apart to overlap, so
        // suppression keeps both, and the scores 0.9 and 0.8 fix their order.
        const float cell[6] = {0.5f, 0.5f, std::log(2.0f), std::log(2.0f), 0.9f, first ? 0.9f : 0.8f};
        return cell[c];
    }));
}

TEST(YoloPose, KeypointsAreReadAtTheSurvivorsCells) {
    // Keypoints (x, y, confidence logit) of the two boxes; 700 and -5 lie outside the input.
    const float first[6] = {700, -5, 0, 320, 240, 2};
    const float second[6] = {10, 20, -1, 630, 470, 3};
    // Cells without a box hold 0, so reading the wrong cell or mixing up rows and columns gives
    // keypoints at the origin instead of the expected ones.
    auto keypointValue = [&](int c, int h, int w) {
        if (h == 5 && w == 7) return first[c];
        if (h == 10 && w == 15) return second[c];
        return 0.0f;
    };
    // Nine combinations of storage order and data type must lead to the same keypoints, since the
    // values are written by (channel, row, column) whatever the memory layout.
    for (const Order order : {Order::NCHW, Order::NHWC, Order::HWC}) {
        for (const Type type : {Type::FP32, Type::FP16, Type::U8F}) {
            // One 8-bit scale spans -5..700 here: 2.8 pixels and logits per step.
            const float tolerance = type == Type::U8F ? 3.0f / 640 : 1e-3f;
            const float confidenceTolerance = type == Type::U8F ? 0.1f : 2e-3f;
            auto output = poseDetections()
                              .addPlanes("kpt_output", 6, 15, 20, quantisedOrNot(order, type, -5, 700), keypointValue)
                              .inputSize(640, 480)
                              .build();
            auto properties = yoloProperties(YoloDecodingFamily::R1AF, 1, {32});
            properties.parser.decodeKeypoints = true;
            // Two keypoints of x, y and confidence account for the 6 channels of the layer.
            properties.parser.nKeypoints = 2;
            properties.parser.keypointEdges = {{0, 1}};
            properties.parser.keypointLabelNames = {"nose", "tail"};
            const auto detections = decodeYolo(*output, properties);
            ASSERT_EQ(detections.detections.size(), 2u);
            const auto a = detections.detections[0].getKeypoints();
            const auto b = detections.detections[1].getKeypoints();
            ASSERT_EQ(a.size(), 2u);
            ASSERT_EQ(b.size(), 2u);
            // Exact comparison is possible even for 8-bit data: x = 700 is clamped to 640 and y =
            // -5 to 0, so the results are 1 and 0 regardless of rounding.
            EXPECT_EQ(a[0].imageCoordinates.x, 1.0f);
            EXPECT_EQ(a[0].imageCoordinates.y, 0.0f);
            EXPECT_NEAR(a[0].confidence, 0.5f, confidenceTolerance);
            // Coordinates are in input pixels and are divided by width and height separately: 320
            // / 640 and 240 / 480 both give 0.5. Confidence is a logit that goes through a
            // sigmoid, so 0 became 0.5 in the keypoint above.
            EXPECT_NEAR(a[1].imageCoordinates.x, 0.5f, tolerance);
            EXPECT_NEAR(a[1].imageCoordinates.y, 0.5f, tolerance);
            EXPECT_NEAR(a[1].confidence, 1.0f / (1.0f + std::exp(-2.0f)), confidenceTolerance);
            EXPECT_NEAR(b[0].imageCoordinates.x, 10.0f / 640, tolerance);
            EXPECT_NEAR(b[1].imageCoordinates.y, 470.0f / 480, tolerance);
            EXPECT_NEAR(b[1].confidence, 1.0f / (1.0f + std::exp(-3.0f)), confidenceTolerance);
            EXPECT_EQ(a[1].labelName, "tail");
            // Edges are indices into the keypoint list and are attached to each detection, so the
            // second one is checked as well.
            EXPECT_EQ(detections.detections[1].getEdges(), (std::vector<KeypointEdge>{{0, 1}}));
        }
    }
}

TEST(YoloPose, KeypointLayerChecks) {
    CapturedLog log;
    auto build = [](std::uint32_t channels) {
        return poseDetections()
            .addPlanes("kpt_output", channels, 15, 20, {Order::NCHW}, [](int, int, int) { return 100.0f; })
            .inputSize(640, 480)
            .build();
    };
    auto properties = yoloProperties(YoloDecodingFamily::R1AF, 1, {32});
    properties.parser.decodeKeypoints = true;
    properties.parser.nKeypoints = 17;
    properties.parser.keypointLabelNames = std::vector<std::string>(16, "name");
    const auto decoded = decodeYolo(*build(51), properties, log.logger);
    ASSERT_EQ(decoded.detections.size(), 2u);
    ASSERT_EQ(decoded.detections[1].getKeypoints().size(), 17u);
    // Index 3 would have a name in the list of 16. The empty label shows that a list of the wrong
    // length is dropped as a whole rather than applied as far as it reaches.
    EXPECT_EQ(decoded.detections[1].getKeypoints()[3].labelName, "");  // 16 names for 17 keypoints

    // 50 channels cannot hold 3 × 17 = 51 values. The boxes remain, without keypoints, and the
    // message appears once for the layer, not once per box.
    const auto refused = decodeYolo(*build(50), properties, log.logger);
    ASSERT_EQ(refused.detections.size(), 2u);
    EXPECT_FALSE(refused.detections[0].keypoints.has_value());
    EXPECT_FALSE(refused.detections[1].keypoints.has_value());
    EXPECT_EQ(log.count(spdlog::level::err, "Keypoint output layer has channel dimension size 50 but expected size is 3 * "
                                            "number of keypoints (17)"),
              1u);

    // A keypoint layer with fewer cells than the detection layer is refused, not over-read.
    log.clear();
    // The survivors sit at cell indices 5 × 20 + 7 = 107 and 10 × 20 + 15 = 215 of the detection
    // grid, far beyond the 4 cells of this layer.
    auto small = poseDetections()
                     .addPlanes("kpt_output", 51, 2, 2, {Order::NCHW}, [](int, int, int) { return 1.0f; })
                     .inputSize(640, 480)
                     .build();
    const auto overRead = decodeYolo(*small, properties, log.logger);
    EXPECT_FALSE(overRead.detections[0].keypoints.has_value());
    EXPECT_EQ(log.count(spdlog::level::err, "Keypoint layer kpt_output holds 4 cells"), 1u);

    // Unlike an unusable layer, a missing or contradictory option is an error: decoding stops and
    // returns no boxes.
    properties.parser.nKeypoints.reset();
    EXPECT_EQ(errorOf([&] { decodeYolo(*build(51), properties); }), "Number of keypoints not set in properties.parser.nKeypoints.");
    properties.parser.nKeypoints = 17;
    // With 17 keypoints the valid indices are 0..16, so 17 is the first one out of range.
    properties.parser.keypointEdges = {{0, 17}};
    EXPECT_THROW(decodeYolo(*build(51), properties), std::invalid_argument);
    // Removes the bad edge again, so that the next failure can be put down to the strides.
    properties.parser.keypointEdges.clear();
    properties.parser.strides = {32, 64};
    EXPECT_THROW(decodeYolo(*build(51), properties), std::runtime_error);  // two strides, one detection layer
}

// TLBR on a 64 × 64 input, stride 8: two 24-pixel boxes, cells (2, 2) -> 8..32 and
// (4, 4) -> 24..48, overlapping by 8 × 8 pixels.
NNDataBuilder segmentationDetections() {
    return std::move(NNDataBuilder().addPlanes("out_yolo", 6, 8, 8, {Order::NCHW}, [](int c, int h, int w) {
        const bool first = h == 2 && w == 2, second = h == 4 && w == 4;
        if (!first && !second) return 0.0f;
        // A distance of 1.5 strides is 12 pixels either side of the cell centre: 20 ± 12 for cell
        // 2 and 36 ± 12 for cell 4. The IoU is 64 / (576 + 576 - 64), about 0.06, so suppression
        // keeps both boxes while their masks still compete for the shared pixels.
        const float cell[6] = {1.5f, 1.5f, 1.5f, 1.5f, 0.9f, first ? 0.9f : 0.8f};
        return cell[c];
    }));
}

DetectionParserProperties segmentationProperties() {
    auto properties = yoloProperties(YoloDecodingFamily::TLBR, 1, {8});
    properties.parser.decodeSegmentation = true;
    return properties;
}

TEST(YoloMasks, OverlapGoesToTheEarlierSurvivor) {
    // The second box has the larger coefficient, 2 against 1. If the strongest response won the
    // overlap it would take those pixels; the test expects them to stay with the first.
    auto coefficients = [](int c, int h, int w) {
        if (h == 2 && w == 2) return c == 0 ? 1.0f : 0.0f;
        if (h == 4 && w == 4) return c == 0 ? 2.0f : 0.0f;
        return 0.0f;
    };
    // The -1 planes are multiplied by coefficients of 0, so the mask sums are 1 and 2, positive
    // everywhere, and each mask fills its box. A prototype cell covers 64 / 16 = 4 pixels, and the
    // box edges 8, 24, 32 and 48 are multiples of 4, so mask and box borders coincide exactly.
    auto output = segmentationDetections()
                      .addPlanes("mask_out", 3, 8, 8, {Order::NCHW}, coefficients)
                      .addPlanes("protos", 3, 16, 16, {Order::NHWC}, [](int c, int, int) { return c == 0 ? 1.0f : -1.0f; })
                      .inputSize(64, 64)
                      .build();
    auto properties = segmentationProperties();
    const auto detections = decodeYolo(*output, properties);
    ASSERT_EQ(detections.detections.size(), 2u);
    ASSERT_EQ(detections.getSegmentationMaskWidth(), 64u);
    const auto mask = *detections.getMaskData();
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool inFirst = x >= 8 && x < 32 && y >= 8 && y < 32;
            const bool inSecond = x >= 24 && x < 48 && y >= 24 && y < 48;
            // The first box is tested before the second, which is how the shared square 24..32
            // gets index 0.
            const int expected = inFirst ? 0 : inSecond ? 1 : 255;
            ASSERT_EQ(mask[static_cast<std::size_t>(y * 64 + x)], expected) << x << "," << y;
        }
    }
}

TEST(YoloMasks, PrototypeStorageOrderDoesNotMatter) {
    std::mt19937 random(5);
    std::vector<float> planes(3 * 16 * 16);
    // The fixed seed makes the values repeatable, from -2 to 1.98 in steps of 0.02. The cast to
    // int comes before the subtraction because the generator returns unsigned numbers, which would
    // wrap around below 100.
    for (auto& v : planes) v = static_cast<float>(static_cast<int>(random() % 200) - 100) / 50.0f;
    auto prototype = [&](int c, int h, int w) { return planes[static_cast<std::size_t>((c * 16 + h) * 16 + w)]; };
    // Coefficients of mixed sign on random planes give ragged masks, so a swapped axis in the
    // prototypes changes the pattern. Constant planes would hide such a mistake.
    auto coefficients = [](int c, int h, int w) {
        const float a[3] = {0.2f, 1.0f, -0.5f}, b[3] = {-0.1f, -1.0f, 0.7f};
        if (h == 2 && w == 2) return a[c];
        if (h == 4 && w == 4) return b[c];
        return 0.0f;
    };
    std::vector<std::vector<std::uint8_t>> masks;
    // NHWC comes first because it needs no reordering; its mask is the reference for the other
    // two.
    for (const Order order : {Order::NHWC, Order::NCHW, Order::CHW}) {
        CapturedLog log;
        auto output = segmentationDetections()
                          .addPlanes("mask_out", 3, 8, 8, {Order::NHWC}, coefficients)
                          .addPlanes("protos", 3, 16, 16, {order}, prototype)
                          .inputSize(64, 64)
                          .build();
        auto properties = segmentationProperties();
        masks.push_back(*decodeYolo(*output, properties, log.logger).getMaskData());
        // The reordering is announced once per decode, and the NHWC run must not report it.
        EXPECT_EQ(log.count(spdlog::level::debug, "Proto storage is not NHWC, changing order."),
                  order == Order::NHWC ? 0u : 1u);
    }
    EXPECT_EQ(masks[0], masks[1]);
    EXPECT_EQ(masks[0], masks[2]);
    // Both indices have to occur, otherwise three blank masks would pass the equality checks
    // above.
    EXPECT_NE(std::count(masks[0].begin(), masks[0].end(), 0), 0);
    EXPECT_NE(std::count(masks[0].begin(), masks[0].end(), 1), 0);
}

TEST(YoloMasks, UnusableLayersAndRectangles) {
    auto ones = [](int, int, int) { return 1.0f; };
    auto properties = segmentationProperties();
    {
        CapturedLog log;
        auto noProto = segmentationDetections().addPlanes("mask_out", 3, 8, 8, {Order::NCHW}, ones).inputSize(64, 64).build();
        // Losing the prototypes costs the mask but not the two boxes.
        const auto detections = decodeYolo(*noProto, properties, log.logger);
        EXPECT_EQ(detections.detections.size(), 2u);
        EXPECT_FALSE(detections.getMaskData().has_value() && detections.getSegmentationMaskWidth() > 0);
        EXPECT_EQ(log.count(spdlog::level::err, "Expecting proto output layer, found no layer with proto label."), 1u);
    }
    {
        CapturedLog log;
        auto mismatch = segmentationDetections()
                            .addPlanes("mask_out", 2, 8, 8, {Order::NCHW}, ones)
                            .addPlanes("protos", 3, 16, 16, {Order::NCHW}, ones)
                            .inputSize(64, 64)
                            .build();
        // The returned boxes are not needed here; the message is the whole check. Each box needs
        // one coefficient per prototype channel, and 2 do not match 3.
        decodeYolo(*mismatch, properties, log.logger);
        EXPECT_EQ(log.count(spdlog::level::err,
                            "Mask output layer channels (2) do not match proto channels (3). Skipping segmentation decoding."),
                  1u);
    }
    {
        // Prototypes larger than the input: no scale to map boxes with, each mask is skipped.
        CapturedLog log;
        auto large = segmentationDetections()
                         .addPlanes("mask_out", 1, 8, 8, {Order::NCHW}, ones)
                         .addPlanes("protos", 1, 128, 128, {Order::NCHW}, ones)
                         .inputSize(64, 64)
                         .build();
        const auto detections = decodeYolo(*large, properties, log.logger);
        const auto mask = *detections.getMaskData();
        // The mask still has the full input size and is pure background, since neither box painted
        // anything. The two warnings are one per survivor.
        EXPECT_EQ(std::count(mask.begin(), mask.end(), 255), 64 * 64);
        EXPECT_EQ(log.count(spdlog::level::warn, "is smaller than the prototype masks"), 2u);
    }
    {
        // 70 is no multiple of 16: a box reaching the right edge maps past the prototypes, and
        // a box inside one prototype column maps to an empty rectangle; both are skipped.
        CapturedLog log;
        auto edges = NNDataBuilder()
                         .addPlanes("out_yolo", 6, 1, 2, {Order::NCHW},
                                    [](int c, int, int w) {
                                        // Stride 35: cell 0 -> 9..11 wide, cell 1 -> 40..70.
                                        const float narrow[6] = {0.5f - 9.0f / 35, 0.0f, 11.0f / 35 - 0.5f, 0.5f, 0.9f, 0.9f};
                                        // The centre of cell 1 is 1.5 strides, so the left edge is
                                        // at 40 and the right edge at (1.5 + 0.5) × 35 = 70,
                                        // exactly the input width.
                                        const float wide[6] = {1.5f - 40.0f / 35, 0.0f, 0.5f, 0.5f, 0.9f, 0.8f};
                                        return w == 0 ? narrow[c] : wide[c];
                                    })
                         .addPlanes("mask_out", 1, 1, 2, {Order::NCHW}, ones)
                         .addPlanes("protos", 1, 16, 16, {Order::NCHW}, ones)
                         .inputSize(70, 35)
                         .build();
        // Works on a copy, so the shared properties keep stride 8.
        auto edgeProperties = properties;
        edgeProperties.parser.strides = {35};
        const auto detections = decodeYolo(*edges, edgeProperties, log.logger);
        // The two boxes are still reported; what the warnings announce is the loss of their masks.
        ASSERT_EQ(detections.detections.size(), 2u);
        EXPECT_EQ(log.count(spdlog::level::warn, "outside the 16 x 16 prototypes"), 2u);
    }
}

TEST(YoloMasks, SurvivorsPast254PaintNothing) {
    CapturedLog log;
    // More survivors than an 8-bit mask can index: 255 means background, which leaves 0..254 for
    // boxes, so survivors 255..299 cannot be drawn.
    const int slots = 300;
    auto output = NNDataBuilder()
                      .addPlanes("out_yolo", 6, 1, slots, {Order::NCHW},
                                 [](int c, int, int w) {
                                     // The slots tile the input with 8 × 8 squares, 20 per row and
                                     // 15 rows, without overlap. Scores fall by 0.001 per slot,
                                     // from 0.99 to 0.691, so a slot's number is also its rank and
                                     // its index in the mask.
                                     const float x = static_cast<float>(w % 20) * 8, y = static_cast<float>(w / 20) * 8;
                                     const float slot[6] = {x, y, x + 8, y + 8, 0.9f, 0.99f - 0.001f * static_cast<float>(w)};
                                     return slot[c];
                                 })
                      .addPlanes("mask_out", 1, 1, slots, {Order::NCHW}, [](int, int, int) { return 1.0f; })
                      .addPlanes("protos", 1, 40, 40, {Order::NCHW}, [](int, int, int) { return 1.0f; })
                      .inputSize(160, 160)
                      .build();
    auto properties = yoloProperties(YoloDecodingFamily::YOLO26, 1, {8});
    properties.parser.decodeSegmentation = true;
    const auto detections = decodeYolo(*output, properties, log.logger);
    ASSERT_EQ(detections.detections.size(), 300u);
    const auto mask = *detections.getMaskData();
    for (int i = 0; i < slots; ++i) {
        // Samples the middle of each tile, 4 pixels in from its corner; slot 21, for example, is
        // read at (12, 12).
        const int x = (i % 20) * 8 + 4, y = (i / 20) * 8 + 4;
        ASSERT_EQ(mask[static_cast<std::size_t>(y * 160 + x)], i <= 254 ? i : 255) << i;
    }
    // One warning for the whole output, although 45 survivors go unpainted.
    EXPECT_EQ(log.count(spdlog::level::warn), 1u);

    // No survivors: an all-255 mask of the input size.
    auto quiet = properties;
    // Channel 4 holds 0.9 in each slot, so this threshold rejects them even though the best class
    // scores reach 0.99.
    quiet.parser.confidenceThreshold = 0.95f;
    const auto none = decodeYolo(*output, quiet, log.logger);
    EXPECT_TRUE(none.detections.empty());
    EXPECT_EQ(none.getSegmentationMaskWidth(), 160u);
    const auto blank = *none.getMaskData();
    EXPECT_EQ(std::count(blank.begin(), blank.end(), 255), 160 * 160);
}

}  // namespace
}  // namespace tavk
