// Pipeline schema: derivation from host-only graphs, port ids, debugging exclusion, the JSON form
// and its readers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pipeline/PipelineImpl.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/serialization/Json.hpp"

using tavk::DatatypeEnum;
using tavk::NodeIoInfo;
using tavk::Pipeline;
using tavk::PipelineSchema;
using tavk::SerializationType;

namespace {

// Each instance offers one input and one output for Buffer and its subtypes, so any two can be
// linked. The name is chosen per instance because the exclusion of debugging nodes goes by node
// names.
class HostNode : public tavk::node::ThreadedHostNode {
public:
    // Keeps the pointer and copies no text, so the argument must outlive the node; the tests pass
    // string literals.
    explicit HostNode(const char* name = "HostNode") : name(name) {}
    const char* getName() const override { return name; }
    void run() override {}

    const char* name;
    // Name, empty group, non-blocking, queue of 5, accepted types, wait for a message: the schema
    // test reads the values false, 5 and true back from this line.
    Input in{*this, {"in", "", false, 5, {{DatatypeEnum::Buffer, true}}, true}};
    // An output states no queue size or blocking mode, so its schema entry shows the NodeIoInfo
    // defaults, 8 and false.
    Output out{*this, {"out", "", {{DatatypeEnum::Buffer, true}}}};
};

// Same port name used for an input and an output.
class ClashingNode : public tavk::node::ThreadedHostNode {
public:
    // Both ports get the same group because a port is keyed by group and name together. The group
    // is used twice and therefore must not be moved into the first port.
    explicit ClashingNode(std::string group) : in(*this, {"port", group}), out(*this, {"port", group}) {}
    const char* getName() const override { return "Clash"; }
    void run() override {}
    Input in;
    Output out;
};

}  // namespace

TEST(PipelineSchema, EmptyPipelineCarriesGlobalPropertiesOnly) {
    Pipeline p;
    tavk::GlobalProperties global;
    global.pipelineName = "demo";
    p.setGlobalProperties(global);
    // The host node list and the device view are both checked: neither may invent entries, while
    // the global properties still come through.
    const auto schema = p.getPipelineSchema(SerializationType::JSON_TEXT, false);
    EXPECT_TRUE(schema.nodes.empty());
    EXPECT_TRUE(schema.connections.empty());
    EXPECT_TRUE(schema.bridges.empty());
    EXPECT_EQ(schema.globalProperties.pipelineName, "demo");
    EXPECT_TRUE(p.getDevicePipelineSchema().nodes.empty());
}

TEST(PipelineSchema, HostNodesPortIdsAndLinks) {
    Pipeline p;
    auto a = p.create<HostNode>("A");
    auto b = p.create<HostNode>("B");
    a->out.link(b->in);

    // Without debugging the event outputs (declared first, by the node base) are left out and
    // leave no gaps in the ids.
    const auto schema = p.getPipelineSchema(SerializationType::LIBNOP_BYTES, false);
    // Fatal, since the lookups below throw on a missing node.
    ASSERT_EQ(schema.nodes.size(), 2u);
    const auto& first = schema.nodes.at(a->id);
    // The default of NodeObjInfo is true, so this shows that the flag is written for host nodes.
    EXPECT_FALSE(first.deviceNode);
    EXPECT_TRUE(first.properties.empty());
    EXPECT_TRUE(first.deviceId.empty());
    EXPECT_EQ(first.logLevel, tavk::LogLevel::WARN);
    ASSERT_EQ(first.ioInfo.size(), 2u);
    // The key is group first, then name, the reverse of the order used when a port is declared.
    const auto& in = first.ioInfo.at({"", "in"});
    EXPECT_EQ(in.id, 0u);
    EXPECT_EQ(in.type, NodeIoInfo::Type::SReceiver);
    EXPECT_FALSE(in.blocking);
    EXPECT_EQ(in.queueSize, 5);
    EXPECT_TRUE(in.waitForMessage);
    const auto& out = first.ioInfo.at({"", "out"});
    EXPECT_EQ(out.id, 1u);
    EXPECT_EQ(out.type, NodeIoInfo::Type::MSender);
    EXPECT_FALSE(out.blocking);
    EXPECT_EQ(out.queueSize, 8);
    // Ids run on across nodes instead of restarting: A takes 0 and 1, so B's input is 2 and its
    // output 3.
    EXPECT_EQ(schema.nodes.at(b->id).ioInfo.at({"", "in"}).id, 2u);
    EXPECT_EQ(schema.nodes.at(b->id).ioInfo.at({"", "out"}).id, 3u);
    // Stops here if the list is empty, because the index below is unchecked.
    ASSERT_EQ(schema.connections.size(), 1u);
    EXPECT_EQ(schema.connections[0],
              (tavk::NodeConnectionSchema{a->id, "", "out", b->id, "", "in"}));

    // With debugging every port counts, event outputs included.
    const auto full = p.getPipelineSchema(SerializationType::LIBNOP_BYTES, true);
    EXPECT_EQ(full.nodes.at(a->id).ioInfo.size(), 3u);
    // A now has three ports with ids 0 to 2. B's input is numbered ahead of B's outputs, event
    // output included, so it gets 3.
    EXPECT_EQ(full.nodes.at(b->id).ioInfo.at({"", "in"}).id, 3u);

    // No device nodes: the device schema is empty.
    const auto device = p.getDevicePipelineSchema(SerializationType::LIBNOP_BYTES, true);
    EXPECT_TRUE(device.nodes.empty());
    EXPECT_TRUE(device.connections.empty());
}

TEST(PipelineSchema, DebuggingNodesAndTheirBridgeNeighboursAreExcluded) {
    Pipeline p;
    auto work = p.create<HostNode>("Worker");
    auto merge = p.create<HostNode>("PipelineStateMerge");
    auto queueNode = p.create<HostNode>("OutputQueueish");
    auto viaBridge = p.create<HostNode>("ZiprailInHost");
    // All three links end or begin at the merge node. Worker is linked to it just like the others
    // but has an ordinary name, so it shows that a link alone does not exclude a node.
    work->out.link(merge->in);
    merge->out.link(queueNode->in);
    viaBridge->out.link(merge->in);

    const auto without = p.getPipelineSchema(SerializationType::LIBNOP_BYTES, false);
    EXPECT_EQ(without.nodes.count(merge->id), 0u);
    EXPECT_EQ(without.nodes.count(queueNode->id), 0u);  // name holds "OutputQueue"
    EXPECT_EQ(without.nodes.count(viaBridge->id), 0u);  // name holds "Ziprail"
    EXPECT_EQ(without.nodes.count(work->id), 1u);
    // Each link has the excluded merge node at one end, so none may remain; a leftover would refer
    // to a node id that the schema lacks.
    EXPECT_TRUE(without.connections.empty());

    const auto with = p.getPipelineSchema(SerializationType::LIBNOP_BYTES, true);
    EXPECT_EQ(with.nodes.size(), 4u);
    EXPECT_EQ(with.connections.size(), 3u);
}

TEST(PipelineSchema, PortsSharingGroupAndNameAreRefused) {
    struct Case {
        std::string group;
        const char* message;
    };
    // The two cases cover both spellings of a port in the message: plain after the dot without a
    // group, and as group["name"] with one.
    for (const auto& c : {Case{"", "'Clash.port' redefined. Inputs and outputs must have unique names"},
                          Case{"g", "'Clash.g[\"port\"]' redefined. Inputs and outputs must have unique names"}}) {
        Pipeline p;
        // Stands outside the try block: creating the node must succeed, and the refusal comes when
        // the schema is derived.
        p.create<ClashingNode>(c.group);
        try {
            p.getPipelineSchema(SerializationType::LIBNOP_BYTES, true);
            // Reached when nothing was thrown. It returns from the test, so the second case is
            // then not run.
            FAIL() << "expected a refusal";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(PipelineSchemaJson, ShapesAndReadBack) {
    PipelineSchema schema;
    // Each end is given as node id, group, port name. The input has a group and the output has
    // none, so swapped fields would show in the text.
    schema.connections.push_back({1, "", "out", 2, "inputs", "left"});
    schema.bridges.emplace_back(3, 4);
    tavk::NodeObjInfo node;
    node.id = 1;
    node.name = "BenchmarkOut";
    node.deviceId = "18443010A1B2C3D400";
    node.properties = {1, 2, 255};
    node.logLevel = tavk::LogLevel::INFO;
    NodeIoInfo port;
    port.name = "out";
    port.type = NodeIoInfo::Type::MSender;
    port.blocking = false;
    port.id = 7;
    node.ioInfo[{"", "out"}] = port;
    schema.nodes[1] = node;

    const nlohmann::json j = schema;
    // Maps whose keys are not strings become arrays of pairs: nodes as [[1,{...}]] and ioInfo as
    // [[["","out"],{...}]]. Unset global properties appear as null, enums as numbers, and object
    // keys in alphabetical order, which makes an exact text comparison possible.
    EXPECT_EQ(j.dump(),
              R"({"bridges":[[3,4]],"connections":[{"node1Id":1,"node1Output":"out","node1OutputGroup":"","node2Id":2,)"
              R"("node2Input":"left","node2InputGroup":"inputs"}],"globalProperties":{"multiDeviceCalibration":null,)"
              R"("pipelineName":null,"pipelineVersion":null},"nodes":[[1,{"alias":"","builtInNode":false,)"
              R"("deviceId":"18443010A1B2C3D400","deviceNode":true,"id":1,"ioInfo":[[["","out"],{"blocking":false,)"
              R"("group":"","id":7,"name":"out","queueSize":8,"type":0,"waitForMessage":false}]],"logLevel":2,)"
              R"("name":"BenchmarkOut","parentId":-1,"properties":[1,2,255]}]]})");
    // Covers the fields left at their defaults too, such as parentId -1 and queueSize 8.
    EXPECT_EQ(j.get<PipelineSchema>(), schema);

    // Each broken document is a fresh copy with one change, so the exception can come from that
    // change alone: first a wrong container type, then a missing key.
    auto badBridges = j;
    badBridges["bridges"] = nlohmann::json::object();
    EXPECT_THROW(badBridges.get<PipelineSchema>(), nlohmann::json::exception);
    auto noGlobal = j;
    noGlobal.erase("globalProperties");
    EXPECT_THROW(noGlobal.get<PipelineSchema>(), nlohmann::json::exception);
}

TEST(AssetsJson, FormAndDisplayText) {
    tavk::Assets assets;
    // The order is offset, size, alignment. Since the outer numbers are equal, only the 10 shows
    // its place in the text below.
    assets.map["/node/3/model"] = {64, 10, 64};
    nlohmann::json j = assets;
    // String keys give a plain JSON object here, unlike the pair arrays of the schema's nodes.
    EXPECT_EQ(j.dump(), R"({"map":{"/node/3/model":{"alignment":64,"offset":64,"size":10}}})");
    tavk::Assets back;
    j.get_to(back);
    EXPECT_EQ(back.map.at("/node/3/model").offset, 64u);
    EXPECT_NE(assets.str().find("offset: 64"), std::string::npos) << assets.str();
}
