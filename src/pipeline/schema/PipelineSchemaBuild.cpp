// Deriving the pipeline schema (whole pipeline, or what the devices run) from the node graph.

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "pipeline/PipelineImpl.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/DeviceNode.hpp"

namespace tavk {

namespace {

// Matched by exact name; these nodes seed the excluded set in getPipelineSchema.
bool isDebuggingNode(const Node& node) {
    const std::string name = node.getName();
    return name == "PipelineEventAggregation" || name == "PipelineStateMerge";
}

bool contains(const char* text, const char* part) {
    return std::string(text).find(part) != std::string::npos;
}

// Links between bridge or queue nodes and a debugging node are part of the debugging set-up.
bool isBridgeLink(const Node& output, const Node& input) {
    // The queue tests depend on direction: an InputQueue counts only as the sending end and an
    // OutputQueue only as the receiving end, while a Ziprail node counts at either.
    return contains(output.getName(), "Ziprail") || contains(input.getName(), "Ziprail") ||
           contains(output.getName(), "InputQueue") || contains(input.getName(), "OutputQueue");
}

constexpr const char* eventOutputName = "pipelineEventOutput";

// Inputs and outputs of a node share one key space of group and name, so an input "a" and an
// output "a" in the same group collide and throw. The key copies its strings, which lets port be
// moved afterwards.
void insertPort(NodeObjInfo& info, const std::string& nodeName, NodeIoInfo port) {
    NodeObjInfo::IoInfoKey key{port.group, port.name};
    if (info.ioInfo.count(key) != 0) {
        if (port.group.empty()) {
            throw std::invalid_argument(
                fmt::format("'{}.{}' redefined. Inputs and outputs must have unique names", nodeName, port.name));
        }
        throw std::invalid_argument(fmt::format("'{}.{}[\"{}\"]' redefined. Inputs and outputs must have unique names",
                                                nodeName, port.group, port.name));
    }
    info.ioInfo.emplace(std::move(key), std::move(port));
}

}  // namespace

// Snapshots the properties of the device nodes. The clones are made before the lock is taken, so
// it is held just for the swap; replacing the whole map also drops entries of nodes that are gone.
void PipelineImpl::keepStartedProperties() {
    std::unordered_map<Node::Id, std::unique_ptr<Properties>> kept;
    for (const auto& node : getAllNodes()) {
        if (const auto deviceNode = std::dynamic_pointer_cast<DeviceNode>(node))
            kept.emplace(node->id, deviceNode->getProperties().clone());
    }
    std::lock_guard<std::mutex> lock(startedPropertiesMutex);
    startedProperties = std::move(kept);
}

// A kept snapshot wins over the live properties, so edits made after keepStartedProperties do not
// show up in the schema.
void PipelineImpl::serializeNodeProperties(DeviceNode& node, std::vector<std::uint8_t>& out,
                                           SerializationType type) const {
    {
        // Held while serializing too: kept points into the map, which keepStartedProperties may
        // replace from another thread.
        std::lock_guard<std::mutex> lock(startedPropertiesMutex);
        const auto kept = startedProperties.find(node.id);
        if (kept != startedProperties.end()) {
            kept->second->serialize(out, type);
            return;
        }
    }
    node.getProperties().serialize(out, type);
}

// Builds the schema of the whole graph: first the debugging nodes to leave out, then nodes with
// their ports, then links. onlyDeviceId removes nothing here; it only limits which devices are
// asked for a log level.
PipelineSchema PipelineImpl::getPipelineSchema(SerializationType type, bool includePipelineDebugging,
                                               const std::optional<std::string>& onlyDeviceId) const {
    PipelineSchema schema;
    schema.globalProperties = getGlobalProperties();
    schema.bridges = bridges;

    const auto allNodes = getAllNodes();
    const auto connections = getConnectionsInternal();
    std::unordered_set<Node::Id> excluded;
    if (!includePipelineDebugging) {
        for (const auto& node : allNodes) {
            if (isDebuggingNode(*node)) excluded.insert(node->id);
        }
        // One pass: a node excluded here excludes its partners only in links visited later.
        for (const auto& connection : connections) {
            // Event links say nothing about whether a node belongs to the debugging set-up, so
            // they must not spread the exclusion.
            if (connection.outputName == eventOutputName) continue;
            const auto outputNode = connection.outputNode.lock();
            const auto inputNode = connection.inputNode.lock();
            if (!outputNode || !inputNode || !isBridgeLink(*outputNode, *inputNode)) continue;
            // Say node 7 is excluded and 9 is a Ziprail node. Link 7 to 9 adds 9, and a later link
            // 9 to 12 then adds 12. Visited in the other order, 12 stays in.
            if (excluded.count(inputNode->id) != 0) excluded.insert(outputNode->id);
            if (excluded.count(outputNode->id) != 0) excluded.insert(inputNode->id);
        }
    }

    // Counts across all nodes, so port ids are unique in the whole schema. A first node with two
    // inputs and one output takes 0, 1 and 2, and the next starts at 3. Skipped ports use up no
    // id.
    std::uint32_t portId = 0;
    for (const auto& node : allNodes) {
        if (excluded.count(node->id) != 0) continue;
        NodeObjInfo info;
        info.id = node->id;
        info.name = node->getName();
        info.alias = node->alias;
        info.parentId = node->getParentId();
        info.deviceNode = !node->runOnHost();
        info.builtInNode = node->isBuiltInNode();

        const auto deviceNode = std::dynamic_pointer_cast<DeviceNode>(node);
        // Such a node has neither properties nor a device to write, so the schema could not
        // describe it.
        if (!node->runOnHost() && !deviceNode) {
            throw std::invalid_argument(
                fmt::format("Node '{}' should subclass DeviceNode or have hostNode == true", info.name));
        }
        if (deviceNode) {
            const auto device = deviceNode->getDevice();
            if (!node->runOnHost() && !device) {
                throw std::invalid_argument(fmt::format("Device node '{}' has no assigned device", info.name));
            }
            if (device) info.deviceId = device->getDeviceInfo().getDeviceId();
            serializeNodeProperties(*deviceNode, info.properties, type);
            // The log level is a device call: a schema for one device must not wait on another
            // device that is busy starting its own part.
            const bool wanted = !onlyDeviceId || info.deviceId == *onlyDeviceId;
            // A group gets a fixed level and is never asked, even when its device is the wanted
            // one.
            if (info.name == "DeviceNodeGroup") {
                info.logLevel = LogLevel::OFF;
            } else if (wanted) {
                info.logLevel = deviceNode->getLogLevel();
            }
        }

        for (const auto* input : node->getInputRefs()) {
            NodeIoInfo port;
            port.group = input->getGroup();
            port.name = input->getName();
            port.blocking = input->getBlocking();
            port.queueSize = static_cast<std::int32_t>(input->getMaxSize());
            port.waitForMessage = input->getWaitForMessage();
            port.type = input->getType() == Node::Input::Type::Default ? NodeIoInfo::Type::SReceiver
                                                                        : NodeIoInfo::Type::MReceiver;
            port.id = portId++;
            insertPort(info, info.name, std::move(port));
        }
        for (const auto* output : node->getOutputRefs()) {
            if (!includePipelineDebugging && output->getName() == eventOutputName) continue;
            NodeIoInfo port;
            port.group = output->getGroup();
            port.name = output->getName();
            // Converted by number, so both enums must give the same value to the same kind of
            // output. Input types are mapped by name instead.
            port.type = static_cast<NodeIoInfo::Type>(output->getType());
            port.blocking = false;
            port.queueSize = 8;
            port.waitForMessage = false;
            port.id = portId++;
            insertPort(info, info.name, std::move(port));
        }
        // The subscript reads info.id before the assignment moves info's contents away.
        schema.nodes[info.id] = std::move(info);
    }

    for (const auto& connection : connections) {
        const auto outputNode = connection.outputNode.lock();
        const auto inputNode = connection.inputNode.lock();
        // Connections hold their nodes weakly; one with an end that no longer exists is left out.
        if (!outputNode || !inputNode) continue;
        // Must come before the checks below, so that a debugging link between host and device is
        // dropped here instead of throwing.
        if (!includePipelineDebugging &&
            (connection.outputName == eventOutputName || excluded.count(outputNode->id) != 0 ||
             excluded.count(inputNode->id) != 0)) {
            continue;
        }
        // Links that cross between host and device throw in either direction; those that remain
        // join two nodes on the same side.
        if (outputNode->runOnHost() && !inputNode->runOnHost()) {
            throw std::invalid_argument(
                fmt::format("Connection from host node '{}' to device node '{}' is not allowed during serialization.",
                            outputNode->getName(), inputNode->getName()));
        }
        if (!outputNode->runOnHost() && inputNode->runOnHost()) {
            throw std::invalid_argument(
                fmt::format("Connection from device node '{}' to host node '{}' is not allowed during serialization.",
                            outputNode->getName(), inputNode->getName()));
        }
        schema.connections.push_back({outputNode->id, connection.outputGroup, connection.outputName, inputNode->id,
                                      connection.inputGroup, connection.inputName});
    }
    return schema;
}

// Cuts the full schema down to what runs on devices. Without deviceId the nodes of all devices
// stay, and only host nodes and groups go.
PipelineSchema PipelineImpl::getDevicePipelineSchema(SerializationType type, bool includePipelineDebugging,
                                                     const std::optional<std::string>& deviceId) const {
    auto schema = getPipelineSchema(type, includePipelineDebugging, deviceId);
    schema.bridges.clear();
    for (auto it = schema.nodes.begin(); it != schema.nodes.end();) {
        const auto& info = it->second;
        const bool drop = !info.deviceNode || info.name == "NodeGroup" || info.name == "DeviceNodeGroup" ||
                          (deviceId && info.deviceId != *deviceId);
        // erase returns the next valid iterator; advancing the erased one would be undefined. info
        // refers into the erased entry, so drop is worked out first.
        it = drop ? schema.nodes.erase(it) : std::next(it);
    }
    auto& links = schema.connections;
    // Runs after the nodes are filtered, since a link stays only if both ends did. With nodes 1
    // and 2 on the chosen device and 3 on another, 1 to 2 stays and 2 to 3 goes.
    links.erase(std::remove_if(links.begin(), links.end(),
                               [&](const NodeConnectionSchema& link) {
                                   return schema.nodes.count(link.node1Id) == 0 || schema.nodes.count(link.node2Id) == 0;
                               }),
                links.end());
    return schema;
}

}  // namespace tavk
