// Byte-exact forms of the properties records: libnop bytes, JSON text and MessagePack.

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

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
using proptest::concat;
using proptest::hex;

using Factory = std::function<std::unique_ptr<Properties>()>;

// Serialises properties records and compares the result with literal bytes or text, so that a
// changed member order, integer type or default shows up as a failing case. A table row holds a
// name, a factory and the expected output; the parameterised tests call the factory, serialise the
// record through proptest::form and compare. The factory built here makes a fresh record on each
// call and applies the row's edit to it, so rows share no state. Single tests after each table
// cover what a row cannot express, such as writing into a filled buffer or an unknown type.
template <class T>
Factory make(std::function<void(T&)> edit = [](T&) {}) {
    return [edit] {
        auto record = std::make_unique<T>();
        edit(*record);
        return std::unique_ptr<Properties>(std::move(record));
    };
}

// Serialises a nested config by itself, for rows that splice it into a record's expected bytes. In
// those rows the literal part is what surrounds the config, so a new config default does not
// require editing them.
template <class T>
Bytes wireOf(const T& value) {
    return utility::serializeToWire(value);
}

// Prefix and Suffix pin one end of the output. They serve rows where the member of interest comes
// first or last and the rest of the record is long.
enum class Match { Whole, Prefix, Suffix };

// The name becomes part of the test's name, so it must be unique within the table and hold just
// letters and digits. The match mode stands last so that rows comparing the whole output can leave
// it out.
struct WireCase {
    const char* name;
    // A factory and not a record, because the test framework copies its parameters and a
    // unique_ptr cannot be copied.
    Factory record;
    Bytes expected;
    Match match = Match::Whole;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing row would be
// reported as a dump of the struct's raw bytes.
void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.name;
}

class WireForm : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireForm, MatchesGoldenBytes) {
    const auto& c = GetParam();
    const auto bytes = proptest::form(*c.record(), SerializationType::LIBNOP_BYTES);
    switch (c.match) {
        case Match::Whole:
            EXPECT_EQ(bytes, c.expected);
            break;
        case Match::Prefix:
            // Must be fatal: with output shorter than the expected bytes, the slice below would
            // run past the end.
            ASSERT_GE(bytes.size(), c.expected.size());
            EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(c.expected.size())), c.expected);
            break;
        case Match::Suffix:
            // Same guard as for the prefix, here against stepping back before the first byte.
            ASSERT_GE(bytes.size(), c.expected.size());
            EXPECT_EQ(Bytes(bytes.end() - static_cast<long>(c.expected.size()), bytes.end()), c.expected);
            break;
    }
}

// Shared by the two stereo depth rows, which put it between their own literals, so a changed mesh
// default is edited in one place.
const Bytes defaultMesh = hex("B9 05 BD 00 BD 00 BE 10 10");

// How to read the literals: libnop writes a small non-negative integer as one byte and puts a
// prefix before larger ones. B9 opens a structure and is followed by its member count, BA an array
// with its element count, BB a map, BC a binary block with its length in bytes, BD a string with
// its length, and BE stands for an empty optional. Numbers after a prefix are little-endian.
// Adding a member to a record therefore changes the count after its B9 as well as the bytes that
// follow.
INSTANTIATE_TEST_SUITE_P(
    Records, WireForm,
    ::testing::Values(
        // Routing, I/O and system nodes.
        WireCase{"ZiprailIn", make<internal::ZiprailInProperties>(), hex("B9 03 BD 00 82 00 06 1A 01 08")},
        WireCase{"ZiprailOut", make<internal::ZiprailOutProperties>(), hex("B9 05 88 00 00 80 BF BD 00 00 FF FF")},
        WireCase{"Sync", make<SyncProperties>(), hex("B9 04 86 80 96 98 00 FF 00 00")},
        WireCase{"MessageDemux", make<MessageDemuxProperties>(), hex("B9 01 00")},
        WireCase{"Gate", make<GateProperties>(), hex("B9 01 B9 03 01 FF FF")},
        WireCase{"SystemLogger", make<SystemLoggerProperties>(), hex("B9 01 88 00 00 80 3F")},
        WireCase{"BenchmarkIn", make<BenchmarkInProperties>(), hex("B9 03 32 00 01")},
        WireCase{"BenchmarkOut", make<BenchmarkOutProperties>(), hex("B9 02 FF 88 00 00 00 00")},
        WireCase{"PipelineEventAggregation", make<PipelineEventAggregationProperties>(),
                 hex("B9 04 64 81 E8 03 10 00")},
        WireCase{"DeviceNodeGroup", make<DeviceNodeGroupProperties>(), hex("B9 01 00")},
        WireCase{"UVCOneGpio", make<UVCProperties>([](auto& p) { p.gpioInit[20] = 1; }),
                 hex("B9 03 BB 01 14 01 BB 00 BB 00")},
        WireCase{"SPIIn", make<SPIInProperties>([](auto& p) {
                     // The name is written as its length 5 and the letters, 4096 (0x1000) as 81 00
                     // 10, and 4 as a single byte. The 00 between name and size belongs to a
                     // member this edit leaves at its default.
                     p.streamName = "spiin";
                     p.maxDataSize = 4096;
                     p.numFrames = 4;
                 }),
                 hex("B9 04 BD 05 73 70 69 69 6E 00 81 00 10 04")},
        // Pipeline-wide properties.
        WireCase{"GlobalEmpty", make<GlobalProperties>(), hex("B9 03 BE BE BE")},
        WireCase{"GlobalNamed", make<GlobalProperties>([](auto& p) { p.pipelineName = "demo"; }),
                 hex("B9 03 BD 04 64 65 6D 6F BE BE")},
        // Cameras: the control is written with its own list, header excluded.
        WireCase{"CameraDefault", make<CameraProperties>(),
                 concat({hex("B9 16"), wireOf(CameraControl()),
                         hex("FF FF BD 00 FF FF FF FF FF 88 00 00 80 BF 88 00 00 80 BF 00 03 86 00 00 A0 00 03 "
                             "86 00 00 A0 00 04 04 04 BE BE BA 00")})},
        WireCase{"CameraOutputRequest", make<CameraProperties>([](auto& p) {
                     // The request list is the record's last member, so a suffix is enough and the
                     // long camera control in front need not be repeated. In the bytes 640
                     // (0x0280) appears as 81 80 02 and 400 (0x0190) as 81 90 01.
                     ImgFrameCapability request;
                     request.size.fixed({640, 400});
                     p.outputRequests.push_back(request);
                 }),
                 hex("BA 01 B9 07 B9 01 B8 00 BA 02 81 80 02 81 90 01 B9 01 BE BE 00 BE BE 00"), Match::Suffix},
        WireCase{"CameraOutputRequestWithFps", make<CameraProperties>([](auto& p) {
                     ImgFrameCapability request;
                     request.size.fixed({640, 400});
                     // The one difference from the row above: the empty marker of the frame rate
                     // gives way to a variant with index 0 holding 30.0f, whose bits 0x41F00000
                     // are written 00 00 F0 41.
                     request.fps.fixed(30.0f);
                     p.outputRequests.push_back(request);
                 }),
                 hex("BA 01 B9 07 B9 01 B8 00 BA 02 81 80 02 81 90 01 B9 01 B8 00 88 00 00 F0 41 BE 00 BE BE 00"),
                 Match::Suffix},
        WireCase{"ColorCamera", make<ColorCameraProperties>(), hex("B9 22 B9 22"), Match::Prefix},
        WireCase{"MonoCamera", make<MonoCameraProperties>(), hex("B9 0C B9 22"), Match::Prefix},
        // Sensors and encoder.
        WireCase{"ToFDefault", make<ToFProperties>(),
                 concat({hex("B9 0A"), wireOf(ToFConfig()), hex("04 BE BC 00 00 FF BD 00 FF 88 00 00 00 00 03")})},
        WireCase{"ToFWarpIds", make<ToFProperties>([](auto& p) {
                     // A vector of integers goes out as one binary block, and its length counts
                     // bytes, not elements: two 32-bit ids give BC 08.
                     p.warpHwIds = {0, 1};
                 }),
                 hex("BE BC 08 00 00 00 00 01 00 00 00 00 FF BD 00 FF 88 00 00 00 00 03"), Match::Suffix},
        WireCase{"Thermal", make<ThermalProperties>(), hex("B9 04 B9 03 B9 06"), Match::Prefix},
        WireCase{"IMUDefault", make<IMUProperties>(), hex("B9 04 BA 00 01 05 00")},
        WireCase{"IMUSensor20At400", make<IMUProperties>([](auto& p) {
                     IMUSensorConfig sensor;
                     // The cast picks the sensor by number. On the wire the rate comes before the
                     // id, 81 90 01 for 400 and then 14 for 20, whatever the order of these
                     // assignments.
                     sensor.sensorId = static_cast<IMUSensor>(20);
                     sensor.reportRate = 400;
                     p.imuSensors.push_back(sensor);
                 }),
                 hex("B9 04 BA 01 B9 05 00 00 00 81 90 01 14 01 05 00")},
        WireCase{"VideoEncoder", make<VideoEncoderProperties>(),
                 hex("B9 0B 00 1E 00 00 00 00 00 50 00 00 88 00 00 F0 41")},
        WireCase{"VideoEncoderBitrate8000k", make<VideoEncoderProperties>([](auto& p) { p.bitrate = 8000 * 1000; }),
                 hex("B9 0B 86 00 12 7A 00 1E"), Match::Prefix},
        // Stereo depth.
        WireCase{"StereoDepthDefault", make<StereoDepthProperties>(),
                 concat({hex("B9 17"), wireOf(StereoDepthConfig()), hex("FF 01 00 BE BE BE BE 01"), defaultMesh,
                         hex("00 03 FF FF 01 BE 01 BE BE BE BE BE BE")})},
        WireCase{"StereoDepthInputResolution", make<StereoDepthProperties>([](auto& p) {
                     // These members are signed, so 1280 (0x0500) carries the prefix 85. The same
                     // number in the unsigned Rectification members below carries 81, which means
                     // that changing a member's signedness changes the wire form even when its
                     // values stay equal.
                     p.width = 1280;
                     p.height = 800;
                 }),
                 concat({hex("B9 17"), wireOf(StereoDepthConfig()), hex("FF 01 00 85 00 05 85 20 03 BE BE 01"),
                         defaultMesh, hex("00 03 FF FF 01 BE 01 BE BE BE BE BE BE")})},
        // Depth family.
        WireCase{"GPUStereo", make<GPUStereoProperties>(), hex("B9 01 B9 01 0A")},
        WireCase{"ToFStereoFusion", make<beta::ToFStereoFusionProperties>(), hex("B9 01 B9 02 88 00 00 00 3F 00")},
        WireCase{"ToFDepthConfidenceFilter", make<ToFDepthConfidenceFilterProperties>(),
                 hex("B9 01 B9 01 88 CD CC CC 3D")},
        WireCase{"RectificationDefault", make<RectificationProperties>(), hex("B9 03 BE BE 01")},
        WireCase{"RectificationOutputSize", make<RectificationProperties>([](auto& p) {
                     // Setting both sizes replaces the two empty markers of the default row; a
                     // present optional is written as its bare value, with no flag in front.
                     p.outputWidth = 1280;
                     p.outputHeight = 800;
                 }),
                 hex("B9 03 81 00 05 81 20 03 01")},
        WireCase{"ImageFiltersDefault", make<ImageFiltersProperties>(), hex("B9 01 B9 02 BC 00 BA 00")},
        WireCase{"ImageFiltersUpdate", make<ImageFiltersProperties>([](auto& p) {
                     // The index 2 goes into a binary block of four bytes, while the parameters
                     // form an array of variants. Its single element is B8, alternative 0, then
                     // the kernel value 5.
                     p.initialConfig.updateFilterAtIndex(2, filters::params::MedianFilter::KERNEL_5x5);
                 }),
                 hex("B9 01 B9 02 BC 04 02 00 00 00 BA 01 B8 00 05")},
        WireCase{"PointCloudDefault", make<PointCloudProperties>(), hex("04 00 02 00"), Match::Suffix},
        WireCase{"PointCloudConfigFirst", make<PointCloudProperties>(),
                 hex("B9 05 B9 0C 00 B9 02 00 00 B9 02 00 00 BE"), Match::Prefix},
        // Calibration nodes.
        WireCase{"AutoCalibrationDefault", make<AutoCalibrationProperties>(),
                 hex("B9 01 B9 08 01 1E 89 CD CC CC CC CC CC EC 3F 89 00 00 00 00 00 00 F0 BF 05 0A 05 01")},
        WireCase{"AutoCalibrationContinuous", make<AutoCalibrationProperties>([](auto& p) {
                     // Two bytes differ from the default row: the mode near the front turns from
                     // 01 to 02, and the flash flag at the very end from 01 to 00.
                     p.initialConfig.mode = AutoCalibrationConfig::Mode::CONTINUOUS;
                     p.initialConfig.flashCalibration = false;
                 }),
                 hex("B9 01 B9 08 02 1E 89 CD CC CC CC CC CC EC 3F 89 00 00 00 00 00 00 F0 BF 05 0A 05 00")},
        WireCase{"VernierFitDefault", make<VernierFitProperties>(), hex("B9 02 00 BE")},
        WireCase{"VernierFitMarkerSize", make<VernierFitProperties>([](auto& p) {
                     // Giving the optional a value replaces its BE with a whole nested structure.
                     // The marker list is the last of its members: one entry of two fields, 3 and
                     // 0.05f, after two empty lists.
                     WorldConstraints constraints;
                     constraints.markerSizes.emplace_back(3, 0.05f);
                     p.worldConstraints = constraints;
                 }),
                 hex("B9 02 00 B9 05 00 00 BA 00 BA 00 BA 01 B9 02 03 88 CD CC 4C 3D")},
        WireCase{"VernierFitSocketDistance", make<VernierFitProperties>([](auto& p) {
                     // Together with the row above this fixes the order of the lists: the distance
                     // entry (4, socket 1, 1.0f) lands before the still empty marker list.
                     WorldConstraints constraints;
                     constraints.socketDistances.emplace_back(4, CameraBoardSocket::CAM_B, 1.0f);
                     p.worldConstraints = constraints;
                 }),
                 hex("B9 02 00 B9 05 00 00 BA 00 BA 01 B9 03 04 01 88 00 00 80 3F BA 00")},
        // Neural network and detection.
        WireCase{"NeuralNetwork", make<NeuralNetworkProperties>(),
                 hex("B9 0B 00 BE BD 00 BD 00 08 00 00 00 BD 00 BB 00 BE")},
        WireCase{"SpatialDetectionNetwork", make<SpatialDetectionNetworkProperties>(),
                 hex("B9 04 88 00 00 80 3F B9 02 64 81 FF FF 04 FF")},
        WireCase{"DetectionParser", make<DetectionParserProperties>(),
                 hex("B9 03 08 BB 00 B9 12 00 BD 00 88 00 00 00 00 00 00 00 00 BE 00 BE "
                     "BC 0C 08 00 00 00 10 00 00 00 20 00 00 00 BA 00 BB 00 BA 00 BA 00 88 00 00 00 00 BA 00 BA 00")},
        WireCase{"DetectionParserEmptyClassNames",
                 make<DetectionParserProperties>([](auto& p) { p.parser.classNames.emplace(); }),
                 hex("B9 03 08 BB 00 B9 12 00 BD 00 88 00 00 00 00 00 00 00 00 BA 00"), Match::Prefix},
        WireCase{"SpatialLocationCalculator", make<SpatialLocationCalculatorProperties>(),
                 concat({hex("B9 01"), wireOf(SpatialLocationCalculatorConfig())})},
        WireCase{"SpatialLocationCalculatorHeader", make<SpatialLocationCalculatorProperties>(), hex("B9 01 B9 0E"),
                 Match::Prefix},
        // Parsers, first family.
        WireCase{"LaneDetection", make<beta::LaneDetectionParserProperties>([](auto& p) {
                     // The anchors are 64-bit, so two of them fill a block of 16 bytes (BC 10)
                     // even though 121 and 131 would fit in one byte each; numbers inside a block
                     // are not shortened. The input size is a pair of separate integers and is
                     // shortened: 800 (0x0320) becomes 81 20 03.
                     p.outputLayerName = "out";
                     p.rowAnchors = {121, 131};
                     p.gridingNum = 100;
                     p.inputSize = std::make_pair(800u, 288u);
                 }),
                 hex("B9 05 BD 03 6F 75 74 BC 10 79 00 00 00 00 00 00 00 83 00 00 00 00 00 00 00 64 BE "
                     "BA 02 81 20 03 81 20 01")},
        WireCase{"Embeddings", make<beta::EmbeddingsParserProperties>([](auto& p) { p.outputLayerName = "out"; }),
                 hex("B9 01 BD 03 6F 75 74")},
        WireCase{"Regression", make<beta::RegressionParserProperties>([](auto& p) { p.outputLayerName = "out"; }),
                 hex("B9 01 BD 03 6F 75 74")},
        WireCase{"YuNetConfig", make<beta::YuNetParserProperties>([](auto& p) {
                     // A float takes its prefix and four bytes whatever its value, so each 0.5f is
                     // 88 00 00 00 3F, while the integer 100 fits in one byte, 64.
                     p.initialConfig.confidenceThreshold = 0.5f;
                     p.initialConfig.iouThreshold = 0.5f;
                     p.initialConfig.maxDetections = 100;
                 }),
                 hex("B9 06 BD 00 BD 00 BD 00 B9 03 88 00 00 00 3F 88 00 00 00 3F 64 BE BA 00")},
        WireCase{"YuNetInputSize",
                 make<beta::YuNetParserProperties>([](auto& p) { p.inputSize = std::make_pair(1280u, 720u); }),
                 hex("BA 02 81 00 05 81 D0 02 BA 00"), Match::Suffix},
        WireCase{"SCRFDZeroInputSize", make<beta::SCRFDParserProperties>(), hex("BA 02 00 00 BC 00 00 BA 00"),
                 Match::Suffix},
        WireCase{"KeypointEdge", make<beta::KeypointParserProperties>([](auto& p) {
                     // The list of edges is an array with a count, but each edge inside it is a
                     // binary block of two 32-bit indices, hence BA 01 followed by BC 08.
                     p.edges = {{0, 1}};
                 }),
                 hex("BA 01 BC 08 00 00 00 00 01 00 00 00"), Match::Suffix},
        WireCase{"ClassificationThousand",
                 make<beta::ClassificationParserProperties>([](auto& p) { p.nClasses = 1000; }),
                 hex("B9 04 BD 00 BA 00 85 E8 03 00")},
        // Image processing.
        WireCase{"ImageManipDefault", make<ImageManipProperties>(),
                 concat({hex("B9 06"), wireOf(ImageManipConfig()), hex("86 00 00 10 00 04 82 00 84 D7 17 03 00")})},
        WireCase{"ImageManipConfigFirst", make<ImageManipProperties>(), hex("B9 06 B9 04"), Match::Prefix},
        WireCase{"ImageManipWideBackend", make<ImageManipProperties>([](auto& p) {
                     // Numbers cast into the enums to show their unsigned 8-bit storage. From 128
                     // upwards a value no longer fits the one-byte form and needs the prefix 80,
                     // so 128 gives 80 80 and 200 gives 80 C8.
                     p.backend = static_cast<ImageManipProperties::Backend>(128);
                     p.performanceMode = static_cast<ImageManipProperties::PerformanceMode>(200);
                 }),
                 hex("80 80 80 C8"), Match::Suffix},
        WireCase{"AprilTag", make<AprilTagProperties>(), hex("B9 02 B9 0B"), Match::Prefix},
        WireCase{"EdgeDetector", make<EdgeDetectorProperties>(), hex("B9 03 B9 05"), Match::Prefix},
        WireCase{"FeatureTracker", make<FeatureTrackerProperties>(), hex("B9 03 B9 03"), Match::Prefix},
        WireCase{"CastWireOrder", make<CastProperties>([](auto& p) {
                     // The pool size precedes the type on the wire, 04 then 0A, and the two unset
                     // optionals follow as BE BE. The JSON row for the same edit lists the keys
                     // alphabetically instead.
                     p.numFramesPool = 4;
                     p.outputType = static_cast<ImgFrame::Type>(10);
                 }),
                 hex("B9 04 04 0A BE BE")},
        WireCase{"WarpHwIds", make<WarpProperties>([](auto& p) { p.warpHwIds = {1}; }),
                 hex("BD 00 BC 04 01 00 00 00 FF"), Match::Suffix},
        WireCase{"WarpNoHwIds", make<WarpProperties>(), hex("BD 00 BC 00 FF"), Match::Suffix},
        // Tracking and stitching.
        WireCase{"Stitching", make<StitchingProperties>(),
                 hex("B9 10 00 02 00 0A 82 FF FF FF FF 82 FF FF FF FF 89 00 00 00 00 00 00 F0 3F 04 BE BE "
                     "81 80 07 81 80 07 88 00 00 7A 44 88 00 00 A0 40 00 01")},
        WireCase{"StitchingSmallCameraModel", make<StitchingProperties>([](auto& p) {
                     // The camera model is a signed 8-bit number. One byte alone holds negatives
                     // down to -64, so -100 takes the prefix 84 and the byte 9C (256 - 100 = 156).
                     // The mode is unsigned and written first although it is set second.
                     p.cameraModel = static_cast<CameraModel>(-100);
                     p.mode = static_cast<StitchingProperties::Mode>(200);
                 }),
                 hex("B9 10 80 C8 84 9C"), Match::Prefix},
        WireCase{"ObjectTrackerLabels", make<ObjectTrackerProperties>([](auto& p) {
                     // This row fixes just the start of the record; how the labels themselves are
                     // written is checked by a test of its own after the table.
                     p.detectionLabelsToTrack = {1, 2};
                 }),
                 hex("B9 0D 88"), Match::Prefix},
        // Parsers, second family.
        WireCase{"FastSAM", make<beta::FastSAMParserProperties>([](auto& p) { p.protosOutput = "p"; }),
                 hex("B9 05 B9 07"), Match::Prefix},
        WireCase{"FastSAMProtos", make<beta::FastSAMParserProperties>([](auto& p) { p.protosOutput = "p"; }),
                 hex("BD 01 70"), Match::Suffix},
        WireCase{"HRNetEdge", make<beta::HRNetParserProperties>([](auto& p) {
                     // Covers the whole record: an empty name, the nested config with its
                     // threshold, an empty list, then the edge written in the same way as for the
                     // keypoint parser.
                     p.initialConfig.scoreThreshold = 0.5f;
                     p.edges = {{0, 1}};
                 }),
                 hex("B9 04 BD 00 B9 01 88 00 00 00 3F BA 00 BA 01 BC 08 00 00 00 00 01 00 00 00")},
        WireCase{"MLSDInputSize", make<beta::MLSDParserProperties>([](auto& p) {
                     // A size of 512 (0x0200) gives 81 00 02 twice, inside an array of two
                     // elements.
                     p.inputSize = {512, 512};
                 }),
                 hex("BA 02 81 00 02 81 00 02"), Match::Suffix},
        WireCase{"XFeatNoOriginalSize", make<beta::XFeatMonoParserProperties>(), hex("B9 06 BD 00 BD 00 BD 00 BE"),
                 Match::Prefix},
        WireCase{"ImageOutput", make<beta::ImageOutputParserProperties>([](auto& p) {
                     p.outputLayerName = "o";
                     p.outputIsBGR = true;
                 }),
                 hex("B9 02 BD 01 6F 01")}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameterised tests are registered as Records/WireForm, so plain tests can use the suite
// name WireForm without clashing with that fixture.
TEST(WireForm, ObjectTrackerLabelsAreOneBinaryBlock) {
    ObjectTrackerProperties record;
    record.detectionLabelsToTrack = {1, 2};
    const auto bytes = proptest::form(record, SerializationType::LIBNOP_BYTES);
    // Two 32-bit labels make a block of 8 bytes. It is searched for anywhere in the output, so
    // members around it may change without touching this test.
    const auto blob = hex("BC 08 01 00 00 00 02 00 00 00");
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), blob.begin(), blob.end()), bytes.end());
}

// The two records are compared with each other and not with a literal, so both may change as long
// as they change together.
TEST(WireForm, XFeatMonoAndStereoAgreeByteForByte) {
    beta::XFeatMonoParserProperties mono;
    beta::XFeatStereoParserProperties stereo;
    mono.outputLayerFeats = stereo.outputLayerFeats = "feats";
    mono.inputSize = stereo.inputSize = {640, 480};
    // Filled in here because the table row for the mono parser covers the empty case.
    mono.originalSize = stereo.originalSize = std::make_pair(1280u, 960u);
    EXPECT_EQ(proptest::form(mono, SerializationType::LIBNOP_BYTES),
              proptest::form(stereo, SerializationType::LIBNOP_BYTES));
}

TEST(WireForm, AppendsAfterExistingBytesWhileJsonFormsReplace) {
    GlobalProperties record;
    // Bytes already present, which the wire form has to keep in front of its own.
    Bytes bytes{0x01, 0x02};
    record.serialize(bytes, SerializationType::LIBNOP_BYTES);
    EXPECT_EQ(bytes, hex("01 02 B9 03 BE BE BE"));
    // Goes into the same vector without clearing it: the text must stand alone afterwards, with
    // nothing left of the nine bytes before it.
    record.serialize(bytes, SerializationType::JSON_TEXT);
    EXPECT_EQ(proptest::text(bytes), R"({"multiDeviceCalibration":null,"pipelineName":null,"pipelineVersion":null})");
    Bytes packed{0xFF};
    record.serialize(packed, SerializationType::JSON_MESSAGEPACK);
    // MessagePack writes a map of three entries as 0x83, matching the three keys above. Had the
    // form been appended, the first byte would still be FF.
    EXPECT_EQ(packed.front(), 0x83);
}

TEST(WireForm, UnknownSerializationTypeLeavesTheDestination) {
    // Records from three headers are tried through the base class, since the refusal has to hold
    // for whichever derived type is behind the pointer.
    const std::unique_ptr<Properties> records[] = {std::make_unique<GlobalProperties>(),
                                                   std::make_unique<CameraProperties>(),
                                                   std::make_unique<beta::HRNetParserProperties>()};
    for (const auto& record : records) {
        Bytes bytes{0xAB};
        try {
            record->serialize(bytes, static_cast<SerializationType>(3));
            // Records the failure without leaving the test, so the remaining records are still
            // tried.
            ADD_FAILURE() << "type 3 was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Unknown serialization type");
        }
        // Stands after the try block to run whether or not the call threw. The type must be
        // rejected before anything is written or cleared.
        EXPECT_EQ(bytes, Bytes{0xAB});
    }
}

// The text is compared by content, since the other side is a std::string. Keys must be listed in
// alphabetical order, because the JSON object sorts them regardless of member order.
struct JsonCase {
    const char* name;
    Factory record;
    const char* expected;
};

void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonForm : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonForm, MatchesGoldenText) {
    const auto& c = GetParam();
    EXPECT_EQ(proptest::text(proptest::form(*c.record(), SerializationType::JSON_TEXT)), c.expected);
}

// In this form unset optionals are null, pairs and maps with integer keys become arrays, and enums
// appear as numbers. A map entry for pin 20 thus reads [[20,1]].
INSTANTIATE_TEST_SUITE_P(
    Records, JsonForm,
    ::testing::Values(
        JsonCase{"GlobalNamed", make<GlobalProperties>([](auto& p) { p.pipelineName = "demo"; }),
                 R"({"multiDeviceCalibration":null,"pipelineName":"demo","pipelineVersion":null})"},
        JsonCase{
            "LaneDetection", make<beta::LaneDetectionParserProperties>([](auto& p) {
                // The same edit as in the wire table, so the two rows show one record in both
                // forms; the member left unset is visible here as a null key.
                p.outputLayerName = "out";
                p.rowAnchors = {121, 131};
                p.gridingNum = 100;
                p.inputSize = std::make_pair(800u, 288u);
            }),
            R"({"clsNumPerLane":null,"gridingNum":100,"inputSize":[800,288],"outputLayerName":"out","rowAnchors":[121,131]})"},
        JsonCase{"Gate", make<GateProperties>(), R"({"initialConfig":{"fps":-1,"numMessages":-1,"open":true}})"},
        JsonCase{"UVC", make<UVCProperties>([](auto& p) { p.gpioInit[20] = 1; }),
                 R"({"gpioInit":[[20,1]],"gpioStreamOff":[],"gpioStreamOn":[]})"},
        JsonCase{"IMU", make<IMUProperties>(),
                 R"({"batchReportThreshold":1,"enableFirmwareUpdate":false,"imuSensors":[],"maxBatchReports":5})"},
        JsonCase{
            "SpatialDetectionNetwork", make<SpatialDetectionNetworkProperties>(),
            R"({"calculationAlgorithm":4,"depthThresholds":{"lowerThreshold":100,"upperThreshold":65535},"detectedBBScaleFactor":1.0,"stepSize":-1})"},
        JsonCase{
            "AutoCalibration", make<AutoCalibrationProperties>(),
            R"({"initialConfig":{"calibrationConfidenceThreshold":0.9,"dataConfidenceThreshold":-1.0,"flashCalibration":true,"maxImagesPerRecalibration":10,"maxIterations":5,"mode":1,"sleepingTime":30,"validationSetSize":5}})"},
        JsonCase{"VernierFit", make<VernierFitProperties>(), R"({"emptyBool":false,"worldConstraints":null})"},
        JsonCase{"Embeddings", make<beta::EmbeddingsParserProperties>([](auto& p) { p.outputLayerName = "out"; }),
                 R"({"outputLayerName":"out"})"},
        JsonCase{"ImageFiltersUpdate", make<ImageFiltersProperties>([](auto& p) {
                     // A variant turns into an object with its alternative's index and its value,
                     // the counterpart of B8 00 05 in the wire row.
                     p.initialConfig.updateFilterAtIndex(2, filters::params::MedianFilter::KERNEL_5x5);
                 }),
                 R"({"initialConfig":{"filterIndices":[2],"filterParams":[{"index":0,"value":5}]}})"},
        JsonCase{"Rectification", make<RectificationProperties>(),
                 R"({"enableRectification":true,"outputHeight":null,"outputWidth":null})"},
        JsonCase{"CastEmptyScale", make<CastProperties>([](auto& p) {
                     p.numFramesPool = 4;
                     p.outputType = static_cast<ImgFrame::Type>(10);
                 }),
                 R"({"numFramesPool":4,"offset":null,"outputType":10,"scale":null})"},
        JsonCase{"UnsignedEightBitEnum", make<SyncProperties>([](auto& p) {
                     // Read as a signed 8-bit number, 200 would print as -56.
                     p.timestampSource = static_cast<SyncProperties::TimestampSource>(200);
                 }),
                 R"({"processor":0,"syncAttempts":-1,"syncThresholdNs":10000000,"timestampSource":200})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonForm, GlobalPropertiesMessagePackIsSixtyBytes) {
    GlobalProperties record;
    record.pipelineName = "demo";
    // Assembled by hand from length-prefixed strings: B6 announces 22 characters, AC 12, A4 four
    // and AF 15, and C0 is null. The keys follow in alphabetical order, as in the text form.
    const auto expected = concat(
        {hex("83 B6"), Bytes{'m', 'u', 'l', 't', 'i', 'D', 'e', 'v', 'i', 'c', 'e',
                             'C', 'a', 'l', 'i', 'b', 'r', 'a', 't', 'i', 'o', 'n'},
         hex("C0 AC"), Bytes{'p', 'i', 'p', 'e', 'l', 'i', 'n', 'e', 'N', 'a', 'm', 'e'}, hex("A4 64 65 6D 6F AF"),
         Bytes{'p', 'i', 'p', 'e', 'l', 'i', 'n', 'e', 'V', 'e', 'r', 's', 'i', 'o', 'n'}, hex("C0")});
    // Checks the literal before it is used: 1 byte for the map, 23 + 13 + 16 for the keys and 1 +
    // 5 + 1 for the values make 60.
    ASSERT_EQ(expected.size(), 60u);
    EXPECT_EQ(proptest::form(record, SerializationType::JSON_MESSAGEPACK), expected);
}

TEST(JsonForm, ImageManipEightBitEnumsAreUnsignedNumbers) {
    ImageManipProperties record;
    record.backend = static_cast<ImageManipProperties::Backend>(200);
    const auto json = nlohmann::json::parse(proptest::text(proptest::form(record, SerializationType::JSON_TEXT)));
    // The JSON library keeps signed and unsigned integers apart, so this pins the kind of number
    // and the next line its value.
    EXPECT_TRUE(json.at("backend").is_number_unsigned());
    EXPECT_EQ(json.at("backend"), 200);
    EXPECT_EQ(json.at("maxPoolSize"), 400000000u);
}

// Parses the text and looks at two members of the request, so the many other camera members can
// change without affecting this test.
TEST(JsonForm, OutputRequestRanges) {
    CameraProperties record;
    ImgFrameCapability request;
    request.size.fixed({640, 400});
    record.outputRequests.push_back(request);
    const auto json = nlohmann::json::parse(proptest::text(proptest::form(record, SerializationType::JSON_TEXT)));
    // A fixed size is alternative 0 of the variant; the frame rate, which was not set, still
    // appears as an object whose value is null.
    EXPECT_EQ(json["outputRequests"][0]["size"].dump(), R"({"value":{"index":0,"value":[640,400]}})");
    EXPECT_EQ(json["outputRequests"][0]["fps"].dump(), R"({"value":null})");
}

}  // namespace
