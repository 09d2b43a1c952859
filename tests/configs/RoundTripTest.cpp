// Every configuration message, default and with every member changed, survives the device
// wire form, JSON, MessagePack and a whole stream packet; its member list has the expected
// keys, count and datatype.
#include <gtest/gtest.h>

#include <algorithm>

#include "configs/ConfigTestSupport.hpp"
#include "tavk/pipeline/datatype/AlignConfig.hpp"
#include "tavk/pipeline/datatype/BenchmarkReport.hpp"
#include "tavk/pipeline/datatype/BetaParserConfigs.hpp"
#include "tavk/pipeline/datatype/CameraControl.hpp"
#include "tavk/pipeline/datatype/DetectionParserConfig.hpp"
#include "tavk/pipeline/datatype/EdgeDetectorConfig.hpp"
#include "tavk/pipeline/datatype/GPUStereoConfig.hpp"
#include "tavk/pipeline/datatype/GateControl.hpp"
#include "tavk/pipeline/datatype/ImageAlignConfig.hpp"
#include "tavk/pipeline/datatype/ImageFiltersConfig.hpp"
#include "tavk/pipeline/datatype/ImageManipConfig.hpp"
#include "tavk/pipeline/datatype/NeuralDepthConfig.hpp"
#include "tavk/pipeline/datatype/SegmentationParserConfig.hpp"
#include "tavk/pipeline/datatype/StereoDepthConfig.hpp"
#include "tavk/pipeline/datatype/ThermalConfig.hpp"
#include "tavk/pipeline/datatype/ToFConfig.hpp"
#include "tavk/pipeline/datatype/VppConfig.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"

using namespace configtest;
using tavk::DatatypeEnum;

namespace {

// Declared but never defined, so using a type that has no specialization below stops the build
// instead of running a test without expectations.
template <class T>
struct Traits;

// Writes one Traits specialization. The key list is variadic because its commas would otherwise
// split it into separate macro arguments; `__VA_ARGS__` puts them back as the initializer of the
// returned vector.
#define CONFIG_TRAITS(Type, Datatype, ...)                               \
    template <>                                                          \
    struct Traits<Type> {                                                \
        static constexpr DatatypeEnum datatype = DatatypeEnum::Datatype; \
        static std::vector<std::string> keys() { return {__VA_ARGS__}; } \
    };

// Expands to four string literals inside a CONFIG_TRAITS list. It stands first in the lists that
// use it, because the expected order puts these members ahead of the message's own.
#define BUFFER_KEYS "Buffer::sequenceNum", "Buffer::ts", "Buffer::tsDevice", "Buffer::tsSystem"

// These lists are written by hand and compared in order, so adding, removing, renaming or moving a
// member of a message means editing its entry here too.
CONFIG_TRAITS(tavk::CameraControl, CameraControl, "cmdMask", "autoFocusMode", "lensPosition", "lensPositionRaw",
              "lensPosAutoInfinity", "lensPosAutoMacro", "expManual", "aeRegion", "afRegion", "awbMode", "sceneMode",
              "antiBandingMode", "aeLockMode", "awbLockMode", "captureIntent", "controlMode", "effectMode",
              "frameSyncMode", "strobeConfig", "strobeTimings", "aeMaxExposureTimeUs", "aeMaxISO", "expCompensation",
              "brightness", "contrast", "saturation", "sharpness", "lumaDenoise", "chromaDenoise", "wbColorTemp",
              "lowPowerNumFramesBurst", "lowPowerNumFramesDiscard", "enableHdr", "miscControls")
CONFIG_TRAITS(tavk::ImageManipConfig, ImageManipConfig, "base", "outputFrameType", "reusePreviousImage",
              "skipCurrentImage")
CONFIG_TRAITS(tavk::GateControl, GateControl, "open", "numMessages", "fps")
CONFIG_TRAITS(tavk::StereoDepthConfig, StereoDepthConfig, "algorithmControl", "postProcessing", "censusTransform",
              "costMatching", "costAggregation", "confidenceMetrics", "filtersBackend")
CONFIG_TRAITS(tavk::NeuralDepthConfig, NeuralDepthConfig, "algorithmControl", "postProcessing")
CONFIG_TRAITS(tavk::GPUStereoConfig, GPUStereoConfig, "confidenceThreshold")
CONFIG_TRAITS(tavk::ToFConfig, ToFConfig, "profile", "median", "enablePhaseShuffleTemporalFilter", "enableBurstMode",
              "enableDistortionCorrection", "enableFPPNCorrection", "enableOpticalCorrection",
              "enableTemperatureCorrection", "enableWiggleCorrection", "enablePhaseUnwrapping", "phaseUnwrappingLevel",
              "phaseUnwrapErrorThreshold", "enableIntermediateDepth")
CONFIG_TRAITS(tavk::ImageFiltersConfig, ImageFiltersConfig, "filterIndices", "filterParams")
CONFIG_TRAITS(tavk::ToFDepthConfidenceFilterConfig, ToFDepthConfidenceFilterConfig, "confidenceThreshold")
CONFIG_TRAITS(tavk::VppConfig, VppConfig, "blending", "distanceGamma", "maxPatchSize", "patchColoringType",
              "uniformPatch", "injectionParameters", "maxNumThreads", "maxFPS")
CONFIG_TRAITS(tavk::ThermalConfig, ThermalConfig, "ambientParams", "ffcParams", "imageParams")
CONFIG_TRAITS(tavk::BenchmarkReport, BenchmarkReport, BUFFER_KEYS, "fps", "timeTotal", "numMessagesReceived",
              "averageLatency", "latencies")
CONFIG_TRAITS(tavk::AlignConfig, AlignConfig, "staticDepthPlane")
CONFIG_TRAITS(tavk::ImageAlignConfig, ImageAlignConfig, "staticDepthPlane")
CONFIG_TRAITS(tavk::EdgeDetectorConfig, EdgeDetectorConfig, BUFFER_KEYS, "config")
CONFIG_TRAITS(tavk::DetectionParserConfig, DetectionParserConfig, BUFFER_KEYS, "confidenceThreshold", "iouThreshold")
CONFIG_TRAITS(tavk::SegmentationParserConfig, SegmentationParserConfig, "confidenceThreshold", "stepSize")
CONFIG_TRAITS(tavk::beta::FastSAMParserConfig, FastSAMParserConfig, "confidenceThreshold", "iouThreshold",
              "maskConfidence", "prompt", "points", "pointLabel", "boundingBox")
CONFIG_TRAITS(tavk::beta::HRNetParserConfig, HRNetParserConfig, "scoreThreshold")
CONFIG_TRAITS(tavk::beta::SuperAnimalParserConfig, SuperAnimalParserConfig, "scoreThreshold")
CONFIG_TRAITS(tavk::beta::MLSDParserConfig, MLSDParserConfig, "topK", "scoreThreshold", "distanceThreshold")
CONFIG_TRAITS(tavk::beta::MPPalmDetectionParserConfig, MPPalmDetectionParserConfig, "confidenceThreshold",
              "iouThreshold", "maxDetections")
CONFIG_TRAITS(tavk::beta::SCRFDParserConfig, SCRFDParserConfig, "confidenceThreshold", "iouThreshold", "maxDetections")
CONFIG_TRAITS(tavk::beta::YuNetParserConfig, YuNetParserConfig, "confidenceThreshold", "iouThreshold", "maxDetections")
CONFIG_TRAITS(tavk::beta::PPTextDetectionParserConfig, PPTextDetectionParserConfig, "confidenceThreshold",
              "maskThreshold", "maxDetections")
CONFIG_TRAITS(tavk::beta::RFDETRParserConfig, RFDETRParserConfig, "confidenceThreshold", "maxDetections",
              "maskConfidence")
CONFIG_TRAITS(tavk::beta::ClassificationSequenceParserConfig, ClassificationSequenceParserConfig, "ignoredIndexes",
              "removeDuplicates", "concatenateClasses")
CONFIG_TRAITS(tavk::beta::MapOutputParserConfig, MapOutputParserConfig, "minMaxScaling")
CONFIG_TRAITS(tavk::beta::XFeatMonoParserConfig, XFeatMonoParserConfig, "maxKeypoints")
CONFIG_TRAITS(tavk::beta::XFeatStereoParserConfig, XFeatStereoParserConfig, "maxKeypoints")

template <class T>
class ConfigRoundTrip : public ::testing::Test {};

using ConfigTypes = ::testing::Types<
    tavk::CameraControl, tavk::StereoDepthConfig, tavk::NeuralDepthConfig, tavk::GPUStereoConfig, tavk::ToFConfig,
    tavk::ImageFiltersConfig, tavk::ToFDepthConfidenceFilterConfig, tavk::VppConfig, tavk::ThermalConfig,
    tavk::BenchmarkReport, tavk::AlignConfig, tavk::ImageAlignConfig, tavk::EdgeDetectorConfig,
    tavk::DetectionParserConfig, tavk::SegmentationParserConfig, tavk::beta::FastSAMParserConfig,
    tavk::beta::HRNetParserConfig, tavk::beta::SuperAnimalParserConfig, tavk::beta::MLSDParserConfig,
    tavk::beta::MPPalmDetectionParserConfig, tavk::beta::SCRFDParserConfig, tavk::beta::YuNetParserConfig,
    tavk::beta::PPTextDetectionParserConfig, tavk::beta::RFDETRParserConfig,
    tavk::beta::ClassificationSequenceParserConfig, tavk::beta::MapOutputParserConfig,
    tavk::beta::XFeatMonoParserConfig, tavk::beta::XFeatStereoParserConfig>;
// Each TYPED_TEST below is compiled and run once per type in ConfigTypes. A type added there also
// needs a CONFIG_TRAITS entry, as the test bodies read its keys and datatype.
TYPED_TEST_SUITE(ConfigRoundTrip, ConfigTypes);

// Looks for one of the four buffer keys to stand for the whole group, which works because
// BUFFER_KEYS adds them together.
template <class T>
bool listsBufferMembers() {
    // keys() returns a new vector on each call, so it is held in a local to make begin() and end()
    // belong to the same one.
    const auto keys = Traits<T>::keys();
    return std::find(keys.begin(), keys.end(), "Buffer::sequenceNum") != keys.end();
}

// Sends one object through each format and compares the results as wire bytes, so T needs no
// equality operator. It returns void because ASSERT_NE requires that; a failed assertion leaves
// only this helper, and the caller goes on with its next object.
template <class T>
void expectRoundTrips(const T& original, const char* what) {
    // Adds the label to each failure reported below, which tells the default object's run from the
    // filled one's.
    SCOPED_TRACE(what);
    const Bytes bytes = wire(original);
    EXPECT_EQ(wire(fromWire<T>(bytes)), bytes) << "wire";

    const nlohmann::json j = toJson(original);
    // Dumping and parsing again makes the values pass through real JSON text, so number formatting
    // and string escaping are covered as well as the in-memory tree.
    const T fromText = fromJson<T>(nlohmann::json::parse(j.dump()));
    EXPECT_EQ(wire(fromText), bytes) << "JSON";
    EXPECT_EQ(toJson(fromText), j) << "JSON";

    // Decoding fills an object that starts with defaults. A member lost on the way would keep its
    // default, which shows up only when the original holds something else; the filled object
    // provides that.
    T fromPack{};
    tavk::utility::serialization::fromMsgpack(tavk::utility::serialization::toMsgpack(original), fromPack);
    EXPECT_EQ(wire(fromPack), bytes) << "MessagePack";

    // A whole stream packet: the parser picks the class by its datatype.
    const auto parsed = tavk::StreamMessageParser::parseMessage(tavk::StreamMessageParser::serializeMetadata(original));
    // The cast gives null if the parser built a different class, so the check that follows must
    // come before the dereference.
    const auto message = std::dynamic_pointer_cast<T>(parsed);
    ASSERT_NE(message, nullptr) << "packet";
    EXPECT_EQ(wire(*message), bytes) << "packet";
    EXPECT_EQ(message->getDatatype(), Traits<T>::datatype);
}

}  // namespace

TYPED_TEST(ConfigRoundTrip, MemberListKeysCountAndDatatype) {
    using T = TypeParam;
    const auto keys = Traits<T>::keys();
    // Compares whole vectors, so order and duplicates count as well as the names.
    EXPECT_EQ(memberKeys<T>(), keys);

    const T config;
    EXPECT_EQ(config.getDatatype(), Traits<T>::datatype);
    // The buffer starts with a stray byte to prove that serialize replaces old contents. If it
    // appended, 0x55 would still be at index 0 and the checks below would fail.
    Bytes metadata{0x55};
    DatatypeEnum datatype{};
    config.serialize(metadata, datatype);
    EXPECT_EQ(datatype, Traits<T>::datatype);
    // Must be an ASSERT: the next two checks index bytes 0 and 1 and may not run on a shorter
    // buffer.
    ASSERT_GE(metadata.size(), 2u);
    EXPECT_EQ(metadata[0], 0xB9);
    // The second byte holds the member count. For BenchmarkReport that is 9: four buffer keys plus
    // five of its own.
    EXPECT_EQ(metadata[1], keys.size());
    EXPECT_EQ(metadata, wire(config));

    std::vector<std::string> jsonKeys;
    // Kept in a named variable because items() only refers to the JSON object, which has to
    // outlive the loop.
    const auto j = toJson(config);
    for (const auto& item : j.items()) jsonKeys.push_back(item.key());
    auto sortedKeys = keys;
    // nlohmann::json iterates object keys in sorted order, not in member order. For
    // MLSDParserConfig the expected list becomes distanceThreshold, scoreThreshold, topK.
    std::sort(sortedKeys.begin(), sortedKeys.end());
    EXPECT_EQ(jsonKeys, sortedKeys);
}

TYPED_TEST(ConfigRoundTrip, DefaultAndFullySetObjectsRoundTrip) {
    using T = TypeParam;
    const T defaults;
    const T full = filled<T>();
    // The filler changed every member, so each top-level key differs from the default.
    const auto a = toJson(defaults);
    const auto b = toJson(full);
    // at() throws when a key is absent, so a missing member also fails here. For a nested struct,
    // one differing inner field is enough to pass.
    for (const auto& key : Traits<T>::keys()) EXPECT_NE(a.at(key), b.at(key)) << key;

    expectRoundTrips(defaults, "default");
    expectRoundTrips(full, "every member set");
}

// Sets buffer members on every type and expects them back only where the key list names them.
// BenchmarkReport returns 42 and 3, while AlignConfig returns the defaults, 0 and 0.
TYPED_TEST(ConfigRoundTrip, BufferMembersTravelOnlyWhenListed) {
    using T = TypeParam;
    T config;
    config.sequenceNum = 42;
    config.ts = {3, 4};
    const auto parsed = std::dynamic_pointer_cast<T>(
        tavk::StreamMessageParser::parseMessage(tavk::StreamMessageParser::serializeMetadata(config)));
    ASSERT_NE(parsed, nullptr);
    const bool listed = listsBufferMembers<T>();
    EXPECT_EQ(parsed->sequenceNum, listed ? 42 : 0);
    EXPECT_EQ(parsed->ts.sec, listed ? 3 : 0);
    const auto j = toJson(config);
    EXPECT_EQ(j.contains("Buffer::sequenceNum"), listed);
    // Holds for listed types too: their JSON key carries the "Buffer::" prefix, so the bare name
    // must not appear.
    EXPECT_FALSE(j.contains("sequenceNum"));
}
