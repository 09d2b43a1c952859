// Device nodes without a device session: properties ownership, groups and log levels.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tavk/pipeline/DeviceNode.hpp"
#include "tavk/pipeline/Pipeline.hpp"

using tavk::DeviceNode;
using tavk::DeviceNodeGroup;
using tavk::LogLevel;
using tavk::Pipeline;

namespace {

// The least a node needs as properties: serialize leaves the output untouched, and clone copies
// the derived type so that nothing is sliced off.
struct PlaceholderProperties : tavk::Properties {
    int value = 0;
    void serialize(std::vector<std::uint8_t>&, tavk::SerializationType) const override {}
    std::unique_ptr<tavk::Properties> clone() const override { return std::make_unique<PlaceholderProperties>(*this); }
};

// A device node that is built without a device and says it runs on the host, so a host-only
// pipeline can create it.
class HostRunDeviceNode : public DeviceNode, public tavk::HostRunnable {
public:
    HostRunDeviceNode() : DeviceNode(std::make_unique<PlaceholderProperties>(), false) {}
    const char* getName() const override { return "HostRunDeviceNode"; }
    bool runOnHost() const override { return true; }
};

// A node whose description refreshes its properties from a setting, as nodes with an initial
// configuration do, and whose thread reads them while it runs.
struct SettingProperties : tavk::Properties {
    int value = 0;
    void serialize(std::vector<std::uint8_t>& data, tavk::SerializationType) const override {
        // The description is the single byte of value, so a test can compare it directly with {7}
        // or {9}.
        data.assign(1, static_cast<std::uint8_t>(value));
    }
    std::unique_ptr<tavk::Properties> clone() const override { return std::make_unique<SettingProperties>(*this); }
};

class RefreshingNode : public DeviceNode, public tavk::HostRunnable {
public:
    RefreshingNode() : DeviceNode(std::make_unique<SettingProperties>(), false) {}
    const char* getName() const override { return "RefreshingNode"; }
    bool runOnHost() const override { return true; }
    // This override writes to the properties on each call. Calling it while run() reads them on
    // the node's thread would be a data race, which is why a schema of a running pipeline must not
    // go through it.
    SettingProperties& getProperties() override {
        auto& properties = static_cast<SettingProperties&>(DeviceNode::getProperties());
        properties.value = setting;
        return properties;
    }
    void run() override {
        while (isRunning()) {
            // Reads through the base class, which skips the refresh above. Only non-zero values
            // are counted, so a count above 0 proves both that the thread ran and that it saw the
            // started 7 instead of the initial 0.
            reads.fetch_add(static_cast<const SettingProperties&>(DeviceNode::getProperties()).value == 0 ? 0 : 1);
        }
    }
    // A plain int, because run() never reads it; the test changes it from its own thread while the
    // node runs.
    int setting = 7;
    std::atomic<long> reads{0};
};

class Group : public DeviceNodeGroup {
public:
    explicit Group(bool fromProperties = false)
        : DeviceNodeGroup(nullptr, std::make_unique<PlaceholderProperties>(), fromProperties) {
        // Registers the addresses of the two members, not their present values, so first can be
        // filled in afterwards and is still reached. empty stays null on purpose, to stand for a
        // subnode that does not exist.
        setNodeRefs({{"first", &first}, {"empty", &empty}});
        if (!this->fromProperties) first = std::make_shared<HostRunDeviceNode>();
    }
    std::shared_ptr<tavk::Node> first;
    std::shared_ptr<tavk::Node> empty;
};

}  // namespace

TEST(DeviceNode, HostRunNodeUsesItsHostLogger) {
    Pipeline p;
    auto node = p.create<HostRunDeviceNode>();
    EXPECT_EQ(node->getDevice(), nullptr);
    node->setLogLevel(LogLevel::TRACE);
    EXPECT_EQ(node->getLogLevel(), LogLevel::TRACE);
    // The node hands back the very type it was constructed with.
    EXPECT_NE(dynamic_cast<PlaceholderProperties*>(&node->getProperties()), nullptr);
}

TEST(DeviceNode, GroupForwardsLevelsToExistingSubnodes) {
    Group group;
    EXPECT_TRUE(group.isBuiltInNode());
    EXPECT_STREQ(group.getName(), "DeviceNodeGroup");
    // Passes the level on to first and has to skip the null empty.
    group.setLogLevel(LogLevel::ERR);
    EXPECT_EQ(std::dynamic_pointer_cast<tavk::ThreadedNode>(group.first)->getLogLevel(), LogLevel::ERR);
    try {
        group.getLogLevel();
        FAIL() << "a group has no level of its own";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot get log level for DeviceNodeGroup. Use getLogLevel() of a specific subnode instead.");
    }
    // Built from properties, the group creates no subnode, so both references are null and setting
    // a level must simply do nothing.
    Group fromProperties(true);
    EXPECT_EQ(fromProperties.first, nullptr);
    EXPECT_NO_THROW(fromProperties.setLogLevel(LogLevel::INFO));
}

TEST(DeviceNode, DeviceSideNodeNeedsADefaultDevice) {
    class CameraLike : public DeviceNode {
    public:
        // Its constructor takes a device, unlike HostRunDeviceNode, so create has to supply one,
        // and a pipeline without a device must refuse.
        explicit CameraLike(std::shared_ptr<tavk::Device> device)
            : DeviceNode(std::move(device), std::make_unique<PlaceholderProperties>(), false) {}
        const char* getName() const override { return "CameraLike"; }
    };
    Pipeline p;
    try {
        p.create<CameraLike>();
        FAIL() << "a host-only pipeline has no device for a device node";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Pipeline is host only, cannot create device node");
    }
}

TEST(DeviceNode, NodeResourcesResolveAgainstTheNodeAndPipeline) {
    Pipeline p;
    auto node = p.create<HostRunDeviceNode>();
    node->getAssetManager().set("blob", std::vector<std::uint8_t>{1, 2, 3}, 64);
    p.getAssetManager().set("shared", std::vector<std::uint8_t>{9}, 1);
    // A relative asset URI is looked up in the node's own assets, while one starting with
    // /pipeline/ reaches the assets of the pipeline.
    EXPECT_EQ(node->loadResource("asset:blob"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(node->loadResource("asset:/pipeline/shared"), (std::vector<std::uint8_t>{9}));
    // moveResource returns the same bytes but removes the asset, so loading it again below throws.
    EXPECT_EQ(node->moveResource("asset:blob"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(node->getAssetManager().size(), 0U);  // taken out
    EXPECT_THROW(node->loadResource("asset:blob"), std::invalid_argument);
    try {
        node->loadResource("file:/etc/hosts");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "No handler specified for following (file:/etc/hosts) URI");
    }
}

// Under ThreadSanitizer this shows a schema asked for while host nodes run (as a remote viewer's
// registration does) touching no properties their threads read.
TEST(DeviceNode, SchemaOfARunningPipelineDescribesItsStartedPropertiesAndLeavesTheLiveOnesAlone) {
    Pipeline p;
    auto node = p.create<RefreshingNode>();
    // Builds a new schema on each call, so the result shows what the pipeline would answer at that
    // moment.
    const auto describedValue = [&] {
        return p.getPipelineSchema().nodes.at(node->id).properties;
    };
    p.start();
    // The deadline turns a thread that never starts into a failed assertion instead of an endless
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (node->reads.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_GT(node->reads.load(), 0) << "the node's thread never ran";
    node->setting = 9;  // not applied to a running node: the schema says what runs
    // Repeated so that the calls overlap many times with the reads of the spinning node thread.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(describedValue(), std::vector<std::uint8_t>{7});
    p.stop();  // its threads may still be ending: still the started value
    EXPECT_EQ(describedValue(), std::vector<std::uint8_t>{7});
    p.wait();
    // Once wait() has returned, no thread reads the properties any more. The description may
    // refresh them again and picks up the 9.
    EXPECT_EQ(describedValue(), std::vector<std::uint8_t>{9});
}
