// Messages of the calibration nodes: wire bytes, decoding and JSON forms.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/WireBytes.hpp"
#include "tavk/pipeline/datatype/AutoCalibrationConfig.hpp"
#include "tavk/pipeline/datatype/AutoCalibrationResult.hpp"
#include "tavk/pipeline/datatype/CalibrationMetrics.hpp"
#include "tavk/pipeline/datatype/CalibrationQuality.hpp"
#include "tavk/pipeline/datatype/CoverageData.hpp"
#include "tavk/pipeline/datatype/VernierFitResult.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"
#include "tavk/serialization/Json.hpp"

using nlohmann::json;
using wirebytes::Bytes;
using namespace tavk;

namespace {

using wirebytes::cat;
using wirebytes::f32;
using wirebytes::f64;

// The buffer starts with a stray 0x42 and the tag with ADatatype. A test that compares the
// returned bytes from their start passes only if serialize replaces the buffer's old content and
// writes the tag itself.
template <class T>
Bytes metadataOf(const T& message, DatatypeEnum expected) {
    Bytes bytes{0x42};
    DatatypeEnum datatype = DatatypeEnum::ADatatype;
    message.serialize(bytes, datatype);
    EXPECT_EQ(datatype, expected);
    return bytes;
}

}  // namespace

TEST(CalibrationMessagesWire, DefaultMessagesMatchTheirMemberTables) {
    // Two members follow the structure prefix 0xB9 and the count 2: an absent optional as 0xBE,
    // then an empty string as 0xBD with length 0.
    EXPECT_EQ(metadataOf(CalibrationQuality{}, DatatypeEnum::CalibrationQuality),
              (Bytes{0xB9, 0x02, 0xBE, 0xBD, 0x00}));
    EXPECT_EQ(metadataOf(CalibrationMetrics{}, DatatypeEnum::CalibrationMetrics), cat({{0xB9, 0x02}, f64(0), f64(0)}));
    // Seven members: two empty sequences (0xBA, 0), an empty map (0xBB, 0), three floats and an
    // absent optional.
    EXPECT_EQ(metadataOf(CoverageData{}, DatatypeEnum::CoverageData),
              cat({{0xB9, 0x07, 0xBA, 0x00, 0xBA, 0x00, 0xBB, 0x00}, f32(0), f32(0), f32(0), {0xBE}}));
    EXPECT_EQ(metadataOf(VernierFitResult{}, DatatypeEnum::VernierFitResult), (Bytes{0xB9, 0x02, 0xBE, 0xBD, 0x00}));
    // Byte 1 is the member count and byte 2 the first member, mode; the edits below rely on both
    // positions. Small integers take one byte without a prefix, so 0x01 and 0x1E are two members.
    const Bytes config = cat({{0xB9, 0x08, 0x01, 0x1E}, f64(0.9), f64(-1.0), {0x05, 0x0A, 0x05, 0x01}});
    EXPECT_EQ(metadataOf(AutoCalibrationConfig{}, DatatypeEnum::AutoCalibrationConfig), config);
    // The last of the four members is the calibration handler: a structure of one member (0xB9,
    // 0x01) around the default record.
    EXPECT_EQ(metadataOf(AutoCalibrationResult{}, DatatypeEnum::AutoCalibrationResult),
              cat({{0xB9, 0x04}, f64(0), f64(0), {0x00, 0xB9, 0x01}, utility::serializeToWire(EepromData{})}));

    // A configuration of 7 members is refused; 8 members give the values read.
    auto seven = config;
    // The payload still holds eight members, so the count alone causes the refusal.
    seven[1] = 7;
    EXPECT_THROW(parseDatatype<AutoCalibrationConfig>(seven.data(), seven.size(), nullptr), std::runtime_error);
    auto changed = config;
    changed[2] = 0x02;
    EXPECT_EQ(parseDatatype<AutoCalibrationConfig>(changed.data(), changed.size(), nullptr)->mode,
              AutoCalibrationConfig::Mode::CONTINUOUS);
}

TEST(CalibrationMessagesWire, FilledPayloadsRoundTrip) {
    CalibrationQuality quality;
    // Nested records are constructed explicitly: clang cannot default-construct one through the
    // optional of its enclosing class (emplace(), json get<>()).
    quality.qualityData.emplace(CalibrationQuality::Data{});
    quality.qualityData->rotationChange = {0.1f, 0.2f, 0.3f};
    // The pair C,B goes in before B,C, so the ascending order expected below cannot come from
    // insertion order. On the wire CAM_B is 1 and CAM_C is 2.
    quality.qualityData->pairwiseRotationDifference[{CameraBoardSocket::CAM_C, CameraBoardSocket::CAM_B}] = {2};
    quality.qualityData->pairwiseRotationDifference[{CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C}] = {1};
    const auto bytes = metadataOf(quality, DatatypeEnum::CalibrationQuality);
    // rotationChange as a sequence of exactly three floats; pair keys as two-element sequences, ascending.
    const Bytes rotation = cat({{0xBA, 0x03}, f32(0.1f), f32(0.2f), f32(0.3f)});
    // Offset 4 skips two headers of two bytes each, the message's and the nested record's. A
    // present optional adds no marker byte of its own, and rotationChange comes first in the
    // record.
    EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 4 + rotation.size()), rotation);
    const Bytes pairs =
        cat({{0xBB, 0x02, 0xBA, 0x02, 0x01, 0x02, 0xBA, 0x01}, f32(1), {0xBA, 0x02, 0x02, 0x01, 0xBA, 0x01}, f32(2)});
    // The map is searched for because its offset depends on the members before it.
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), pairs.begin(), pairs.end()), bytes.end());
    const auto decoded = parseDatatype<CalibrationQuality>(bytes.data(), bytes.size(), nullptr);
    ASSERT_TRUE(decoded->qualityData);
    EXPECT_EQ(decoded->qualityData->pairwiseRotationDifference.size(), 2u);

    CoverageData coverage;
    coverage.markers.emplace(CoverageData::MarkerCoverage{});
    // Marker 9 is stored before marker 3, yet 3 must come first in the bytes: 03 with sockets 1
    // and 2, then 09 with socket 0.
    coverage.markers->seenBy[9] = {CameraBoardSocket::CAM_A};
    coverage.markers->seenBy[3] = {CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C};
    coverage.markers->tooSmallPx[3] = 4.5f;
    const auto coverageBytes = metadataOf(coverage, DatatypeEnum::CoverageData);
    const Bytes seenBy = {0xBB, 0x02, 0x03, 0xBA, 0x02, 0x01, 0x02, 0x09, 0xBA, 0x01, 0x00};
    EXPECT_NE(std::search(coverageBytes.begin(), coverageBytes.end(), seenBy.begin(), seenBy.end()),
              coverageBytes.end());
    const auto back = parseDatatype<CoverageData>(coverageBytes.data(), coverageBytes.size(), nullptr);
    ASSERT_TRUE(back->markers);
    EXPECT_EQ(back->markers->tooSmallPx.at(3), 4.5f);

    VernierFitResult result;
    result.calibrationData.emplace(VernierFitResult::Data{});
    // Setting a field of view on an empty handler creates the camera entry that the decoded side
    // looks up with at().
    result.calibrationData->newCalibration.setFov(CameraBoardSocket::CAM_B, 72.0f);
    const auto resultBytes = metadataOf(result, DatatypeEnum::VernierFitResult);
    const auto fit = parseDatatype<VernierFitResult>(resultBytes.data(), resultBytes.size(), nullptr);
    EXPECT_EQ(fit->calibrationData->newCalibration.getEepromData().cameraData.at(CameraBoardSocket::CAM_B).specHfovDeg,
              72.0f);
}

TEST(CalibrationMessagesJson, FormsAndReaders) {
    CalibrationQuality::Data data;
    data.pairwiseRotationDifference[{CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C}] = {0.5f, 1.5f};
    const json j = data;
    // JSON object keys must be strings, so a map keyed by socket pairs becomes an array of [key,
    // value] pairs.
    EXPECT_EQ(j["pairwiseRotationDifference"], json::parse("[[[1, 2], [0.5, 1.5]]]"));
    EXPECT_EQ(j["depthErrorDifference"], json::array());
    EXPECT_EQ(j["rotationChange"].size(), 3u);

    auto two = j;
    // The reader asks for three elements: two are too few and throw, while a fourth is ignored, so
    // index 2 reads 3.
    two["rotationChange"] = {1, 2};
    CalibrationQuality::Data read{};
    EXPECT_THROW(two.get_to(read), json::out_of_range);
    auto four = j;
    four["rotationChange"] = {1, 2, 3, 4};
    EXPECT_EQ(four.get_to(read).rotationChange[2], 3.0f);

    // Report messages carry no Buffer keys; empty payloads are null.
    const json quality = CalibrationQuality{};
    EXPECT_EQ(quality, json::parse(R"({"qualityData": null, "info": ""})"));
    VernierFitResult result;
    result.calibrationData.emplace(VernierFitResult::Data{});
    const json fit = result;
    EXPECT_EQ(fit["calibrationData"].size(), 4u);
    EXPECT_EQ(fit["calibrationData"]["newCalibration"]["eepromData"].size(), 20u);
    EXPECT_EQ(fit.size(), 2u);

    // A failing payload leaves the optional as it was.
    CalibrationQuality target;
    auto broken = quality;
    // An empty object is not null, so the reader tries to read the payload and fails on a missing
    // key.
    broken["qualityData"] = json::object();
    EXPECT_THROW(broken.get_to(target), json::out_of_range);
    EXPECT_FALSE(target.qualityData.has_value());

    // The auto-calibration result reads its calibration through the handler's wrapper.
    AutoCalibrationResult autoResult;
    // The name is set beforehand to show that a wrapper with an empty record keeps existing
    // values, while a wrapper without the eepromData key throws.
    autoResult.calibration.setDeviceName("kept");
    json autoJson = autoResult;
    autoJson["calibration"] = json::parse(R"({"eepromData": {}})");
    autoJson.get_to(autoResult);
    EXPECT_EQ(autoResult.calibration.getEepromData().deviceName, "kept");
    autoJson["calibration"] = json::object();
    EXPECT_THROW(autoJson.get_to(autoResult), json::out_of_range);

    json config = AutoCalibrationConfig{};
    // A JSON boolean is accepted for a numeric member and reads as 1.
    config["maxIterations"] = true;
    EXPECT_EQ(config.get<AutoCalibrationConfig>().maxIterations, 1u);
    config["passed"] = 1;
    // out_of_range is the library's error for a missing key; a wrong type would raise type_error
    // instead.
    config.erase("flashCalibration");
    EXPECT_THROW(config.get<AutoCalibrationConfig>(), json::out_of_range);

    EXPECT_NE(result.str().find("eepromData"), std::string::npos);
}
