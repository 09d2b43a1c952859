// Control messages of the calibration nodes, the multi-device result and the marker records:
// wire bytes, JSON key lists, round trips through JSON and MessagePack, and the readers' errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "tavk/common/MarkerObservationSet.hpp"
#include "tavk/common/MultiDeviceExtrinsics.hpp"
#include "tavk/common/WorldConstraints.hpp"
#include "tavk/pipeline/datatype/VernierFitControl.hpp"
#include "tavk/pipeline/datatype/beta/MultiDeviceCalibrationMessages.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"
#include "tavk/serialization/Json.hpp"

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;
using namespace tavk;
using Commands = VernierFitControl::Commands;

// The control messages and the commands without members have no JSON form.
static_assert(!std::is_constructible_v<json, VernierFitControl>);
// These checks run at compile time: giving one of these types a JSON conversion stops the build
// here.
static_assert(!std::is_constructible_v<json, beta::MultiDeviceCalibrationControl>);
static_assert(!std::is_constructible_v<json, Commands::LoadImage>);
static_assert(!std::is_constructible_v<json, Commands::StopCalibration>);
static_assert(!std::is_constructible_v<json, Commands::ResetData>);

namespace {

// Serializes a message and returns its metadata bytes, checking on the way that it reports the
// expected datatype. The check is an EXPECT because a fatal assertion can't be used in a function
// that returns a value.
template <class T>
Bytes metadataOf(const T& message, DatatypeEnum expected) {
    // Both outputs start with wrong contents. If serialize() appended instead of replacing, the
    // 0x42 would show up in the callers' byte comparisons, and an untouched datatype would fail
    // the check below.
    Bytes bytes{0x42};
    DatatypeEnum datatype = DatatypeEnum::ADatatype;
    message.serialize(bytes, datatype);
    EXPECT_EQ(datatype, expected);
    return bytes;
}

// One record under test: its JSON keys in member-list order and a filled sample.
struct FormCase {
    // The functions hide the record's type, so records of different types fit in one table and run
    // through the same loop.
    std::string name;
    std::vector<std::string> keys;
    std::function<json()> write;
    std::function<json(const json&)> rewrite;  // read into a new record, write again
    std::function<json(const std::vector<std::uint8_t>&)> rewriteMsgpack;
};

// Builds a table row for T. The sample is captured by value, so the row stays usable after the
// caller's locals are gone. Both rewrite functions read into a default-constructed T, so a member
// the reader skips falls back to its default and shows up as a difference when written again.
template <class T>
FormCase formCase(std::string name, T sample, std::vector<std::string> keys) {
    return {std::move(name), std::move(keys), [sample] { return json(sample); },
            [](const json& j) { return json(j.get<T>()); },
            [](const std::vector<std::uint8_t>& bytes) {
                T back;
                utility::serialization::fromMsgpack(bytes, back);
                return json(back);
            }};
}

// The name "rig-7" is what later tests look for to tell a kept calibration from a default or
// changed one.
CalibrationHandler sampleCalibration() {
    CalibrationHandler handler;
    handler.setDeviceName("rig-7");
    handler.setFov(CameraBoardSocket::CAM_B, 71.5f);
    return handler;
}

// The translation values are exact in binary, and "peer" lets a later test see whether an existing
// record was kept when its keys are absent from the input.
Extrinsics sampleExtrinsics() {
    Extrinsics e;
    e.rotationMatrix = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    e.translation = {1.5f, -2.0f, 0.25f};
    e.toCameraSocket = CameraBoardSocket::CAM_C;
    e.toDeviceId = "peer";
    return e;
}

// innerEdge is left unset on purpose of coverage: its key must still be written, and reading
// without it must fail.
MarkerOutline sampleOutline() {
    MarkerOutline outline;
    outline.corners = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    outline.outerEdge = {{0.5f, 0.25f}};
    return outline;
}

WorldConstraints sampleConstraints() {
    WorldConstraints constraints;
    constraints.markerType = MarkerType::NORVANE;
    constraints.arucoDictionary = ArucoDictionary::DICT_APRILTAG_36h11;
    constraints.markerDistances = {{1, 2, 0.5f}};
    constraints.socketDistances = {{1, CameraBoardSocket::CAM_B, 1.25f}};
    // 0.1f and 0.2f have no exact binary form, but widening a float to double loses nothing, so
    // the JSON number still converts back to the same float.
    constraints.markerSizes = {{1, 0.1f}, {2, 0.2f}};
    return constraints;
}

// The deprecated command keeps its forms.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::vector<FormCase> formCases() {
    Commands::ApplyCalibration apply{sampleCalibration(), true};
    Commands::ComputeCalibrationMetrics metrics{sampleCalibration()};
    MarkerObservationSet observations;
    observations.centers[7][CameraBoardSocket::CAM_B] = {10, 20};
    observations.centers[7][CameraBoardSocket::CAM_A] = {30, 40};
    observations.outlines[7][CameraBoardSocket::CAM_A] = sampleOutline();
    MultiDeviceExtrinsics extrinsics{"dev-1", CameraBoardSocket::CAM_A, sampleExtrinsics()};
    beta::MultiDeviceCalibrationResult result;
    // Two elements, so that writing and reading the list is exercised beyond its first entry.
    result.graph = std::vector<MultiDeviceExtrinsics>{extrinsics, extrinsics};
    result.passed = true;
    result.dataConfidence = 0.75;
    result.sampsonError = 1.5;
    result.info = "ok";
    return {
        formCase("Calibrate", Commands::Calibrate{true, false}, {"force", "keepCameraCenters"}),
        formCase("CalibrationQualityCommand", Commands::CalibrationQuality{true}, {"force"}),
        formCase("StartCalibration", Commands::StartCalibration{0.5f, 5.0f, true},
                 {"loadImagePeriod", "calibrationPeriod", "keepCameraCenters"}),
        formCase("ApplyCalibration", apply, {"calibration", "flash"}),
        formCase("SetPerformanceMode", Commands::SetPerformanceMode{VernierFitControl::PerformanceMode::SKIP_CHECKS},
                 {"performanceMode"}),
        formCase("ComputeCalibrationMetrics", metrics, {"calibration"}),
        formCase("MultiDeviceCalibrationResult", result, {"graph", "passed", "dataConfidence", "sampsonError", "info"}),
        formCase("WorldConstraints", sampleConstraints(),
                 {"markerType", "arucoDictionary", "markerDistances", "socketDistances", "markerSizes"}),
        formCase("MarkerDistance", WorldConstraints::MarkerDistance{3, 4, 2.5f}, {"markerA", "markerB", "distance"}),
        formCase("MarkerSocketDistance", WorldConstraints::MarkerSocketDistance{3, CameraBoardSocket::CAM_C, 1.0f},
                 {"marker", "socket", "distance"}),
        formCase("MarkerSize", WorldConstraints::MarkerSize{3, 0.05f}, {"marker", "size"}),
        formCase("MarkerObservationSet", observations, {"centers", "outlines"}),
        formCase("MarkerOutline", sampleOutline(), {"corners", "outerEdge", "innerEdge"}),
        formCase("MultiDeviceExtrinsics", extrinsics, {"fromDeviceId", "fromSocket", "extrinsics"}),
    };
}
#pragma GCC diagnostic pop

}  // namespace

// Runs each record through three routes, namely the JSON value, MessagePack and text, and requires
// the same JSON at the end. It then removes one key at a time to show that each listed key is
// required.
TEST(CalibrationControlJson, KeyListsRoundTripsAndRequiredKeys) {
    for (const auto& c : formCases()) {
        SCOPED_TRACE(c.name);
        const json written = c.write();
        // Fatal, because the key listing and the erasing by key below need an object.
        ASSERT_TRUE(written.is_object());
        std::vector<std::string> keys;
        for (const auto& item : written.items()) keys.push_back(item.key());
        auto expected = c.keys;
        // A json object lists its keys alphabetically, while the table has them in member order,
        // so the expected list is sorted before comparing.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys, expected);  // no Buffer keys either
        EXPECT_EQ(c.rewrite(written), written);
        EXPECT_EQ(c.rewriteMsgpack(json::to_msgpack(written)), written);
        EXPECT_EQ(c.rewrite(json::parse(written.dump())), written);
        for (const auto& key : c.keys) {
            // Starts from the full record each time, so exactly one key is missing and the error
            // can be tied to it.
            auto missing = written;
            missing.erase(key);
            try {
                c.rewrite(missing);
                ADD_FAILURE() << "read without " << key;
            } catch (const json::out_of_range& e) {
                // 403 is the library's number for a key that was not found, which separates this
                // from other out_of_range errors such as a bad array index.
                EXPECT_EQ(e.id, 403);
                // The quotes make the whole key match: without them, "marker" would also be found
                // in a message about "markerA".
                EXPECT_NE(std::string(e.what()).find("'" + key + "'"), std::string::npos) << e.what();
            }
        }
        // An empty array has no keys either, but it must be refused for its type and not reported
        // as a missing key.
        EXPECT_THROW(c.rewrite(json::array()), json::type_error);
    }
}

// Compares with fixed JSON instead of a round trip, because a writer and a reader that changed in
// the same way would still agree with each other.
TEST(CalibrationControlJson, GoldenShapes) {
    const json start = Commands::StartCalibration{0.5f, 5.0f, true};
    EXPECT_EQ(start, json::parse(R"({"loadImagePeriod": 0.5, "calibrationPeriod": 5.0, "keepCameraCenters": true})"));
    EXPECT_EQ(json(Commands::SetPerformanceMode{VernierFitControl::PerformanceMode::RELAXED_COVERAGE}),
              json::parse(R"({"performanceMode": 5})"));

    const json apply = Commands::ApplyCalibration{sampleCalibration(), false};
    // The calibration is wrapped in an object with the single key eepromData, and the 20 members
    // sit one level below it.
    EXPECT_EQ(apply["calibration"].size(), 1u);
    EXPECT_EQ(apply["calibration"]["eepromData"].size(), 20u);
    EXPECT_EQ(apply["calibration"]["eepromData"]["deviceName"], "rig-7");

    MarkerObservationSet observations;
    // Inserted out of order on purpose: marker 7 before 2, and CAM_B before CAM_A. The expected
    // arrays are in ascending key order, 2 then 7, and socket 0 before 1 inside marker 7.
    observations.centers[7][CameraBoardSocket::CAM_B] = {1.5f, 2.5f};
    observations.centers[7][CameraBoardSocket::CAM_A] = {3.5f, 4.5f};
    observations.centers[2][CameraBoardSocket::CAM_C] = {0, 1};
    EXPECT_EQ(json(observations)["centers"],
              json::parse("[[2, [[2, [0.0, 1.0]]]], [7, [[0, [3.5, 4.5]], [1, [1.5, 2.5]]]]]"));
    // A map without entries is written as an empty array, not as null.
    EXPECT_EQ(json(observations)["outlines"], json::array());
    // The implicit conversion and toJsonValue() are two ways to the same form and must not drift
    // apart.
    EXPECT_EQ(json(observations), utility::serialization::toJsonValue(observations));

    EXPECT_EQ(json(sampleConstraints())["markerType"], 1);
    EXPECT_EQ(json(sampleConstraints())["arucoDictionary"], 20);
    EXPECT_EQ(json(sampleConstraints())["socketDistances"],
              json::parse(R"([{"marker": 1, "socket": 1, "distance": 1.25}])"));

    // An absent graph and a present but empty one are different states: the first is written as
    // null, the second, after emplace(), as an empty array.
    beta::MultiDeviceCalibrationResult result;
    EXPECT_TRUE(json(result)["graph"].is_null());
    result.graph.emplace();
    EXPECT_EQ(json(result)["graph"], json::array());
    // The message's buffer members stay out of its JSON form.
    EXPECT_FALSE(json(result).contains("sequenceNum"));
    MultiDeviceExtrinsics extrinsics{"dev-1", CameraBoardSocket::CAM_D, sampleExtrinsics()};
    const json ex = extrinsics;
    EXPECT_EQ(ex["fromSocket"], 3);
    EXPECT_EQ(ex["extrinsics"]["toDeviceId"], "peer");
}

TEST(CalibrationControlJson, ReaderRules) {
    // Runs a read that must fail with type error 302, the library's number for a value of the
    // wrong type. The text is searched for anywhere in the message, since the library puts its own
    // prefix in front. An exception of another type isn't caught here and fails the test.
    auto expectTypeError = [](const std::function<void()>& read, const std::string& start) {
        try {
            read();
            ADD_FAILURE() << "no error, expected " << start;
        } catch (const json::type_error& e) {
            EXPECT_EQ(e.id, 302);
            EXPECT_NE(std::string(e.what()).find(start), std::string::npos) << e.what();
        }
    };
    // Enumerations take numbers only, without a range check.
    expectTypeError([] { json::parse(R"({"performanceMode": "1"})").get<Commands::SetPerformanceMode>(); },
                    "type must be number, but is string");
    // Booleans need their own check, because the library's plain number conversion would take true
    // as 1, as the float member further down does.
    expectTypeError([] { json::parse(R"({"performanceMode": true})").get<Commands::SetPerformanceMode>(); },
                    "type must be number, but is boolean");
    EXPECT_EQ(
        static_cast<int>(json::parse(R"({"performanceMode": 9})").get<Commands::SetPerformanceMode>().performanceMode),
        9);
    // Starts from a valid record, so the replaced markerType is the one thing that can cause the
    // error.
    json names = sampleConstraints();
    names["markerType"] = "ARUCO";
    expectTypeError([&] { names.get<WorldConstraints>(); }, "type must be number, but is string");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Strictness also holds the other way round: a boolean member doesn't take the number 1.
    expectTypeError([] { json::parse(R"({"force": 1})").get<Commands::CalibrationQuality>(); },
                    "type must be boolean, but is number");
#pragma GCC diagnostic pop
    // A float member also takes a boolean.
    EXPECT_EQ(json::parse(R"({"marker": 1, "size": true})").get<WorldConstraints::MarkerSize>().size, 1.0f);

    // A calibration read into a command keeps the values of keys absent from the record.
    Commands::ApplyCalibration apply{sampleCalibration(), false};
    // Read with get_to() into a filled command, since get() would start from a default one and
    // there would be no earlier values to keep. The eepromData object is empty, so the device name
    // stays "rig-7" while flash changes from false to true.
    json::parse(R"({"calibration": {"eepromData": {}}, "flash": true})").get_to(apply);
    EXPECT_TRUE(apply.flash);
    EXPECT_EQ(apply.calibration.getEepromData().deviceName, "rig-7");
    // The tolerance starts inside eepromData: the key itself is required, so an empty calibration
    // object is refused.
    EXPECT_THROW(json::parse(R"({"calibration": {}})").get_to(apply), json::out_of_range);

    // Extrinsics inside multi-device extrinsics are read tolerantly.
    MultiDeviceExtrinsics extrinsics{"dev-1", CameraBoardSocket::CAM_A, sampleExtrinsics()};
    // The outer keys are required and replace the old values, while the empty inner object leaves
    // toDeviceId at "peer". This changed record, now from "dev-2", is used again for the graph
    // below.
    json::parse(R"({"fromDeviceId": "dev-2", "fromSocket": 2, "extrinsics": {}})").get_to(extrinsics);
    EXPECT_EQ(extrinsics.fromDeviceId, "dev-2");
    EXPECT_EQ(extrinsics.extrinsics.toDeviceId, "peer");

    // Repeated map keys: the first pair wins; short points and pairs are out of range.
    const auto observations = json::parse(R"({"centers": [[3, [[0, [1, 2]], [0, [9, 9]]]], [3, []]], "outlines": []})")
                                  .get<MarkerObservationSet>();
    // Marker 3 appears twice, the second time with no sockets. A size of 1 shows that the later
    // empty pair didn't replace the first, and that the repeated socket 0 gave one entry.
    ASSERT_EQ(observations.centers.at(3).size(), 1u);
    // The same rule one level down: socket 0 keeps [1, 2], so the second coordinate is 2 and not
    // 9.
    EXPECT_EQ(observations.centers.at(3).at(CameraBoardSocket::CAM_A)[1], 2.0f);
    EXPECT_THROW(json::parse(R"({"centers": [[3, [[0, [1]]]]], "outlines": []})").get<MarkerObservationSet>(),
                 json::out_of_range);
    expectTypeError([] { json::parse(R"({"corners": {}, "outerEdge": [], "innerEdge": []})").get<MarkerOutline>(); },
                    "type must be array, but is object");

    // A failing graph element leaves the result's graph as it was.
    beta::MultiDeviceCalibrationResult result;
    result.graph = std::vector<MultiDeviceExtrinsics>{extrinsics};
    // Written from a valid result, so the other required keys are present and each failure below
    // comes from graph alone.
    json broken = result;
    // The first element is complete and the second lacks fromSocket, so the failure comes after
    // one element has already been read.
    broken["graph"] =
        json::parse(R"([{"fromDeviceId": "x", "fromSocket": 0, "extrinsics": {}}, {"fromDeviceId": "y"}])");
    EXPECT_THROW(broken.get_to(result), json::out_of_range);
    ASSERT_TRUE(result.graph);
    // The front is still "dev-2" and not "x", so the elements read before the failure didn't reach
    // the existing graph.
    EXPECT_EQ(result.graph->front().fromDeviceId, "dev-2");
    broken["graph"] = json::object();
    expectTypeError([&] { broken.get_to(result); }, "type must be array, but is object");
    // Null is the written form of an absent graph, so reading it clears the existing one.
    broken["graph"] = nullptr;
    broken.get_to(result);
    EXPECT_FALSE(result.graph);
}

TEST(CalibrationControlJson, DisplayTexts) {
    // The text of the command includes the nested calibration down to its values, not just the
    // command's own members.
    const auto apply = Commands::ApplyCalibration{sampleCalibration(), true}.str();
    EXPECT_NE(apply.find("eepromData"), std::string::npos);
    EXPECT_NE(apply.find("rig-7"), std::string::npos);
    EXPECT_NE(Commands::ComputeCalibrationMetrics{sampleCalibration()}.str().find("cameraData"), std::string::npos);
    // Fixes the exact layout: a leading line break, then one "name: value" line per member, each
    // ended by a line break.
    EXPECT_EQ(WorldConstraints::MarkerSize(3, 0.5f).str(), "\nmarker: 3\nsize: 0.5\n");
    EXPECT_NE(sampleConstraints().str().find("markerSizes"), std::string::npos);
    beta::MultiDeviceCalibrationResult result;
    // An absent graph is shown as null rather than left out.
    EXPECT_NE(result.str().find("graph: null"), std::string::npos);
}

TEST(CalibrationControlWire, ControlMessagesCarryOnlyBufferMembers) {
    // The second byte is the member count, 4. The 5 is the sequence number and the 7 and 8 are the
    // timestamp set below. There is no place for a command, so the same bytes are expected
    // whichever command is held.
    const Bytes expected{0xB9, 0x04, 0x05, 0xB9, 0x02, 0x07, 0x08, 0xB9, 0x02, 0x00, 0x00, 0xBE};
    // The first entry is an empty command, and the others include one with a whole calibration,
    // which would visibly lengthen the bytes if it were sent.
    const std::vector<VernierFitControl::Command> commands = {{},
                                                              Commands::Calibrate{},
                                                              Commands::StartCalibration{},
                                                              Commands::LoadImage{},
                                                              Commands::ApplyCalibration{sampleCalibration(), true},
                                                              Commands::SetPerformanceMode{}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command.index());
        VernierFitControl control(command);
        control.sequenceNum = 5;
        control.ts = {7, 8};
        const auto bytes = metadataOf(control, DatatypeEnum::VernierFitControl);
        EXPECT_EQ(bytes, expected);
        const auto decoded = parseDatatype<VernierFitControl>(bytes.data(), bytes.size(), nullptr);
        // Index 0 is the alternative a default-constructed command holds. Decoding gives it for
        // each command in the list, because the metadata has nothing to restore the command from.
        EXPECT_EQ(decoded->command.index(), 0u);
        EXPECT_EQ(decoded->sequenceNum, 5);
        EXPECT_EQ(decoded->ts.nsec, 8);
    }

    beta::MultiDeviceCalibrationControl multi(beta::MultiDeviceCalibrationControl::Command::START);
    multi.sequenceNum = 5;
    multi.ts = {7, 8};
    const auto bytes = metadataOf(multi, DatatypeEnum::MultiDeviceCalibrationControl);
    // The bytes equal those of VernierFitControl, so the datatype is what tells the two messages
    // apart.
    EXPECT_EQ(bytes, expected);
    const auto decoded = parseDatatype<beta::MultiDeviceCalibrationControl>(bytes.data(), bytes.size(), nullptr);
    // START was set before serializing, but the decoded message has NONE, as the command isn't in
    // the metadata.
    EXPECT_EQ(decoded->command, beta::MultiDeviceCalibrationControl::Command::NONE);

    // A structure of three members is refused.
    auto three = expected;
    // Changes just the count from 4 to 3 and leaves the remaining bytes alone, so the refusal
    // comes from the declared count.
    three[1] = 0x03;
    EXPECT_THROW(parseDatatype<VernierFitControl>(three.data(), three.size(), nullptr), std::runtime_error);
}

TEST(CalibrationControlWire, ApplyCalibrationKeepsItsOwnCopy) {
    auto handler = sampleCalibration();
    const auto control = VernierFitControl::applyCalibration(handler, true);
    // Changing the handler after the message was built must not reach the command. If the two
    // shared state, the last check would see "changed" instead of "rig-7".
    handler.setDeviceName("changed");
    const auto& apply = std::get<Commands::ApplyCalibration>(control->command);
    EXPECT_TRUE(apply.flash);
    EXPECT_EQ(apply.calibration.getEepromData().deviceName, "rig-7");
}

TEST(CalibrationControlWire, MultiDeviceResult) {
    // Builds the wire form of a double: the 0x89 marker followed by the value's eight bytes in the
    // host's memory order.
    auto f64 = [](double v) {
        Bytes b{0x89, 0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(&b[1], &v, 8);
        return b;
    };
    beta::MultiDeviceCalibrationResult result;
    // Five members in the order of the JSON key list: a nil graph and passed as 0x00 here, then
    // the two doubles and an empty info string appended by the loop. No buffer members are among
    // them.
    Bytes absent{0xB9, 0x05, 0xBE, 0x00};
    for (auto part : {f64(0), f64(0), Bytes{0xBD, 0x00}}) absent.insert(absent.end(), part.begin(), part.end());
    EXPECT_EQ(metadataOf(result, DatatypeEnum::MultiDeviceCalibrationResult), absent);
    result.graph.emplace();
    auto empty = absent;
    // The graph is the first member, at index 2 after the marker and the count. An empty list
    // takes two bytes, 0xBA and a zero length, where the absent graph took one, so the nil byte is
    // overwritten and the length inserted after it.
    empty[2] = 0xBA;
    empty.insert(empty.begin() + 3, 0x00);
    EXPECT_EQ(metadataOf(result, DatatypeEnum::MultiDeviceCalibrationResult), empty);

    result.graph->push_back({"dev-1", CameraBoardSocket::CAM_B, sampleExtrinsics()});
    result.passed = true;
    result.sampsonError = 0.5;
    result.info = "solved";
    const auto bytes = metadataOf(result, DatatypeEnum::MultiDeviceCalibrationResult);
    const auto decoded = parseDatatype<beta::MultiDeviceCalibrationResult>(bytes.data(), bytes.size(), nullptr);
    // Comparing the JSON forms covers the five members and the nested extrinsics in one step.
    EXPECT_EQ(json(*decoded), json(result));
    // Needs its own check, since sequenceNum isn't part of the JSON compared above.
    EXPECT_EQ(decoded->sequenceNum, 0);
}
