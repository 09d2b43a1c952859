// One filtering round, case by case: pass-through, confidence bounds, remapping into a
// reference, overlap modes, angle folding, count limits, the panorama seam, source-mask
// weights, the output mask and the remap cache.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

#include "imageproc/detfilter/FilterRound.hpp"
#include "support/ErrorText.hpp"
#include "tavk/serialization/Json.hpp"

namespace {

using namespace tavk;
using impl::filterDetectionRound;
using Config = ImgDetectionsFilterConfig;
using Mode = Config::OverlapMode;

// Pixel figures in the tests rest on this size: a box side of 0.1 is 64 px across the width but 48
// px down the height.
constexpr std::uint32_t W = 640;
constexpr std::uint32_t H = 480;

// Centre and size are given as normalized coordinates (the true flags), so 1.0 is the right or
// bottom edge and values beyond it describe boxes outside the image. The angle is in degrees and
// comes last, because few cases rotate a box.
ImgDetection det(float cx, float cy, float w, float h, float confidence, std::uint32_t label = 0, float angle = 0.0f) {
    return ImgDetection(RotatedRect(Point2f(cx, cy, true), Size2f(w, h, true), angle), confidence, label);
}

// Builds one input message. Passing std::nullopt for t leaves the message without a
// transformation, which InputErrors relies on; omitting t gives the plain W x H image. tsNs counts
// nanoseconds from the steady clock's epoch, so tests can order inputs without waiting.
std::shared_ptr<ImgDetections> message(std::vector<ImgDetection> detections,
                                       std::optional<ImgTransformation> t = ImgTransformation(W, H),
                                       std::int64_t sequence = 1, std::int64_t tsNs = 1000) {
    auto m = std::make_shared<ImgDetections>();
    m->detections = std::move(detections);
    if (t) m->setTransformation(*t);
    m->setSequenceNum(sequence);
    m->setTimestamp(Buffer::SteadyTime(std::chrono::nanoseconds(tsNs)));
    return m;
}

// Reduces an output to its confidences in output order. Where a test gives each box its own
// confidence, this one list shows both which boxes survived and how they are ordered.
std::vector<float> confidences(const ImgDetections& out) {
    std::vector<float> result;
    for (const auto& d : out.detections) result.push_back(d.confidence);
    return result;
}

// Supplies defaults for what a case does not care about. Without a reference, a single input's own
// transformation becomes the output's, as the first test checks; the tests that expect output from
// two or more inputs pass one explicitly.
std::shared_ptr<ImgDetections> round(const std::vector<std::shared_ptr<ImgDetections>>& inputs, const Config& config = {},
                                     std::optional<ImgTransformation> reference = {},
                                     const std::vector<std::shared_ptr<ImgFrame>>& masks = {},
                                     std::vector<impl::MaskRemapCache>* caches = nullptr) {
    return filterDetectionRound(inputs, config, reference, masks, caches);
}


// Lets whole detections be compared through their serialized fields, with readable output on
// failure. Not usable for a NaN confidence, since NaN never equals itself and the comparison would
// fail.
nlohmann::json json(const std::vector<ImgDetection>& detections) {
    return nlohmann::json(detections);
}

TEST(FilterRound, DefaultsPassEverythingInOrderWithTheInputsMetadata) {
    ImgTransformation t(W, H);
    t.addScale(0.5f, 0.5f);
    // The confidences -1 and 1.5 lie outside 0..1 on purpose: a default bound applied by mistake
    // would drop one of them. The labels differ so that a swapped order shows up too.
    auto input = message({det(0.5f, 0.5f, 0.2f, 0.2f, 0.3f, 4), det(0.1f, 0.2f, 0.1f, 0.1f, -1.0f, 2),
                          det(0.7f, 0.7f, 0.1f, 0.3f, 1.5f, 9)},
                         t, 42, 5000);
    const auto out = round({input});
    EXPECT_EQ(json(out->detections), json(input->detections));
    EXPECT_EQ(out->getSequenceNum(), 42);
    EXPECT_EQ(out->getTimestamp(), input->getTimestamp());
    ASSERT_TRUE(out->transformation);
    EXPECT_TRUE(out->transformation->isEqualTransformation(t));
    // The input carries no segmentation mask, so none may appear in the output.
    EXPECT_EQ(out->getSegmentationMaskWidth(), 0u);
}

TEST(FilterRound, LatestInputGivesTheMetadataEarlierWinsTies) {
    const ImgTransformation t(W, H);
    // Timestamps are 10, 30 and 30: the second and third tie for latest. Sequence number 2 shows
    // that a later input replaces the current choice only when strictly newer. The detection lists
    // are empty, so metadata does not depend on having any boxes.
    const auto out = round({message({}, t, 1, 10), message({}, t, 2, 30), message({}, t, 3, 30)}, {}, t);
    EXPECT_EQ(out->getSequenceNum(), 2);
}

TEST(FilterRound, LabelAndConfidenceBounds) {
    // All four boxes coincide, yet none suppresses another because they come from one input; only
    // the edited bound decides. The NaN box must survive both bounds, so a bound has to reject by
    // "below min" or "above max", both false for NaN. Testing for "within range" instead would
    // drop it.
    auto input = message({det(0.5f, 0.5f, 0.1f, 0.1f, -1.0f, 1), det(0.5f, 0.5f, 0.1f, 0.1f, 1.5f, 2),
                          det(0.5f, 0.5f, 0.1f, 0.1f, 0.5f, 3), det(0.5f, 0.5f, 0.1f, 0.1f, std::nanf(""), 4)});
    struct Case {
        const char* name;
        std::function<void(Config&)> edit;
        std::vector<std::uint32_t> labels;
    };
    // The last case separates an empty keep list from an unset one: unset keeps every label, empty
    // keeps none.
    const std::vector<Case> cases{
        {"defaults: 0 and 1 are not bounds", [](Config&) {}, {1, 2, 3, 4}},
        {"max 0.99 drops 1.5", [](Config& c) { c.maxConfidence = 0.99f; }, {1, 3, 4}},
        {"min 0.2 drops -1", [](Config& c) { c.minConfidence = 0.2f; }, {2, 3, 4}},
        {"keep 2 and 3", [](Config& c) { c.labelsToKeep = std::vector<std::uint32_t>{2, 3}; }, {2, 3}},
        {"reject 3", [](Config& c) { c.labelsToReject = std::vector<std::uint32_t>{3}; }, {1, 2, 4}},
        {"empty keep list", [](Config& c) { c.labelsToKeep = std::vector<std::uint32_t>{}; }, {}},
    };
    for (const auto& c : cases) {
        // A fresh config for each case, so one case's edit cannot leak into the next.
        Config config;
        c.edit(config);
        std::vector<std::uint32_t> labels;
        const auto out = round({input}, config);
        for (const auto& d : out->detections) labels.push_back(d.label);
        EXPECT_EQ(labels, c.labels) << c.name;
    }
}

TEST(FilterRound, BoxesAreRemappedIntoTheReferenceAndClippedByIt) {
    // The input (320 x 480) shows the right half of the reference's image.
    ImgTransformation half(W, H);
    // The crop starts at x = 320, so an input x maps to 320 + 320 * x reference pixels. The first
    // box's centre 0.5 lands at 480 px, which is 0.75 of 640, and its width of 160 px shrinks from
    // 0.5 to 0.25. Heights are unchanged.
    half.addCrop(320, 0, 320, 480);
    const ImgTransformation reference(W, H);
    // Box 2 maps to 672..736 px, wholly past the reference's 640 px, and is dropped. Box 3 maps to
    // 608..672 px and straddles the edge, so it stays.
    auto input = message({det(0.5f, 0.5f, 0.5f, 0.5f, 0.9f, 1), det(1.2f, 0.5f, 0.2f, 0.2f, 0.8f, 2),
                          det(1.0f, 0.5f, 0.2f, 0.2f, 0.7f, 3)},
                         half);
    const auto out = round({input}, {}, reference);
    ASSERT_EQ(out->detections.size(), 2u) << "the box fully outside the reference is dropped";
    const auto inside = out->detections[0].getBoundingBox();
    EXPECT_NEAR(inside.center.x, 0.75f, 1e-5f);
    EXPECT_NEAR(inside.center.y, 0.5f, 1e-5f);
    EXPECT_NEAR(inside.size.width, 0.25f, 1e-5f);
    EXPECT_NEAR(inside.size.height, 0.5f, 1e-5f);
    // The flag matters as well as the number: a centre left in pixels would mislead readers that
    // expect normalized output.
    EXPECT_TRUE(inside.center.hasNormalized && inside.center.normalized);
    EXPECT_NEAR(out->detections[0].xmin, 0.625f, 1e-5f);
    // Partly inside: kept whole, reaching past the right edge.
    EXPECT_EQ(out->detections[1].label, 3u);
    EXPECT_NEAR(out->detections[1].getBoundingBox().center.x, 1.0f, 1e-5f);
    EXPECT_NEAR(out->detections[1].xmax, 1.05f, 1e-5f);
}

// Two inputs see one object: equal boxes of 240 px shifted by 80 px overlap with IoU 0.5.
TEST(FilterRound, OverlapModesBetweenInputs) {
    const ImgTransformation t(W, H);
    // In pixels a spans 80..320 and b spans 160..400. They share 160 px of a 320 px union, and
    // their vertical extents are equal, hence the IoU of 0.5 that the thresholds 0.4 and 0.5 are
    // set around.
    const auto a = det(200.0f / W, 0.5f, 240.0f / W, 0.5f, 0.9f, 7);
    const auto b = det(280.0f / W, 0.5f, 240.0f / W, 0.5f, 0.6f, 7);
    const auto otherLabel = det(280.0f / W, 0.5f, 240.0f / W, 0.5f, 0.6f, 8);
    struct Case {
        const char* name;
        Mode mode;
        float threshold;
        std::vector<ImgDetection> first, second;
        std::vector<float> kept;
    };
    // The case with {a, a} has an IoU of 1 against a threshold of 0, the strongest possible match,
    // and still keeps both: overlap is judged between inputs only.
    const std::vector<Case> cases{
        {"suppress", Mode::SUPPRESS, 0.4f, {a}, {b}, {0.9f}},
        {"suppress keeps the stronger from either side", Mode::SUPPRESS, 0.4f, {b}, {a}, {0.9f}},
        {"keep all", Mode::KEEP_ALL, 0.4f, {a}, {b}, {0.9f, 0.6f}},
        {"IoU equal to the threshold is no match", Mode::SUPPRESS, 0.5f, {a}, {b}, {0.9f, 0.6f}},
        {"different labels never match", Mode::SUPPRESS, 0.4f, {a}, {otherLabel}, {0.9f, 0.6f}},
        {"same input never suppressed", Mode::SUPPRESS, 0.0f, {a, a}, {}, {0.9f, 0.9f}},
        {"merge", Mode::MERGE, 0.4f, {a}, {b}, {0.9f}},
    };
    for (const auto& c : cases) {
        Config config;
        config.overlapMode = c.mode;
        config.overlapIouThreshold = c.threshold;
        const auto out = round({message(c.first, t), message(c.second, t)}, config, t);
        EXPECT_EQ(confidences(*out), c.kept) << c.name;
        if (c.mode == Mode::MERGE) {
            // Weights 0.9 / 1.5 and 0.6 / 1.5: centre 0.6 * 200 + 0.4 * 280 = 232 px.
            EXPECT_NEAR(out->detections[0].getBoundingBox().center.x, 232.0f / W, 1e-5f);
            // Averaging two widths of 240 px gives 240 again, whereas the union of the boxes would
            // be 320 px wide. The merged confidence is the larger one, 0.9, not a sum or a mean.
            EXPECT_NEAR(out->detections[0].getBoundingBox().size.width, 240.0f / W, 1e-5f);
            EXPECT_EQ(out->detections[0].label, 7u);
        } else if (c.kept.size() == 1) {
            EXPECT_NEAR(out->detections[0].getBoundingBox().center.x, 200.0f / W, 1e-5f) << c.name;
        }
    }
}

TEST(FilterRound, AnglesFoldIntoPlusMinus45WithSidesSwapped) {
    const ImgTransformation t(W, H);
    // 50 degrees folds to 50 - 90 = -40, and the sides trade places to describe the same
    // rectangle. The swap has to happen in pixels (128 x 48 becomes 48 x 128), because width and
    // height are normalized by different lengths: swapping 0.2 and 0.1 directly would change the
    // shape.
    const auto out = round({message({det(0.5f, 0.5f, 0.2f, 0.1f, 0.5f, 0, 50.0f)}, t)}, {}, t);
    ASSERT_EQ(out->detections.size(), 1u);
    const auto box = out->detections[0].getBoundingBox();
    EXPECT_NEAR(box.angle, -40.0f, 1e-4f);
    EXPECT_NEAR(box.size.width, 48.0f / W, 1e-5f) << "0.1 of the height, now the width";
    EXPECT_NEAR(box.size.height, 128.0f / H, 1e-5f);
}

TEST(FilterRound, CountLimitKeepsTheMostConfidentInInputOrder) {
    auto input = message({det(0.5f, 0.5f, 0.1f, 0.1f, 0.3f, 0), det(0.5f, 0.5f, 0.1f, 0.1f, 0.9f, 1),
                          det(0.5f, 0.5f, 0.1f, 0.1f, 0.5f, 2), det(0.5f, 0.5f, 0.1f, 0.1f, 0.8f, 3)});
    struct Case {
        std::uint32_t limit;
        bool sort;
        std::vector<float> kept;
    };
    // A limit of 0 means no detections, not "unlimited". With limit 3 the weakest, 0.3, goes and
    // the rest keep their input order 0.9, 0.5, 0.8 unless sorting is asked for. A limit above the
    // count changes nothing.
    const Case cases[]{{0, false, {}}, {2, false, {0.9f, 0.8f}}, {3, false, {0.9f, 0.5f, 0.8f}},
                       {3, true, {0.9f, 0.8f, 0.5f}}, {10, false, {0.3f, 0.9f, 0.5f, 0.8f}}};
    for (const auto& c : cases) {
        Config config;
        config.maxDetections = c.limit;
        config.sortByConfidence = c.sort;
        EXPECT_EQ(confidences(*round({input}, config)), c.kept) << c.limit << " sorted " << c.sort;
    }
}

TEST(FilterRound, SizeAndRegionFiltersWorkInOutputPixels) {
    // The boxes are 64, 192 and 64 px wide, so the width range removes the middle one. The region
    // ends at 400 x 300 px; the third box starts at 544 px and lies outside it, while the other
    // two lie fully inside.
    auto input = message({det(0.5f, 0.5f, 0.1f, 0.1f, 0.1f), det(0.2f, 0.2f, 0.3f, 0.3f, 0.2f),
                          det(0.9f, 0.9f, 0.1f, 0.1f, 0.3f)});
    Config sizes;
    sizes.setWidthRange(60.0f, 100.0f);  // 64 px wide boxes only
    EXPECT_EQ(confidences(*round({input}, sizes)), (std::vector<float>{0.1f, 0.3f}));
    Config region;
    region.regionOfInterest = Rect(0, 0, 400, 300);
    EXPECT_EQ(confidences(*round({input}, region)), (std::vector<float>{0.1f, 0.2f}));
}

// A full 360-degree equirectangular image of 720 x 360: period 720, seam window [0, 720].
ImgTransformation equirect() {
    // In an equirectangular image the focal length is pixels per radian, so a full turn of 2 pi
    // covers exactly 720 px and the left and right edges meet.
    const float f = 720.0f / (2.0f * std::numbers::pi_v<float>);
    const ImgTransformation::Matrix3 k{{{f, 0.0f, 360.0f}, {0.0f, f, 180.0f}, {0.0f, 0.0f, 1.0f}}};
    return ImgTransformation(720, 360, k, CameraModel::Equirectangular, {});
}

TEST(FilterRound, PanoramaBoxesAcrossTheSeamSplit) {
    const auto t = equirect();
    struct Case {
        const char* name;
        float centre, width;  // pixels
        std::vector<std::pair<float, float>> spans;  // xmin, xmax in pixels
    };
    // A box at 710 px spans 690..730; the 10 px past the seam wrap to 0..10 and come first in the
    // output, so one input box yields two detections. At 705 px with width 30.8 the box ends at
    // 720.4, and the 0.4 px remainder is discarded instead of becoming its own detection.
    const std::vector<Case> cases{
        {"inside", 360.0f, 40.0f, {{340.0f, 380.0f}}},
        {"across the seam", 710.0f, 40.0f, {{0.0f, 10.0f}, {690.0f, 720.0f}}},
        {"sliver under a pixel", 705.0f, 30.8f, {{689.6f, 720.0f}}},
    };
    for (const auto& c : cases) {
        const auto out = round({message({det(c.centre / 720.0f, 0.5f, c.width / 720.0f, 0.2f, 0.7f)}, t)}, {}, t);
        ASSERT_EQ(out->detections.size(), c.spans.size()) << c.name;
        for (std::size_t i = 0; i < c.spans.size(); ++i) {
            EXPECT_NEAR(out->detections[i].xmin * 720.0f, c.spans[i].first, 1e-3f) << c.name << " " << i;
            EXPECT_NEAR(out->detections[i].xmax * 720.0f, c.spans[i].second, 1e-3f) << c.name << " " << i;
        }
    }
}

constexpr std::uint32_t MW = 64;
constexpr std::uint32_t MH = 48;

// A GRAY8 mask of MW x MH, set where x < columns.
std::shared_ptr<ImgFrame> maskFrame(std::uint32_t columns, const ImgTransformation& t) {
    auto frame = std::make_shared<ImgFrame>();
    frame->setType(ImgFrame::Type::GRAY8);
    frame->setSize(MW, MH);
    // The stride equals the width, so rows are packed and the payload is exactly MW * MH bytes, as
    // the indexing below assumes.
    frame->setStride(MW);
    std::vector<std::uint8_t> bytes(MW * MH, 0);
    for (std::uint32_t r = 0; r < MH; ++r)
        for (std::uint32_t c = 0; c < columns && c < MW; ++c) bytes[r * MW + c] = 1;
    frame->setData(std::move(bytes));
    frame->setTransformation(t);
    return frame;
}

TEST(FilterRound, SourceMasksWeighDetections) {
    const ImgTransformation t(MW, MH);
    // A box of columns 16..32: the mask over columns < 24 covers half of it.
    const auto box = det(24.0f / MW, 0.5f, 16.0f / MW, 0.5f, 0.9f, 1);
    // The same rectangle as box with a lower confidence, so the two always match and only coverage
    // and confidence can pick the winner.
    const auto covered = det(24.0f / MW, 0.5f, 16.0f / MW, 0.5f, 0.6f, 1);
    {
        SCOPED_TRACE("no mask pixel under the box: gone");
        // The mask ends before column 8 and the box begins at column 16. Zero coverage removes the
        // detection even though no other input competes with it.
        const auto out = round({message({box}, t)}, {}, {}, {maskFrame(8, t)});
        EXPECT_TRUE(out->detections.empty());
    }
    {
        SCOPED_TRACE("half covered loses to fully covered despite its confidence");
        // Masks pair with inputs by position: the first halves the coverage of the 0.9 box, the
        // second covers the 0.6 box fully.
        const auto out = round({message({box}, t), message({covered}, t)}, {}, t, {maskFrame(24, t), maskFrame(MW, t)});
        EXPECT_EQ(confidences(*out), std::vector<float>{0.6f});
    }
    {
        SCOPED_TRACE("equal weights: confidence decides");
        const auto out = round({message({box}, t), message({covered}, t)}, {}, t, {maskFrame(MW, t), maskFrame(MW, t)});
        EXPECT_EQ(confidences(*out), std::vector<float>{0.9f});
    }
    // Masks are all or nothing: an empty list is accepted, but two inputs with one mask are
    // refused.
    EXPECT_EQ(tavk::test::errorOf([&] { round({message({box}, t), message({covered}, t)}, {}, t, {maskFrame(MW, t)}); }),
              "ImgDetectionsFilter source mask count mismatch");
    // The frame itself is 64 x 48, but its transformation says 64 x 40.
    EXPECT_EQ(tavk::test::errorOf([&] { round({message({box}, t)}, {}, {}, {maskFrame(MW, ImgTransformation(MW, 40))}); }),
              "ImgDetectionsFilter source masks must be GRAY8 frames matching the output transformation and dimensions");
    auto shortMask = maskFrame(MW, t);
    // One row short: 64 * 47 = 3008 bytes where the frame's declared size needs 3072. The type and
    // transformation still match, so the payload check is the one reached.
    shortMask->setData(std::vector<std::uint8_t>(MW * (MH - 1), 1));
    EXPECT_EQ(tavk::test::errorOf([&] { round({message({box}, t)}, {}, {}, {shortMask}); }),
              "ImgDetectionsFilter source mask payload is too small");
}

TEST(FilterRound, InputErrors) {
    // A size range makes the round measure boxes in pixels, which cannot be done without a
    // transformation.
    Config geometry;
    geometry.setSizeRange(1.0f, 1e6f);
    EXPECT_EQ(tavk::test::errorOf([&] { round({}); }), "ImgDetectionsFilter requires at least one linked input");
    EXPECT_EQ(tavk::test::errorOf([&] { round({message({det(0.5f, 0.5f, 0.1f, 0.1f, 0.5f)}, std::nullopt)}, geometry); }),
              "ImgDetectionsFilter requires a valid input ImgTransformation");
    // The detection list is empty, so the refusal depends on the transformations alone and not on
    // there being a box to remap.
    EXPECT_EQ(tavk::test::errorOf([&] { round({message({}, equirect())}, {}, ImgTransformation(W, H)); }),
              "ImgDetectionsFilter v1 cannot remap a panorama input to a different transformation");
}

// An input mask naming detection i by value i (values past 254 wrap round to 0 and beyond).
std::shared_ptr<ImgDetections> manyWithMask(std::size_t count, const ImgTransformation& t) {
    std::vector<ImgDetection> detections;
    // Identical boxes are fine here: coming from one input they do not suppress each other, so all
    // count of them reach the output.
    for (std::size_t i = 0; i < count; ++i) detections.push_back(det(0.5f, 0.5f, 0.1f, 0.1f, 0.5f, 0));
    auto input = message(detections, t);
    // One byte per pixel, cycling through 0..255. The value 255 stands for "no detection", which
    // leaves 0..254 as usable indices.
    std::vector<std::uint8_t> mask(t.width * t.height);
    for (std::size_t p = 0; p < mask.size(); ++p) mask[p] = static_cast<std::uint8_t>(p % 256);
    input->setSegmentationMask(mask, t.width, t.height);
    return input;
}

TEST(FilterRound, MaskMarksOnlyOutputDetectionsUpTo254) {
    // As many pixels as detections, and more than 255 of both, so the values reach 255 at pixel
    // 255 and start again at 0 from pixel 256.
    const ImgTransformation t(20, 15);  // 300 pixels
    // Nothing is filtered and the order is kept, so output indices equal input indices and mask
    // values need no renumbering. Detections from index 255 on are still output, though no mask
    // value can name them.
    const auto out = round({manyWithMask(300, t)});
    ASSERT_EQ(out->detections.size(), 300u);
    const auto mask = out->getMaskData();
    ASSERT_TRUE(mask);
    ASSERT_EQ(mask->size(), 300u);
    for (std::size_t p = 0; p < 300; ++p) {
        const auto value = static_cast<std::uint8_t>(p % 256);
        EXPECT_EQ((*mask)[p], value == 255 ? 255 : value) << p;
    }
}

TEST(FilterRound, RemapCacheIsReusedUntilTheReferenceChanges) {
    const ImgTransformation t(20, 15);
    // With ten detections only the values 0..9 name one; the rest of the cycle, 10..254, must come
    // out as 255.
    const auto input = manyWithMask(10, t);
    // Starts empty and outlives the calls below; the round itself creates the entry for its one
    // input.
    std::vector<impl::MaskRemapCache> caches;
    // Counts pixels that name a detection. The result -1 sets an output without a mask apart from
    // one whose mask is entirely background, which gives 0.
    const auto painted = [](const ImgDetections& out) {
        const auto mask = out.getMaskData();
        return mask ? std::count_if(mask->begin(), mask->end(), [](std::uint8_t v) { return v != 255; }) : -1;
    };
    // Values 0..9 sit at pixels 0..9 and 256..265.
    EXPECT_EQ(painted(*round({input}, {}, t, {}, &caches)), 20);
    ASSERT_EQ(caches.size(), 1u);
    // Poison the lookup: a reused cache now maps every pixel nowhere.
    std::fill(caches[0].lookup.begin(), caches[0].lookup.end(), impl::MaskRemapCache::NO_SOURCE);
    // Same input and same reference as before: a count of 0 can only come from the poisoned
    // lookup, so it was not rebuilt.
    EXPECT_EQ(painted(*round({input}, {}, t, {}, &caches)), 0);
    ImgTransformation other(20, 15);
    // A scale by 1 leaves the geometry alone, and the output size stays 20 x 15. The source size
    // set next is what differs, so comparing output sizes alone would miss the change and go on
    // using the poisoned lookup.
    other.addScale(1.0f, 1.0f);
    other.setSourceSize(20, 16);
    EXPECT_GT(painted(*round({input}, {}, other, {}, &caches)), 0) << "a new reference rebuilds the lookup";
}

}  // namespace
