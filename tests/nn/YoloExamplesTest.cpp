/*
 * Feeds small hand-built network outputs to the YOLO decoders and their helper functions and
 * compares the results with numbers worked out by hand. Most tests build an NNData with
 * NNDataBuilder, fill in parser properties through yoloProperties and pass both to decodeYolo;
 * others call layer lookup, storage order repair, suppression, top-k or message creation directly.
 * Failures are checked in two forms: errors whose exact text errorOf returns, and problems that
 * are logged while decoding goes on with an empty result. The tests share no state, but several
 * change one properties object step by step, so the order of statements inside a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "YoloTestSupport.hpp"

namespace tavk {
namespace {

using namespace test;
using Order = TensorInfo::StorageOrder;
using Type = TensorInfo::DataType;

// The four edges are pixel corners, not a centre and a size, and the score comes before the label.
// The label defaults to 0 for the tests that look at geometry or order alone.
yolo::DetectionCandidate candidate(float xmin, float ymin, float xmax, float ymax, float score, int label = 0) {
    yolo::DetectionCandidate c;
    c.xmin = xmin;
    c.ymin = ymin;
    c.xmax = xmax;
    c.ymax = ymax;
    c.score = score;
    c.label = label;
    return c;
}

// One grid layer "a_yolo" whose cell (row, column) holds `values` by channel, 0 elsewhere.
std::shared_ptr<NNData> oneCell(std::uint32_t channels, std::uint32_t grid, int row, int column,
                                std::map<int, float> values, std::uint32_t input, const char* name = "a_yolo") {
    // The lambda captures by copy, so the builder does not depend on the lifetime of this
    // function's parameters. The input size is square, which makes the stride input / grid: 64 / 8
    // = 8 in most rows of the table below.
    return NNDataBuilder()
        .addPlanes(name, channels, grid, grid, {Order::NCHW},
                   [=](int c, int h, int w) {
                       // One non-zero cell means that a single place can yield a detection, so a
                       // wrong row, column or stride shows up as a shifted or missing box.
                       if (h != row || w != column) return 0.0f;
                       const auto it = values.find(c);
                       return it == values.end() ? 0.0f : it->second;
                   })
        .inputSize(input, input)
        .build();
}

// One row of the decoder table. An empty `expected` means that decoding must succeed and return
// nothing, not that it must fail. Rows are filled by position and the last two members have
// defaults, so a new member placed before them changes the meaning of the rows that set a label or
// a threshold.
struct Example {
    const char* what;
    YoloDecodingFamily family;
    std::shared_ptr<NNData> output;
    // One stride per output layer; left empty in the end-to-end row, whose boxes are already in
    // pixels.
    std::vector<std::int32_t> strides;
    // Nested as layer, then anchor, then {width, height} in pixels. Families without anchors leave
    // it empty.
    std::vector<std::vector<std::vector<float>>> anchors;
    std::vector<std::array<float, 5>> expected;  // pixel box and confidence, best first
    std::uint32_t label = 0;
    float threshold = 0.5f;
};

// R1AF puts the box centre at (cell + offset) × stride and scales the stride by the exponential of
// the size: column 2 with offset 0.5 and stride 16 gives 40, and size value 0 gives a width of 16,
// hence 32..48. TLBR measures distances in strides from the cell centre: for cell 0 with stride 8
// the centre is 4, so distance 1 gives -4..12, clamped to 0..12. In column 7, a left distance of
// -2 puts xmin at (7.5 + 2) × 8 = 76, beyond the 64-pixel image, so nothing is returned.
TEST(YoloExamples, NumberedExamplesOfTheDecoders) {
    // Sigmoid of 2, the objectness in the v3AB row, about 0.881. Both class values there are
    // negative, and the expected class factor is 0.5, the sigmoid of 0, with label 0, instead of
    // sigmoid(-1) = 0.269. The score is therefore about 0.440, which is why that row lowers its
    // threshold to 0.4. Its box has centre 16 and the plain anchor size 116 × 90, so the left and
    // top edges, -42 and -29, are clamped to 0.
    const float sigma2 = 1.0f / (1.0f + std::exp(-2.0f));
    // In the first row, cell (2, 3) with stride 8 and box values of 0.5 has its centre at (2 × 0.5
    // - 0.5 + 3) × 8 = 28 across and 20 down. The size is (2 × 0.5)² times the 10 × 13 anchor,
    // which gives 23..33 by 13.5..26.5. The v5AB score is objectness times class score: 1.0 × 0.9
    // is kept, 0.6 × 0.7 = 0.42 is dropped although both factors exceed 0.5, and 0.5 × 1.0 is kept
    // because a score equal to the threshold passes.
    const std::vector<Example> examples = {
        {"v5AB box", YoloDecodingFamily::v5AB,
         oneCell(7, 8, 2, 3, {{0, 0.5f}, {1, 0.5f}, {2, 0.5f}, {3, 0.5f}, {4, 1.0f}, {5, 0.2f}, {6, 0.9f}}, 64),
         {8}, {{{10, 13}}}, {{23, 13.5f, 33, 26.5f, 0.9f}}, 1},
        {"v5AB score below threshold", YoloDecodingFamily::v5AB,
         oneCell(6, 8, 2, 3, {{0, 0.5f}, {1, 0.5f}, {2, 0.5f}, {3, 0.5f}, {4, 0.6f}, {5, 0.7f}}, 64), {8}, {{{10, 13}}},
         {}},
        {"v5AB objectness at threshold", YoloDecodingFamily::v5AB,
         oneCell(6, 8, 2, 3, {{0, 0.5f}, {1, 0.5f}, {2, 0.5f}, {3, 0.5f}, {4, 0.5f}, {5, 1.0f}}, 64), {8}, {{{10, 13}}},
         {{23, 13.5f, 33, 26.5f, 0.5f}}},
        {"v3AB clamp, negative classes", YoloDecodingFamily::v3AB,
         oneCell(7, 4, 0, 0, {{4, 2.0f}, {5, -1.0f}, {6, -3.0f}}, 128), {32}, {{{116, 90}}},
         {{0, 0, 74, 61, 0.5f * sigma2}}, 0, 0.4f},
        {"R1AF box", YoloDecodingFamily::R1AF,
         oneCell(7, 4, 1, 2, {{0, 0.5f}, {1, 0.25f}, {4, 0.6f}, {5, 0.1f}, {6, 0.7f}}, 64), {16}, {},
         {{32, 12, 48, 28, 0.7f}}, 1},
        {"R1AF class below threshold", YoloDecodingFamily::R1AF,
         oneCell(6, 4, 1, 2, {{0, 0.5f}, {1, 0.25f}, {4, 0.9f}, {5, 0.4f}}, 64), {16}, {}, {}},
        {"TLBR clamp", YoloDecodingFamily::TLBR,
         oneCell(6, 8, 0, 0, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 0.8f}, {5, 0.9f}}, 64), {8}, {},
         {{0, 0, 12, 12, 0.9f}}},
        {"TLBR cell score below threshold", YoloDecodingFamily::TLBR,
         oneCell(6, 8, 0, 0, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 0.3f}, {5, 0.9f}}, 64), {8}, {}, {}},
        {"TLBR box right of the image", YoloDecodingFamily::TLBR,
         oneCell(6, 8, 0, 7, {{0, -2}, {1, 1}, {2, 3}, {3, 1}, {4, 0.8f}, {5, 0.9f}}, 64), {8}, {}, {}},
        {"end-to-end slot score is the class score", YoloDecodingFamily::YOLO26,
         oneCell(7, 1, 0, 0, {{0, 4}, {1, 6}, {2, 20}, {3, 30}, {4, 0.9f}, {5, 0.2f}, {6, 0.1f}}, 64), {}, {},
         {{4, 6, 20, 30, 0.2f}}},
    };
    // Channel 4 plays a different part in each family. R1AF reports the class score 0.7 without
    // multiplying by the 0.6 in channel 4. TLBR also reports the class score, but drops a cell
    // whose channel 4 is 0.3. The end-to-end row passes the 0.5 threshold on channel 4 = 0.9 and
    // still reports the best class score, 0.2.
    for (const auto& e : examples) {
        // The outputs are NCHW, so dims[1] is the channel count. Taking away 4 box values and 1
        // score leaves the classes, for instance 7 - 5 = 2; this holds for the anchor families as
        // well because their rows use a single anchor.
        auto properties = yoloProperties(e.family, static_cast<std::int32_t>(e.output->tensors[0].dims[1]) - 5, e.strides,
                                         e.threshold);
        properties.parser.anchorsV2 = e.anchors;
        if (e.family == YoloDecodingFamily::v5AB || e.family == YoloDecodingFamily::v3AB) {
            properties.parser.classes = static_cast<std::int32_t>(e.output->tensors[0].dims[1]) - 5;
        }
        const auto detections = decodeYolo(*e.output, properties);
        // An assertion rather than an expectation, since the loop below indexes the detections by
        // the expected count.
        ASSERT_EQ(detections.detections.size(), e.expected.size()) << e.what;
        const auto size = e.output->transformation->getSize();
        for (std::size_t i = 0; i < e.expected.size(); ++i) {
            // Detections carry edges relative to the input size, so they are turned back into
            // pixels before being compared with the table.
            const auto box = pixelBox(detections.detections[i], static_cast<float>(size.first),
                                      static_cast<float>(size.second));
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(box[k], e.expected[i][k], 1e-4) << e.what << " edge " << k;
            EXPECT_NEAR(detections.detections[i].confidence, e.expected[i][4], 1e-6) << e.what;
            EXPECT_EQ(detections.detections[i].label, e.label) << e.what;
        }
    }
}

// The 4 × 4 layer needs stride 64 / 4 = 16 and the 2 × 2 layer needs 32. The larger grid is added
// second but sorts first by name, so pairing strides with layers in insertion order would give the
// wrong box.
TEST(YoloExamples, LayerNamesResolveSortedAndStridesFollowThem) {
    auto output = NNDataBuilder()
                      .addPlanes("b_yolo", 6, 2, 2, {Order::NCHW}, [](int, int, int) { return 0.0f; })
                      .addPlanes("a_yolo", 6, 4, 4, {Order::NCHW},
                                 [](int c, int h, int w) {
                                     const float cell[6] = {1, 1, 1, 1, 0.9f, 0.8f};
                                     return h == 0 && w == 0 ? cell[c] : 0.0f;
                                 })
                      .addRaw("conf", {1, 1}, {Order::NC}, {1.0})
                      .inputSize(64, 64)
                      .build();
    // Without configured names, the layers are found by the "_yolo" marker, which leaves out
    // "conf".
    EXPECT_EQ(yolo::resolveLayerNames(*output, {}, "_yolo"), (std::vector<std::string>{"a_yolo", "b_yolo"}));
    // Configured names go through the same marker filter and are sorted too, so the order in which
    // a user lists them has no effect on which stride they get.
    EXPECT_EQ(yolo::resolveLayerNames(*output, {"b_yolo", "a_yolo", "conf"}, "_yolo"),
              (std::vector<std::string>{"a_yolo", "b_yolo"}));
    // An empty marker filters nothing out. None of these three names exists in the output, so a
    // missing layer is not detected at this stage.
    EXPECT_EQ(yolo::resolveLayerNames(*output, {"ab", "a", "abc"}, ""), (std::vector<std::string>{"a", "ab", "abc"}));
    // The first stride (16) belongs to a_yolo: the cell (0, 0) box is 0..24 wide, not 0..12.
    auto properties = yoloProperties(YoloDecodingFamily::TLBR, 1, {16, 32});
    properties.parser.outputNamesToUse = {"b_yolo", "a_yolo", "conf"};
    const auto detections = decodeYolo(*output, properties);
    ASSERT_EQ(detections.detections.size(), 1u);
    // The cell centre is 0.5 × 16 = 8 and the right distance 1 adds 16, which gives 24 pixels. The
    // message stores it divided by 64.
    EXPECT_NEAR(detections.detections[0].xmax * 64, 24.0f, 1e-4);

    // Two layers remain once "conf" is filtered out, so three strides cannot be paired and
    // decoding is refused instead of ignoring the extra one.
    properties.parser.strides = {8, 16, 32};
    EXPECT_EQ(errorOf([&] { decodeYolo(*output, properties); }),
              "Number of strides does not match number of output layers. Strides size: 3, output layers size: 2");
}

TEST(YoloExamples, StorageOrderRepair) {
    CapturedLog log;
    auto info = [](Order order, std::vector<std::uint32_t> dims) {
        TensorInfo t;
        t.order = order;
        t.dims = std::move(dims);
        return t;
    };
    // The check takes the tensor info by reference and rewrites its order. CHW would place 80
    // channels on the first axis; 85 is found on the last axis, so the order becomes HWC.
    auto hwc = info(Order::CHW, {80, 80, 85});
    EXPECT_TRUE(yolo::isTensorOrderValid(hwc, 85, log.logger));
    EXPECT_EQ(hwc.order, Order::HWC);
    auto hcw = info(Order::CHW, {80, 85, 3});
    EXPECT_TRUE(yolo::isTensorOrderValid(hcw, 85, log.logger));
    EXPECT_EQ(hcw.order, Order::HCW);
    // With no axis of 85 the check returns false without logging; the message that names the layer
    // comes from decodeYolo, as tested further down.
    auto none = info(Order::CHW, {80, 80, 80});
    EXPECT_FALSE(yolo::isTensorOrderValid(none, 85, log.logger));
    EXPECT_EQ(log.lines().size(), 0u);
    auto nhwc = info(Order::NCHW, {1, 80, 80, 255});
    EXPECT_TRUE(yolo::isTensorOrderValid(nhwc, 255, log.logger));
    EXPECT_EQ(nhwc.order, Order::NHWC);
    // A four-dimensional order with three dimensions is rejected even though one of the axes does
    // hold 85.
    auto flat = info(Order::NCHW, {1, 85, 300});
    EXPECT_FALSE(yolo::isTensorOrderValid(flat, 85, log.logger));
    EXPECT_EQ(log.count(spdlog::level::err,
                        "Expected a four dimensional tensor but got 3D. Tensor order cannot be determined. Skipping."),
              1u);
    auto odd = info(Order::NC, {1, 85});
    EXPECT_FALSE(yolo::isTensorOrderValid(odd, 85, log.logger));
    EXPECT_EQ(log.count(spdlog::level::err, "Invalid storage order for the NN output tensor. Skipping."), 1u);

    // A layer whose channels match no axis is skipped with a log; one repaired to NHCW cannot be read.
    log.clear();
    auto skipped = NNDataBuilder()
                       .addRaw("a_yolo", {80, 80, 80}, {Order::CHW}, {})
                       .inputSize(640, 640)
                       .build();
    auto properties = yoloProperties(YoloDecodingFamily::TLBR, 80, {8});
    EXPECT_TRUE(decodeYolo(*skipped, properties, log.logger).detections.empty());
    EXPECT_EQ(log.count(spdlog::level::err, "Tensor order for layer a_yolo is invalid, skipping this layer"), 1u);
    // The expected 6 channels sit on the third axis, so the order check succeeds and the failure
    // comes one step later, as an error and not as a skipped layer.
    auto nhcw = NNDataBuilder().addRaw("a_yolo", {1, 4, 6, 4}, {Order::NCHW}, {}).inputSize(64, 64).build();
    auto oneClass = yoloProperties(YoloDecodingFamily::TLBR, 1, {8});
    EXPECT_EQ(errorOf([&] { decodeYolo(*nhcw, oneClass, log.logger); }), "Failed to build NNDataViewer for layer a_yolo");
}

TEST(YoloExamples, SuppressionAndTopK) {
    using yolo::DetectionCandidate;
    // IoU exactly at the threshold suppresses, whatever the labels.
    std::vector<DetectionCandidate> pair = {candidate(0, 0, 10, 10, 0.8f, 1), candidate(5, 0, 15, 10, 0.9f, 2)};
    // The overlap is 5 × 10 = 50 and the union 100 + 100 - 50 = 150. The computed value is passed
    // on as the threshold so that the comparison is an exact tie; a decimal literal could fall on
    // either side of it.
    const float iou = yolo::YoloIntersectionOverUnion(pair[0], pair[1]);
    EXPECT_FLOAT_EQ(iou, 50.0f / 150.0f);
    auto survivors = yolo::nonMaximumSuppression(pair, iou);
    ASSERT_EQ(survivors.size(), 1u);
    // The survivor is the 0.9 box, which stands second in the input: the score decides, not the
    // position.
    EXPECT_EQ(survivors[0].label, 2);
    std::vector<DetectionCandidate> apart = {candidate(0, 0, 10, 10, 0.8f), candidate(10, 0, 20, 10, 0.9f),
                                             candidate(50, 50, 60, 60, 0.7f)};
    EXPECT_EQ(yolo::YoloIntersectionOverUnion(apart[0], apart[1]), 0.0f);  // touching
    EXPECT_EQ(yolo::nonMaximumSuppression(apart, 0.0001f).size(), 3u);

    std::vector<DetectionCandidate> list = {candidate(0, 0, 1, 1, 0.2f), candidate(0, 0, 1, 1, 0.9f),
                                            candidate(0, 0, 1, 1, 0.5f)};
    // A limit above the list size keeps the three entries but still sorts them by falling score,
    // in place.
    yolo::topKFilter(list, 10);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].score, 0.9f);
    EXPECT_EQ(list[2].score, 0.2f);
    yolo::topKFilter(list, 0);
    EXPECT_TRUE(list.empty());
}

TEST(YoloExamples, MakingDetections) {
    ImgDetections detections;
    // The image size is passed as width, then height. The different values 640 and 480 expose any
    // mix-up of the two when the edges are divided.
    yolo::createImgDetections({candidate(10, 20, 110, 220, 0.7f, 3)}, detections, 640, 480);
    ASSERT_EQ(detections.detections.size(), 1u);
    const auto& d = detections.detections[0];
    // The centre is (10 + 110) / 2 = 60 pixels, and 60 / 640 = 0.09375; the width is 100 / 640 =
    // 0.15625. Both the centre form and the corner fields must describe the same box.
    EXPECT_NEAR(d.boundingBox->center.x, 0.09375f, 1e-6);
    EXPECT_NEAR(d.boundingBox->center.y, 0.25f, 1e-6);
    EXPECT_NEAR(d.boundingBox->size.width, 0.15625f, 1e-6);
    EXPECT_NEAR(d.boundingBox->size.height, 200.0f / 480.0f, 1e-6);
    EXPECT_NEAR(d.xmin, 0.015625f, 1e-6);
    EXPECT_NEAR(d.ymin, 20.0f / 480.0f, 1e-6);
    EXPECT_NEAR(d.xmax, 0.171875f, 1e-6);
    EXPECT_NEAR(d.ymax, 220.0f / 480.0f, 1e-6);
    EXPECT_EQ(d.label, 3u);
    EXPECT_FLOAT_EQ(d.confidence, 0.7f);

    // A one-pixel box at the corner stays one pixel: candidates are always in pixels.
    ImgDetections corner;
    yolo::createImgDetections({candidate(0, 0, 1, 1, 0.9f)}, corner, 640, 480);
    EXPECT_NEAR(corner.detections[0].xmax, 1.0f / 640, 1e-7);
    EXPECT_NEAR(corner.detections[0].ymax, 1.0f / 480, 1e-7);

    ImgDetections none;
    // A zero width is accepted while there is no candidate to divide by it; the next call has one
    // and must throw.
    EXPECT_NO_THROW(yolo::createImgDetections({}, none, 0, 480));
    EXPECT_THROW(yolo::createImgDetections({candidate(0, 0, 1, 1, 0.9f)}, none, 0, 480), std::runtime_error);
}

// Slots of a 1 × (classes + 5) × 1 × n end-to-end output: slot i is a box with score `score(i)`.
std::shared_ptr<NNData> endToEndSlots(int slots, const std::function<float(int)>& score, std::uint32_t height = 1) {
    return NNDataBuilder()
        .addPlanes("out_yolo", 6, height, static_cast<std::uint32_t>(slots), {Order::NCHW},
                   [=](int c, int h, int w) {
                       // The remainder by 60 keeps the right edge at 63 or less, inside the
                       // 64-pixel input, however many slots are requested.
                       const float box[4] = {static_cast<float>(w % 60), 1, static_cast<float>(w % 60) + 4, 5};
                       if (c < 4) return box[c];
                       // Channels 4 and 5 get the same value, so the slot score and the class
                       // score agree and the reported confidence equals score(w).
                       return h == 0 ? score(w) : 0.0f;
                   })
        .inputSize(64, 64)
        .build();
}

TEST(YoloExamples, EndToEndKeepsTheBest300) {
    auto properties = yoloProperties(YoloDecodingFamily::YOLO26, 1, {});
    // Lower than the smallest score used below, 0.01, so the cut to 300 comes from the slot limit
    // and not from the threshold.
    properties.parser.confidenceThreshold = 0.001f;
    // 7919 and 1000 have no common factor, so the remainders are a permutation of 0..999. The
    // scores are therefore distinct and unsorted, and the best 300 are exactly the remainders 999
    // down to 700.
    auto many = endToEndSlots(1000, [](int i) { return 0.01f + static_cast<float>((i * 7919) % 1000) / 1001.0f; });
    const auto kept = decodeYolo(*many, properties);
    ASSERT_EQ(kept.detections.size(), 300u);
    for (std::size_t i = 1; i < kept.detections.size(); ++i) {
        EXPECT_GE(kept.detections[i - 1].confidence, kept.detections[i].confidence);
    }
    EXPECT_NEAR(kept.detections[0].confidence, 0.01f + 999.0f / 1001.0f, 1e-6);
    EXPECT_NEAR(kept.detections[299].confidence, 0.01f + 700.0f / 1001.0f, 1e-6);

    auto twelve = endToEndSlots(12, [](int i) { return 0.1f + 0.05f * static_cast<float>(i); });
    const auto all = decodeYolo(*twelve, properties);
    ASSERT_EQ(all.detections.size(), 12u);
    // Slot 11 leads with 0.1 + 0.05 × 11 = 0.65. Neighbouring boxes are 4 wide and shifted by 1,
    // an IoU of 12 / 20 = 0.6, and still the twelve are kept.
    EXPECT_NEAR(all.detections[0].confidence, 0.65f, 1e-6);  // overlapping boxes are not suppressed

    // Only row 0 is read.
    auto tall = endToEndSlots(5, [](int) { return 0.9f; }, 2);
    EXPECT_EQ(decodeYolo(*tall, properties).detections.size(), 5u);
}

TEST(YoloExamples, EndToEndErrors) {
    CapturedLog log;
    // 80 classes in 84 channels: with 4 coordinates no axis holds 85 channels. That used to
    // give an empty message, which reads as "nothing found"; it is an error.
    auto short84 = NNDataBuilder().addRaw("out_yolo", {1, 84, 1, 300}, {Order::NCHW}, {}).inputSize(640, 640).build();
    auto properties = yoloProperties(YoloDecodingFamily::YOLO26, 80, {});
    EXPECT_EQ(errorOf([&] { decodeYolo(*short84, properties, log.logger); }),
              "Tensor order for layer out_yolo is invalid: no axis of its dimensions holds the 85 channels expected");
    // With 3 coordinates the order check expects 3 + 80 + 1 = 84 channels and passes. The
    // end-to-end decoder then asks for 80 + 5 = 85 whatever the coordinates option says, so a
    // second check catches the mismatch.
    properties.parser.coordinates = 3;
    EXPECT_EQ(errorOf([&] { decodeYolo(*short84, properties, log.logger); }),
              "Invalid number of channels in end-to-end output. Expected 85, got 84. Skipping.");
    properties.parser.coordinates = 4;
    // No slots at all is logged and gives an empty message, unlike the channel errors above, which
    // throw.
    auto empty = NNDataBuilder().addRaw("out_yolo", {1, 85, 1, 0}, {Order::NCHW}, {}).inputSize(640, 640).build();
    EXPECT_TRUE(decodeYolo(*empty, properties, log.logger).detections.empty());
    EXPECT_EQ(log.count(spdlog::level::err, "Invalid end-to-end output spatial size: height 1, width 0. Skipping."), 1u);
    auto two = NNDataBuilder()
                   .addRaw("a_yolo", {1, 85, 1, 1}, {Order::NCHW}, {})
                   .addRaw("b_yolo", {1, 85, 1, 1}, {Order::NCHW}, {})
                   .inputSize(640, 640)
                   .build();
    const std::string oneLayer =
        "End-to-end models support only one yolo output layer. Please specify exactly one output name in the parser Head.";
    EXPECT_EQ(errorOf([&] { decodeYolo(*two, properties); }), oneLayer);
    properties.parser.outputNamesToUse = {"a_yolo", "b_yolo"};
    EXPECT_EQ(errorOf([&] { decodeYolo(*two, properties); }), oneLayer);
    // A single name gets past the one-layer rule, so the missing input size is what fails next.
    properties.parser.outputNamesToUse = {"a_yolo"};
    auto noSize = NNDataBuilder().addRaw("a_yolo", {1, 85, 1, 1}, {Order::NCHW}, {}).build();
    EXPECT_EQ(errorOf([&] { decodeYolo(*noSize, properties); }), "Invalid input dimensions retrieved from NNData transformation.");
}

TEST(YoloExamples, ConfigurationErrorsAreRefused) {
    auto grid = NNDataBuilder()
                    .addPlanes("a_yolo", 12, 2, 2, {Order::NCHW}, [](int c, int, int) {
                        // Twelve channels serve as two anchors of 4 + 1 + 1 values for v5AB, with
                        // objectness in 4 and 10 and class scores in 5 and 11. Read as R1AF with 7
                        // classes, the same cell has its highest class score in channel 11, which
                        // is label 6.
                        return c == 11 ? 0.95f : c == 4 || c == 5 || c == 10 ? 0.9f : 0.5f;
                    })
                    .inputSize(64, 64)
                    .build();
    auto v5 = yoloProperties(YoloDecodingFamily::v5AB, 1, {32});
    v5.parser.anchorsV2 = {{{10, 13}, {16}}};
    EXPECT_EQ(errorOf([&] { decodeYolo(*grid, v5); }),
              "Anchor 1 of output layer a_yolo has 1 values; an anchor needs its width and height");
    // Anchor sets are counted per layer: the second set has no layer to belong to.
    v5.parser.anchorsV2 = {{{10, 13}, {16, 30}}, {{1, 1}}};
    EXPECT_EQ(errorOf([&] { decodeYolo(*grid, v5); }),
              "Number of anchor sets does not match number of output layers. Anchor sets size: 2, output layers size: 1");
    v5.parser.anchorsV2 = {{{10, 13}, {16, 30}}};
    v5.parser.coordinates = 5;  // 14 channels expected by the order check: the layer is skipped
    EXPECT_TRUE(decodeYolo(*grid, v5).detections.empty());
    v5.parser.coordinates = 4;
    v5.parser.classNames = std::vector<std::string>{};
    // Four cells times two anchors make 8 boxes. The scores are 0.9 × 0.9 = 0.81 and 0.9 × 0.95 =
    // 0.855.
    EXPECT_EQ(decodeYolo(*grid, v5).detections.size(), 8u);  // an empty list names nothing
    auto mismatch = v5;
    mismatch.parser.classes = 0;
    mismatch.parser.coordinates = 5;  // (5 + 0 + 1) × 2 passes the order check, 5 × 2 channels are read
    EXPECT_EQ(errorOf([&] { decodeYolo(*grid, mismatch); }),
              "Layer a_yolo channels mismatch. Expected 10, got 12. Please check if the correct anchors are set for this layer.");

    // Class names must cover every label that occurs.
    auto r1 = yoloProperties(YoloDecodingFamily::R1AF, 7, {32});
    r1.parser.classNames = std::vector<std::string>{"person"};
    EXPECT_EQ(errorOf([&] { decodeYolo(*grid, r1); }), "Label 6 has no name: classNames holds 1 names");
    // Fewer than 4 coordinates would read class channels past the tensor.
    auto shortCoordinates = yoloProperties(YoloDecodingFamily::TLBR, 9, {32});
    // The order check counts 2 + 9 + 1 = 12 channels and lets the layer through, so a separate
    // check has to compare the tensor with the 14 channels that are read.
    shortCoordinates.parser.coordinates = 2;
    EXPECT_EQ(errorOf([&] { decodeYolo(*grid, shortCoordinates); }),
              "Layer a_yolo has 12 channels but its cells are read as 4 box values, a score and 9 class scores (14 "
              "channels). Check the coordinates and classes options.");
    auto noSize = NNDataBuilder().addRaw("a_yolo", {1, 6, 1, 1}, {Order::NCHW}, {}).build();
    auto r1Size = yoloProperties(YoloDecodingFamily::R1AF, 1, {32});
    EXPECT_EQ(errorOf([&] { decodeYolo(*noSize, r1Size); }), "Invalid input dimensions: width=0, height=0");
    EXPECT_EQ(errorOf([&] {
                  auto missing = yoloProperties(YoloDecodingFamily::TLBR, 1, {32});
                  // The name carries the marker and matches the single stride, so it gets past
                  // name lookup and the stride count and fails when the tensor itself is fetched.
                  missing.parser.outputNamesToUse = {"x_yolo"};
                  decodeYolo(*grid, missing);
              }),
              "Tensor info for layer x_yolo is null.");
}

}  // namespace
}  // namespace tavk
