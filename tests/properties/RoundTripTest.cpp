// Every record through the three forms and clone, with every listed member moved off its default.

#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "properties/PropertiesTestSupport.hpp"
#include "tavk/properties/CalibrationProperties.hpp"
#include "tavk/properties/CameraProperties.hpp"
#include "tavk/properties/DepthProperties.hpp"
#include "tavk/properties/GlobalProperties.hpp"
#include "tavk/properties/ImageProcessingProperties.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"
#include "tavk/properties/NeuralNetworkProperties.hpp"
#include "tavk/properties/ParserProperties.hpp"
#include "tavk/properties/SensorProperties.hpp"
#include "tavk/properties/StereoDepthProperties.hpp"
#include "tavk/properties/SystemProperties.hpp"
#include "tavk/properties/TrackingProperties.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/serialization/Wire.hpp"

namespace {

using namespace tavk;
using proptest::Bytes;
using proptest::form;

template <class T>
class RecordRoundTrip : public ::testing::Test {};

using Records = ::testing::Types<
    internal::ZiprailInProperties, internal::ZiprailOutProperties, SyncProperties, MessageDemuxProperties,
    GateProperties, SPIInProperties, SPIOutProperties, UVCProperties, ScriptProperties, SystemLoggerProperties,
    BenchmarkInProperties, BenchmarkOutProperties, PipelineEventAggregationProperties, DeviceNodeGroupProperties,
    PoolProperties, GlobalProperties, CameraProperties, ColorCameraProperties, MonoCameraProperties, ToFProperties,
    ThermalProperties, IMUProperties, VideoEncoderProperties, StereoDepthProperties, NeuralDepthProperties,
    GPUStereoProperties, VppProperties, RectificationProperties, ImageAlignProperties, AlignProperties,
    PointCloudProperties, ToFDepthConfidenceFilterProperties, ImageFiltersProperties, beta::ToFStereoFusionProperties,
    AutoCalibrationProperties, VernierFitProperties, NeuralNetworkProperties, DetectionParserProperties, SpatialDetectionNetworkProperties,
    SpatialLocationCalculatorProperties, SegmentationParserProperties, beta::ClassificationParserProperties,
    beta::ClassificationSequenceParserProperties, beta::EmbeddingsParserProperties, beta::RegressionParserProperties,
    beta::KeypointParserProperties, beta::LaneDetectionParserProperties, beta::MPPalmDetectionParserProperties,
    beta::RFDETRParserProperties, beta::SCRFDParserProperties, beta::SuperAnimalParserProperties,
    beta::YuNetParserProperties, ImageManipProperties, WarpProperties, EdgeDetectorProperties, FeatureTrackerProperties,
    AprilTagProperties, CastProperties, ObjectTrackerProperties, StitchingProperties, beta::FastSAMParserProperties,
    beta::HRNetParserProperties, beta::ImageOutputParserProperties, beta::MapOutputParserProperties,
    beta::MLSDParserProperties, beta::PPTextDetectionParserProperties, beta::XFeatMonoParserProperties,
    beta::XFeatStereoParserProperties>;
TYPED_TEST_SUITE(RecordRoundTrip, Records);

TYPED_TEST(RecordRoundTrip, ThroughAllThreeForms) {
    using T = TypeParam;
    const auto original = proptest::filled<T>();
    const auto wire = form(original, SerializationType::LIBNOP_BYTES);
    ASSERT_NE(wire, form(T{}, SerializationType::LIBNOP_BYTES)) << "the filler left the record at its defaults";

    T fromWire;
    utility::deserialize<SerializationType::LIBNOP_BYTES>(wire, fromWire);
    EXPECT_EQ(form(fromWire, SerializationType::LIBNOP_BYTES), wire);

    const auto text = form(original, SerializationType::JSON_TEXT);
    T fromText;
    nlohmann::json::parse(proptest::text(text)).get_to(fromText);
    EXPECT_EQ(form(fromText, SerializationType::LIBNOP_BYTES), wire);
    EXPECT_EQ(form(fromText, SerializationType::JSON_TEXT), text);

    const auto packed = form(original, SerializationType::JSON_MESSAGEPACK);
    EXPECT_EQ(nlohmann::json::from_msgpack(packed), nlohmann::json::parse(proptest::text(text)));
    T fromPacked;
    nlohmann::json::from_msgpack(packed).get_to(fromPacked);
    EXPECT_EQ(form(fromPacked, SerializationType::LIBNOP_BYTES), wire);
}

TYPED_TEST(RecordRoundTrip, CloneIsAnIndependentCopyOfTheDynamicType) {
    using T = TypeParam;
    auto source = std::make_unique<T>(proptest::filled<T>());
    const Properties& base = *source;
    const auto copy = base.clone();
    ASSERT_NE(dynamic_cast<const T*>(copy.get()), nullptr);
    const auto before = form(*source, SerializationType::LIBNOP_BYTES);
    EXPECT_EQ(form(*copy, SerializationType::LIBNOP_BYTES), before);

    proptest::fill(*source, 5);
    EXPECT_NE(form(*source, SerializationType::LIBNOP_BYTES), before);
    EXPECT_EQ(form(*copy, SerializationType::LIBNOP_BYTES), before);
    source.reset();
    EXPECT_EQ(form(*copy, SerializationType::LIBNOP_BYTES), before);
}

TEST(OutsideTheList, MonoEventFilterIsClonedButNeverSerialized) {
    MonoCameraProperties record;
    const auto plain = form(record, SerializationType::LIBNOP_BYTES);
    const auto plainText = form(record, SerializationType::JSON_TEXT);
    record.eventFilter = {FrameEvent::READOUT_START};
    EXPECT_EQ(form(record, SerializationType::LIBNOP_BYTES), plain);
    EXPECT_EQ(form(record, SerializationType::JSON_TEXT), plainText);
    const auto copy = record.clone();
    EXPECT_EQ(dynamic_cast<const MonoCameraProperties&>(*copy).eventFilter, record.eventFilter);

    MonoCameraProperties target;
    target.eventFilter = {FrameEvent::READOUT_END};
    nlohmann::json::parse(proptest::text(plainText)).get_to(target);
    EXPECT_EQ(target.eventFilter, std::vector<FrameEvent>{FrameEvent::READOUT_END});
}

TEST(OutsideTheList, AprilTagThreadsSurviveCloneButNotJson) {
    AprilTagProperties record;
    record.numThreads = 7;
    const auto copy = record.clone();
    EXPECT_EQ(dynamic_cast<const AprilTagProperties&>(*copy).numThreads, 7);
    AprilTagProperties fresh;
    nlohmann::json::parse(proptest::text(form(record, SerializationType::JSON_TEXT))).get_to(fresh);
    EXPECT_EQ(fresh.numThreads, AprilTagProperties().numThreads);
}

TEST(EmbeddedConfigs, HeaderTravelsOnlyWhereTheListHasIt) {
    PointCloudProperties cloud;
    cloud.initialConfig.sequenceNum = 42;
    PointCloudProperties cloudBack;
    nlohmann::json::parse(proptest::text(form(cloud, SerializationType::JSON_TEXT))).get_to(cloudBack);
    EXPECT_EQ(cloudBack.initialConfig.sequenceNum, 42);

    StereoDepthProperties stereo;
    stereo.initialConfig.sequenceNum = 42;
    StereoDepthProperties stereoBack;
    utility::deserialize<SerializationType::LIBNOP_BYTES>(form(stereo, SerializationType::LIBNOP_BYTES), stereoBack);
    EXPECT_EQ(stereoBack.initialConfig.sequenceNum, 0);
    EXPECT_EQ(dynamic_cast<const StereoDepthProperties&>(*stereo.clone()).initialConfig.sequenceNum, 42);
}

TEST(EmbeddedConfigs, SpatialLocationConfigCarriesQualifiedBufferKeys) {
    const auto json = nlohmann::json::parse(
        proptest::text(form(SpatialLocationCalculatorProperties{}, SerializationType::JSON_TEXT)));
    const auto& roi = json.at("roiConfig");
    EXPECT_EQ(roi.size(), 14u);
    for (const char* key : {"Buffer::sequenceNum", "Buffer::ts", "Buffer::tsDevice", "Buffer::tsSystem"}) {
        EXPECT_TRUE(roi.contains(key)) << key;
    }
}

TEST(NetworkInputs, SeveralEntriesRebuildWhateverTheOrder) {
    DetectionParserProperties record;
    for (const char* name : {"a", "b", "c", "d"}) {
        TensorInfo info;
        info.name = name;
        record.networkInputs[name] = info;
    }
    DetectionParserProperties back;
    utility::deserialize<SerializationType::LIBNOP_BYTES>(form(record, SerializationType::LIBNOP_BYTES), back);
    ASSERT_EQ(back.networkInputs.size(), 4u);
    for (const auto& [name, info] : record.networkInputs) EXPECT_EQ(back.networkInputs.at(name).name, info.name);
    const auto json = nlohmann::json::parse(proptest::text(form(record, SerializationType::JSON_TEXT)));
    EXPECT_TRUE(json.at("networkInputs").is_object());
}

TEST(EmptyVersusEngaged, ClassNamesKeepTheirDifference) {
    DetectionParserProperties empty;
    DetectionParserProperties engaged;
    engaged.parser.classNames.emplace();
    for (const auto type : {SerializationType::LIBNOP_BYTES, SerializationType::JSON_TEXT}) {
        EXPECT_NE(form(empty, type), form(engaged, type));
    }
    DetectionParserProperties back;
    nlohmann::json::parse(proptest::text(form(engaged, SerializationType::JSON_TEXT))).get_to(back);
    ASSERT_TRUE(back.parser.classNames.has_value());
    EXPECT_TRUE(back.parser.classNames->empty());
}

TEST(OutOfTableValues, TravelUnchanged) {
    DetectionParserProperties record;
    record.parser.nnFamily = static_cast<DetectionNetworkType>(7);
    for (const auto type : {SerializationType::LIBNOP_BYTES, SerializationType::JSON_MESSAGEPACK}) {
        DetectionParserProperties back;
        if (type == SerializationType::LIBNOP_BYTES) {
            utility::deserialize<SerializationType::LIBNOP_BYTES>(form(record, type), back);
        } else {
            nlohmann::json::from_msgpack(form(record, type)).get_to(back);
        }
        EXPECT_EQ(static_cast<int>(back.parser.nnFamily), 7);
    }
}

}  // namespace
