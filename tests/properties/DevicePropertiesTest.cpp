// The device properties record: its golden libnop and JSON forms and how its JSON is read.

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "properties/PropertiesTestSupport.hpp"
#include "tavk/properties/DeviceProperties.hpp"
#include "tavk/serialization/Json.hpp"

namespace {

using namespace tavk;
using nlohmann::json;
using proptest::hex;

// Serialises the device record and compares a default one with literals, then looks closer at one
// map member and at the JSON reader. proptest::form returns the bytes of the requested form, and
// proptest::text makes them a string to compare or parse. Wire fields carry no names, so their
// order matters there, while the JSON keys come out sorted.
TEST(DeviceProperties, DefaultRecordHasItsGoldenForms) {
    const DeviceProperties record;
    EXPECT_EQ(proptest::form(record, SerializationType::LIBNOP_BYTES),
              hex("B9 0B 89 00 00 00 80 93 DC C4 41 89 00 00 00 80 93 DC C4 41 BE BD 00 BB 00 BB 00 BE 00 FF "
                  "81 00 48 81 00 40"));
    EXPECT_EQ(proptest::text(proptest::form(record, SerializationType::JSON_TEXT)),
              R"({"calibData":null,"cameraSocketTuningBlobSize":[],"cameraSocketTuningBlobUri":[],)"
              R"("cameraTuningBlobSize":null,"cameraTuningBlobUri":"","eepromId":0,)"
              R"("leonCssFrequencyHz":700000000.0,"leonMssFrequencyHz":700000000.0,"sippBufferSize":18432,)"
              R"("sippDmaBufferSize":16384,"ziprailChunkSize":-1})");
}

TEST(DeviceProperties, SocketTuningBlobIsAMapEntryInBothForms) {
    DeviceProperties record;
    record.cameraSocketTuningBlobSize[CameraBoardSocket::CAM_B] = 1000;
    const auto wire = proptest::form(record, SerializationType::LIBNOP_BYTES);
    // One entry, key 1, then 1000 as a little-endian 16-bit number: 0x03E8 is written E8 03.
    // Searching for it leaves the rest of the record free to change.
    const auto entry = hex("BB 01 01 81 E8 03");
    EXPECT_NE(std::search(wire.begin(), wire.end(), entry.begin(), entry.end()), wire.end());
    const json j = json::parse(proptest::text(proptest::form(record, SerializationType::JSON_TEXT)));
    EXPECT_EQ(j.at("cameraSocketTuningBlobSize"), json::parse("[[1,1000]]"));
}

TEST(DeviceProperties, JsonReadingNeedsEveryKeyAndReadsCalibrationTolerantly) {
    json j = DeviceProperties();
    json missing = j;
    // The value was null already, yet the key itself must be present.
    missing.erase("calibData");
    EXPECT_THROW(missing.get<DeviceProperties>(), json::out_of_range);

    DeviceProperties withCalibration;
    withCalibration.calibData = EepromData();
    withCalibration.calibData->boardName = "old";
    // Reading null must clear a calibration the target already holds, not leave the old board
    // name.
    j.get_to(withCalibration);
    EXPECT_FALSE(withCalibration.calibData.has_value());

    j["calibData"] = json{{"boardName", "VYRE-S2"}};
    const auto read = j.get<DeviceProperties>();
    ASSERT_TRUE(read.calibData.has_value());
    EXPECT_EQ(read.calibData->boardName, "VYRE-S2");
    // Keys absent from the calibration JSON keep their defaults, so the result equals a default
    // record with just the name set.
    EXPECT_EQ(json(*read.calibData).dump(), json([] {
                                                 EepromData d;
                                                 d.boardName = "VYRE-S2";
                                                 return d;
                                             }())
                                                 .dump());
}

}  // namespace
