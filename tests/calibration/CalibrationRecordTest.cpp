// The calibration record: wire bytes, the calibration file (golden text, non-finite values,
// malformed files), the older data file import and saving failures.
#include <gtest/gtest.h>

#include <iostream>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/TempDir.hpp"
#include "support/WireBytes.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/serialization/Wire.hpp"
#include "BuildPaths.hpp"

using nlohmann::json;
using wirebytes::Bytes;
using namespace tavk;

namespace {

using wirebytes::array;
using wirebytes::cat;
using wirebytes::f32;
using wirebytes::structure;

// The string prefix 0xBD followed by length 0, without characters.
const Bytes EMPTY_STRING{0xBD, 0x00};

// Six members: an empty rotation matrix, two zero points, the socket AUTO as 0xFF (-1 in one
// byte), the length unit as 0x01 and an empty device id.
Bytes defaultExtrinsics() {
    const Bytes point = cat({structure(3), f32(0), f32(0), f32(0)});
    return cat({structure(6), array(0), point, point, {0xFF}, {0x01}, EMPTY_STRING});
}

// The headers state three rows of four values whatever is passed in, so a different shape would
// produce bytes that contradict their own counts.
Bytes matrix3x4(std::initializer_list<std::initializer_list<float>> rows) {
    Bytes out = array(3);
    for (const auto& row : rows) {
        out = cat({out, array(4)});
        for (float v : row) out = cat({out, f32(v)});
    }
    return out;
}

// Three members: the noise record, then two 3x4 matrices. The noise record holds a name and two
// sensors with three axes of three floats each; each matrix is the identity with a zero offset
// column.
Bytes defaultImuParams() {
    const Bytes axis = cat({structure(3), f32(0), f32(0), f32(0)});
    const Bytes axes = cat({structure(3), axis, axis, axis});
    const Bytes identity = matrix3x4({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}});
    return cat({structure(3), structure(3), EMPTY_STRING, axes, axes, identity, identity});
}

// Default EepromData transcribed member by member from its wire table.
Bytes defaultEepromBytes() {
    Bytes strings;
    // Eight string members follow each other after the version, and each is empty by default.
    for (int i = 0; i < 8; ++i) strings = cat({strings, EMPTY_STRING});
    // The member count of 20 must agree with the list: version, eight strings, two integers, the
    // camera map, stereo data, two extrinsics, a byte block, three single-byte members and the IMU
    // parameters. A new member changes both the count and the list.
    return cat({structure(20),
                {0x07},
                strings,
                {0x00},
                {0x00},
                {0xBB, 0x00},
                cat({structure(4), array(0), array(0), {0xFF}, {0xFF}}),
                defaultExtrinsics(),
                defaultExtrinsics(),
                {0xBC, 0x00},
                {0x01},
                {0x00},
                {0xFF},
                defaultImuParams()});
}

// Binary mode keeps line endings as they are, which the byte-for-byte comparison needs. A file
// that cannot be opened reads as an empty string.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on file before a
    // handler reads it. Earlier content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// The directory is a build-time macro, so the test does not depend on the working directory.
const std::filesystem::path GOLDEN = std::filesystem::path(TARVIK_CALIBRATION_DATA) / "calibration_golden.json";

}  // namespace

TEST(EepromDataWire, DefaultRecordMatchesTheMemberTables) {
    EXPECT_EQ(utility::serializeToWire(EepromData{}), defaultEepromBytes());
    // A handler travels as a structure of one member, its record.
    EXPECT_EQ(utility::serializeToWire(CalibrationHandler{}), cat({structure(1), defaultEepromBytes()}));
}

TEST(EepromDataWire, CameraEntryLayoutAndRoundTrip) {
    EepromData data;
    CameraInfo camera;
    camera.cameraType = CameraModel::Fisheye;
    camera.width = 1280;
    camera.height = 800;
    camera.specHfovDeg = 127.0f;
    // 200 does not fit the one-byte form, which ends at 127, and so needs the prefix 0x80. Width
    // and height take 0x81 and two bytes, low byte first: 1280 is 0x0500, written 00 05, and 800
    // is 0x0320, written 20 03.
    camera.lensPosition = 200;
    camera.distortionCoeff = {0.5f};
    // CAM_C goes in first, but the map is written in ascending socket order, 1 before 2.
    data.cameraData[CameraBoardSocket::CAM_C] = camera;
    data.cameraData[CameraBoardSocket::CAM_B] = camera;
    const auto bytes = utility::serializeToWire(data);

    // cameraType as a fixed int, width/height as u16, lens position as u8.
    const Bytes cameraBytes = cat({structure(8),
                                   {0x01},
                                   {0x81, 0x00, 0x05},
                                   {0x81, 0x20, 0x03},
                                   f32(127.0f),
                                   {0x80, 200},
                                   array(0),
                                   cat({array(1), f32(0.5f)}),
                                   defaultExtrinsics()});
    const Bytes map = cat({{0xBB, 0x02}, {0x01}, cameraBytes, {0x02}, cameraBytes});
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), map.begin(), map.end()), bytes.end());

    EepromData decoded;
    // Reading the lens position back as 200 shows that the byte is taken as unsigned.
    utility::deserialize<SerializationType::LIBNOP_BYTES>(bytes, decoded);
    ASSERT_EQ(decoded.cameraData.size(), 2u);
    EXPECT_EQ(decoded.cameraData.at(CameraBoardSocket::CAM_C).lensPosition, 200);
    EXPECT_EQ(decoded.cameraData.at(CameraBoardSocket::CAM_B).cameraType, CameraModel::Fisheye);
}

TEST(EepromDataWire, WrongMemberCountsAreRefused) {
    auto bytes = defaultEepromBytes();
    // Byte 1 is the count of the outermost structure. The rest still holds 20 members, so the
    // count alone is wrong.
    bytes[1] = 19;
    EepromData decoded;
    EXPECT_THROW(utility::deserialize<SerializationType::LIBNOP_BYTES>(bytes, decoded), std::runtime_error);

    EepromData withCamera;
    withCamera.cameraData[CameraBoardSocket::CAM_A] = CameraInfo{};
    auto cameraBytes = utility::serializeToWire(withCamera);
    // The bytes are a map with one entry, key 0 for CAM_A, then a structure of eight members.
    // Index 4 of the match is therefore the nested camera's count, and changing it leaves the
    // outer record intact.
    const Bytes cameraHeader = {0xBB, 0x01, 0x00, 0xB9, 0x08};
    auto at = std::search(cameraBytes.begin(), cameraBytes.end(), cameraHeader.begin(), cameraHeader.end());
    // Guards the write below, which would otherwise go past the end of the vector.
    ASSERT_NE(at, cameraBytes.end());
    at[4] = 7;
    EXPECT_THROW(utility::deserialize<SerializationType::LIBNOP_BYTES>(cameraBytes, decoded), std::runtime_error);
}

TEST(CalibrationFile, GoldenFileRoundTripsByteForByte) {
    TempDir dir;
    const CalibrationHandler handler(GOLDEN.string());
    const auto data = handler.getEepromData();
    // The largest 64-bit value survives only if the number stays an integer; a double cannot hold
    // it exactly.
    EXPECT_EQ(data.batchTime, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(data.deviceName, "Bj\u00f8rn's camera");
    EXPECT_EQ(data.cameraData.at(CameraBoardSocket::CAM_B).extrinsics.toCameraSocket, CameraBoardSocket::CAM_C);
    const auto& d = data.cameraData.at(CameraBoardSocket::CAM_A).distortionCoeff;
    EXPECT_TRUE(std::isinf(d[4]) && d[4] > 0);
    EXPECT_TRUE(std::isinf(d[5]) && d[5] < 0);
    // signbit also tells minus zero from zero, which a comparison with == cannot do.
    EXPECT_TRUE(std::signbit(d[3]));
    // NaN is not equal to itself, so it needs isnan instead of a comparison.
    EXPECT_TRUE(std::isnan(data.imuCalibrationParams.gyroscope[2][3]));
    EXPECT_EQ(data.housingExtrinsics.lengthUnit, LengthUnit::MILLIMETER);

    const auto saved = dir.path / "saved.json";
    ASSERT_TRUE(handler.eepromToJsonFile(saved.string()));
    // Comparing text and not values also fixes key order, indentation, number format and the final
    // line break. A change to any of them needs a new golden file.
    EXPECT_EQ(readText(saved), readText(GOLDEN));
}

TEST(CalibrationFile, EveryNonFiniteValueSurvivesSaveAndLoad) {
    TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EepromData data;
    data.boardName = "NaN";  // a string member that reads like a number stays a string
    CameraInfo camera;
    camera.specHfovDeg = nan;
    // Not in the intrinsic matrix: a file whose matrix holds one is refused (below).
    camera.extrinsics.rotationMatrix = {{inf, 0, -inf}, {0, nan, 0}, {0, 0, 1}};
    camera.extrinsics.translation = Point3f(nan, inf, -inf);
    data.cameraData[CameraBoardSocket::CAM_A] = camera;
    data.imuCalibrationParams.noise.gyroscope.z.randomWalk = -inf;
    // JSON has no number for NaN or infinity, and the library's own dump would write null, so the
    // save must turn these values into another form that the reader understands.
    const auto path = (dir.path / "nonfinite.json").string();
    ASSERT_TRUE(CalibrationHandler(data).eepromToJsonFile(path));

    const auto loaded = CalibrationHandler(path).getEepromData();
    EXPECT_EQ(loaded.boardName, "NaN");
    const auto& c = loaded.cameraData.at(CameraBoardSocket::CAM_A);
    EXPECT_TRUE(std::isnan(c.specHfovDeg));
    EXPECT_EQ(c.extrinsics.rotationMatrix[0][0], inf);
    EXPECT_EQ(c.extrinsics.rotationMatrix[0][2], -inf);
    EXPECT_TRUE(std::isnan(c.extrinsics.rotationMatrix[1][1]));
    EXPECT_TRUE(std::isnan(c.extrinsics.translation.x));
    EXPECT_EQ(c.extrinsics.translation.z, -inf);
    EXPECT_EQ(loaded.imuCalibrationParams.noise.gyroscope.z.randomWalk, -inf);
    // The JSON value itself keeps numbers, as the device expects them.
    EXPECT_TRUE(CalibrationHandler(data).eepromToJson()["cameraData"][0][1]["specHfovDeg"].is_number_float());
}

TEST(CalibrationFile, TolerantReaderKeepsDefaultsForAbsentKeys) {
    // An empty object is a valid calibration: absent top-level keys keep their defaults, and
    // writing it again produces the full set of 20 keys.
    const auto handler = CalibrationHandler::fromJson(json::object());
    const auto written = handler.eepromToJson();
    EXPECT_EQ(written.size(), 20u);
    EXPECT_EQ(written["version"], 7);
    EXPECT_EQ(written["stereoUseSpecTranslation"], true);
    EXPECT_EQ(written["verticalCameraSocket"], -1);
    EXPECT_EQ(written["imuCalibrationParams"]["gyroscope"],
              json::parse("[[1.0,0.0,0.0,0.0],[0.0,1.0,0.0,0.0],[0.0,0.0,1.0,0.0]]"));

    // Present keys only; nested extrinsics read onto the current values.
    EepromData data;
    // Set beforehand to show that reading imuExtrinsics without toCameraSocket leaves the value
    // alone instead of resetting it to AUTO.
    data.imuExtrinsics.toCameraSocket = CameraBoardSocket::CAM_B;
    // Covers three cases at once: nested extrinsics with one key, a null for housingExtrinsics,
    // which is accepted, and two entries for socket 0 with widths 1 and 2.
    auto j = json::parse(R"({"imuExtrinsics": {"toDeviceId": "x"}, "housingExtrinsics": null, "version": 3,
                            "cameraData": [[0, {"cameraType": 0, "width": 1, "height": 1, "specHfovDeg": 0,
                                               "lensPosition": 0, "intrinsicMatrix": [], "distortionCoeff": [],
                                               "extrinsics": {}}],
                                           [0, {"cameraType": 1, "width": 2, "height": 2, "specHfovDeg": 0,
                                               "lensPosition": 0, "intrinsicMatrix": [], "distortionCoeff": [],
                                               "extrinsics": {}}]]})");
    utility::serialization::fromJsonOptional(j, data);
    EXPECT_EQ(data.imuExtrinsics.toDeviceId, "x");
    EXPECT_EQ(data.imuExtrinsics.toCameraSocket, CameraBoardSocket::CAM_B);
    EXPECT_EQ(data.version, 3u);
    ASSERT_EQ(data.cameraData.size(), 1u);
    // Width 1 shows that the second entry for the same socket does not overwrite the first.
    EXPECT_EQ(data.cameraData.at(CameraBoardSocket::CAM_A).width, 1);  // first entry wins
    EXPECT_EQ(data.cameraData.at(CameraBoardSocket::CAM_A).extrinsics.lengthUnit, LengthUnit::CENTIMETER);

    // The handler's wrapper form needs "eepromData" and reads it tolerantly.
    CalibrationHandler wrapped;
    // A null record counts as empty and leaves the default version 7, but the key itself must be
    // present.
    json::parse(R"({"eepromData": null})").get_to(wrapped);
    EXPECT_EQ(wrapped.getEepromData().version, 7u);
    try {
        json::object().get_to(wrapped);
        FAIL();
    } catch (const json::out_of_range& e) {
        // 403 is the library's id for a missing key, as opposed to 401 for an array index out of
        // range.
        EXPECT_EQ(e.id, 403);
        EXPECT_NE(std::string(e.what()).find("eepromData"), std::string::npos);
    }
}

TEST(CalibrationFile, MalformedFilesAreRefusedWithTheirErrors) {
    const std::string camera =
        R"({"cameraType": 0, "width": 1, "height": 1, "specHfovDeg": 0, "lensPosition": 0,
            "intrinsicMatrix": [], "distortionCoeff": [], "extrinsics": {}})";
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // text expected in the error
    };
    // Tolerance for absent top-level keys does not extend to everything present: a null stereo
    // block, empty IMU parameters or a camera with a missing key are refused. The pair [0] has no
    // second element, hence 401, the array index error.
    const std::vector<Case> cases = {
        {"top-level array", "[1, 2]", "must be a JSON object, but is array"},
        {"top-level null", "null", "must be a JSON object, but is null"},
        {"top-level string", "\"calibration\"", "must be a JSON object, but is string"},
        {"syntax error", "{\"version\": 7,", "parse_error"},
        {"comment", "{/* c */}", "parse_error"},
        {"misc not array", R"({"miscellaneousData": "abc"})", "type must be array, but is string"},
        {"misc element", R"({"miscellaneousData": ["a"]})", "type must be number, but is string"},
        {"camera not array", R"({"cameraData": {}})", "type must be array, but is object"},
        {"camera pair too short", R"({"cameraData": [[0]]})", "out_of_range.401"},
        {"camera missing key", R"({"cameraData": [[0, {"cameraType": 0}]]})", "'width' not found"},
        {"camera without extrinsics",
         R"({"cameraData": [[0, {"cameraType": 0, "width": 1, "height": 1, "specHfovDeg": 0, "lensPosition": 0,
             "intrinsicMatrix": [], "distortionCoeff": []}]]})",
         "'extrinsics' not found"},
        {"stereo null", R"({"stereoRectificationData": null})", "type_error.304"},
        {"imu params empty", R"({"imuCalibrationParams": {}})", "'noise' not found"},
        {"version as string", R"({"version": "7"})", "type must be number, but is string"},
        {"non-finite marker on a string member", R"({"boardName": 1.5})", "type must be string, but is number"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = (dir.path / "bad.json").string();
        // Each case overwrites the same file, so nothing of the previous text remains.
        writeText(path, c.text);
        try {
            CalibrationHandler handler(path);
            // FAIL leaves the test at once, so the first wrongly accepted text hides the cases
            // after it.
            FAIL() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // The same refusal for a parsed device answer.
    EXPECT_THROW(CalibrationHandler::fromJson(json::array()), std::runtime_error);
    // json() is null and json(5) a number; together with the array they show that fromJson wants
    // an object for both kinds of handler.
    EXPECT_THROW(CalibrationHandler::fromJson(json()), std::runtime_error);
    EXPECT_THROW(CBACalibrationHandler::fromJson(json(5)), std::runtime_error);

    try {
        CalibrationHandler handler((dir.path / "missing.json").string());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Calibration data file doesn't exist at the provided path. Please provide a absolute path.\n"
                  "no readable file at " + (dir.path / "missing.json").string());
    }
}

// What a user sees: the error's own first line, then the file, the key and the value found there.
TEST(CalibrationFile, ErrorsNameTheFileKeyAndValue) {
    TempDir dir;
    const auto path = (dir.path / "bad.json").string();
    // A reading error must end with this text, followed by the key and its value where one is
    // known.
    const std::string in = "in calibration file " + path;
    struct Case {
        std::string text;
        std::string firstLine;
        std::string secondLine;
    };
    // 1e20 exceeds the 32-bit limit of 4294967295 and must be reported rather than wrapped. A
    // missing camera key is reported at cameraData with that key's whole value. A syntax error
    // names no key, since nothing was parsed yet; its text has 14 characters, so the end of input
    // is column 15.
    const std::vector<Case> cases = {
        {R"({"version": "7"})", "[json.exception.type_error.302] type must be number, but is string",
         in + R"(, at key version (value "7"))"},
        {R"({"version": 1e20})",
         "[json.exception.out_of_range.406] number 1e+20 does not fit the 32-bit unsigned integer of 'version'",
         in + ", at key version (value 1e+20)"},
        {R"({"cameraData": [[0, {"cameraType": 0}]]})", "[json.exception.out_of_range.403] key 'width' not found",
         in + R"(, at key cameraData (value [[0,{"cameraType":0}]]))"},
        {R"({"boardName": 1.5})", "[json.exception.type_error.302] type must be string, but is number",
         in + ", at key boardName (value 1.5)"},
        {"{\"version\": 7,",
         "[json.exception.parse_error.101] parse error at line 1, column 15: syntax error while parsing object key - unexpected "
         "end of input; expected string literal",
         in},
        {"[1, 2]", "Calibration data must be a JSON object, but is array", in},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeText(path, c.text);
        try {
            CalibrationHandler handler(path);
            FAIL() << "accepted";
        } catch (const std::exception& e) {
            const std::string what = e.what();
            std::cout << "calibration " << c.text << "\n  -> " << what << "\n";
            if (c.secondLine.empty()) continue;  // shown only
            EXPECT_EQ(what, c.firstLine + "\n" + c.secondLine);
        }
    }
}

// An intrinsic matrix the intrinsics queries could never use is refused when the file is read,
// not by a later query that names neither the camera nor the file.
TEST(CalibrationFile, UnusableIntrinsicsAreRefusedAtRead) {
    TempDir dir;
    const auto path = (dir.path / "intrinsics.json").string();
    // Builds a file with a valid CAM_A first and the matrix under test in CAM_B. The error must
    // therefore point at the second camera, which shows that the index is really worked out.
    const auto file = [](const std::string& k, int width = 1280) {
        return R"({"cameraData": [[0, {"cameraType": 0, "width": 1920, "height": 1080, "specHfovDeg": 0,
                   "lensPosition": 0, "intrinsicMatrix": [[1500, 0, 960], [0, 1500, 540], [0, 0, 1]],
                   "distortionCoeff": [], "extrinsics": {}}],
                  [1, {"cameraType": 0, "width": )" +
               std::to_string(width) + R"(, "height": 800, "specHfovDeg": 0, "lensPosition": 0,
                   "intrinsicMatrix": )" +
               k + R"(, "distortionCoeff": [], "extrinsics": {}}]]})";
    };
    // The first [1] selects the second entry of the list and the second [1] the camera inside its
    // [socket, camera] pair.
    const std::string in = "\nin calibration file " + path + ", at key cameraData[1][1]";
    struct Case {
        std::string text;
        std::string error;
    };
    // Each case breaks one condition, and the path ends at the most exact place known: a single
    // value, a row, or the whole matrix when its row count is wrong. Rows and columns count from
    // 0. The last case has a good matrix but a width of 0, so the path names the width.
    const std::vector<Case> cases = {
        {file(R"([[800, 0, 640], [0, "NaN", 400], [0, 0, 1]])"),
         "The intrinsic matrix of camera CAM_B cannot be used: a value is not a finite number" + in +
             R"(.intrinsicMatrix[1][1] (value "NaN"))"},
        {file("[[800, 0], [0, 800]]"), "The intrinsic matrix of camera CAM_B cannot be used: it has 2 rows, not 3" +
                                           in + ".intrinsicMatrix (value [[800,0],[0,800]])"},
        {file("[[800, 0, 640], [0, 800], [0, 0, 1]]"),
         "The intrinsic matrix of camera CAM_B cannot be used: row 1 has 2 values, not 3" + in +
             ".intrinsicMatrix[1] (value [0,800])"},
        {file("[[800, 0, 640], [0, -800, 400], [0, 0, 1]]"),
         "The intrinsic matrix of camera CAM_B cannot be used: fy is not above 0" + in +
             ".intrinsicMatrix[1][1] (value -800)"},
        {file("[[800, 0, 640], [0, 800, 400], [0, 0, 0.5]]"),
         "The intrinsic matrix of camera CAM_B cannot be used: the bottom-right entry is not 1" + in +
             ".intrinsicMatrix[2][2] (value 0.5)"},
        {file("[[800, 0, 640], [0, 800, 400], [0, 0, 1]]", 0),
         "The intrinsic matrix of camera CAM_B cannot be used: its calibrated width is 0" + in + ".width (value 0)"},
    };
    for (const auto& c : cases) {
        writeText(path, c.text);
        try {
            CalibrationHandler handler(path);
            // ADD_FAILURE records the failure and goes on, so one run reports every matrix that
            // was wrongly accepted.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            std::cout << "refused: " << e.what() << "\n";
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // A camera known by its extrinsics alone carries no matrix, and loads.
    writeText(path, file("[]"));
    const CalibrationHandler handler(path);
    EXPECT_TRUE(handler.getEepromData().cameraData.at(CameraBoardSocket::CAM_B).intrinsicMatrix.empty());
}

TEST(CalibrationFile, SavingReportsFailureAndKeepsThePreviousFile) {
    TempDir dir;
    const CalibrationHandler handler;
    // A save that cannot be done returns false instead of throwing; here the parent directory does
    // not exist.
    EXPECT_FALSE(handler.eepromToJsonFile((dir.path / "no-such-dir" / "c.json").string()));
    // On Linux this device answers every write with "no space left"; where it does not exist, the
    // check is skipped.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(handler.eepromToJsonFile("/dev/full"));
    }

    EepromData invalidText;
    // The bytes 0xff and 0xfe cannot occur in UTF-8, and the JSON library throws when it has to
    // write them. The save must turn that exception into false.
    invalidText.boardName = std::string("\xff\xfe", 2);  // not UTF-8: JSON text cannot hold it
    EXPECT_FALSE(CalibrationHandler(invalidText).eepromToJsonFile((dir.path / "utf8.json").string()));

    // A write cut short (file size limit) leaves the earlier calibration untouched.
    const auto path = dir.path / "keep.json";
    writeText(path, "previous");
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Runs in the child process of the death test, so the file size limit and the ignored signal
    // do not reach the other tests.
    const auto saveWithSmallFileLimit = [&] {
        // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write fail with an error that the save can report, so this must come before the
        // save.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        // 64 bytes are far fewer than the 20 keys of a default record need, so the write breaks
        // off partway.
        limit.rlim_cur = limit.rlim_max = 64;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool ok = handler.eepromToJsonFile(path.string());
        // Exit code 0 requires both that the save reported failure and that the old text is still
        // complete.
        std::exit(!ok && readText(path) == "previous" ? 0 : 1);
    };
    EXPECT_EXIT(saveWithSmallFileLimit(), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(handler.eepromToJsonFile(path.string()));
    // A default record holds no non-finite value, so the file must equal the plain dump with an
    // indent of 4 and a final line break.
    EXPECT_EQ(readText(path), handler.eepromToJson().dump(4) + "\n");
    // The one remaining entry is keep.json, so the failed save of utf8.json left nothing behind
    // either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1) << "temporary file left behind";
}

namespace {

// The older calibration data file: 111 little-endian floats; float i holds value(i).
float legacyValue(int i) {
    return 0.5f * static_cast<float>(i) - 3.0f;
}

void writeLegacyFiles(const std::filesystem::path& dir, std::size_t size, const std::string& board) {
    std::string bytes(size, '\0');
    // Whole floats only: a size of 443 gives 110 floats and three zero bytes, 445 gives 111 floats
    // and one zero byte.
    for (std::size_t i = 0; i < size / 4; ++i) {
        const float v = legacyValue(static_cast<int>(i));
        std::uint32_t bits;
        // Copies the bit pattern, since reading a float through an integer pointer is not allowed.
        // The shifts below then write the low byte first on any machine.
        std::memcpy(&bits, &v, 4);
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
    }
    writeText(dir / "calib.dat", bytes);
    writeText(dir / "board.json", board);
}

// Returns a board file with the keys the import reads. Without withRgbFov one of them is missing,
// which the error test uses.
std::string boardJson(bool swap, bool withRgbFov = true) {
    return std::string(
               R"({"board_config": {"name": "VYRE-S2 OBC", "revision": "R0M0E0", "swap_left_and_right_cameras": )") +
           (swap ? "true" : "false") + R"(, "left_fov_deg": 71.86, )" +
           (withRgbFov ? R"("rgb_fov_deg": 68.7938, )" : "") +
           R"("left_to_right_distance_cm": 7.5, "left_to_rgb_distance_cm": 3.75}})";
}

}  // namespace

TEST(LegacyCalibration, ImportsTheDataFileToTheRecordLayout) {
    for (const bool swap : {true, false}) {
        SCOPED_TRACE(swap);
        TempDir dir;
        // 444 bytes are the 111 floats of four bytes each.
        writeLegacyFiles(dir.path, 444, boardJson(swap));
        const CalibrationHandler handler((dir.path / "calib.dat").string(), (dir.path / "board.json").string());
        const auto data = handler.getEepromData();
        // With the swap flag set the left camera is CAM_B, otherwise CAM_C; the file's blocks stay
        // tied to left and right, not to a socket.
        const auto left = swap ? CameraBoardSocket::CAM_B : CameraBoardSocket::CAM_C;
        const auto right = swap ? CameraBoardSocket::CAM_C : CameraBoardSocket::CAM_B;
        // Expected 3x3 block that starts at float index at. Transposed, element (0, 1) comes from
        // at + 3 instead of at + 1.
        auto m3 = [](int at, bool transposed = false) {
            std::vector<std::vector<float>> m(3, std::vector<float>(3));
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) m[r][c] = legacyValue(at + (transposed ? c * 3 + r : r * 3 + c));
            return m;
        };
        auto range = [](int at, int n) {
            std::vector<float> v;
            for (int i = 0; i < n; ++i) v.push_back(legacyValue(at + i));
            return v;
        };
        // Imported data is marked version 6, not the default 7 of a new record.
        EXPECT_EQ(data.version, 6u);
        EXPECT_EQ(data.boardName, "VYRE-S2 OBC");
        EXPECT_EQ(data.boardRev, "R0M0E0");
        EXPECT_EQ(data.stereoRectificationData.rectifiedRotationLeft, m3(0));
        EXPECT_EQ(data.stereoRectificationData.rectifiedRotationRight, m3(9));
        EXPECT_EQ(data.stereoRectificationData.leftCameraSocket, left);
        EXPECT_EQ(data.stereoRectificationData.rightCameraSocket, right);
        const auto& l = data.cameraData.at(left);
        const auto& r = data.cameraData.at(right);
        const auto& rgb = data.cameraData.at(CameraBoardSocket::CAM_A);
        // The blocks follow one another without gaps: rectification at 0 and 9, intrinsics at 18
        // and 27, left to right at 36 and 45, the color camera at 48, its link at 57 and 66, and
        // 14 distortion values each at 69, 83 and 97. The last one ends at index 110.
        EXPECT_EQ(l.intrinsicMatrix, m3(18));
        EXPECT_EQ(r.intrinsicMatrix, m3(27));
        EXPECT_EQ(l.extrinsics.rotationMatrix, m3(36));
        EXPECT_EQ(l.extrinsics.translation.x, legacyValue(45));
        EXPECT_EQ(l.extrinsics.translation.z, legacyValue(47));
        EXPECT_EQ(l.extrinsics.toCameraSocket, right);
        EXPECT_EQ(rgb.intrinsicMatrix, m3(48));
        // The record holds this block transposed and its translation negated component by
        // component: value(66) = 30 becomes -30. The left camera's link above is taken over
        // unchanged.
        EXPECT_EQ(r.extrinsics.rotationMatrix, m3(57, true));
        EXPECT_EQ(r.extrinsics.translation.x, -legacyValue(66));
        EXPECT_EQ(r.extrinsics.translation.y, -legacyValue(67));
        EXPECT_EQ(r.extrinsics.translation.z, -legacyValue(68));
        EXPECT_EQ(r.extrinsics.toCameraSocket, CameraBoardSocket::CAM_A);
        EXPECT_EQ(l.distortionCoeff, range(69, 14));
        EXPECT_EQ(r.distortionCoeff, range(83, 14));
        EXPECT_EQ(rgb.distortionCoeff, range(97, 14));
        // The board file gives distances without a sign; the link from left to right gets a
        // negative x and the one from right to CAM_A a positive x.
        EXPECT_EQ(l.extrinsics.specTranslation.x, -7.5f);
        EXPECT_EQ(r.extrinsics.specTranslation.x, 3.75f);
        EXPECT_FLOAT_EQ(l.specHfovDeg, 71.86f);
        // The board file has one angle, left_fov_deg, and it serves both stereo cameras.
        EXPECT_FLOAT_EQ(r.specHfovDeg, 71.86f);
        EXPECT_FLOAT_EQ(rgb.specHfovDeg, 68.7938f);
        // Neither input file contains a resolution, so these sizes come from the import itself.
        EXPECT_EQ(l.width, 1280);
        EXPECT_EQ(r.height, 800);
        EXPECT_EQ(rgb.width, 1920);
        EXPECT_EQ(rgb.height, 1080);
        for (const auto* c : {&l, &r, &rgb}) {
            EXPECT_EQ(c->lensPosition, 0);
            EXPECT_EQ(c->cameraType, CameraModel::Perspective);
        }
    }
}

TEST(LegacyCalibration, RefusesMalformedFilesInOrder) {
    struct Case {
        const char* name;
        std::size_t size;
        std::string board;
        const char* error;
    };
    // The third case has two faults, a short data file and a missing key. It expects the key's
    // error, which fixes the order: the board file is read before the data file's size is checked.
    // An array as board file gives the same error as an object without board_config.
    const std::vector<Case> cases = {
        {"short file", 443, boardJson(true), "The calib file version is less than version 5."},
        {"long file", 445, boardJson(true), "The calib file version is less than version 5."},
        {"key checked before size", 443, boardJson(true, false), "'rgb_fov_deg' not found"},
        {"board is an array", 444, "[1]", "board_config key not found"},
        {"no board_config", 444, "{}", "board_config key not found"},
        {"board_config not object", 444, R"({"board_config": 1})", "type_error.304"},
        {"swap not bool", 444, R"({"board_config": {"name": "a", "revision": "b", "swap_left_and_right_cameras": 1}})",
         "type_error.302"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so that no file of an earlier case can be read by
        // mistake.
        TempDir dir;
        writeLegacyFiles(dir.path, c.size, c.board);
        try {
            CalibrationHandler handler((dir.path / "calib.dat").string(), (dir.path / "board.json").string());
            FAIL() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    TempDir dir;
    writeLegacyFiles(dir.path, 444, boardJson(true));
    // Each of these two calls names one missing file and one good one, so both paths are shown to
    // be checked.
    EXPECT_THROW(CalibrationHandler((dir.path / "none.dat").string(), (dir.path / "board.json").string()),
                 std::runtime_error);
    EXPECT_THROW(CalibrationHandler((dir.path / "calib.dat").string(), (dir.path / "none.json").string()),
                 std::runtime_error);
}

TEST(CalibrationHandlerIdentity, SettersAndVersions) {
    CalibrationHandler handler(EepromData{}, false);
    // The version is current, but there are no cameras. The next record has a camera but version
    // 3; both count as having no calibration data.
    EXPECT_FALSE(handler.hasCalibrationData());
    EepromData old;
    old.version = 3;
    old.cameraData[CameraBoardSocket::CAM_A] = CameraInfo{};
    CalibrationHandler oldHandler(old);
    EXPECT_FALSE(oldHandler.hasCalibrationData());
    // The short form leaves the version at 3, while setDeviceName raises it to 7.
    oldHandler.setBoardInfo("board", "rev");
    EXPECT_EQ(oldHandler.getEepromData().version, 3u);
    oldHandler.setDeviceName("dev");
    EXPECT_EQ(oldHandler.getEepromData().version, 7u);

    handler.setBoardInfo("device", "product", "board", "rev", "conf", "hw", "batch", 42, 3, "custom");
    const auto data = handler.getEepromData();
    EXPECT_EQ(data.deviceName, "device");
    EXPECT_EQ(data.productName, "product");
    // The batch name passed above is not stored; the batch time next to it is.
    EXPECT_EQ(data.batchName, "");
    EXPECT_EQ(data.batchTime, 42u);
    EXPECT_EQ(data.boardOptions, 3u);
    EXPECT_EQ(data.boardCustom, "custom");
}

TEST(CBACalibration, ConvertsASingleCameraRecord) {
    EepromData data;
    data.cameraData[CameraBoardSocket::CAM_A].width = 640;
    const CBACalibrationHandler cba(data);
    const auto converted = cba.getEepromData();
    // The single entry moves from CAM_A to the socket CBA and is not copied, hence still one
    // camera.
    ASSERT_EQ(converted.cameraData.size(), 1u);
    EXPECT_EQ(converted.cameraData.count(CameraBoardSocket::CBA), 1u);
    // No socket is passed, because this kind of handler has exactly one camera.
    EXPECT_EQ(cba.getSourceWidth(), 640u);

    // With a second camera the conversion would have to choose one, so the constructor refuses the
    // record.
    data.cameraData[CameraBoardSocket::CAM_B] = CameraInfo{};
    try {
        CBACalibrationHandler two(data);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CBA calibration data must contain exactly one cameraData entry.");
    }
}
