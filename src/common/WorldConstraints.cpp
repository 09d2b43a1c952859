/*
 * Turns JSON text, a file or an already parsed value into a WorldConstraints and back. Control
 * runs from fromFile or fromJsonString through readText and parseStrict to fromJson, and on to
 * parseJson, which fills the result through the small read helpers and ends with validate. The
 * helpers check shape and numeric range, while validate checks meaning: positive lengths,
 * duplicates, sockets, and marker ids against the dictionary. Refused input leaves through fail as
 * std::invalid_argument. Two constant tables tie enum values to names by position, and parsing,
 * printing and validation share them.
 */
#include "tavk/common/WorldConstraints.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "tavk/common/Extrinsics.hpp"

namespace tavk {
namespace {

using nlohmann::json;

constexpr const char* PREFIX = "WorldConstraints: ";
// Deeper documents are refused while parsing, and deeper values are not rendered into messages:
// rendering (like any recursive walk) would otherwise exhaust the stack on hostile input.
constexpr int MAX_DEPTH = 128;

// One dictionary: its name and the number of markers it holds. ids is a count, so the highest
// valid id is ids - 1: 49 for DICT_4X4_50.
struct DictionaryEntry {
    const char* name;
    int ids;
};
// The position in this table is the numeric value of ArucoDictionary: arucoDictionaryFromString
// casts the index to the enum, and toString indexes with the enum. Entries must therefore stay in
// enum order. The names must also start with the five characters DICT_, which the lookup cuts off
// to accept short names.
constexpr std::array<DictionaryEntry, 21> DICTIONARIES{{
    {"DICT_4X4_50", 50},        {"DICT_4X4_100", 100},         {"DICT_4X4_250", 250},
    {"DICT_4X4_1000", 1000},    {"DICT_5X5_50", 50},           {"DICT_5X5_100", 100},
    {"DICT_5X5_250", 250},      {"DICT_5X5_1000", 1000},       {"DICT_6X6_50", 50},
    {"DICT_6X6_100", 100},      {"DICT_6X6_250", 250},         {"DICT_6X6_1000", 1000},
    {"DICT_7X7_50", 50},        {"DICT_7X7_100", 100},         {"DICT_7X7_250", 250},
    {"DICT_7X7_1000", 1000},    {"DICT_ARUCO_ORIGINAL", 1024}, {"DICT_APRILTAG_16h5", 30},
    {"DICT_APRILTAG_25h9", 35}, {"DICT_APRILTAG_36h10", 2320}, {"DICT_APRILTAG_36h11", 587},
}};
// Indexed by the value of MarkerType in the same way, so the order here is fixed by the enum.
constexpr std::array<const char*, 2> MARKER_TYPES{"ARUCO", "NORVANE"};
// Highest id accepted, not a count as in DictionaryEntry::ids.
constexpr int NORVANE_MAX_ID = 5;

[[noreturn]] void fail(const std::string& text) {
    throw std::invalid_argument(PREFIX + text);
}

std::string upper(std::string text) {
    // std::toupper is undefined for negative values, which plain char can hold for bytes above
    // 127, hence the unsigned char parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

/// Nesting depth of a value, walked without recursion; stops counting past MAX_DEPTH.
int depthOf(const json& value) {
    // The pending nodes sit on the heap with their depth, so deep input can't overflow the call
    // stack. A scalar counts as 1 and [[1]] as 3.
    std::vector<std::pair<const json*, int>> stack{{&value, 1}};
    int deepest = 0;
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        if (deepest > MAX_DEPTH) break;
        if (node->is_structured()) {
            for (const auto& child : *node) stack.emplace_back(&child, depth + 1);
        }
    }
    return deepest;
}

/// A value as compact JSON for a message.
std::string describe(const json& value) {
    // dump recurses over the value, so the depth is measured before it is called. A value built in
    // code and handed to fromJson never went through the depth limit of parseStrict.
    if (depthOf(value) > MAX_DEPTH) return "(a value nested deeper than " + std::to_string(MAX_DEPTH) + " levels)";
    // The replace handler swaps invalid UTF-8 for a substitute character; the default handler
    // would throw while the message is being built.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Values 0 to 9 map to letters by offset, so 2 gives CAM_C. readSocket compares names against this
// function, which keeps reading and writing in step; the names outside CAM_A to CAM_J aren't read
// back.
std::string socketName(CameraBoardSocket socket) {
    const auto value = static_cast<std::int32_t>(socket);
    if (value >= 0 && value <= 9) return std::string("CAM_") + static_cast<char>('A' + value);
    if (socket == CameraBoardSocket::CBA) return "CBA";
    if (socket == CameraBoardSocket::AUTO) return "AUTO";
    return "UNKNOWN";
}

// Refuses a misspelled key instead of letting it pass as an absent one. The comparison is
// case-sensitive, and a value that isn't an object fails first.
void checkKeys(const json& value, const std::string& description, std::initializer_list<const char*> accepted) {
    if (!value.is_object()) fail(description + " must be a JSON object, got " + describe(value));
    for (const auto& item : value.items()) {
        const auto& key = item.key();
        if (std::none_of(accepted.begin(), accepted.end(), [&](const char* a) { return key == a; })) {
            std::string list;
            for (const char* a : accepted) list += (list.empty() ? "" : ", ") + quoted(a);
            fail("unknown key " + quoted(key) + " in " + description + ", the accepted keys are " + list);
        }
    }
}

const json& need(const json& entry, const char* key, const std::string& description) {
    const auto it = entry.find(key);
    if (it == entry.end()) fail(description + " needs " + quoted(key) + ", got " + describe(entry));
    return *it;
}

std::int32_t readInt32(const json& value, const std::string& description) {
    if (!value.is_number_integer()) fail(description + " must be an integer, got " + describe(value));
    // The library stores non-negative parsed integers as unsigned. They are compared as unsigned
    // first, because reading 18446744073709551615 as a signed 64-bit value would give -1 and pass
    // the range check below.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            fail(description + " is out of range: " + describe(value));
        }
        return static_cast<std::int32_t>(v);
    }
    const auto v = value.get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        fail(description + " is out of range: " + describe(value));
    }
    return static_cast<std::int32_t>(v);
}

std::int32_t readMarkerId(const json& value) {
    // Negative ids are caught here to get a message about ids; the upper limit is left to
    // readInt32. A number such as 1.0 is stored as floating point and is refused too.
    if (!value.is_number_integer() || (!value.is_number_unsigned() && value.get<std::int64_t>() < 0)) {
        fail("marker ids must be non-negative integers, got " + describe(value));
    }
    return readInt32(value, "marker id");
}

float readLength(const json& value, const std::string& description) {
    if (!value.is_number()) fail(description + " must be a number of meters, got " + describe(value));
    const auto v = value.get<double>();
    // Checked as double, since converting a value outside the float range, such as 1e39, is
    // undefined. Sign and zero pass here and are left to validate, which also catches a tiny value
    // such as 1e-50 that becomes 0 as a float.
    if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
        fail(description + " is out of range: " + describe(value));
    }
    return static_cast<float>(v);
}

[[noreturn]] void refuseSocket(const json& value) {
    fail("a socket must name a concrete socket (CAM_A..CAM_J), got " + describe(value));
}

// Accepts a name in upper or lower case, a single letter, or an integer from 0 to 9: "c" becomes
// "C", then "CAM_C", and matches at index 2. AUTO and CBA match none of the ten names and are
// refused, as are booleans and fractions.
CameraBoardSocket readSocket(const json& value) {
    if (value.is_string()) {
        auto name = upper(value.get<std::string>());
        if (name.size() == 1) name = "CAM_" + name;
        for (int i = 0; i <= 9; ++i) {
            if (name == socketName(static_cast<CameraBoardSocket>(i))) return static_cast<CameraBoardSocket>(i);
        }
        refuseSocket(value);
    }
    if (value.is_number_integer()) {
        const auto v = readInt32(value, "socket");
        if (v < 0 || v > 9) refuseSocket(value);
        return static_cast<CameraBoardSocket>(v);
    }
    refuseSocket(value);
}

std::string entryDescription(const char* arrayKey) {
    return std::string("a ") + quoted(arrayKey) + " entry";
}

WorldConstraints::MarkerDistance readMarkerDistance(const json& entry) {
    const auto description = entryDescription("markerDistances");
    checkKeys(entry, description, {"markers", "markerA", "markerB", "distance"});
    WorldConstraints::MarkerDistance result;
    const auto markers = entry.find("markers");
    const auto a = entry.find("markerA");
    const auto b = entry.find("markerB");
    if (markers != entry.end()) {
        if (!markers->is_array() || markers->size() != 2) {
            fail("markers must be an array of two marker ids, got " + describe(*markers));
        }
        result.markerA = readMarkerId((*markers)[0]);
        result.markerB = readMarkerId((*markers)[1]);
        bool agree = true;
        // With both fields given, the pair may be in either order: markers [3, 7] agrees with
        // markerA 7 and markerB 3. A lone field is compared by position, so markerA 7 on its own
        // doesn't agree with [3, 7].
        if (a != entry.end() && b != entry.end()) {
            const auto givenA = readMarkerId(*a);
            const auto givenB = readMarkerId(*b);
            agree = (givenA == result.markerA && givenB == result.markerB) ||
                    (givenA == result.markerB && givenB == result.markerA);
        } else if (a != entry.end()) {
            agree = readMarkerId(*a) == result.markerA;
        } else if (b != entry.end()) {
            agree = readMarkerId(*b) == result.markerB;
        }
        if (!agree) fail("markers and markerA / markerB disagree");
    } else {
        result.markerA = readMarkerId(need(entry, "markerA", description));
        result.markerB = readMarkerId(need(entry, "markerB", description));
    }
    result.distance = readLength(need(entry, "distance", description), "distance of " + description);
    return result;
}

WorldConstraints::MarkerSocketDistance readSocketDistance(const json& entry) {
    const auto description = entryDescription("socketDistances");
    checkKeys(entry, description, {"marker", "socket", "distance"});
    WorldConstraints::MarkerSocketDistance result;
    result.marker = readMarkerId(need(entry, "marker", description));
    result.socket = readSocket(need(entry, "socket", description));
    result.distance = readLength(need(entry, "distance", description), quoted("distance") + " of " + description);
    return result;
}

WorldConstraints::MarkerSize readMarkerSize(const json& entry) {
    const auto description = entryDescription("markerSizes");
    checkKeys(entry, description, {"marker", "size"});
    WorldConstraints::MarkerSize result;
    result.marker = readMarkerId(need(entry, "marker", description));
    result.size = readLength(need(entry, "size", description), quoted("size") + " of " + description);
    return result;
}

// Appends one Entry per array element, in document order. An absent key leaves out as it was,
// while an explicit null isn't an array and fails.
template <class Entry, class Reader>
void readEntries(const json& constraints, const char* key, std::vector<Entry>& out, Reader read) {
    const auto it = constraints.find(key);
    if (it == constraints.end()) return;
    if (!it->is_array()) fail(quoted(key) + " must be an array of entries, got " + describe(*it));
    for (const auto& entry : *it) out.push_back(read(entry));
}

/// Strict parse: no comments, no duplicate key within an object, bounded nesting.
json parseStrict(const std::string& text) {
    // One set of seen keys per open object, innermost last. This keeps the duplicate test local:
    // {"a": {"a": 1}} passes, and {"a": 1, "a": 2} fails.
    std::vector<std::set<std::string>> openObjects;
    int depth = 0;
    const json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                // Throwing from the callback stops the parser at level 129, before it goes deeper.
                if (++depth > MAX_DEPTH)
                    fail("the JSON is nested deeper than " + std::to_string(MAX_DEPTH) + " levels");
                if (event == json::parse_event_t::object_start) openObjects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                --depth;
                openObjects.pop_back();
                break;
            case json::parse_event_t::array_end:
                --depth;
                break;
            case json::parse_event_t::key:
                if (!openObjects.back().insert(parsed.get<std::string>()).second) {
                    fail("the key " + parsed.dump() + " is given twice in the same object");
                }
                break;
            case json::parse_event_t::value:
                break;
        }
        return true;
    };
    // The last two arguments turn on exceptions and leave comments a syntax error.
    return json::parse(text, callback, true, false);
}

WorldConstraints readText(const std::string& text, const std::string& syntaxPrefix) {
    // The library's lexer takes a NUL byte as the end of the input, so text after it would be
    // ignored rather than refused.
    if (text.find('\0') != std::string::npos) fail("the JSON contains a NUL byte");
    json value;
    try {
        // Failures raised by the callback are std::invalid_argument and not json::parse_error, so
        // they pass this handler with their own text; syntax errors get the caller's prefix.
        value = parseStrict(text);
    } catch (const json::parse_error& e) {
        fail(syntaxPrefix + e.what());
    }
    return WorldConstraints::fromJson(value);
}

// The multiplier is the number of units in a meter: with 100, a value of 25 becomes 25 * 0.01, or
// 0.25.
float inMeters(float value, LengthUnit unit) {
    return value * (1.0f / getLengthUnitMultiplier(unit));
}

}  // namespace

WorldConstraints::MarkerDistance::MarkerDistance(std::int32_t markerA, std::int32_t markerB, float distance,
                                                 LengthUnit unit)
    : markerA(markerA), markerB(markerB), distance(inMeters(distance, unit)) {}

WorldConstraints::MarkerSocketDistance::MarkerSocketDistance(std::int32_t marker, CameraBoardSocket socket,
                                                             float distance, LengthUnit unit)
    : marker(marker), socket(socket), distance(inMeters(distance, unit)) {}

WorldConstraints::MarkerSize::MarkerSize(std::int32_t marker, float size, LengthUnit unit)
    : marker(marker), size(inMeters(size, unit)) {}

WorldConstraints WorldConstraints::fromFile(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload returns false for a missing path instead of throwing, so missing
    // files and directories end in the same message.
    if (!std::filesystem::is_regular_file(path, error)) fail(path.string() + " is not a file");
    std::ifstream file(path, std::ios::binary);
    if (!file) fail("cannot open " + path.string());
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return readText(text, "malformed JSON in " + path.string() + ": ");
}

WorldConstraints WorldConstraints::fromJsonString(const std::string& text) {
    return readText(text, "malformed JSON: ");
}

// Library exceptions, such as a type error, are turned into std::invalid_argument, so callers
// handle one type for bad input. Errors from fail aren't json::exception and go through unchanged.
WorldConstraints WorldConstraints::fromJson(const json& value) {
    try {
        return parseJson(value);
    } catch (const json::exception& e) {
        fail(std::string("malformed JSON: ") + e.what());
    }
}

WorldConstraints WorldConstraints::parseJson(const json& value) {
    // Tested before checkKeys, which would refuse the key as well but without saying that lengths
    // are in meters.
    if (value.is_object() && value.contains("lengthUnit")) {
        fail(quoted("lengthUnit") + " is not supported, every distance and size is in meters");
    }
    checkKeys(value, "the constraints",
              {"markerType", "arucoDictionary", "dictionary", "markerDistances", "socketDistances", "markerSizes"});
    WorldConstraints result;
    if (const auto it = value.find("markerType"); it != value.end()) {
        // An integer is cast without a check against the known types; validate, at the end,
        // refuses one outside the table.
        result.markerType = it->is_string() ? markerTypeFromString(it->get<std::string>())
                                            : static_cast<MarkerType>(readInt32(*it, "markerType"));
    }
    // arucoDictionary and dictionary are two spellings of one setting. Both may appear if they
    // mean the same dictionary, even as a string and a number. The marker type has to be read
    // before this loop, because a dictionary is refused for other types.
    std::optional<ArucoDictionary> named;
    for (const char* key : {"arucoDictionary", "dictionary"}) {
        const auto it = value.find(key);
        if (it == value.end()) continue;
        if (result.markerType != MarkerType::ARUCO) fail("arucoDictionary applies to markerType aruco only");
        const auto dictionary = it->is_string() ? arucoDictionaryFromString(it->get<std::string>())
                                                : static_cast<ArucoDictionary>(readInt32(*it, key));
        if (named && *named != dictionary) fail("dictionary and arucoDictionary disagree");
        named = dictionary;
    }
    if (named) result.arucoDictionary = *named;
    readEntries(value, "markerDistances", result.markerDistances, readMarkerDistance);
    readEntries(value, "socketDistances", result.socketDistances, readSocketDistance);
    readEntries(value, "markerSizes", result.markerSizes, readMarkerSize);
    // Runs once everything is filled in, since the id limits depend on the marker type and
    // dictionary together with the entries.
    result.validate();
    return result;
}

json WorldConstraints::toJson() const {
    json out = json::object();
    out["markerType"] = toString(markerType);
    // Left out for other types because parseJson refuses a dictionary there.
    if (markerType == MarkerType::ARUCO) out["arucoDictionary"] = toString(arucoDictionary);
    out["markerDistances"] = json::array();
    for (const auto& d : markerDistances) {
        // Widening float to double is exact, so casting back on reading gives the same float: 0.1f
        // is written as about 0.10000000149 and returns unchanged.
        out["markerDistances"].push_back(
            {{"markers", {d.markerA, d.markerB}}, {"distance", static_cast<double>(d.distance)}});
    }
    out["socketDistances"] = json::array();
    for (const auto& d : socketDistances) {
        out["socketDistances"].push_back(
            {{"marker", d.marker}, {"socket", socketName(d.socket)}, {"distance", static_cast<double>(d.distance)}});
    }
    out["markerSizes"] = json::array();
    for (const auto& s : markerSizes) {
        out["markerSizes"].push_back({{"marker", s.marker}, {"size", static_cast<double>(s.size)}});
    }
    return out;
}

// Throws for the first rule broken and otherwise changes nothing. The type and dictionary values
// must be range-checked before the id loop, which uses the dictionary as a table index.
void WorldConstraints::validate() const {
    const auto checkLength = [](const std::string& label, float length) {
        if (!std::isfinite(length) || !(length > 0.0f)) {
            fail(label + " must be a positive, finite number of meters, got " + std::to_string(length));
        }
    };
    std::set<std::pair<std::int32_t, std::int32_t>> pairs;
    for (const auto& d : markerDistances) {
        const auto label =
            "distance between markers " + std::to_string(d.markerA) + " and " + std::to_string(d.markerB);
        // minmax sorts the two ids, so 3-7 and 7-3 count as the same pair.
        if (!pairs.insert(std::minmax(d.markerA, d.markerB)).second) fail(label + " is given twice");
        if (d.markerA < 0 || d.markerB < 0) fail(label + " needs non-negative marker ids");
        if (d.markerA == d.markerB) fail(label + " refers to the same marker twice");
        checkLength(label, d.distance);
    }
    std::set<std::pair<std::int32_t, CameraBoardSocket>> markerSockets;
    for (const auto& d : socketDistances) {
        const auto label = "distance between marker " + std::to_string(d.marker) + " and " + socketName(d.socket);
        // The pair is the key, so a marker may have distances to several sockets, one for each.
        if (!markerSockets.insert({d.marker, d.socket}).second) fail(label + " is given twice");
        if (d.marker < 0) fail(label + " needs a non-negative marker id");
        const auto socket = static_cast<std::int32_t>(d.socket);
        if (socket < 0 || socket > 9) fail(label + " needs a concrete socket (CAM_A..CAM_J)");
        checkLength(label, d.distance);
    }
    std::set<std::int32_t> sized;
    for (const auto& s : markerSizes) {
        const auto label = "size of marker " + std::to_string(s.marker);
        if (s.marker < 0) fail(label + " needs a non-negative marker id");
        if (!sized.insert(s.marker).second) fail(label + " is given twice");
        checkLength(label, s.size);
    }
    const auto type = static_cast<std::int32_t>(markerType);
    if (type < 0 || type >= static_cast<std::int32_t>(MARKER_TYPES.size())) {
        fail("unknown markerType " + std::to_string(type));
    }
    const auto dictionary = static_cast<std::int32_t>(arucoDictionary);
    if (dictionary < 0 || dictionary >= static_cast<std::int32_t>(DICTIONARIES.size())) {
        fail("unknown arucoDictionary " + std::to_string(dictionary));
    }
    // The ids come back sorted and without repeats, so the lowest one out of range is reported.
    // With DICT_4X4_50 and ids 12, 50 and 70, 12 passes and the message names 50.
    for (const int id : utility::referencedMarkerIds(*this)) {
        if (markerType == MarkerType::ARUCO) {
            const auto& entry = DICTIONARIES[static_cast<std::size_t>(dictionary)];
            if (id >= entry.ids) {
                fail(std::string(entry.name) + " has marker ids 0.." + std::to_string(entry.ids - 1) + ", got " +
                     std::to_string(id));
            }
        } else if (id > NORVANE_MAX_ID) {
            fail("Norvane Marker ids are 0.." + std::to_string(NORVANE_MAX_ID) + ", got " + std::to_string(id));
        }
    }
}

// Looks at the three lists alone; a marker type or dictionary that was set doesn't make the
// constraints non-empty.
bool WorldConstraints::empty() const {
    return markerDistances.empty() && socketDistances.empty() && markerSizes.empty();
}

MarkerType markerTypeFromString(const std::string& name) {
    const auto wanted = upper(name);
    for (std::size_t i = 0; i < MARKER_TYPES.size(); ++i) {
        if (wanted == upper(MARKER_TYPES[i])) return static_cast<MarkerType>(i);
    }
    fail("unknown markerType " + quoted(name));
}

ArucoDictionary arucoDictionaryFromString(const std::string& name) {
    const auto wanted = upper(name);
    for (std::size_t i = 0; i < DICTIONARIES.size(); ++i) {
        const auto tableName = upper(DICTIONARIES[i].name);
        // The second test drops the DICT_ prefix, so "4x4_50" finds DICT_4X4_50. The table name is
        // upper-cased too, because some entries, such as DICT_APRILTAG_16h5, hold a lower-case
        // letter.
        if (wanted == tableName || wanted == tableName.substr(5)) return static_cast<ArucoDictionary>(i);
    }
    fail("unknown dictionary " + quoted(name));
}

std::string toString(MarkerType type) {
    const auto value = static_cast<std::int32_t>(type);
    if (value < 0 || value >= static_cast<std::int32_t>(MARKER_TYPES.size())) return "UNKNOWN";
    return MARKER_TYPES[static_cast<std::size_t>(value)];
}

std::string toString(ArucoDictionary dictionary) {
    const auto value = static_cast<std::int32_t>(dictionary);
    if (value < 0 || value >= static_cast<std::int32_t>(DICTIONARIES.size())) return "UNKNOWN";
    return DICTIONARIES[static_cast<std::size_t>(value)].name;
}

namespace utility {

std::vector<int> referencedMarkerIds(const WorldConstraints& constraints) {
    // The set removes repeats and gives the ascending order that validate's choice of message
    // rests on.
    std::set<int> ids;
    for (const auto& d : constraints.markerDistances) ids.insert({d.markerA, d.markerB});
    for (const auto& d : constraints.socketDistances) ids.insert(d.marker);
    for (const auto& s : constraints.markerSizes) ids.insert(s.marker);
    return {ids.begin(), ids.end()};
}

std::vector<CameraBoardSocket> referencedSockets(const WorldConstraints& constraints) {
    std::set<CameraBoardSocket> sockets;
    for (const auto& d : constraints.socketDistances) sockets.insert(d.socket);
    return {sockets.begin(), sockets.end()};
}

}  // namespace utility
}  // namespace tavk
