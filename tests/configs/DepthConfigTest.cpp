// Stereo depth maximum disparity, ToF and GPU presets, image-filter pipelines and the
// filter-parameter variant in its wire and JSON forms.
#include <gtest/gtest.h>

#include <cmath>

#include "configs/ConfigTestSupport.hpp"
#include "tavk/pipeline/datatype/GPUStereoConfig.hpp"
#include "tavk/pipeline/datatype/ImageFiltersConfig.hpp"
#include "tavk/pipeline/datatype/NeuralDepthConfig.hpp"
#include "tavk/pipeline/datatype/StereoDepthConfig.hpp"
#include "tavk/pipeline/datatype/ToFConfig.hpp"

using namespace configtest;
using tavk::StereoDepthConfig;
namespace params = tavk::filters::params;
using Filter = StereoDepthConfig::PostProcessing::Filter;

// Each row starts from a default configuration, changes a few settings and compares the result
// exactly. The numbers follow one calculation: the top level (95 by default, 63 for width 64, 175
// with companding) plus the disparity shift, doubled for extended disparity, then multiplied by
// two to the power of the fractional bits while subpixel is on. When the last filter that runs is
// not the median, 8192 replaces that result.
TEST(StereoDepthConfig, MaxDisparity) {
    struct Case {
        const char* what;
        std::function<void(StereoDepthConfig&)> set;
        float expected;
    };
    // Two rows worked through: shift 5 with extended disparity gives (95 + 5) × 2 = 200, where
    // adding the shift after doubling would give 195. Asking for 35 fractional bits leaves 35 mod
    // 32 = 3, hence 95 × 2^3 = 760.
    const std::vector<Case> cases{
        {"defaults: 95 × 2^5", [](StereoDepthConfig&) {}, 3040.0f},
        {"companding, no subpixel",
         [](StereoDepthConfig& c) {
             c.costMatching.enableCompanding = true;
             // Subpixel is on by default and would bring in the factor 32, so it is switched off
             // to see the companding limit by itself.
             c.setSubpixel(false);
         },
         175.0f},
        {"width 64, extended, no subpixel",
         [](StereoDepthConfig& c) {
             c.costMatching.disparityWidth = StereoDepthConfig::CostMatching::DisparityWidth::DISPARITY_64;
             // Width 64 has levels 0 to 63, and extended disparity doubles the top one: 63 × 2 =
             // 126.
             c.setExtendedDisparity(true).setSubpixel(false);
         },
         126.0f},
        {"shift added before doubling",
         [](StereoDepthConfig& c) { c.setDisparityShift(5).setExtendedDisparity(true).setSubpixel(false); }, 200.0f},
        {"shift count taken modulo 32", [](StereoDepthConfig& c) { c.setSubpixelFractionalBits(35); }, 95.0f * 8},
        {"only spatial: rescaled", [](StereoDepthConfig& c) { c.postProcessing.spatialFilter.enable = true; }, 8192.0f},
        {"only median keeps the value",
         [](StereoDepthConfig& c) { c.setMedianFilter(params::MedianFilter::KERNEL_7x7); }, 3040.0f},
        {"decimation by 1 is off", [](StereoDepthConfig& c) { c.postProcessing.decimationFilter.decimationFactor = 1; },
         3040.0f},
        {"decimation by 2 rescales",
         [](StereoDepthConfig& c) { c.postProcessing.decimationFilter.decimationFactor = 2; }, 8192.0f},
        {"spatial then median: median last",
         [](StereoDepthConfig& c) {
             // Position in the order decides the result, not just which filters are enabled. The
             // spatial filter runs first and the median after it, so the value stays at the
             // unscaled 3040. The filters listed behind the median are disabled and have no say.
             c.postProcessing.filteringOrder = {Filter::SPATIAL, Filter::MEDIAN, Filter::SPECKLE, Filter::DECIMATION,
                                                Filter::TEMPORAL};
             c.postProcessing.spatialFilter.enable = true;
             c.setMedianFilter(params::MedianFilter::KERNEL_3x3);
         },
         3040.0f},
        {"median then spatial: rescaled",
         [](StereoDepthConfig& c) {
             // The same two filters are enabled as in the case above, so the swapped order alone
             // accounts for 8192 instead of 3040.
             c.postProcessing.filteringOrder = {Filter::MEDIAN, Filter::SPATIAL, Filter::SPECKLE, Filter::DECIMATION,
                                                Filter::TEMPORAL};
             c.postProcessing.spatialFilter.enable = true;
             c.setMedianFilter(params::MedianFilter::KERNEL_3x3);
         },
         8192.0f},
        // These gave 8191.9995 and NaN when the rescale was computed as value × (8192 ÷ value).
        {"temporal with a value that rounded badly",
         [](StereoDepthConfig& c) {
             // The unscaled value is 95 − 20 = 75. The quotient 8192 ÷ 75 has no exact float, so
             // multiplying it by 75 again can land beside 8192, which the exact comparison would
             // catch.
             c.setSubpixel(false).setDisparityShift(-20);
             c.postProcessing.temporalFilter.enable = true;
         },
         8192.0f},
        {"speckle with a zero value",
         [](StereoDepthConfig& c) {
             // The unscaled value is 95 − 95 = 0. Dividing by it gives infinity, and zero times
             // infinity is NaN, so the zero case needs a result that does not pass through that
             // division.
             c.setSubpixel(false).setDisparityShift(-95);
             c.postProcessing.speckleFilter.enable = true;
         },
         8192.0f},
        {"unknown order entries name no filter",
         [](StereoDepthConfig& c) {
             // The temporal filter is enabled but missing from the order, so it does not count and
             // 3040 stays. The value 9 and the NONE entries have to be passed over without
             // rescaling; the spatial filter is listed but disabled.
             c.postProcessing.filteringOrder = {Filter::SPATIAL, static_cast<Filter>(9), Filter::NONE, Filter::NONE,
                                                Filter::NONE};
             c.postProcessing.temporalFilter.enable = true;
         },
         3040.0f},
    };
    for (const auto& c : cases) {
        StereoDepthConfig config;
        c.set(config);
        const float value = config.getMaxDisparity();
        // NaN compares unequal to everything, so the next check would fail too; testing for it
        // separately makes that cause visible in the failure output.
        EXPECT_FALSE(std::isnan(value)) << c.what;
        EXPECT_EQ(value, c.expected) << c.what;
    }
    // With subpixel at its default, the unscaled value runs from (95 − 200) × 32 = −3360 up to (95
    // + 200) × 32 = 9440 and crosses zero at shift −95. The enabled temporal filter must turn
    // negative, zero and larger values alike into exactly 8192.
    for (std::int32_t shift = -200; shift <= 200; ++shift) {
        StereoDepthConfig config;
        config.setDisparityShift(shift).postProcessing.temporalFilter.enable = true;
        ASSERT_EQ(config.getMaxDisparity(), 8192.0f) << shift;
    }
}

TEST(StereoDepthConfig, AccessorsAndWireDefaults) {
    StereoDepthConfig config;
    config.setConfidenceThreshold(300);
    // The threshold is kept in eight bits and wraps without an error: 300 − 256 = 44. The GPU
    // configuration further down clamps the same input to 255 instead.
    EXPECT_EQ(config.getConfidenceThreshold(), 44);
    config.setBilateralFilterSigma(60000);
    // 60000 needs all sixteen bits of an unsigned value; a signed 16-bit member would read back as
    // −5536.
    EXPECT_EQ(config.getBilateralFilterSigma(), 60000);
    EXPECT_EQ(config.getFiltersComputeBackend(), tavk::ProcessorType::CPU);

    const auto bytes = wire(StereoDepthConfig{});
    // structure of 7; algorithm control of 12 starting depthAlign 0, unit 2, 1000.0f
    const Bytes head{0xB9, 0x07, 0xB9, 0x0C, 0x00, 0x02, 0x88, 0x00, 0x00, 0x7A, 0x44};
    // This form of std::equal takes its length from head alone, so the message has to hold at
    // least these eleven bytes.
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    // filtersBackend 2 is the last byte; the census kernel size -1 travels as 0xFF.
    EXPECT_EQ(bytes.back(), 0x02);
    const auto back = fromWire<StereoDepthConfig>(bytes);
    EXPECT_FALSE(back.algorithmControl.centerAlignmentShiftFactor.has_value());
    // AUTO is −1, so the byte 0xFF has to be read back as a signed value and not as 255.
    EXPECT_EQ(back.censusTransform.kernelSize, StereoDepthConfig::CensusTransform::KernelSize::AUTO);
    EXPECT_EQ(back.postProcessing.filteringOrder,
              (std::array<Filter, 5>{Filter::MEDIAN, Filter::DECIMATION, Filter::SPECKLE, Filter::SPATIAL,
                                     Filter::TEMPORAL}));
}

TEST(StereoDepthConfig, JsonForm) {
    StereoDepthConfig config;
    // The highest and the lowest bit are both set. A reader that went through a double, with its
    // 53 bits of precision, would lose the lowest one.
    config.censusTransform.kernelMask = 0x8000000000000001ull;
    config.censusTransform.noiseThresholdOffset = -3;
    // Dumping and parsing again sends the values through real JSON text, so the checks cover what
    // a reader of the text gets and not just the in-memory object.
    const auto j = nlohmann::json::parse(toJson(config).dump());
    EXPECT_TRUE(j.at("algorithmControl").at("centerAlignmentShiftFactor").is_null());
    EXPECT_EQ(j.at("censusTransform").at("noiseThresholdOffset"), -3);
    // The writer leaves this key out altogether, unlike the empty shift factor above, which keeps
    // its key and holds null.
    EXPECT_FALSE(j.at("costAggregation").at("p2Config").contains("edgeThreshold"));
    EXPECT_EQ(fromJson<StereoDepthConfig>(j).censusTransform.kernelMask, 0x8000000000000001ull);

    auto missing = j;
    // An absent key and a null are different things to the reader: null means no value, while a
    // missing key is refused.
    missing["algorithmControl"].erase("centerAlignmentShiftFactor");
    EXPECT_THROW(fromJson<StereoDepthConfig>(missing), nlohmann::json::out_of_range);

    auto order = j;
    // The reader takes the first five entries and ignores the sixth, so the 9 does no harm. Entry
    // 5 is TEMPORAL, which therefore ends up in front.
    order["postProcessing"]["filteringOrder"] = {5, 4, 3, 2, 1, 9};
    EXPECT_EQ(fromJson<StereoDepthConfig>(order).postProcessing.filteringOrder[0], Filter::TEMPORAL);
    // Four entries leave the fifth position without a value, and the lookup by index fails.
    order["postProcessing"]["filteringOrder"] = {5, 4, 3, 2};
    EXPECT_THROW(fromJson<StereoDepthConfig>(order), nlohmann::json::out_of_range);
    // An object cannot be indexed by position, so the failure is a type error and not a range
    // error.
    order["postProcessing"]["filteringOrder"] = nlohmann::json::object();
    EXPECT_THROW(fromJson<StereoDepthConfig>(order), nlohmann::json::type_error);
}

TEST(DepthConfigs, GpuClampAndToFPresets) {
    tavk::GPUStereoConfig gpu;
    // Out-of-range input moves to the nearest limit: −5 becomes 0 and 300 becomes 255. The rows
    // share one object, and 200 comes last because the JSON check after the loop expects it.
    for (const auto& [in, out] : std::vector<std::pair<int, int>>{{-5, 0}, {300, 255}, {200, 200}}) {
        gpu.setConfidenceThreshold(in);
        EXPECT_EQ(gpu.getConfidenceThreshold(), out) << in;
    }
    EXPECT_EQ(toJson(gpu), nlohmann::json::parse(R"({"confidenceThreshold": 200})"));

    tavk::ToFConfig tof;
    EXPECT_EQ(tof.profile, tavk::ToFConfig::Profile::BALANCED);
    // A default object has the balanced profile with threshold 100, yet choosing that profile
    // through setProfilePreset sets 75. Default construction and the preset call are thus not
    // interchangeable.
    EXPECT_EQ(tof.phaseUnwrapErrorThreshold, 100);
    // Profile 7 has no preset of its own: the number is stored as given and the threshold becomes
    // 130, the same as for profile 2.
    const std::vector<std::pair<std::uint32_t, std::uint16_t>> presets{{0, 50}, {1, 75}, {2, 130}, {7, 130}};
    for (const auto& [profile, threshold] : presets) {
        tof.setProfilePreset(static_cast<tavk::ToFConfig::Profile>(profile));
        EXPECT_EQ(static_cast<std::uint32_t>(tof.profile), profile);
        EXPECT_EQ(tof.phaseUnwrapErrorThreshold, threshold) << profile;
    }

    tavk::ToFConfig wiggle;
    // A correction set to false travels as 0x00, which must stay distinct from 0xBE, the mark of a
    // member without a value.
    wiggle.enableWiggleCorrection = false;
    const auto bytes = wire(wiggle);
    // profile 1, median 0, three flags, then FPPN, optical, temperature absent, wiggle 0,
    // unwrapping absent
    const Bytes expected{0xB9, 0x0D, 0x01, 0x00, 0x01, 0x00, 0x01, 0xBE, 0xBE, 0xBE, 0x00, 0xBE, 0x04, 0x64, 0x01};
    EXPECT_EQ(bytes, expected);

    tavk::NeuralDepthConfig neural;
    // Negative limits survive the trip through JSON; the reader does not clamp them or swap in
    // defaults.
    neural.postProcessing.thresholdFilter = {-5, -1};
    EXPECT_EQ(fromJson<tavk::NeuralDepthConfig>(toJson(neural)).postProcessing.thresholdFilter.maxRange, -1);
}

// Updating records an index together with the parameters, whereas inserting records parameters
// alone. The first call fixes which of the two a configuration is, and a call of the other kind
// must throw and leave both lists untouched.
TEST(ImageFiltersConfig, ModesCannotBeMixed) {
    const std::string mixed =
        "ImageFiltersConfig can either be used to create a new filter pipeline or update an existing one, not both";
    tavk::ImageFiltersConfig update;
    update.updateFilterAtIndex(2, params::SpatialFilter{}).updateFilterAtIndex(0, params::MedianFilter::KERNEL_3x3);
    // The bytes are taken before the refused call, so comparing them afterwards covers the whole
    // configuration in one check.
    const auto before = wire(update);
    try {
        update.insertFilter(params::SpeckleFilter{});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), mixed);
    }
    EXPECT_EQ(wire(update), before);
    // The index list travels as a binary block of 8 bytes.
    EXPECT_EQ(Bytes(before.begin(), before.begin() + 12), (Bytes{0xB9, 0x02, 0xBC, 0x08, 2, 0, 0, 0, 0, 0, 0, 0}));

    tavk::ImageFiltersConfig pipeline;
    pipeline.insertFilter(params::TemporalFilter{});
    EXPECT_THROW(pipeline.updateFilterAtIndex(0, params::SpatialFilter{}), std::runtime_error);
    EXPECT_EQ(pipeline.filterParams.size(), 1u);
    EXPECT_TRUE(pipeline.filterIndices.empty());
}

TEST(ImageFiltersConfig, Presets) {
    using Persistency = params::TemporalFilter::PersistencyMode;
    struct Expected {
        Persistency persistency;
        float temporalAlpha;
        std::int32_t temporalDelta;
        std::uint32_t speckleRange, speckleDifference;
        std::uint8_t radius;
        std::int32_t spatialDelta, iterations;
        params::MedianFilter median;
    };
    const std::vector<Expected> presets{
        {Persistency::VALID_1_IN_LAST_8, 0.2f, 60, 14, 11, 0, 20, 2, params::MedianFilter::MEDIAN_OFF},
        {Persistency::VALID_1_IN_LAST_5, 0.1f, 40, 6, 130, 2, 20, 1, params::MedianFilter::MEDIAN_OFF},
        {Persistency::PERSISTENCY_INDEFINITELY, 0.2f, 60, 4, 130, 0, 50, 2, params::MedianFilter::KERNEL_5x5},
    };
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const auto& e = presets[i];
        tavk::ImageFiltersConfig config;
        config.updateFilterAtIndex(3, params::MedianFilter::KERNEL_3x3);  // update mode is replaced
        // The preset builds a new pipeline, so it has to drop the recorded index as well as the
        // old filter. Otherwise the object would hold indices and a pipeline at once, the mix that
        // insertFilter refuses.
        config.setProfilePreset(static_cast<tavk::ImageFiltersPresetMode>(i));
        // A fatal check, because the lines below index four elements. Their order is fixed:
        // temporal, speckle, spatial, median.
        ASSERT_EQ(config.filterParams.size(), 4u);
        EXPECT_TRUE(config.filterIndices.empty());
        const auto& temporal = std::get<params::TemporalFilter>(config.filterParams[0]);
        EXPECT_TRUE(temporal.enable);
        EXPECT_EQ(temporal.persistencyMode, e.persistency);
        EXPECT_EQ(temporal.alpha, e.temporalAlpha);
        EXPECT_EQ(temporal.delta, e.temporalDelta);
        const auto& speckle = std::get<params::SpeckleFilter>(config.filterParams[1]);
        EXPECT_TRUE(speckle.enable);
        EXPECT_EQ(speckle.speckleRange, e.speckleRange);
        EXPECT_EQ(speckle.differenceThreshold, e.speckleDifference);
        const auto& spatial = std::get<params::SpatialFilter>(config.filterParams[2]);
        EXPECT_TRUE(spatial.enable);
        EXPECT_EQ(spatial.holeFillingRadius, e.radius);
        EXPECT_EQ(spatial.alpha, 0.5f);
        EXPECT_EQ(spatial.delta, e.spatialDelta);
        EXPECT_EQ(spatial.numIterations, e.iterations);
        EXPECT_EQ(std::get<params::MedianFilter>(config.filterParams[3]), e.median);
    }
    tavk::ImageFiltersConfig unchanged;
    unchanged.insertFilter(params::SpatialFilter{});
    // Mode 3 matches no preset here, and the pipeline keeps the one filter it had instead of being
    // emptied.
    unchanged.setProfilePreset(static_cast<tavk::ImageFiltersPresetMode>(3));
    EXPECT_EQ(unchanged.filterParams.size(), 1u);

    tavk::ToFDepthConfidenceFilterConfig tof;
    // The rows share one object and run in this order. Mode 3 follows mode 2, so its 0.3 is also
    // what a call that changes nothing would leave behind; moving the row would change what it
    // checks.
    for (const auto& [mode, threshold] :
         std::vector<std::pair<int, float>>{{1, 0.2f}, {2, 0.3f}, {3, 0.3f}, {0, 0.1f}}) {
        tof.setProfilePreset(static_cast<tavk::ImageFiltersPresetMode>(mode));
        EXPECT_EQ(tof.confidenceThreshold, threshold) << mode;
    }
}

TEST(ImageFiltersConfig, EveryVariantIndexInWireAndJson) {
    const std::vector<tavk::FilterParams> alternatives{params::MedianFilter::KERNEL_5x5, params::SpatialFilter{},
                                                       params::SpeckleFilter{}, params::TemporalFilter{}};
    // Entry 0 is a filler that is not compared, since the median is written as a bare integer and
    // has no member count.
    const std::vector<std::uint8_t> memberCounts{0, 5, 3, 4};
    for (std::size_t index = 0; index < alternatives.size(); ++index) {
        tavk::ImageFiltersConfig config;
        config.insertFilter(alternatives[index]);
        const auto bytes = wire(config);
        // 0xB9 02, empty index block, array of 1, variant marker and index
        ASSERT_GE(bytes.size(), 9u);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8),
                  (Bytes{0xB9, 0x02, 0xBC, 0x00, 0xBA, 0x01, 0xB8, static_cast<std::uint8_t>(index)}));
        // The median is an enumeration and follows the variant index directly; the other
        // alternatives are structures with their own 0xB9 and count.
        if (index == 0) {
            EXPECT_EQ(bytes[8], 0x05);  // the bare integer
        } else {
            EXPECT_EQ(bytes[8], 0xB9);
            EXPECT_EQ(bytes[9], memberCounts[index]);
        }
        EXPECT_EQ(fromWire<tavk::ImageFiltersConfig>(bytes).filterParams.at(0).index(), index);

        const auto j = toJson(config);
        EXPECT_EQ(j.at("filterParams").at(0).at("index"), index);
        EXPECT_EQ(fromJson<tavk::ImageFiltersConfig>(j).filterParams.at(0).index(), index);
    }

    tavk::ImageFiltersConfig config;
    config.insertFilter(params::TemporalFilter{}).insertFilter(params::MedianFilter::KERNEL_7x7);
    auto j = toJson(config);
    EXPECT_EQ(j.at("filterParams").at(1), nlohmann::json::parse(R"({"index": 0, "value": 7})"));

    auto invalid = j;
    // The alternatives are numbered 0 to 3, so 4 is the first index out of range. The element
    // before it stays valid on purpose: a reader that appended while reading would leave one
    // filter in the target.
    invalid["filterParams"][1] = nlohmann::json::parse(R"({"index": 4, "value": {}})");
    tavk::ImageFiltersConfig target = config;
    target.filterParams.clear();
    try {
        invalid.get_to(target);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "while converting json to variant: invalid index");
    }
    EXPECT_TRUE(target.filterParams.empty());  // a failed list leaves the member as it was

    auto noValue = j;
    // A missing value is reported by the JSON library as out_of_range, unlike a bad index, which
    // gives a runtime_error. The library's exceptions do not derive from runtime_error, so a
    // caller has to catch both kinds.
    noValue["filterParams"][0] = nlohmann::json::parse(R"({"index": 1})");
    EXPECT_THROW(fromJson<tavk::ImageFiltersConfig>(noValue), nlohmann::json::out_of_range);

    // Two indices come with a single filter, and both lists are read as they stand: the reader
    // does not require equal lengths.
    auto speckle = nlohmann::json::parse(R"({"filterIndices": [0, 2], "filterParams": [
        {"index": 2, "value": {"enable": true, "speckleRange": 50, "differenceThreshold": 2}}]})");
    const auto read = fromJson<tavk::ImageFiltersConfig>(speckle);
    EXPECT_TRUE(std::get<params::SpeckleFilter>(read.filterParams.at(0)).enable);
    EXPECT_EQ(read.filterIndices.size(), 2u);

    Bytes badIndex = wire(config);
    // The empty index block takes two bytes, so the offset is the same as in the loop above: B9
    // 02, BC 00, BA 02, B8 and then the index at position 7.
    badIndex[7] = 0x04;  // first element's variant index
    EXPECT_THROW(fromWire<tavk::ImageFiltersConfig>(badIndex), std::runtime_error);
}
