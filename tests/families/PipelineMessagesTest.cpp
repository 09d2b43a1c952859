// Pipeline events, aggregation requests and pipeline states: wire bytes, parser, JSON forms.
#include <gtest/gtest.h>

#include <set>

#include "families/FamilyTestUtil.hpp"
#include "tavk/pipeline/datatype/PipelineEvent.hpp"
#include "tavk/pipeline/datatype/PipelineEventAggregationConfig.hpp"
#include "tavk/pipeline/datatype/PipelineState.hpp"
#include "tavk/serialization/Wire.hpp"

using namespace familytest;
using nlohmann::json;
using tavk::DatatypeEnum;
using tavk::NodeState;
using tavk::PipelineEvent;
using tavk::PipelineState;

namespace {
// Covers the four Buffer fields at their defaults: four bytes for each of the first two
// timestamps, 0xBE for the absent tsSystem and 0x00 for the sequence number. The structure header
// is left out because its field count differs between messages. A test that sets one of these
// fields has to spell the bytes out.
const Bytes BUFFER_TAIL_FIRST_TS{0xB9, 0x02, 0x00, 0x00, 0xB9,
                                 0x02, 0x00, 0x00, 0xBE, 0x00};  // ts, tsDevice, tsSystem, seq
// The 0x83 prefix is followed by eight value bytes, the full width of a 64-bit integer.
const Bytes U64_MAX{0x83, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
}  // namespace

TEST(PipelineEvent, DefaultsAndGoldenBytes) {
    PipelineEvent event;
    EXPECT_EQ(event.nodeId, -1);
    EXPECT_EQ(event.type, PipelineEvent::Type::CUSTOM);
    EXPECT_EQ(event.interval, PipelineEvent::Interval::NONE);
    EXPECT_EQ(event.status, PipelineEvent::Status::SUCCESS);
    EXPECT_FALSE(event.queueSize.has_value());
    EXPECT_EQ(event.getDatatype(), DatatypeEnum::PipelineEvent);

    DatatypeEnum datatype{};
    // The count 0x0A is the four Buffer fields plus six of the event's own. After the Buffer
    // fields come nodeId -1, status, the absent queueSize as 0xBE, type, interval and an empty
    // source.
    const Bytes expected = cat({{0xB9, 0x0A}, BUFFER_TAIL_FIRST_TS, {0xFF, 0x00, 0xBE, 0x00, 0x00, 0xBD, 0x00}});
    EXPECT_EQ(metadataOf(event, &datatype), expected);
    EXPECT_EQ(datatype, DatatypeEnum::PipelineEvent);

    event.queueSize = 5;
    event.status = PipelineEvent::Status::BLOCKED;
    event.type = PipelineEvent::Type::INPUT;
    event.interval = PipelineEvent::Interval::END;
    event.source = "in";
    // A present queueSize is written as its plain value 0x05 where 0xBE stood, with no extra
    // marker. BLOCKED is sent as 0xFF, the same byte as nodeId -1 before it. The source becomes
    // 0xBD, its length 2 and the characters.
    EXPECT_EQ(metadataOf(event),
              cat({{0xB9, 0x0A}, BUFFER_TAIL_FIRST_TS, {0xFF, 0xFF, 0x05, 0x02, 0x02, 0xBD, 0x02, 'i', 'n'}}));
}

TEST(PipelineEvent, TypeNames) {
    // The values 6 and -1 lie just outside the named range 0 to 5 and must still give a name.
    const std::vector<std::pair<int, std::string>> names{{0, "CUSTOM"},  {1, "LOOP"},        {2, "INPUT"},
                                                         {3, "OUTPUT"},  {4, "INPUT_BLOCK"}, {5, "OUTPUT_BLOCK"},
                                                         {6, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const auto& [value, name] : names)
        EXPECT_EQ(tavk::utility::typeToString(static_cast<PipelineEvent::Type>(value)), name);
}

TEST(PipelineEvent, ParsedFromPacket) {
    PipelineEvent event;
    event.sequenceNum = 7;
    event.nodeId = 12;
    // 300 does not fit in one byte, so this also covers a wider integer inside the optional.
    event.queueSize = 300;
    event.type = PipelineEvent::Type::OUTPUT_BLOCK;
    event.source = "out";
    // Makes the optional timestamp present; the golden bytes above cover its absent form.
    event.tsSystem = tavk::Timestamp{3, 4};
    const auto parsed = parseAs<PipelineEvent>(packetOf(event));
    EXPECT_EQ(parsed->sequenceNum, 7);
    EXPECT_EQ(parsed->nodeId, 12);
    EXPECT_EQ(parsed->queueSize, 300u);
    EXPECT_EQ(parsed->type, PipelineEvent::Type::OUTPUT_BLOCK);
    EXPECT_EQ(parsed->source, "out");
    EXPECT_EQ(parsed->tsSystem, (tavk::Timestamp{3, 4}));
}

TEST(PipelineEvent, JsonUsesQualifiedBufferKeys) {
    const json j = PipelineEvent{};
    EXPECT_EQ(keysOf(j),
              (std::vector<std::string>{"Buffer::sequenceNum", "Buffer::ts", "Buffer::tsDevice", "Buffer::tsSystem",
                                        "interval", "nodeId", "queueSize", "source", "status", "type"}));
    // An absent optional is written as null and its key stays in the object.
    EXPECT_TRUE(j["queueSize"].is_null());
    EXPECT_TRUE(j["Buffer::tsSystem"].is_null());

    PipelineEvent read;
    // Both optionals are filled first, so the checks below prove that reading null clears an old
    // value instead of skipping it.
    read.queueSize = 9;
    read.tsSystem = tavk::Timestamp{1, 1};
    j.get_to(read);
    EXPECT_FALSE(read.queueSize.has_value());
    EXPECT_FALSE(read.tsSystem.has_value());

    // A missing key is not treated like null: null means absent, while a missing key makes the
    // conversion throw.
    for (const char* key : {"queueSize", "Buffer::tsSystem"}) {
        json missing = j;
        missing.erase(key);
        EXPECT_NE(errorOf([&] { missing.get<PipelineEvent>(); }).find(std::string("key '") + key + "' not found"),
                  std::string::npos);
    }
    // The plain Buffer keys are not this message's keys.
    json plain = j;
    for (const char* key : {"sequenceNum", "ts", "tsDevice", "tsSystem"}) {
        // The value is kept and just the key name changes, so the failure below can come from
        // nothing but the naming.
        plain[key] = plain["Buffer::" + std::string(key)];
        plain.erase("Buffer::" + std::string(key));
    }
    EXPECT_THROW(plain.get<PipelineEvent>(), json::out_of_range);
}

TEST(PipelineEvent, StrShowsKeysAfterTheirQualifier) {
    PipelineEvent event;
    event.source = "loop";
    const auto text = event.str();
    // The leading newline ties the match to the start of a line, so a key still carrying its
    // qualifier would not be found.
    EXPECT_NE(text.find("\nsequenceNum: 0"), std::string::npos) << text;
    EXPECT_NE(text.find("\nsource: loop"), std::string::npos) << text;
    EXPECT_EQ(text.find("Buffer::"), std::string::npos) << text;
}

TEST(PipelineEventAggregationConfig, WireAndJson) {
    tavk::PipelineEventAggregationConfig config;
    // Six fields: the four from Buffer, an empty node list as 0xBA 0x00 and an unset repeat
    // interval as 0xBE.
    EXPECT_EQ(metadataOf(config), cat({{0xB9, 0x06}, BUFFER_TAIL_FIRST_TS, {0xBA, 0x00, 0xBE}}));

    tavk::NodeEventAggregationConfig node;
    node.nodeId = 3;
    // Present but empty, in contrast to others, which stays unset. The two must remain distinct on
    // the wire and in JSON.
    node.inputs = std::vector<std::string>{};
    node.outputs = std::vector<std::string>{"a"};
    node.events = true;
    config.nodes.push_back(node);
    // Zero is a real value here: it is sent as 0x00, whereas an unset interval is sent as 0xBE.
    config.repeatIntervalSeconds = 0;
    config.sequenceNum = 2;
    DatatypeEnum datatype{};
    // The Buffer fields are written out because the sequence number is 2. The list then holds one
    // node of five fields: id 3, inputs as an empty list (0xBA 0x00), outputs with the single
    // string "a", others unset (0xBE) and events true. The last byte is the interval 0.
    EXPECT_EQ(metadataOf(config, &datatype),
              cat({{0xB9, 0x06, 0xB9, 0x02, 0x00, 0x00, 0xB9, 0x02, 0x00, 0x00, 0xBE, 0x02},
                   {0xBA, 0x01, 0xB9, 0x05, 0x03, 0xBA, 0x00, 0xBA, 0x01, 0xBD, 0x01, 'a', 0xBE, 0x01},
                   {0x00}}));
    EXPECT_EQ(datatype, DatatypeEnum::PipelineEventAggregationConfig);

    const auto parsed = parseAs<tavk::PipelineEventAggregationConfig>(packetOf(config));
    ASSERT_EQ(parsed->nodes.size(), 1u);
    EXPECT_TRUE(parsed->nodes[0].inputs.has_value());
    EXPECT_TRUE(parsed->nodes[0].inputs->empty());
    EXPECT_FALSE(parsed->nodes[0].others.has_value());
    EXPECT_EQ(parsed->repeatIntervalSeconds, 0u);

    const json j = config;
    EXPECT_EQ(j["repeatIntervalSeconds"], 0);  // engaged, distinct from null
    EXPECT_EQ(j["nodes"][0]["inputs"], json::array());
    EXPECT_TRUE(j["nodes"][0]["others"].is_null());
    EXPECT_EQ(keysOf(j["nodes"][0]), (std::vector<std::string>{"events", "inputs", "nodeId", "others", "outputs"}));
    // Unlike the wire checks above, this goes through JSON alone, and the sequence number survives
    // there too.
    const auto back = j.get<tavk::PipelineEventAggregationConfig>();
    EXPECT_EQ(back.repeatIntervalSeconds, 0u);
    EXPECT_EQ(back.nodes[0].outputs, (std::vector<std::string>{"a"}));
    EXPECT_EQ(back.sequenceNum, 2);
}

TEST(NodeState, DefaultsAndDurationStatsBytes) {
    NodeState state;
    for (const auto* timing : {&state.inputsGetTiming, &state.outputsSendTiming, &state.mainLoopTiming}) {
        // A minimum starts at the largest value so that a first sample can lower it; the maxima
        // start at 0 for the opposite reason.
        EXPECT_EQ(timing->durationStats.minMicros, UINT64_MAX);
        EXPECT_EQ(timing->durationStats.minMicrosRecent, UINT64_MAX);
        EXPECT_EQ(timing->durationStats.maxMicros, 0u);
        EXPECT_EQ(timing->fps, 0.0f);
    }
    // A nested structure can be serialized alone, without a packet around it. Of the seven fields,
    // the first and the fifth are the two minima at their starting value.
    EXPECT_EQ(tavk::utility::serializeToWire(NodeState::DurationStats{}),
              cat({{0xB9, 0x07}, U64_MAX, {0x00, 0x00, 0x00}, U64_MAX, {0x00, 0x00}}));
}

TEST(NodeState, JsonOfEmptyContainers) {
    const json j = NodeState{};
    // Empty containers keep their kind, [] for the list and {} for the string-keyed maps, and are
    // not written as null.
    EXPECT_EQ(j["events"], json::array());
    for (const char* key : {"outputStates", "inputStates", "otherTimings"}) EXPECT_EQ(j[key], json::object()) << key;
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"events", "inputStates", "inputsGetTiming", "mainLoopTiming",
                                                   "otherTimings", "outputStates", "outputsSendTiming", "state"}));
    EXPECT_EQ(keysOf(j["inputsGetTiming"]["durationStats"]),
              (std::vector<std::string>{"averageMicrosRecent", "maxMicros", "maxMicrosRecent", "medianMicrosRecent",
                                        "minMicros", "minMicrosRecent", "stdDevMicrosRecent"}));
    EXPECT_EQ(keysOf(json(NodeState::InputQueueState{})),
              (std::vector<std::string>{"numQueued", "queueStats", "state", "timing"}));
    EXPECT_EQ(keysOf(json(NodeState::QueueStats{})),
              (std::vector<std::string>{"maxQueued", "maxQueuedRecent", "medianQueuedRecent", "minQueuedRecent"}));

    json wrongKind = j;
    // These maps have string keys and must be JSON objects, so even an empty array is refused. The
    // node states of PipelineState follow the opposite rule.
    wrongKind["inputStates"] = json::array();
    EXPECT_NE(errorOf([&] { wrongKind.get<NodeState>(); }).find("type must be object, but is array"),
              std::string::npos);
    json badEvent = j;
    badEvent["events"] = json::array({json(NodeState::DurationEvent{})});
    // The key is removed two levels down, inside the start event of a list element, to show that
    // the failure reaches the outer conversion.
    badEvent["events"][0]["startEvent"].erase("source");
    EXPECT_NE(errorOf([&] { badEvent.get<NodeState>(); }).find("key 'source' not found"), std::string::npos);
}

namespace {
// Gives the tests below one node with values in its nested containers (id 3) and one left at its
// defaults (id 7).
PipelineState sampleState() {
    PipelineState state;
    state.configSequenceNum = 4;
    NodeState node;
    node.state = NodeState::State::PROCESSING;
    NodeState::DurationEvent event;
    event.startEvent.source = "input";
    event.startEvent.type = PipelineEvent::Type::INPUT;
    event.durationUs = 1500;
    node.events.push_back(event);
    // The index operator creates the entry with default values; the next line updates that same
    // entry.
    node.inputStates["in"].numQueued = 3;
    node.inputStates["in"].state = NodeState::InputQueueState::State::BLOCKED;
    node.outputStates["out"].state = NodeState::OutputQueueState::State::SENDING;
    node.otherTimings["custom"].fps = 2.5f;
    node.mainLoopTiming.durationStats.medianMicrosRecent = 25;
    // The node is copied into the map, so later changes to the local variable would not show in
    // the state.
    state.nodeStates[3] = node;
    state.nodeStates[7] = NodeState{};
    return state;
}
}  // namespace

TEST(PipelineState, DeepStateThroughParser) {
    const auto state = sampleState();
    DatatypeEnum datatype{};
    const auto metadata = metadataOf(state, &datatype);
    EXPECT_EQ(datatype, DatatypeEnum::PipelineState);
    // Just the header is compared, with its count of six: four Buffer fields, the node states and
    // configSequenceNum. The contents are checked after parsing, by node id, so the order of the
    // nodes does not matter.
    EXPECT_EQ(Bytes(metadata.begin(), metadata.begin() + 2), (Bytes{0xB9, 0x06}));

    const auto parsed = parseAs<PipelineState>(packetOf(state));
    EXPECT_EQ(parsed->configSequenceNum, 4u);
    ASSERT_EQ(parsed->nodeStates.size(), 2u);
    const auto& node = parsed->nodeStates.at(3);
    EXPECT_EQ(node.state, NodeState::State::PROCESSING);
    ASSERT_EQ(node.events.size(), 1u);
    EXPECT_EQ(node.events[0].startEvent.source, "input");
    EXPECT_EQ(node.events[0].durationUs, 1500u);
    EXPECT_EQ(node.inputStates.at("in").numQueued, 3u);
    EXPECT_EQ(node.inputStates.at("in").state, NodeState::InputQueueState::State::BLOCKED);
    EXPECT_EQ(node.outputStates.at("out").state, NodeState::OutputQueueState::State::SENDING);
    // Exact comparison works because 2.5 has an exact binary form and the float is carried
    // unchanged.
    EXPECT_EQ(node.otherTimings.at("custom").fps, 2.5f);
    EXPECT_EQ(node.mainLoopTiming.durationStats.medianMicrosRecent, 25u);
    // The untouched node keeps its starting minimum through the round trip instead of coming back
    // as 0.
    EXPECT_EQ(parsed->nodeStates.at(7).inputsGetTiming.durationStats.minMicros, UINT64_MAX);
}

TEST(PipelineState, RepeatedNodeIdKeepsTheFirst) {
    NodeState first;
    first.state = NodeState::State::GETTING_INPUTS;
    NodeState second;
    second.state = NodeState::State::SENDING_OUTPUTS;
    // Built by hand because a map cannot hold the same key twice. The header 0xBB 0x02 announces
    // two entries, and both use key 3. The closing 0x00 is configSequenceNum.
    const Bytes metadata = cat({{0xB9, 0x06},
                                BUFFER_TAIL_FIRST_TS,
                                {0xBB, 0x02, 0x03},
                                tavk::utility::serializeToWire(first),
                                {0x03},
                                tavk::utility::serializeToWire(second),
                                {0x00}});
    const auto parsed = parseAs<PipelineState>(rawPacket(metadata, 48));
    ASSERT_EQ(parsed->nodeStates.size(), 1u);
    // The second entry is still read, since the field after it must be found, but its state is
    // dropped.
    EXPECT_EQ(parsed->nodeStates.at(3).state, NodeState::State::GETTING_INPUTS);

    // A state cut short is refused as a whole.
    const Bytes truncated(metadata.begin(), metadata.end() - 5);
    // The cut removes the closing byte and the last four bytes of the second node. The complete
    // first node is not returned as a partial result.
    EXPECT_EQ(errorOf([&] { tavk::StreamMessageParser::parseMessage(rawPacket(truncated, 48)); }),
              "Read Limit Reached");
}

TEST(PipelineState, JsonNodeStatesArePairs) {
    const auto state = sampleState();
    const json j = state;
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"Buffer::sequenceNum", "Buffer::ts", "Buffer::tsDevice",
                                                   "Buffer::tsSystem", "configSequenceNum", "nodeStates"}));
    // The ids are integers and JSON object keys are strings, so the map is written as an array of
    // [id, state] pairs.
    ASSERT_TRUE(j["nodeStates"].is_array());
    ASSERT_EQ(j["nodeStates"].size(), 2u);
    // Collected into a set so that the check does not depend on the order of the pairs.
    std::set<std::int64_t> ids;
    for (const auto& pair : j["nodeStates"]) ids.insert(pair[0].get<std::int64_t>());
    EXPECT_EQ(ids, (std::set<std::int64_t>{3, 7}));
    const auto back = j.get<PipelineState>();
    EXPECT_EQ(back.nodeStates.at(3).inputStates.at("in").numQueued, 3u);

    json asObject = j;
    // Even with the id as a string key, the object form is not accepted as an alternative.
    asObject["nodeStates"] = json::object({{"3", json(NodeState{})}});
    EXPECT_NE(errorOf([&] { asObject.get<PipelineState>(); }).find("type must be array, but is object"),
              std::string::npos);

    json extra = j;
    NodeState a;
    a.state = NodeState::State::PROCESSING;
    // Covers two rules at once: elements after the second in a pair are ignored, and of two pairs
    // with id 5 the first wins, as on the wire.
    extra["nodeStates"] = json::array({json::array({5, json(a), "ignored"}), json::array({5, json(NodeState{})})});
    const auto read = extra.get<PipelineState>();
    ASSERT_EQ(read.nodeStates.size(), 1u);
    EXPECT_EQ(read.nodeStates.at(5).state, NodeState::State::PROCESSING);

    json onlyId = j;
    onlyId["nodeStates"] = json::array({json::array({5})});
    // A pair without its state fails on the missing second element; no default state is filled in.
    EXPECT_THROW(onlyId.get<PipelineState>(), json::out_of_range);
}

TEST(PipelineState, ToJsonHoldsOnlyNodeStates) {
    // The member function gives a smaller form than the json conversion, without the Buffer keys
    // or configSequenceNum. An empty state still yields an empty array, not null.
    EXPECT_EQ(PipelineState{}.toJson(), json({{"nodeStates", json::array()}}));
    const auto state = sampleState();
    const auto j = state.toJson();
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"nodeStates"}));
    ASSERT_EQ(j["nodeStates"].size(), 2u);
    for (const auto& pair : j["nodeStates"]) {
        ASSERT_EQ(pair.size(), 2u);
        EXPECT_TRUE(pair[0].is_number_integer());
        // The expected state is looked up by the id found in the pair, so the comparison holds for
        // either order of the nodes.
        EXPECT_EQ(pair[1], json(state.nodeStates.at(pair[0].get<std::int64_t>())));
    }
}
