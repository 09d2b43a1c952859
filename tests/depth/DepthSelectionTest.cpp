// The Depth node's profile table walked without a device: fits, presets and back-end choice
// for the rows and sizes the table's own examples name.
#include <gtest/gtest.h>

#include "pipeline/node/depth/DepthSelection.hpp"
#include "support/ErrorText.hpp"

namespace {

using namespace tavk;
using namespace tavk::node;
using namespace tavk::node::depth;
using tavk::test::errorOf;
using M = DeviceModelZoo;
using P = StereoDepth::PresetMode;
using A = Depth::Algorithm;

// Rows count from 1, as in the case names below, so row(6) reads index 5 of profiles(). A number
// past the end throws from at(), and so does 0, because -1 cast to size_t becomes the largest
// index.
const Profile& row(int number) {
    return profiles().at(static_cast<std::size_t>(number - 1));
}

// Builds the list by casting 0 to 10, so a network whose enum value lies above 10 would be left
// out until the loop bound is raised.
std::vector<M> allModels() {
    std::vector<M> models;
    for (int m = 0; m <= 10; ++m) models.push_back(static_cast<M>(m));
    return models;
}

// The default gives the device every network. An explicitly passed empty list stays empty, which
// is how a case describes a device that holds no networks.
DeviceAbilities qrnc4(std::vector<A> supported, std::vector<M> models = allModels()) {
    return {Platform::QRNC4, std::move(supported), std::move(models)};
}

// The neural bands run from the network's side divided by the square root of two to the side
// multiplied by it. For row 6, 576 / 1.414 is 407.3 and 360 / 1.414 is 254.6, yet 407 x 254 fits,
// so the lower bounds act as whole pixels with the fraction dropped, and the bound itself is
// included.
TEST(DepthSelection, NeuralBandsAndPlainFits) {
    EXPECT_TRUE(profileFits(row(6), 576, 360));
    EXPECT_TRUE(profileFits(row(5), 576, 360));   // 768 x 480: 543..1086 by 339..678
    EXPECT_TRUE(profileFits(row(8), 400, 240));
    EXPECT_FALSE(profileFits(row(6), 400, 240));  // 407..814
    EXPECT_TRUE(profileFits(row(6), 407, 254));
    EXPECT_FALSE(profileFits(row(6), 406, 254));
    // Rows 13 and 16 act as upper limits with each side checked by itself: 1296 x 800 has fewer
    // pixels than 1280 x 1280 but fails on width, and 801 lines fail row 16 by one.
    EXPECT_TRUE(profileFits(row(13), 1280, 1280));
    EXPECT_FALSE(profileFits(row(13), 1296, 800));
    EXPECT_TRUE(profileFits(row(16), 1280, 800));
    EXPECT_FALSE(profileFits(row(16), 1280, 801));
}

TEST(DepthSelection, StereoPresets) {
    EXPECT_EQ(stereoPresetFor(17.0f), P::DEFAULT);
    EXPECT_EQ(stereoPresetFor(18.0f), P::FAST_ACCURACY);
    EXPECT_EQ(stereoPresetFor(60.0f), P::FAST_ACCURACY);
    EXPECT_EQ(stereoPresetFor(10.0f, Size{1920, 1080}), P::FAST_ACCURACY);  // no row fits
}

// The cases fill this by position, so the member order must match the braces in the table. An
// absent size means no resolution was requested.
struct BackendCase {
    const char* name;
    std::vector<A> supported;
    std::vector<M> models;
    std::optional<Size> size;
    float fps;
    A algorithm;
    Depth::Config config;
};

// Each case is decided by what the device supports, which networks it holds, the rate and the
// size. At 30 FPS, 1280 x 800 is wider than row 6's limit of 814, so the choice moves on to row
// 11; with the neural algorithms taken away it moves on to row 13.
TEST(DepthSelection, Qrnc4RowsForFpsAndSize) {
    const std::vector<A> all{A::STEREO, A::NEURAL, A::NEURAL_ASSISTED_STEREO, A::GPU_STEREO};
    const std::vector<A> noNeural{A::STEREO, A::GPU_STEREO};
    const std::vector<BackendCase> cases{
        {"fps 19 -> row 4", all, allModels(), std::nullopt, 19.0f, A::NEURAL, M::NEURAL_DEPTH_864X540},
        {"no size, 30 fps -> row 6", all, allModels(), std::nullopt, 30.0f, A::NEURAL, M::NEURAL_DEPTH_MEDIUM},
        {"1280x800 -> row 11", all, allModels(), Size{1280, 800}, 30.0f, A::NEURAL_ASSISTED_STEREO, std::monostate{}},
        {"1280x800 without neural -> row 13", noNeural, {}, Size{1280, 800}, 30.0f, A::STEREO, P::FAST_ACCURACY},
        // 400 x 240 fits rows 7 and 8; the walk stops at row 7.
        {"400x240 -> row 7", all, allModels(), Size{400, 240}, 30.0f, A::NEURAL, M::NEURAL_DEPTH_SMALL},
        {"400x240 without small -> row 8", all, {M::NEURAL_DEPTH_NANO}, Size{400, 240}, 30.0f, A::NEURAL,
         M::NEURAL_DEPTH_NANO},
        {"fps 0 counts as 30", all, allModels(), std::nullopt, 0.0f, A::NEURAL, M::NEURAL_DEPTH_MEDIUM},
        // A zoo without the medium network falls through to the next row it carries.
        {"missing model -> next row", all, {M::NEURAL_DEPTH_SMALL, M::NEURAL_DEPTH_NANO}, std::nullopt, 30.0f, A::NEURAL,
         M::NEURAL_DEPTH_SMALL},
        {"large size, only GPU fits", all, allModels(), Size{2592, 1944}, 30.0f, A::GPU_STEREO, std::monostate{}},
    };
    for (const auto& c : cases) {
        // The last argument turns strict mode off, so the result is a choice and not an error.
        const auto chosen = selectBackend(qrnc4(c.supported, c.models), c.size, c.fps, false);
        // Config holds a network, a preset or nothing, so the algorithm is compared separately:
        // two back ends with an empty config would otherwise look alike.
        EXPECT_EQ(chosen.algorithm, c.algorithm) << c.name;
        EXPECT_EQ(chosen.config, c.config) << c.name;
    }
}

TEST(DepthSelection, ToFAndOtherPlatforms) {
    const DeviceAbilities qrnc2tof{Platform::QRNC2, {A::STEREO, A::TOF}, {}};
    // ToF wins on this platform although stereo is listed first, the reverse of the QRNC4
    // expectation below.
    EXPECT_EQ(selectBackend(qrnc2tof, std::nullopt, 30.0f, false).algorithm, A::TOF);
    const DeviceAbilities qrnc3{Platform::QRNC3, {A::STEREO}, {}};
    const auto stereo = selectBackend(qrnc3, std::nullopt, 17.0f, false);
    EXPECT_EQ(stereo.algorithm, A::STEREO);
    EXPECT_EQ(stereo.config, Depth::Config(P::DEFAULT));
    // QRNC4 keeps stereo-based rows while stereo is there, and takes ToF only without it.
    EXPECT_EQ(selectBackend(qrnc4({A::STEREO, A::TOF, A::TOF_STEREO_FUSION}), std::nullopt, 30.0f, false).algorithm,
              A::STEREO);
    EXPECT_EQ(selectBackend(qrnc4({A::TOF}), std::nullopt, 30.0f, false).algorithm, A::TOF);
}

TEST(DepthSelection, StrictAndFallback) {
    // The helper's default still lists every network here, so this also shows that networks alone
    // do not open neural rows when the algorithm is not supported.
    const auto stereoOnly = qrnc4({A::STEREO});
    // The whole text is compared, including the rate printed as 60 without decimals.
    EXPECT_EQ(errorOf([&] { selectBackend(stereoOnly, Size{1280, 800}, 60.0f, true); }),
              "Depth: no available algorithm can serve the requested resolution 1280x800 at 60 FPS.");
    // Not strict: the fastest fitting row.
    const auto fallback = selectBackend(stereoOnly, Size{1280, 800}, 60.0f, false);
    EXPECT_EQ(fallback.algorithm, A::STEREO);
    EXPECT_EQ(fallback.config, Depth::Config(P::FAST_ACCURACY));
    // Nothing fits at all: stereo fast accuracy.
    EXPECT_EQ(selectBackend(stereoOnly, Size{4000, 3000}, 30.0f, false).config, Depth::Config(P::FAST_ACCURACY));
}

TEST(DepthSelection, SupportedAlgorithmsFromAnswers) {
    // The vectors are compared element by element, so the order of the returned algorithms is part
    // of the expectation.
    EXPECT_EQ(supportedAlgorithms(Platform::QRNC4, true, false, {M::NEURAL_DEPTH_SMALL, M::NEURAL_DEPTH_NANO}, true, true),
              (std::vector<A>{A::STEREO, A::NEURAL, A::NEURAL_ASSISTED_STEREO, A::GPU_STEREO}));
    // The medium network brings NEURAL but not NEURAL_ASSISTED_STEREO, and the fusion network
    // together with ToF brings TOF_STEREO_FUSION.
    EXPECT_EQ(supportedAlgorithms(Platform::QRNC4, true, true, {M::NEURAL_DEPTH_MEDIUM, M::TOF_NEURAL_FUSION_672X804},
                                  true, false),
              (std::vector<A>{A::STEREO, A::NEURAL, A::TOF, A::TOF_STEREO_FUSION}));
    // Flags off: nothing neural or GPU, whatever the zoo holds.
    EXPECT_EQ(supportedAlgorithms(Platform::QRNC4, true, false, allModels(), false, false), (std::vector<A>{A::STEREO}));
    // Only the fusion network: no NEURAL row can use it.
    EXPECT_EQ(supportedAlgorithms(Platform::QRNC4, true, false, {M::TOF_NEURAL_FUSION_672X804}, true, false),
              (std::vector<A>{A::STEREO}));
    // On QRNC2 a full zoo and both flags add nothing to stereo and ToF.
    EXPECT_EQ(supportedAlgorithms(Platform::QRNC2, true, true, allModels(), true, true), (std::vector<A>{A::STEREO, A::TOF}));
    EXPECT_TRUE(supportedAlgorithms(Platform::QRNC2, false, false, {}, false, false).empty());
}

TEST(DepthSelection, ResolutionLimits) {
    // 1000 is 62 x 16 + 8, so the width is refused whatever the height.
    EXPECT_EQ(errorOf([] { requireStereoWidthMultiple(1000, 600); }),
              "Depth: StereoDepth requires width to be a multiple of 16 (requested 1000x600).");
    // Only the width is over the limit, by 8 pixels; the largest profile itself is accepted just
    // below.
    EXPECT_EQ(errorOf([] { requireProfileFor(A::GPU_STEREO, Size{2600, 1944}); }),
              "Depth: resolution exceeds the maximum supported by the requested algorithm (largest profile: 2592x1944).");
    EXPECT_EQ(errorOf([] { requireProfileFor(A::GPU_STEREO, Size{2592, 1944}); }), "no error");
    // The neural fallback never names a network the zoo lacks.
    EXPECT_EQ(neuralModelFor(5.0f, Size{4000, 3000}, {M::NEURAL_DEPTH_NANO}), M::NEURAL_DEPTH_NANO);
    // The same request with the full zoo gives the medium network, so the fallback depends on what
    // the zoo holds.
    EXPECT_EQ(neuralModelFor(5.0f, Size{4000, 3000}, allModels()), M::NEURAL_DEPTH_MEDIUM);
}

TEST(DepthSelection, Names) {
    EXPECT_EQ(toString(A::NEURAL_ASSISTED_STEREO), "NEURAL_ASSISTED_STEREO");
    // A value outside the enum must still give a printable name; the preset 9 below checks the
    // same inside a Config, where an empty one reads "none".
    EXPECT_EQ(toString(static_cast<A>(42)), "UNKNOWN");
    EXPECT_EQ(toString(Depth::Config{}), "none");
    EXPECT_EQ(toString(Depth::Config{M::TOF_NEURAL_FUSION_672X804}), "TOF_NEURAL_FUSION_672X804");
    EXPECT_EQ(toString(Depth::Config{P::ACCURACY}), "ACCURACY");
    EXPECT_EQ(toString(Depth::Config{static_cast<P>(9)}), "UNKNOWN");
}

}  // namespace
