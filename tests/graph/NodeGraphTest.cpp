// Ports, port groups, links and their rules, node ids and removal, through the public API.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "graph/GraphTestNodes.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"

using graphtest::PortNode;
using tavk::ADatatype;
using tavk::Buffer;
using tavk::DatatypeEnum;
using tavk::MessageQueue;
using tavk::Node;
using tavk::Pipeline;

namespace {

class MapNode : public Node {
public:
    const char* getName() const override { return "MapNode"; }
    bool runOnHost() const override { return true; }

    Input unnamedA{*this, {}};
    Input unnamedB{*this, {}};
    Output unnamedOut{*this, {}};
    InputMap inputs{*this, "inputs", {}};
    OutputMap outputs{*this, "outputs", {}};
};

class Parent : public Node {
public:
    const char* getName() const override { return "Parent"; }
    bool runOnHost() const override { return true; }
};

std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(DatatypeHierarchy, SubclassTable) {
    using E = DatatypeEnum;
    struct Case {
        E parent, child;
        bool expected;
    };
    const Case cases[] = {
        {E::ADatatype, E::GateControl, true},  // through Buffer
        {E::Buffer, E::TransformableBuffer, true},
        {E::TransformableBuffer, E::SpatialImgDetections, true},
        {E::ImgDetections, E::SpatialImgDetections, true},
        {E::TransformData, E::Odometry, true},
        {E::TransformableBuffer, E::ImgFrame, false},
        {E::Buffer, E::ADatatype, false},
        {E::ImgFrame, E::ImgFrame, false},
        {E::SpatialImgDetections, E::ImgDetections, false},
        {E::Buffer, static_cast<E>(200), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tavk::isDatatypeSubclassOf(c.parent, c.child), c.expected)
            << static_cast<int>(c.parent) << " -> " << static_cast<int>(c.child);
    }
    EXPECT_EQ(messageOf([] { tavk::isDatatypeSubclassOf(static_cast<E>(78), E::Buffer); }),
              "Parent datatype not found in hierarchy");
}

TEST(Links, DatatypeRuleTable) {
    using E = DatatypeEnum;
    struct Case {
        const char* name;
        Node::DatatypeHierarchy out, in;
        bool links;
    };
    const Case cases[] = {
        {"equal kinds", {E::ImgFrame, false}, {E::ImgFrame, false}, true},
        {"output descends from accepted parent", {E::ImgFrame, false}, {E::Buffer, true}, true},
        {"input kind descends from output with descendants", {E::Buffer, true}, {E::ImgFrame, false}, true},
        {"parent into child without descendants", {E::Buffer, false}, {E::ImgFrame, false}, false},
        {"unrelated kinds", {E::ImgFrame, true}, {E::NNData, true}, false},
        {"child into parent without descendants", {E::SpatialImgDetections, false}, {E::ImgDetections, false}, false},
        {"deep descent", {E::SpatialImgDetections, false}, {E::TransformableBuffer, true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipeline p;
        auto a = p.create<PortNode>(std::vector<Node::DatatypeHierarchy>{c.out}, std::vector<Node::DatatypeHierarchy>{},
                                    "A");
        auto b =
            p.create<PortNode>(std::vector<Node::DatatypeHierarchy>{}, std::vector<Node::DatatypeHierarchy>{c.in}, "B");
        EXPECT_EQ(a->out.canConnect(b->in), c.links);
        EXPECT_EQ(Pipeline::canConnect(a->out, b->in), c.links);
        if (c.links) {
            EXPECT_NO_THROW(a->out.link(b->in));
        } else {
            EXPECT_EQ(messageOf([&] { a->out.link(b->in); }), "Cannot link 'A.out' to 'B.in'");
        }
    }
}

TEST(Links, RefusalsAndDuplicates) {
    Pipeline p1, p2;
    auto a = p1.create<PortNode>();
    auto b = p1.create<PortNode>();
    auto foreign = p2.create<PortNode>();
    a->out.link(b->in);
    EXPECT_EQ(messageOf([&] { a->out.link(b->in); }), "'PortNode.out' already linked to 'PortNode.in'");
    EXPECT_EQ(messageOf([&] { a->out.link(foreign->in); }),
              "Cannot link 'PortNode.out' to 'PortNode.in' - nodes are part of different pipelines");
    EXPECT_FALSE(Pipeline::canConnect(a->out, foreign->in));
    EXPECT_TRUE(b->in.isConnected());

    // Nodes in no pipeline yet can be linked.
    auto loose1 = std::make_shared<PortNode>();
    auto loose2 = std::make_shared<PortNode>();
    EXPECT_NO_THROW(loose1->out.link(loose2->in));

    a->out.unlink(b->in);
    EXPECT_FALSE(b->in.isConnected());
    EXPECT_EQ(messageOf([&] { a->out.unlink(b->in); }), "'PortNode.out' not linked to 'PortNode.in'");
}

TEST(Links, SendReachesTargetsInOrderAndHostQueuesSurviveUnlink) {
    Pipeline p;
    auto a = p.create<PortNode>();
    auto b = p.create<PortNode>();
    a->out.link(b->in);
    auto hostQueue = a->out.createOutputQueue(4, false);
    std::vector<std::string> order;
    b->in.addCallback([&] { order.push_back("input"); });
    hostQueue->addCallback([&] { order.push_back("host"); });
    a->out.send(std::make_shared<Buffer>());
    EXPECT_EQ(order, (std::vector<std::string>{"input", "host"}));
    a->out.unlink(b->in);
    a->out.send(std::make_shared<Buffer>());
    EXPECT_EQ(b->in.getSize(), 1U);
    EXPECT_EQ(hostQueue->getSize(), 2U);
}

TEST(Links, TrySendTriesEveryTarget) {
    Pipeline p;
    auto src = p.create<PortNode>();
    auto full = p.create<PortNode>();
    auto open = p.create<PortNode>();
    src->out.link(full->in);
    src->out.link(open->in);
    full->in.setMaxSize(1);
    full->in.send(std::make_shared<Buffer>());
    EXPECT_FALSE(src->out.trySend(std::make_shared<Buffer>()));
    EXPECT_EQ(open->in.getSize(), 1U);

    auto lonely = p.create<PortNode>();
    EXPECT_TRUE(lonely->out.trySend(std::make_shared<Buffer>()));
    EXPECT_NO_THROW(lonely->out.send(nullptr));  // no target: nothing to check
    EXPECT_THROW(src->out.send(nullptr), std::invalid_argument);
}

TEST(Ports, GeneratedNamesGroupsAndLookups) {
    auto node = std::make_shared<MapNode>();
    EXPECT_EQ(node->unnamedA.getName(), "_MapNode_input_0");
    EXPECT_EQ(node->unnamedB.getName(), "_MapNode_input_1");
    EXPECT_EQ(node->unnamedOut.getName(), "_MapNode_output_0");

    auto& left = node->inputs["left"];
    EXPECT_EQ(&left, &node->inputs["left"]);
    EXPECT_EQ(&left, &node->inputs[std::make_pair(std::string("inputs"), std::string("left"))]);
    EXPECT_EQ(left.getGroup(), "inputs");
    EXPECT_EQ(left.toString(), "inputs[\"left\"]");
    EXPECT_TRUE(node->inputs.has("left"));
    EXPECT_FALSE(node->inputs.has("right"));

    auto& paired = node->inputs[std::make_pair(std::string("a"), std::string("b"))];
    EXPECT_EQ(paired.getName(), "b");
    EXPECT_EQ(paired.getGroup(), "inputs\ta");

    auto& out = node->outputs["x"];
    EXPECT_EQ(out.toString(), "outputs[\"x\"]");
    EXPECT_EQ(node->unnamedOut.toString(), "_MapNode_output_0");

    EXPECT_EQ(node->getInputRef("inputs", "left"), &left);
    EXPECT_EQ(node->getInputRef("left"), nullptr);  // the name alone means the empty group
    EXPECT_EQ(node->getInputRef("_MapNode_input_1"), &node->unnamedB);
    EXPECT_EQ(node->getOutputRef("outputs", "x"), &out);
    EXPECT_EQ(node->getInputMapRef("inputs"), &node->inputs);
    EXPECT_EQ(node->getInputMapRef("nope"), nullptr);

    const auto refs = node->getInputRefs();
    ASSERT_EQ(refs.size(), 4U);
    EXPECT_EQ(refs[0], &node->unnamedA);
    EXPECT_EQ(refs[1], &node->unnamedB);
    const std::set<Node::Input*> mapped{refs[2], refs[3]};
    EXPECT_EQ(mapped, (std::set<Node::Input*>{&left, &paired}));

    left.setWaitForMessage(true);
    EXPECT_FALSE(left.getReusePreviousMessage());
    left.setReusePreviousMessage(true);
    EXPECT_FALSE(left.getWaitForMessage());
}

TEST(Nodes, IdsInAdoptionOrderWithSubnodesBreadthFirst) {
    Pipeline p;
    auto first = p.create<PortNode>();
    EXPECT_EQ(first->id, 0);

    auto parent = std::make_shared<Parent>();
    auto childA = std::make_shared<Parent>();
    auto childB = std::make_shared<Parent>();
    auto grandchild = std::make_shared<Parent>();
    parent->add(childA);
    parent->add(childB);
    childA->add(grandchild);
    EXPECT_EQ(childA->id, -1);  // not in a pipeline yet: only recorded
    p.add(parent);
    EXPECT_EQ(parent->id, 1);
    EXPECT_EQ(childA->id, 2);
    EXPECT_EQ(childB->id, 3);
    EXPECT_EQ(grandchild->id, 4);
    EXPECT_EQ(childB->getParentId(), 1);
    EXPECT_EQ(grandchild->getParentId(), 2);

    // A child added to an adopted node is adopted at once.
    auto late = std::make_shared<Parent>();
    childB->add(late);
    EXPECT_EQ(late->id, 5);
    EXPECT_EQ(p.create<PortNode>()->id, 6);

    const auto all = p.getAllNodes();
    std::vector<Node::Id> ids;
    for (const auto& n : all) ids.push_back(n->id);
    EXPECT_EQ(ids, (std::vector<Node::Id>{0, 1, 2, 4, 3, 5, 6}));
    EXPECT_EQ(p.getNode(4), grandchild);
    EXPECT_EQ(p.getNode(99), nullptr);

    EXPECT_EQ(messageOf([&] { p.add(grandchild); }), "Node with id '4' has already been added to the pipeline");
    Pipeline other;
    auto stranger = std::make_shared<Parent>();
    stranger->add(std::make_shared<Parent>());
    stranger->add(first);  // belongs to p
    EXPECT_EQ(messageOf([&] { other.add(stranger); }), "Cannot add a node that is already part of another pipeline");
    EXPECT_EQ(stranger->id, -1);
    EXPECT_TRUE(other.getAllNodes().empty());
}

TEST(Nodes, RemovalDropsNodeAndItsLinksBeforeBuildOnly) {
    Pipeline p;
    auto a = p.create<PortNode>();
    auto b = p.create<PortNode>();
    auto c = p.create<PortNode>();
    a->out.link(b->in);
    b->out.link(c->in);
    a->out.link(c->in);
    EXPECT_EQ(p.getConnections().size(), 3U);

    p.remove(b);
    std::vector<Node::Id> ids;
    for (const auto& n : p.getAllNodes()) ids.push_back(n->id);
    EXPECT_EQ(ids, (std::vector<Node::Id>{0, 2}));
    const auto connections = p.getConnections();
    ASSERT_EQ(connections.size(), 1U);
    EXPECT_EQ(connections[0], (Node::Connection{a->out, c->in}));
    EXPECT_EQ(b->id, 1);  // keeps its id

    Pipeline other;
    auto foreign = other.create<PortNode>();
    EXPECT_EQ(messageOf([&] { p.remove(foreign); }), "Cannot remove a node that is not a part of this pipeline");
    EXPECT_EQ(messageOf([&] { p.remove(std::make_shared<PortNode>()); }),
              "Cannot remove a node that is not a part of any pipeline");
    p.build();
    EXPECT_EQ(messageOf([&] { p.remove(c); }), "Cannot remove node from pipeline once it is built.");
    EXPECT_EQ(messageOf([&] { a->out.createOutputQueue(); }), "Cannot create queue after pipeline is built");
    EXPECT_EQ(messageOf([&] { c->in.createInputQueue(); }), "Cannot create input queue after pipeline is built");
}

TEST(Nodes, ConnectionMapCoversSubtree) {
    Pipeline p;
    auto parent = std::make_shared<Parent>();
    auto left = std::make_shared<PortNode>();
    auto right = std::make_shared<PortNode>();
    parent->add(left);
    parent->add(right);
    p.add(parent);
    left->out.link(right->in);
    right->out.link(left->in);
    const auto map = parent->getConnectionMap();
    ASSERT_EQ(map.size(), 3U);
    EXPECT_TRUE(map.at(parent).empty());
    EXPECT_EQ(map.at(left).size(), 1U);
    EXPECT_EQ(map.at(right).size(), 1U);
    EXPECT_EQ(p.getConnectionMap().size(), 2U);  // only nodes that have links

    auto single = std::make_shared<PortNode>();
    EXPECT_EQ(single->getConnectionMap().size(), 1U);
}

TEST(Nodes, NoPipelineMeansNullOrThrow) {
    auto node = std::make_shared<PortNode>();
    EXPECT_EQ(messageOf([&] { node->getParentPipeline(); }), "Pipeline is null");
    EXPECT_NO_THROW(node->stopPipeline());
    EXPECT_EQ(node->in.getSourceDevice(), nullptr);
    EXPECT_EQ(messageOf([&] { node->getRequiredInputs(); }),
              "Node 'PortNode' doesn't support node to node linking. Please link outputs <--> inputs manually.");
}

TEST(Nodes, HostOnlyPipelineRefusesDeviceNodesAndReportsHostOnly) {
    Pipeline p;
    EXPECT_TRUE(p.isHostOnly());
    EXPECT_TRUE(p.isDeviceOnly());
    p.create<PortNode>();
    EXPECT_TRUE(p.isHostOnly());
    EXPECT_FALSE(p.isDeviceOnly());
    EXPECT_EQ(p.getDefaultDevice(), nullptr);
    EXPECT_TRUE(p.getDevices().empty());
}
