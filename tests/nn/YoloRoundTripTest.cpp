// Synthetic YOLO outputs: known boxes are written into each family's tensors by inverting
// its formulas, in several storage orders and element types, then decoded and compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "YoloTestSupport.hpp"

namespace tavk {
namespace {

using namespace test;
using Order = TensorInfo::StorageOrder;
using Type = TensorInfo::DataType;

// Both sides divide evenly by both strides, which gives grids of 8 x 6 cells for layer 0 and 4 x 3
// for layer 1. The outer index of anchors is the layer too, so it has to stay in step with
// strides.
constexpr int inputWidth = 128;
constexpr int inputHeight = 96;
constexpr int classes = 3;
const std::vector<std::int32_t> strides{16, 32};
const std::vector<std::vector<std::vector<float>>> anchors{{{20, 30}, {40, 24}}, {{60, 50}, {90, 70}}};

// The centre of a box must fall inside the cell named by row and column. The first box has its
// centre at (37, 24); divided by stride 16 that is (2.3125, 1.5), hence column 2, row 1.
struct Placed {
    int layer, row, column, anchor;
    float xmin, ymin, xmax, ymax;
    int label;
    float score;
};

// Boxes apart from each other, inside the image, centred in their cells.
const std::vector<Placed> placed = {
    {0, 1, 2, 0, 22, 10, 52, 38, 0, 0.95f},
    {0, 4, 6, 1, 84, 62, 120, 88, 2, 0.75f},
    {1, 2, 1, 1, 6, 44, 84, 92, 1, 0.85f},
    {1, 0, 3, 0, 100, 2, 126, 30, 1, 0.65f},
};

// Inverse of the sigmoid. It needs p strictly between 0 and 1, since either end gives an infinity.
float logit(float p) {
    return std::log(p / (1.0f - p));
}

// Channel values of one cell (per anchor block for the anchor-based families).
std::vector<float> encodeCell(YoloDecodingFamily family, const Placed& p) {
    const float s = static_cast<float>(strides[static_cast<std::size_t>(p.layer)]);
    const float cx = (p.xmin + p.xmax) / 2, cy = (p.ymin + p.ymax) / 2;
    const float bw = p.xmax - p.xmin, bh = p.ymax - p.ymin;
    std::vector<float> cell(5 + classes, 0.0f);
    // Looked up for every family, so p.anchor must be a valid index even for boxes whose family
    // ignores it.
    const auto& anchor = anchors[static_cast<std::size_t>(p.layer)][static_cast<std::size_t>(p.anchor)];
    switch (family) {
        case YoloDecodingFamily::v5AB:
            // Inverts x = (2v - 0.5 + column) * s and w = (2v)^2 * anchor. For the first box v is
            // (2.3125 - 2 + 0.5) / 2 = 0.40625, which decodes to (0.8125 - 0.5 + 2) * 16 = 37.
            cell[0] = (cx / s - static_cast<float>(p.column) + 0.5f) / 2;
            cell[1] = (cy / s - static_cast<float>(p.row) + 0.5f) / 2;
            cell[2] = std::sqrt(bw / anchor[0]) / 2;
            cell[3] = std::sqrt(bh / anchor[1]) / 2;
            cell[4] = 0.98f;
            for (int k = 0; k < classes; ++k) cell[5 + k] = 0.05f;
            // Confidence is objectness times class score, so dividing by 0.98 makes the product
            // come back as p.score.
            cell[5 + p.label] = p.score / 0.98f;
            break;
        case YoloDecodingFamily::v3AB:
            // The offset within the cell passes through logit, so a centre lying exactly on a cell
            // border cannot be encoded. For the same reason p.score has to stay below 0.98.
            cell[0] = logit(cx / s - static_cast<float>(p.column));
            cell[1] = logit(cy / s - static_cast<float>(p.row));
            cell[2] = std::log(bw / anchor[0]);
            cell[3] = std::log(bh / anchor[1]);
            cell[4] = logit(0.98f);
            for (int k = 0; k < classes; ++k) cell[5 + k] = -4.0f;
            cell[5 + p.label] = logit(p.score / 0.98f);
            break;
        case YoloDecodingFamily::R1AF:
            cell[0] = cx / s - static_cast<float>(p.column);
            cell[1] = cy / s - static_cast<float>(p.row);
            cell[2] = std::log(bw / s);
            cell[3] = std::log(bh / s);
            // The expected confidence is the class score alone: 0.95 must not come back as 0.95 *
            // 0.9 = 0.855.
            cell[4] = 0.9f;
            cell[5 + p.label] = p.score;
            break;
        case YoloDecodingFamily::TLBR:
            // Distances in strides from the middle of the cell to the four sides. For the first
            // box the left one is 2.5 - 22 / 16 = 1.125 and the right one 52 / 16 - 2.5 = 0.75.
            // They stay positive only while the box contains that middle.
            cell[0] = static_cast<float>(p.column) + 0.5f - p.xmin / s;
            cell[1] = static_cast<float>(p.row) + 0.5f - p.ymin / s;
            cell[2] = p.xmax / s - static_cast<float>(p.column) - 0.5f;
            cell[3] = p.ymax / s - static_cast<float>(p.row) - 0.5f;
            cell[4] = 0.9f;
            cell[5 + p.label] = p.score;
            break;
        case YoloDecodingFamily::YOLO26:
            // The assignment shrinks the cell to five values, so the class scores are appended
            // rather than written by index.
            cell = {p.xmin, p.ymin, p.xmax, p.ymax, 0.9f};
            for (int k = 0; k < classes; ++k) cell.push_back(k == p.label ? p.score : 0.01f);
            break;
    }
    return cell;
}

std::vector<float> backgroundCell(YoloDecodingFamily family) {
    std::vector<float> cell(5 + classes, 0.0f);
    // These channels are logits, where zero would mean an objectness of 0.5; -6 gives about
    // 0.0025.
    if (family == YoloDecodingFamily::v3AB) cell[4] = -6.0f;
    return cell;
}

struct Variant {
    const char* name;
    Order order;
    Type type;
    float boxTolerance;    // fraction of the box size
    float pixelTolerance;  // plus pixels
    float scoreTolerance;
    bool padded = false;
};

const std::vector<Variant> variants = {
    {"NCHW FP32", Order::NCHW, Type::FP32, 0.0f, 0.01f, 1e-5f},
    {"NHWC FP32 padded", Order::NHWC, Type::FP32, 0.0f, 0.01f, 1e-5f, true},
    {"HWC FP32", Order::HWC, Type::FP32, 0.0f, 0.01f, 1e-5f},
    {"NCHW FP16", Order::NCHW, Type::FP16, 0.004f, 0.15f, 2e-3f},
    {"NHWC FP16", Order::NHWC, Type::FP16, 0.004f, 0.15f, 2e-3f},
    {"CHW FP16 padded", Order::CHW, Type::FP16, 0.004f, 0.15f, 2e-3f, true},
    {"NCHW U8", Order::NCHW, Type::U8F, 0.04f, 1.0f, 0.02f},
    {"NHWC U8 padded", Order::NHWC, Type::U8F, 0.04f, 1.0f, 0.02f, true},
    {"HWC U8", Order::HWC, Type::U8F, 0.04f, 1.0f, 0.02f},
};

// The values must be the complete tensor content and not empty, because the quantised types take
// their range from the smallest and largest of them. The lower end is pulled down to 0 when all
// values are positive.
TensorLayout layoutFor(const Variant& v, const std::vector<float>& values) {
    TensorLayout layout{v.order, v.type};
    if (v.type == Type::U8F || v.type == Type::U16F) {
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        layout = quantizedLayout(v.order, v.type, std::min(*low, 0.0f), *high);
    }
    // Padded variants keep the tolerances of their type, so the extra bytes must not alter what is
    // decoded.
    if (v.padded) {
        layout.rowPadding = 8;
        layout.leadingGap = 16;
    }
    return layout;
}

std::shared_ptr<NNData> gridOutput(YoloDecodingFamily family, const Variant& v) {
    const bool anchored = family == YoloDecodingFamily::v5AB || family == YoloDecodingFamily::v3AB;
    const int anchorsPerLayer = anchored ? 2 : 1;
    const int block = 5 + classes;
    NNDataBuilder builder;
    for (int l = 0; l < 2; ++l) {
        const int gw = inputWidth / strides[static_cast<std::size_t>(l)];
        const int gh = inputHeight / strides[static_cast<std::size_t>(l)];
        std::map<std::pair<int, int>, std::vector<float>> cells;
        for (const auto& p : placed) {
            if (p.layer != l) continue;
            // The first box in a cell fills all its anchor blocks with background, so an anchor
            // without a box stays silent. Each box then overwrites just its own block, with anchor
            // 1 starting at channel 8.
            auto& cell = cells[{p.row, p.column}];
            if (cell.empty()) {
                for (int a = 0; a < anchorsPerLayer; ++a) {
                    const auto background = backgroundCell(family);
                    cell.insert(cell.end(), background.begin(), background.end());
                }
            }
            const auto encoded = encodeCell(family, p);
            std::copy(encoded.begin(), encoded.end(), cell.begin() + (anchored ? p.anchor * block : 0));
        }
        const auto background = backgroundCell(family);
        auto value = [&, background](int c, int h, int w) {
            const auto it = cells.find({h, w});
            // The background holds one block, while c runs over all anchors: channel 12 of an
            // anchored output maps to 12 % 8 = 4.
            return it != cells.end() ? it->second[static_cast<std::size_t>(c)] : background[static_cast<std::size_t>(c % block)];
        };
        // The values are gathered through the same function that fills the tensor, so the
        // quantisation range fits what is written.
        std::vector<float> all;
        for (int c = 0; c < block * anchorsPerLayer; ++c)
            for (int h = 0; h < gh; ++h)
                for (int w = 0; w < gw; ++w) all.push_back(value(c, h, w));
        builder.addPlanes(l == 0 ? "out1_yolo" : "out2_yolo", static_cast<std::uint32_t>(block * anchorsPerLayer),
                          static_cast<std::uint32_t>(gh), static_cast<std::uint32_t>(gw), layoutFor(v, all), value);
    }
    return builder.inputSize(inputWidth, inputHeight).build();
}

// Boxes lie along the width of a plane one row high, one slot per column, with corners already in
// pixels.
std::shared_ptr<NNData> endToEndOutput(const Variant& v) {
    const int slots = 40;
    auto value = [](int c, int, int w) {
        if (w < static_cast<int>(placed.size())) return encodeCell(YoloDecodingFamily::YOLO26, placed[static_cast<std::size_t>(w)])[static_cast<std::size_t>(c)];
        // Unused slots have class scores of 1.0 but only 0.1 in channel 4. They must yield no
        // detection, since the number of results is checked.
        return c == 4 ? 0.1f : 1.0f;
    };
    std::vector<float> all;
    for (int c = 0; c < 5 + classes; ++c)
        for (int w = 0; w < slots; ++w) all.push_back(value(c, 0, w));
    return NNDataBuilder()
        .addPlanes("out_yolo", 5 + classes, 1, slots, layoutFor(v, all), value)
        .inputSize(inputWidth, inputHeight)
        .build();
}

void expectPlacedBoxes(const ImgDetections& detections, const Variant& v, const char* family) {
    auto expected = placed;
    // Results are compared by position, so the decoder has to return them by falling confidence.
    // The scores are 0.1 apart, more than the tolerances can blur.
    std::sort(expected.begin(), expected.end(), [](const Placed& a, const Placed& b) { return a.score > b.score; });
    // A wrong count ends this function before the loop could index past the detections.
    ASSERT_EQ(detections.detections.size(), expected.size()) << family << " " << v.name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& d = detections.detections[i];
        const auto& p = expected[i];
        const auto box = pixelBox(d, inputWidth, inputHeight);
        // For the first box in U8 this allows 0.04 * 30 + 1 = 2.2 pixels.
        const float tx = v.boxTolerance * (p.xmax - p.xmin) + v.pixelTolerance;
        const float ty = v.boxTolerance * (p.ymax - p.ymin) + v.pixelTolerance;
        EXPECT_NEAR(box[0], p.xmin, tx) << family << " " << v.name << " box " << i;
        EXPECT_NEAR(box[1], p.ymin, ty) << family << " " << v.name << " box " << i;
        EXPECT_NEAR(box[2], p.xmax, tx) << family << " " << v.name << " box " << i;
        EXPECT_NEAR(box[3], p.ymax, ty) << family << " " << v.name << " box " << i;
        EXPECT_NEAR(d.confidence, p.score, v.scoreTolerance) << family << " " << v.name << " box " << i;
        EXPECT_EQ(d.label, static_cast<std::uint32_t>(p.label)) << family << " " << v.name << " box " << i;
    }
}

TEST(YoloRoundTrip, GridFamiliesDecodePlacedBoxes) {
    const std::vector<std::pair<YoloDecodingFamily, const char*>> families = {
        {YoloDecodingFamily::v5AB, "v5AB"},
        {YoloDecodingFamily::v3AB, "v3AB"},
        {YoloDecodingFamily::R1AF, "R1AF"},
        {YoloDecodingFamily::TLBR, "TLBR"},
    };
    for (const auto& [family, name] : families) {
        for (const auto& v : variants) {
            auto output = gridOutput(family, v);
            // Built anew for each variant because decodeYolo takes the properties by non-const
            // reference. The lowest placed score, 0.65, lies above the default threshold of 0.5.
            auto properties = yoloProperties(family, classes, strides);
            properties.parser.anchorsV2 = anchors;
            expectPlacedBoxes(decodeYolo(*output, properties), v, name);
        }
    }
}

TEST(YoloRoundTrip, EndToEndDecodesPlacedBoxes) {
    // One quantisation scale must cover pixel corners and scores here, so the quantised case
    // uses 16-bit values.
    auto endToEndVariants = variants;
    for (auto& v : endToEndVariants) {
        if (v.type == Type::U8F) {
            // Corners reach 126, so an 8-bit step would be about 0.49, useless for scores; a
            // 16-bit step is about 0.002.
            v.type = Type::U16F;
            v.name = "U16 quantised";
            v.boxTolerance = 0.0f;
            v.pixelTolerance = 0.01f;
            v.scoreTolerance = 2e-3f;
        }
        // Half floats between 64 and 128 are 0.0625 apart, just within 0.07.
        if (v.type == Type::FP16) v.boxTolerance = 0.0f, v.pixelTolerance = 0.07f;
    }
    for (const auto& v : endToEndVariants) {
        auto output = endToEndOutput(v);
        auto properties = yoloProperties(YoloDecodingFamily::YOLO26, classes, {});
        expectPlacedBoxes(decodeYolo(*output, properties), v, "end-to-end");
    }
}

}  // namespace
}  // namespace tavk
