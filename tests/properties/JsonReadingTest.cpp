// Reading records back from JSON: required keys, nulls, wrong kinds, variant indexes.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "properties/PropertiesTestSupport.hpp"
#include "tavk/properties/CalibrationProperties.hpp"
#include "tavk/properties/CameraProperties.hpp"
#include "tavk/properties/DepthProperties.hpp"
#include "tavk/properties/GlobalProperties.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"
#include "tavk/properties/NeuralNetworkProperties.hpp"
#include "tavk/properties/SensorProperties.hpp"
#include "tavk/properties/StereoDepthProperties.hpp"
#include "tavk/properties/SystemProperties.hpp"
#include "tavk/properties/TrackingProperties.hpp"
#include "tavk/serialization/Json.hpp"

namespace {

using namespace tavk;
using nlohmann::json;

/// The record's own JSON with `edit` applied.
template <class T>
json edited(const std::function<void(json&)>& edit, const T& record = T{}) {
    json j = record;
    edit(j);
    return j;
}

struct BadJsonCase {
    const char* name;
    std::function<void()> read;
    const char* message;
};

void PrintTo(const BadJsonCase& c, std::ostream* os) {
    *os << c.name;
}

class BadJson : public ::testing::TestWithParam<BadJsonCase> {};

TEST_P(BadJson, IsRefusedWithTheLibraryError) {
    const auto& c = GetParam();
    try {
        c.read();
        ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

template <class T>
std::function<void()> reading(json j) {
    return [j] {
        T record;
        j.get_to(record);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Records, BadJson,
    ::testing::Values(
        BadJsonCase{"OptionalKeyAbsent",
                    reading<GlobalProperties>(edited<GlobalProperties>([](json& j) { j.erase("pipelineName"); })),
                    "[json.exception.out_of_range.403] key 'pipelineName' not found"},
        BadJsonCase{"WorldConstraintsEmptyObject",
                    reading<VernierFitProperties>(json::parse(R"({"emptyBool":false,"worldConstraints":{}})")),
                    "[json.exception.out_of_range.403] key 'markerType' not found"},
        BadJsonCase{"WorldConstraintsKeyAbsent", reading<VernierFitProperties>(json::parse(R"({"emptyBool":false})")),
                    "[json.exception.out_of_range.403] key 'worldConstraints' not found"},
        BadJsonCase{"MultiDeviceListNotArray", reading<GlobalProperties>(edited<GlobalProperties>([](json& j) {
                        j["multiDeviceCalibration"] = json::parse(R"({"a":1})");
                    })),
                    "[json.exception.type_error.302] type must be array, but is object"},
        BadJsonCase{"NotAnObject", reading<SyncProperties>(json(3)),
                    "[json.exception.type_error.304] cannot use at() with number"},
        BadJsonCase{"RateControlAbsent", reading<VideoEncoderProperties>(edited<VideoEncoderProperties>([](json& j) {
                        j.erase("rateCtrlMode");
                    })),
                    "[json.exception.out_of_range.403] key 'rateCtrlMode' not found"},
        BadJsonCase{"BaselineAbsent",
                    reading<StereoDepthProperties>(edited<StereoDepthProperties>([](json& j) { j.erase("baseline"); })),
                    "[json.exception.out_of_range.403] key 'baseline' not found"},
        BadJsonCase{"MeshKeyAbsent", reading<StereoDepthProperties>(edited<StereoDepthProperties>([](json& j) {
                        j["mesh"].erase("stepWidth");
                    })),
                    "[json.exception.out_of_range.403] key 'stepWidth' not found"},
        BadJsonCase{"BoolGivenNumber", reading<BenchmarkInProperties>(edited<BenchmarkInProperties>([](json& j) {
                        j["attachLatencies"] = 1;
                    })),
                    "[json.exception.type_error.302] type must be boolean, but is number"},
        BadJsonCase{"BackendPropertiesNotObject",
                    reading<NeuralNetworkProperties>(edited<NeuralNetworkProperties>([](json& j) {
                        j["backendProperties"] = json::array();
                    })),
                    "[json.exception.type_error.302] type must be object, but is array"},
        BadJsonCase{"InputSizeNotArray",
                    reading<beta::MLSDParserProperties>(edited<beta::MLSDParserProperties>([](json& j) {
                        j["inputSize"] = 5;
                    })),
                    "[json.exception.type_error.302] type must be array, but is number"},
        BadJsonCase{"FilterVariantIndex",
                    reading<ImageFiltersProperties>(json::parse(
                        R"({"initialConfig":{"filterIndices":[],"filterParams":[{"index":4,"value":1}]}})")),
                    "while converting json to variant: invalid index"},
        BadJsonCase{"CapabilityRangeIndex", reading<ImgFrameCapability>(edited<ImgFrameCapability>([](json& j) {
                        j["fps"] = json::parse(R"({"value":{"index":3,"value":1.0}})");
                    })),
                    "while converting json to variant: invalid index"},
        BadJsonCase{"PlaneWithoutUnit", reading<StitchingProperties>(edited<StitchingProperties>([](json& j) {
                        j["plane"] = json::parse(R"({"point":{"x":0,"y":0,"z":0},"normal":{"x":0,"y":0,"z":1}})");
                    })),
                    "[json.exception.out_of_range.403] key 'unit' not found"},
        BadJsonCase{"PoolKeyAbsent",
                    reading<PoolProperties>(json::parse(R"({"numMessages":1,"maxMessageSize":null,"datatype":null})")),
                    "[json.exception.out_of_range.403] key 'processor' not found"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReading, NullEmptiesOptionalsAndNumbersEngageThem) {
    StereoDepthProperties stereo;
    stereo.baseline = 7.5f;
    edited<StereoDepthProperties>([](json& j) { j["baseline"] = nullptr; }).get_to(stereo);
    EXPECT_FALSE(stereo.baseline.has_value());

    NeuralNetworkProperties network;
    edited<NeuralNetworkProperties>([](json& j) {
        j["deviceModel"] = 3;
        j["blobSize"] = nullptr;
    }).get_to(network);
    EXPECT_EQ(network.deviceModel, DeviceModelZoo::NEURAL_DEPTH_SMALL);
    EXPECT_FALSE(network.blobSize.has_value());

    GlobalProperties global;
    json::parse(R"({"multiDeviceCalibration":[],"pipelineName":null,"pipelineVersion":null})").get_to(global);
    ASSERT_TRUE(global.multiDeviceCalibration.has_value());
    EXPECT_TRUE(global.multiDeviceCalibration->empty());
    json::parse(R"({"multiDeviceCalibration":null,"pipelineName":null,"pipelineVersion":null})").get_to(global);
    EXPECT_FALSE(global.multiDeviceCalibration.has_value());
}

TEST(JsonReading, MultiDeviceExtrinsicsReadTheirExtrinsicsTolerantly) {
    GlobalProperties global;
    json::parse(
        R"({"multiDeviceCalibration":[{"fromDeviceId":"dev","fromSocket":1,"extrinsics":{"toDeviceId":"other"}}],
                    "pipelineName":null,"pipelineVersion":null})")
        .get_to(global);
    ASSERT_EQ(global.multiDeviceCalibration->size(), 1u);
    const auto& entry = global.multiDeviceCalibration->front();
    EXPECT_EQ(entry.fromSocket, CameraBoardSocket::CAM_B);
    EXPECT_EQ(entry.extrinsics.toDeviceId, "other");
    EXPECT_EQ(entry.extrinsics.lengthUnit, Extrinsics().lengthUnit);
}

TEST(JsonReading, ParserConfigIgnoresExtraKeys) {
    beta::HRNetParserProperties record;
    edited<beta::HRNetParserProperties>([](json& j) {
        j["initialConfig"]["Buffer::sequenceNum"] = 5;
        j["initialConfig"]["scoreThreshold"] = 0.25;
    }).get_to(record);
    EXPECT_FLOAT_EQ(record.initialConfig.scoreThreshold, 0.25f);
    EXPECT_EQ(record.initialConfig.sequenceNum, 0);
}

TEST(JsonReading, PlaneNullRemovesAnEarlierPlaneAndAZeroWidthViewIsCarried) {
    StitchingProperties record;
    record.plane.emplace(StitchingProperties::Plane{});  // clang: a nested record has no emplace()
    edited<StitchingProperties>([](json& j) {
        j["plane"] = nullptr;
        j["view"] = StitchingProperties::VirtualCamera{};
    }).get_to(record);
    EXPECT_FALSE(record.plane.has_value());
    ASSERT_TRUE(record.view.has_value());
    EXPECT_EQ(record.view->width, 0u);
}

TEST(JsonReading, FloatingNumbersTruncateIntoIntegers) {
    SyncProperties record;
    edited<SyncProperties>([](json& j) { j["syncAttempts"] = 3.9; }).get_to(record);
    EXPECT_EQ(record.syncAttempts, 3);
}

}  // namespace
