// What the stereo and network family's constructors declare, read back through the public
// node interface: port tables, child nodes and their aliases, the link rules the declared
// datatypes give, and the Subnode holder's rules for parents.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/ErrorText.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/node/MessageDemux.hpp"
#include "tavk/pipeline/node/NeuralDepth.hpp"
#include "tavk/pipeline/node/NeuralNetwork.hpp"
#include "tavk/pipeline/node/Rectification.hpp"
#include "tavk/pipeline/node/StereoDepth.hpp"
#include "tavk/pipeline/node/Sync.hpp"
#include "tavk/pipeline/node/Vpp.hpp"

namespace {

using namespace tavk;
using namespace tavk::node;
using tavk::test::errorOf;
using D = DatatypeEnum;

// One port as declared: kind "in", "out", "inmap" or "outmap"; for maps, the entry a new key gives.
struct Port {
    // The kind word decides where a row goes: table copies rows of four kinds, so a misspelt kind
    // drops the port from the expected list and the comparison fails on a row that seems to be
    // there.
    std::string kind;
    std::string name;
    D type;
    // True when the port also stands for datatypes derived from type; describe prints it as a plus
    // sign behind the number.
    bool descendants;
    // The three settings from here on describe inputs and input maps. Output rows leave them at
    // their defaults, and describe doesn't print them.
    bool blocking = false;
    int queue = 0;
    bool waits = false;
};

// Expected and actual ports both pass through here, so the test compares text and a failure prints
// readable rows. A blocking input "input1" with queue 4 that takes ImgFrame and its descendants
// becomes "in input1", the datatype number with "+", then "b1 q4 w0".
std::string describe(const Port& p) {
    // The brackets around the conditionals are needed, because + binds tighter than ?: and would
    // otherwise pull the whole text so far into the condition.
    return p.kind + " " + p.name + " " + std::to_string(static_cast<int>(p.type)) + (p.descendants ? "+" : "") +
           (p.kind == "in" || p.kind == "inmap"
                ? " b" + std::to_string(p.blocking) + " q" + std::to_string(p.queue) + " w" + std::to_string(p.waits)
                : "");
}

// Reads the node in four passes: inputs, outputs, input maps, output maps. The node can't be
// const, since the map passes index with a new key.
std::vector<std::string> declaredPorts(Node& node) {
    std::vector<std::string> ports;
    for (auto* in : node.getInputRefs()) {
        const auto types = in->getPossibleDatatypes();
        // A row has room for one datatype, so a second one would go unseen without this check.
        // With an empty list the at(0) below throws, which fails the test instead of reading past
        // the end.
        EXPECT_EQ(types.size(), 1u) << in->getName();
        // The row has no place for a group name, so a plain input is checked here to have none.
        EXPECT_EQ(in->getGroup(), "") << in->getName();
        ports.push_back(describe({"in", in->getName(), types.at(0).datatype, types.at(0).descendants, in->getBlocking(),
                                  static_cast<int>(in->getMaxSize()), in->getWaitForMessage()}));
    }
    for (auto* out : node.getOutputRefs()) {
        if (out->getName() == "pipelineEventOutput") continue;  // every threaded node's own
        const auto types = out->getPossibleDatatypes();
        EXPECT_EQ(types.size(), 1u) << out->getName();
        ports.push_back(describe({"out", out->getName(), types.at(0).datatype, types.at(0).descendants}));
    }
    for (auto* map : node.getInputMapRefs()) {
        // Indexing with a key the map lacks gives an entry with the map's own defaults, and that
        // entry shows what the map declares. The plain inputs were read earlier, so this entry
        // can't turn up among the "in" rows.
        auto& entry = (*map)["newKey"];
        const auto types = entry.getPossibleDatatypes();
        ports.push_back(describe({"inmap", map->getName(), types.at(0).datatype, types.at(0).descendants,
                                  entry.getBlocking(), static_cast<int>(entry.getMaxSize()), entry.getWaitForMessage()}));
    }
    for (auto* map : node.getOutputMapRefs()) {
        const auto types = (*map)["newKey"].getPossibleDatatypes();
        ports.push_back(describe({"outmap", map->getName(), types.at(0).datatype, types.at(0).descendants}));
    }
    return ports;
}

// Sorts the expected rows by kind but keeps the order within a kind. A case may therefore mix
// kinds freely, while ports of one kind must stand in declaration order.
std::vector<std::string> table(const std::vector<Port>& ports) {
    std::vector<std::string> out;
    // Inputs, outputs, input maps, output maps: the order declaredPorts reads them in.
    for (const char* kind : {"in", "out", "inmap", "outmap"}) {
        // One full pass over the ports for each kind keeps their relative order, which sorting by
        // name would lose.
        for (const auto& p : ports)
            if (p.kind == kind) out.push_back(describe(p));
    }
    return out;
}

// The lists are compared whole, so a missing port, an extra port, a changed setting and a swapped
// order all fail.
TEST(StereoFamilyConstruction, PortTablesInDeclarationOrder) {
    struct Case {
        std::shared_ptr<Node> node;
        // Serves twice: as the expected node name and as the label on failures in the loop below.
        const char* name;
        std::vector<Port> ports;
    };
    // The outputs are gathered in three steps because outConfig stands between two runs of image
    // outputs. Joining the two loops would break the declaration order.
    std::vector<Port> stereoOutputs;
    for (const char* name : {"depth", "disparity", "syncedLeft", "syncedRight", "rectifiedLeft", "rectifiedRight"})
        stereoOutputs.push_back({"out", name, D::ImgFrame, false});
    stereoOutputs.push_back({"out", "outConfig", D::StereoDepthConfig, false});
    for (const char* name : {"debugDispLrCheckIt1", "debugDispLrCheckIt2", "debugExtDispLrCheckIt1",
                             "debugExtDispLrCheckIt2", "debugDispCostDump", "confidenceMap"})
        stereoOutputs.push_back({"out", name, D::ImgFrame, false});
    // inputAlignTo differs from the other three: it doesn't block, holds one message and is waited
    // for.
    std::vector<Port> stereo{{"in", "inputConfig", D::StereoDepthConfig, false, true, 3, false},
                             {"in", "inputAlignTo", D::ImgFrame, false, false, 1, true},
                             {"in", "left", D::ImgFrame, true, true, 3, false},
                             {"in", "right", D::ImgFrame, true, true, 3, false}};
    stereo.insert(stereo.end(), stereoOutputs.begin(), stereoOutputs.end());

    // The nodes are made without pipeline or device, so what is read back comes from construction
    // alone. This is also why the loop below expects a null device.
    const std::vector<Case> cases{
        {std::make_shared<MessageDemux>(), "MessageDemux",
         {{"in", "input", D::MessageGroup, false, true, 3, false}, {"outmap", "outputs", D::Buffer, true}}},
        {std::make_shared<NeuralNetwork>(), "NeuralNetwork",
         {{"in", "in", D::Buffer, true, true, 3, true},
          {"out", "out", D::NNData, false},
          {"out", "passthrough", D::Buffer, true},
          {"inmap", "inputs", D::Buffer, true, false, 1, true},
          {"outmap", "passthroughs", D::Buffer, true}}},
        {std::make_shared<Rectification>(), "Rectification",
         {{"in", "input1", D::ImgFrame, true, true, 4, false},
          {"in", "input2", D::ImgFrame, true, true, 4, false},
          {"out", "passthrough1", D::ImgFrame, true},
          {"out", "passthrough2", D::ImgFrame, true},
          {"out", "output1", D::ImgFrame, false},
          {"out", "output2", D::ImgFrame, false}}},
        {std::make_shared<Sync>(), "Sync",
         {{"inmap", "inputs", D::Buffer, true, false, 10, false}, {"out", "out", D::MessageGroup, false}}},
        {std::make_shared<StereoDepth>(), "StereoDepth", stereo},
        {std::make_shared<NeuralDepth>(), "NeuralDepth",
         {{"in", "inputConfig", D::NeuralDepthConfig, false, true, 5, false},
          {"in", "nnDataInput", D::NNData, false, true, 5, false},
          {"in", "leftFrameInternal", D::ImgFrame, false, false, 1, false},
          {"in", "rightFrameInternal", D::ImgFrame, false, false, 1, false},
          {"out", "disparity", D::ImgFrame, false},
          {"out", "depth", D::ImgFrame, false},
          {"out", "edge", D::ImgFrame, false},
          {"out", "confidence", D::ImgFrame, false}}},
        {std::make_shared<Vpp>(), "Vpp",
         {{"in", "syncedInputs", D::MessageGroup, false, false, 4, false},
          {"in", "inputConfig", D::VppConfig, false, false, 4, false},
          {"out", "leftOut", D::ImgFrame, false},
          {"out", "rightOut", D::ImgFrame, false}}},
    };
    for (const auto& c : cases) {
        // Adds the node name to failures inside declaredPorts as well, whose own messages name
        // just the port.
        SCOPED_TRACE(c.name);
        // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(c.node->getName(), c.name);
        EXPECT_TRUE(c.node->isBuiltInNode());
        EXPECT_EQ(declaredPorts(*c.node), table(c.ports));
        const auto device = std::dynamic_pointer_cast<DeviceNode>(c.node);
        // Has to be an ASSERT, since the next line dereferences the pointer. It ends the whole
        // test, so the cases after a failing one don't run.
        ASSERT_TRUE(device);
        EXPECT_EQ(device->getDevice(), nullptr);
    }
}

TEST(StereoFamilyConstruction, PropertiesStartFromTheDocumentedDefaults) {
    Sync sync;
    // The threshold is held in nanoseconds: 10,000,000 ns is 10 ms.
    EXPECT_EQ(sync.properties.syncThresholdNs, 10000000);
    EXPECT_EQ(sync.properties.syncAttempts, -1);
    EXPECT_FALSE(sync.runOnHost());
    EXPECT_FALSE(MessageDemux().runOnHost());
    EXPECT_FALSE(Rectification().runOnHost());
    // The nodes in these lines are temporaries that live until the end of their statement, so no
    // check can disturb the next one.
    EXPECT_FALSE(Rectification().properties.outputWidth.has_value());
    EXPECT_TRUE(Rectification().properties.enableRectification);
    EXPECT_EQ(NeuralNetwork().properties.numFrames, 8u);

    StereoDepth stereo;
    const auto& p = stereo.properties;
    EXPECT_EQ(p.depthAlignCamera, CameraBoardSocket::AUTO);
    EXPECT_EQ(p.numFramesPool, 3);
    EXPECT_EQ(p.mesh.stepWidth, 16);
    EXPECT_EQ(p.mesh.stepHeight, 16);
    EXPECT_FALSE(p.baseline.has_value());

    Vpp vpp;
    // This reference points into the configuration that is changed further down, so the checks of
    // the defaults must come before that write.
    const auto& v = *vpp.initialConfig;
    EXPECT_FLOAT_EQ(v.blending, 0.5f);
    EXPECT_FLOAT_EQ(v.distanceGamma, 0.3f);
    EXPECT_EQ(v.maxPatchSize, 3);
    EXPECT_TRUE(v.uniformPatch);
    EXPECT_TRUE(v.injectionParameters.useInjection);
    EXPECT_EQ(v.injectionParameters.morphologyIterations, 5);
    EXPECT_EQ(v.maxNumThreads, 1);
    EXPECT_EQ(vpp.properties.numFramesPool, 4);
    // The configuration reaches the record when it is read.
    vpp.initialConfig->blending = 0.75f;
    EXPECT_FLOAT_EQ(vpp.getProperties().initialConfig.blending, 0.75f);
}

// Returns the aliases in the order getChildren gives, so comparing with a fixed list checks the
// order of the children too.
std::vector<std::string> aliases(const Node& node) {
    std::vector<std::string> out;
    for (const auto& child : node.getChildren()) out.push_back(child->alias);
    return out;
}

TEST(StereoFamilyConstruction, NeuralDepthAndVppHoldTheirChildrenAndTheirInputs) {
    NeuralDepth neural;
    EXPECT_EQ(aliases(neural), (std::vector<std::string>{"sync", "messageDemux", "rectification", "neuralNetwork"}));
    EXPECT_STREQ(neural.getChildren().at(0)->getName(), "Sync");
    EXPECT_STREQ(neural.getChildren().at(3)->getName(), "NeuralNetwork");
    // has() looks without creating. It comes before the indexing below, which would add a missing
    // key.
    EXPECT_TRUE(neural.sync->inputs.has("left"));
    EXPECT_TRUE(neural.sync->inputs.has("right"));
    // Equal addresses mean that left is the sync child's own input and not a second port. A link
    // to neural.left therefore arrives at the sync child.
    EXPECT_EQ(&neural.left, &neural.sync->inputs["left"]);
    // The same holds on the output side: rectifiedRight is the rectification child's second output
    // under another name.
    EXPECT_EQ(&neural.rectifiedRight, &neural.rectification->output2);
    EXPECT_EQ(neural.getProperties().initialConfig.getConfidenceThreshold(), 125);

    Vpp vpp;
    EXPECT_EQ(aliases(vpp), (std::vector<std::string>{"sync"}));
    for (const char* key : {"left", "right", "disparity", "depth", "confidence"}) {
        EXPECT_TRUE(vpp.sync->inputs.has(key)) << key;
    }
    EXPECT_EQ(&vpp.confidence, &vpp.sync->inputs["confidence"]);
    // Vpp's own map is a different one from the sync child's, which holds the five keys checked
    // above. An input registered in the wrong map would show here.
    EXPECT_TRUE(vpp.inputs.empty());
}

// canConnect asks about a link and link makes it. The test uses both, so the answer and the action
// can't drift apart.
TEST(StereoFamilyConstruction, LinksFollowTheDeclaredDatatypes) {
    auto stereo = std::make_shared<StereoDepth>();
    auto neural = std::make_shared<NeuralDepth>();
    auto rectification = std::make_shared<Rectification>();
    auto sync = std::make_shared<Sync>();
    // NeuralDepth's configuration input takes its own datatype only.
    EXPECT_FALSE(stereo->outConfig.canConnect(neural->inputConfig));
    // rfind with position 0 looks at the start of the text only, so a result of 0 means the
    // message begins with "Cannot link". The rest of the message stays free to change.
    EXPECT_EQ(errorOf([&] { stereo->outConfig.link(neural->inputConfig); }).rfind("Cannot link", 0), 0u);
    // The refused link must leave nothing behind on the output side.
    EXPECT_TRUE(stereo->outConfig.getConnections().empty());
    // "left" takes image frames, also from outputs that may send ImgFrame descendants.
    EXPECT_TRUE(rectification->output1.canConnect(stereo->left));
    EXPECT_TRUE(rectification->passthrough1.canConnect(stereo->left));
    // errorOf returns "no error" when the call throws nothing, so this line both makes the link
    // and proves it was accepted.
    EXPECT_EQ(errorOf([&] { rectification->passthrough1.link(stereo->left); }), "no error");
    // The link was made from the output; this checks that the input knows about it as well.
    EXPECT_TRUE(stereo->left.isConnected());
    // The sync output sends MessageGroup, which doesn't count as an image frame, although left
    // accepts ImgFrame descendants.
    EXPECT_FALSE(sync->out.canConnect(stereo->left));
}

// A host node (no device node) holding children through the holder.
class HostParent : public ThreadedNode {
public:
    const char* getName() const override { return "HostParent"; }
    bool runOnHost() const override { return true; }
    // Empty because these tests build the node without starting it; the override is there so that
    // the class can be instantiated.
    void run() override {}
};

// Constructing this class is the test: the holder refuses its parent while the member is
// initialised, so the exception leaves the constructor and no object remains.
class HostWithStereo : public HostParent {
public:
    Subnode<StereoDepth> stereo{*this, "stereoDepth"};
};

// The accepted counterpart: Sync may run on the host, so a host node may hold it.
class HostWithSync : public HostParent {
public:
    Subnode<Sync> sync{*this, "sync"};
};

// A group made from a ready properties record creates no children but lists its holders.
class RecordGroup : public DeviceNodeGroup {
public:
    // The flag goes to the base class, which C++ constructs before the members. The two holders
    // below can thus already see whether they may create a child.
    explicit RecordGroup(bool fromRecord)
        : DeviceNodeGroup(nullptr, std::make_unique<DeviceNodeGroupProperties>(), fromRecord) {}
    // Members are initialised in the order they are declared, so swapping these two lines would
    // swap the children the test expects.
    Subnode<Sync> first{*this, "first"};
    Subnode<StereoDepth> second{*this, "second"};
    // Counts the registered holders, filled or empty; getChildren shows just the nodes that exist.
    std::size_t holders() const { return nodeRefs.size(); }
};

TEST(SubnodeHolder, ParentRulesAndConfigurationOnlyParents) {
    EXPECT_EQ(errorOf([] { HostWithStereo parent; }),
              "The parent node of a non HostRunnable DeviceNode must be a DeviceNode");
    HostWithSync host;
    // ASSERT, because the lines below dereference the holder.
    ASSERT_TRUE(host.sync);
    EXPECT_EQ(host.sync->getDevice(), nullptr);
    EXPECT_EQ(host.getChildren().size(), 1u);
    EXPECT_EQ(host.sync->alias, "sync");

    // With a record the holders stay empty, so there are no children, yet both holders are still
    // counted. Compare the group below, which has two children and the same count.
    RecordGroup fromRecord(true);
    EXPECT_FALSE(fromRecord.first);
    EXPECT_FALSE(fromRecord.second);
    EXPECT_TRUE(fromRecord.getChildren().empty());
    EXPECT_EQ(fromRecord.holders(), 2u);

    // Children arrive in member order; a device-node parent without a device hands on none.
    RecordGroup group(false);
    EXPECT_EQ(aliases(group), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(group.second->getDevice(), nullptr);
    EXPECT_EQ(group.holders(), 2u);
}

// Only the group is added to the pipeline; its child must come along, get an id of its own and
// name the group as its parent.
TEST(SubnodeHolder, ChildrenJoinThePipelineWithTheirGroup) {
    Pipeline pipeline;
    auto vpp = std::make_shared<Vpp>();
    pipeline.add(vpp);
    // An id of 0 or more shows that the pipeline has taken the node. Without this check the parent
    // comparison below could match two unset ids.
    ASSERT_GE(vpp->id, 0);
    EXPECT_GE(vpp->sync->id, 0);
    EXPECT_NE(vpp->sync->id, vpp->id);
    EXPECT_EQ(vpp->sync->getParentId(), vpp->id);
}

}  // namespace
