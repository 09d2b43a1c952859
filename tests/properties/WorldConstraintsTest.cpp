// World-constraint files: strict reading, exact messages, validation and the written form.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "tavk/common/WorldConstraints.hpp"

namespace {

using namespace tavk;
using nlohmann::json;

// One row of the refusal table: the input text and the exact error expected for it. The message
// leaves out the "WorldConstraints: " prefix, which the test body adds. The text is a std::string
// because one row holds a NUL byte and another is built at run time.
struct BadFile {
    const char* name;
    std::string text;
    std::string message;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Showing
// just the name keeps the 100000-level input out of the output.
void PrintTo(const BadFile& c, std::ostream* os) {
    *os << c.name;
}

class WorldConstraintsBadInput : public ::testing::TestWithParam<BadFile> {};

// Runs once per row of the table below. An exception of another type is not caught here, so it
// fails the row just as an accepted input does.
TEST_P(WorldConstraintsBadInput, IsRefusedWithItsMessage) {
    const auto& c = GetParam();
    try {
        WorldConstraints::fromJsonString(c.text);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        // Compares the whole text, not a part of it, so a change in the wording of an error has to
        // be made in the table as well.
        EXPECT_EQ(std::string(e.what()), "WorldConstraints: " + c.message);
    }
}

// Builds a document whose markerType is a chain of nested arrays: nested(2) gives
// {"markerType":[[]]}. Opening and closing brackets match, so the text is valid JSON and its depth
// is what gets it refused.
std::string nested(int depth) {
    return R"({"markerType":)" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + "}";
}

// The accepted keys of a distance entry, in the order and quoting the error message uses.
const std::string distanceKeys = R"("markers", "markerA", "markerB", "distance")";

// Row names become part of the test names, so they must be unique and made of letters, digits or
// underscores. Several rows sit just past a limit: id 50 where DICT_4X4_50 ends at 49, and
// 2147483648, one above the largest 32-bit int. PairGivenTwice shows that [1,2] and [2,1] are the
// same pair, reported in the order of the second entry; SocketDistanceTwice does the same for "a"
// and 0. SmallestOffendingIdReported lists 9 before 7 and expects 7. NulByte passes the length 19
// explicitly, since a plain C string would end before the NUL.
INSTANTIATE_TEST_SUITE_P(
    Files, WorldConstraintsBadInput,
    ::testing::Values(
        BadFile{"LengthUnit", R"({"lengthUnit":"mm"})",
                R"("lengthUnit" is not supported, every distance and size is in meters)"},
        BadFile{"NotAnObject", "[1]", "the constraints must be a JSON object, got [1]"},
        BadFile{
            "UnknownKey", R"({"markers":[]})",
            R"(unknown key "markers" in the constraints, the accepted keys are "markerType", "arucoDictionary", "dictionary", "markerDistances", "socketDistances", "markerSizes")"},
        BadFile{"DictionaryForNorvane", R"({"markerType":"norvane","arucoDictionary":"4X4_50"})",
                "arucoDictionary applies to markerType aruco only"},
        BadFile{"DictionariesDisagree", R"({"dictionary":"4x4_100","arucoDictionary":"DICT_4X4_250"})",
                "dictionary and arucoDictionary disagree"},
        BadFile{"UnknownMarkerTypeName", R"({"markerType":"qr"})", R"(unknown markerType "qr")"},
        BadFile{"UnknownDictionaryName", R"({"dictionary":"DICT_9X9_1"})", R"(unknown dictionary "DICT_9X9_1")"},
        BadFile{"MarkerTypeNotInteger", R"({"markerType":1.5})", "markerType must be an integer, got 1.5"},
        BadFile{"MarkerTypeOutOfRange", R"({"markerType":4294967296})", "markerType is out of range: 4294967296"},
        BadFile{"MarkerTypeOutsideTable", R"({"markerType":7})", "unknown markerType 7"},
        BadFile{"DictionaryOutsideTable", R"({"arucoDictionary":21})", "unknown arucoDictionary 21"},
        BadFile{"ListNotArray", R"({"markerSizes":{}})", R"("markerSizes" must be an array of entries, got {})"},
        BadFile{"EntryNotObject", R"({"markerSizes":[3]})", R"(a "markerSizes" entry must be a JSON object, got 3)"},
        BadFile{"EntryUnknownKey", R"({"markerDistances":[{"marker":1}]})",
                R"(unknown key "marker" in a "markerDistances" entry, the accepted keys are )" + distanceKeys},
        BadFile{"MarkersAndOneIdDisagree", R"({"markerDistances":[{"markers":[3,1],"markerA":1,"distance":0.2}]})",
                "markers and markerA / markerB disagree"},
        BadFile{"MarkersNotPair", R"({"markerDistances":[{"markers":[3],"distance":0.2}]})",
                "markers must be an array of two marker ids, got [3]"},
        BadFile{"MarkerBMissing", R"({"markerDistances":[{"markerA":1,"distance":0.2}]})",
                R"(a "markerDistances" entry needs "markerB", got {"distance":0.2,"markerA":1})"},
        BadFile{"DistanceMissing", R"({"markerSizes":[{"marker":1}]})",
                R"(a "markerSizes" entry needs "size", got {"marker":1})"},
        BadFile{"PairGivenTwice",
                R"({"markerDistances":[{"markers":[1,2],"distance":0.2},{"markers":[2,1],"distance":0.3}]})",
                "distance between markers 2 and 1 is given twice"},
        BadFile{"SameMarkerTwice", R"({"markerDistances":[{"markers":[4,4],"distance":0.2}]})",
                "distance between markers 4 and 4 refers to the same marker twice"},
        BadFile{"ZeroDistance", R"({"markerDistances":[{"markers":[1,2],"distance":0}]})",
                "distance between markers 1 and 2 must be a positive, finite number of meters, got 0.000000"},
        BadFile{"DistanceNotNumber", R"({"markerDistances":[{"markers":[1,2],"distance":"1m"}]})",
                R"(distance of a "markerDistances" entry must be a number of meters, got "1m")"},
        BadFile{"SizeTooLarge", R"({"markerSizes":[{"marker":1,"size":1e39}]})",
                R"("size" of a "markerSizes" entry is out of range: 1e+39)"},
        BadFile{"NegativeMarkerId", R"({"markerSizes":[{"marker":-1,"size":0.1}]})",
                "marker ids must be non-negative integers, got -1"},
        BadFile{"FloatMarkerId", R"({"markerSizes":[{"marker":3.0,"size":0.1}]})",
                "marker ids must be non-negative integers, got 3.0"},
        BadFile{"HugeMarkerId", R"({"markerSizes":[{"marker":2147483648,"size":0.1}]})",
                "marker id is out of range: 2147483648"},
        BadFile{"SocketAuto", R"({"socketDistances":[{"marker":1,"socket":"AUTO","distance":0.1}]})",
                R"(a socket must name a concrete socket (CAM_A..CAM_J), got "AUTO")"},
        BadFile{"SocketTen", R"({"socketDistances":[{"marker":1,"socket":10,"distance":0.1}]})",
                "a socket must name a concrete socket (CAM_A..CAM_J), got 10"},
        BadFile{
            "SocketDistanceTwice",
            R"({"socketDistances":[{"marker":1,"socket":"a","distance":0.1},{"marker":1,"socket":0,"distance":0.2}]})",
            "distance between marker 1 and CAM_A is given twice"},
        BadFile{"SizeGivenTwice", R"({"markerSizes":[{"marker":1,"size":0.1},{"marker":1,"size":0.2}]})",
                "size of marker 1 is given twice"},
        BadFile{"ArucoIdOutOfDictionary", R"({"markerSizes":[{"marker":50,"size":0.1}]})",
                "DICT_4X4_50 has marker ids 0..49, got 50"},
        BadFile{"NorvaneIdOutOfRange", R"({"markerType":"NORVANE","markerSizes":[{"marker":6,"size":0.1}]})",
                "Norvane Marker ids are 0..5, got 6"},
        BadFile{"SmallestOffendingIdReported",
                R"({"markerType":1,"markerSizes":[{"marker":9,"size":0.1},{"marker":7,"size":0.1}]})",
                "Norvane Marker ids are 0..5, got 7"},
        BadFile{"DuplicateKey", R"({"markerSizes":[],"markerSizes":[]})",
                R"(the key "markerSizes" is given twice in the same object)"},
        BadFile{"DuplicateKeyInEntry", R"({"markerSizes":[{"marker":1,"marker":2,"size":0.1}]})",
                R"(the key "marker" is given twice in the same object)"},
        BadFile{"NulByte", std::string("{\"markerSizes\":[]}\0", 19), "the JSON contains a NUL byte"},
        BadFile{"DeepNesting", nested(100000), "the JSON is nested deeper than 128 levels"}),
    [](const auto& info) { return std::string(info.param.name); });

// The text after the prefix comes from the JSON library, so just the beginning is compared: rfind
// with position 0 can match at the start of the string and nowhere else.
TEST(WorldConstraints, SyntaxErrorsCarryTheMalformedPrefix) {
    try {
        WorldConstraints::fromJsonString("{\"markerSizes\": [");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("WorldConstraints: malformed JSON: [json.exception.parse_error", 0), 0u)
            << e.what();
    }
    try {
        // "{}" alone is accepted, so what is refused here is the trailing comment.
        WorldConstraints::fromJsonString("{} // comment");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("WorldConstraints: malformed JSON: ", 0), 0u);
    }
}

// A value that is already parsed never passes the depth check on the text, so fromJson meets the
// nesting itself. Other type errors quote the offending value, but dump() recurses once per level
// and could exhaust the stack here; the message therefore carries a fixed phrase in place of the
// value.
TEST(WorldConstraints, DeeplyNestedParsedValueIsRefusedWithoutRenderingIt) {
    json deep = json::array();
    // Each round wraps the previous value in a new one-element array, which ends at 100001 levels.
    // The move matters: copying the whole chain in each round would make the work quadratic and
    // recurse through all levels.
    for (int i = 0; i < 100000; ++i) deep = json::array({std::move(deep)});
    json value = json::object();
    value["markerType"] = std::move(deep);
    try {
        WorldConstraints::fromJson(value);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()),
                  "WorldConstraints: markerType must be an integer, got (a value nested deeper "
                  "than 128 levels)");
    }
}

TEST(WorldConstraints, AcceptedForms) {
    // An empty object is valid and leaves the defaults, ArUco markers with DICT_4X4_50.
    const auto empty = WorldConstraints::fromJsonString("{}");
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.markerType, MarkerType::ARUCO);
    EXPECT_EQ(empty.arucoDictionary, ArucoDictionary::DICT_4X4_50);

    // Both dictionary keys may appear together if they name the same dictionary. The comparison is
    // made on the parsed value, so "4x4_100" and "DICT_4X4_100" agree despite the different case
    // and the left-out prefix.
    const auto both = WorldConstraints::fromJsonString(R"({"dictionary":"4x4_100","arucoDictionary":"DICT_4X4_100"})");
    EXPECT_EQ(both.arucoDictionary, ArucoDictionary::DICT_4X4_100);
    EXPECT_EQ(WorldConstraints::fromJsonString(R"({"dictionary":"apriltag_36h11"})").arucoDictionary,
              ArucoDictionary::DICT_APRILTAG_36h11);

    // The pair is compared without regard to order, so markers [3,1] agrees with markerA 1 and
    // markerB 3. The stored order is then that of "markers", which gives markerA 3 and markerB 1.
    const auto pair = WorldConstraints::fromJsonString(
        R"({"markerDistances":[{"markers":[3,1],"markerA":1,"markerB":3,"distance":0.2}]})");
    ASSERT_EQ(pair.markerDistances.size(), 1u);
    EXPECT_EQ(pair.markerDistances[0].markerA, 3);
    EXPECT_EQ(pair.markerDistances[0].markerB, 1);

    const auto socket =
        WorldConstraints::fromJsonString(R"({"socketDistances":[{"marker":1,"socket":"b","distance":0.5}]})");
    EXPECT_EQ(socket.socketDistances.at(0).socket, CameraBoardSocket::CAM_B);

    // The highest ids that still fit, 49 and 5, are the counterparts of the refused 50 and 6 in
    // the table above.
    EXPECT_NO_THROW(WorldConstraints::fromJsonString(R"({"markerSizes":[{"marker":49,"size":0.1}]})"));
    EXPECT_NO_THROW(
        WorldConstraints::fromJsonString(R"({"markerType":"Norvane","markerSizes":[{"marker":5,"size":1}]})"));
}

// json::parse keeps the last of two equal keys, so fromJson receives the empty list and cannot
// notice the duplicate. The same kind of text given to fromJsonString is refused, as the
// DuplicateKey row shows.
TEST(WorldConstraints, ParsedValueKeepsTheLastOfDuplicateKeys) {
    const auto value = json::parse(R"({"markerSizes":[{"marker":1,"size":0.1}],"markerSizes":[]})");
    EXPECT_TRUE(WorldConstraints::fromJson(value).empty());
}

TEST(WorldConstraints, WrittenFormReadsBack) {
    WorldConstraints constraints;
    constraints.arucoDictionary = ArucoDictionary::DICT_6X6_250;
    // Lengths are converted to meters on construction: 20 cm is stored as 0.2, which the float
    // comparison below checks.
    constraints.markerDistances.emplace_back(5, 2, 20.0f, LengthUnit::CENTIMETER);
    constraints.socketDistances.emplace_back(7, CameraBoardSocket::CAM_C, 1.5f);
    constraints.markerSizes.emplace_back(2, 50.0f, LengthUnit::MILLIMETER);
    EXPECT_FLOAT_EQ(constraints.markerDistances[0].distance, 0.2f);

    const auto written = constraints.toJson();
    EXPECT_EQ(written["arucoDictionary"], "DICT_6X6_250");
    EXPECT_EQ(written["socketDistances"][0]["socket"], "CAM_C");
    EXPECT_EQ(written["markerDistances"][0]["markers"], json::array({5, 2}));
    // Going through dump() sends the written form through the strict text reader, so toJson must
    // not write a key or spelling that the reader refuses.
    const auto back = WorldConstraints::fromJsonString(written.dump());
    EXPECT_EQ(back.toJson(), written);
    // Marker 2 occurs in both a distance and a size but is listed once, and the ids come out in
    // ascending order although 5 was added first.
    EXPECT_EQ(utility::referencedMarkerIds(back), (std::vector<int>{2, 5, 7}));
    EXPECT_EQ(utility::referencedSockets(back), std::vector<CameraBoardSocket>{CameraBoardSocket::CAM_C});

    WorldConstraints norvane;
    norvane.markerType = MarkerType::NORVANE;
    norvane.arucoDictionary = ArucoDictionary::DICT_5X5_50;
    norvane.markerSizes.emplace_back(1, 0.1f);
    // The reader refuses arucoDictionary together with the norvane type, so the writer has to
    // leave it out. The DICT_5X5_50 set above is therefore lost, and reading back gives the
    // default DICT_4X4_50.
    EXPECT_FALSE(norvane.toJson().contains("arucoDictionary"));
    EXPECT_EQ(WorldConstraints::fromJson(norvane.toJson()).arucoDictionary, ArucoDictionary::DICT_4X4_50);
}

TEST(WorldConstraints, ValidateOnARecordBuiltInCode) {
    WorldConstraints constraints;
    // Adding an entry in code does not check the socket; the error comes from the explicit
    // validate() call.
    constraints.socketDistances.emplace_back(1, CameraBoardSocket::CBA, 0.3f);
    try {
        constraints.validate();
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "WorldConstraints: distance between marker 1 and CBA needs a concrete socket (CAM_A..CAM_J)");
    }
    // A number outside the enum gives a fixed text instead of an exception.
    EXPECT_EQ(toString(static_cast<MarkerType>(9)), "UNKNOWN");
    EXPECT_EQ(toString(ArucoDictionary::DICT_APRILTAG_16h5), "DICT_APRILTAG_16h5");
}

TEST(WorldConstraints, Files) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("tarvik_wc_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    try {
        WorldConstraints::fromFile(dir);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "WorldConstraints: " + dir.string() + " is not a file");
    }
    const auto good = dir / "good.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before fromFile opens it.
    std::ofstream(good) << R"({"markerSizes":[{"marker":1,"size":0.1}]})";
    EXPECT_EQ(WorldConstraints::fromFile(good).markerSizes.size(), 1u);
    const auto bad = dir / "bad.json";
    std::ofstream(bad) << "{";
    try {
        WorldConstraints::fromFile(bad);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        // Errors from a file name its path after "malformed JSON in", which the errors from a
        // string do not have.
        EXPECT_EQ(std::string(e.what()).rfind("WorldConstraints: malformed JSON in " + bad.string() + ": ", 0), 0u);
    }
    // The checks above are non-fatal, so a mismatch in one of them still lets the test reach this
    // cleanup; a FAIL or ASSERT would return first and leave the directory behind.
    std::filesystem::remove_all(dir);
}

}  // namespace
