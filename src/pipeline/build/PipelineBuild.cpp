// Building a pipeline: build stages, then a link bridge wherever a link or an application queue
// crosses between the host and a device, or between two devices (relayed through the host).

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "pipeline/PipelineImpl.hpp"
#include "pipeline/build/PipelineImplHelper.hpp"
#include "tavk/device/Device.hpp"
#include "pipeline/node/internal/ZiprailBridge.hpp"
#include "pipeline/node/internal/ZiprailHostBridge.hpp"
#include "pipeline/node/internal/ZiprailIn.hpp"
#include "pipeline/node/internal/ZiprailOut.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {

using node::internal::ZiprailIn;
using node::internal::ZiprailInBridge;
using node::internal::ZiprailInHost;
using node::internal::ZiprailOut;
using node::internal::ZiprailOutBridge;
using node::internal::ZiprailOutHost;

// Held by every build of every pipeline, so builds never overlap.
std::mutex pipelineBuildMutex;

// Lives for one build call. The maps let several links of the same output or input share one
// bridge, and the name set covers both directions.
struct PipelineImpl::BuildState {
    utility::PipelineImplHelper::OutputBridges outputBridges;
    utility::PipelineImplHelper::InputBridges inputBridges;
    std::unordered_set<std::string> streamNames;

    void claim(const std::string& name) {
        // insert reports false for a name already present. Two bridges under one stream name could
        // not be told apart, so the build stops here.
        if (!streamNames.insert(name).second) throw std::runtime_error(fmt::format("Stream name '{}' is not unique", name));
    }
};

namespace {

/// Control messages whose command travels only within the host process: across a device link
/// they would arrive without it, so such a link is refused at build.
void refuseInProcessOnlyCrossing(const Node::Output& output, const Node::Input& input) {
    // Collects the types of both ends, because either end alone may declare the control message.
    auto types = output.getPossibleDatatypes();
    const auto accepted = input.getPossibleDatatypes();
    types.insert(types.end(), accepted.begin(), accepted.end());
    for (const auto& type : types) {
        if (type.datatype != DatatypeEnum::VernierFitControl &&
            type.datatype != DatatypeEnum::MultiDeviceCalibrationControl) {
            continue;
        }
        throw std::runtime_error(fmt::format(
            "Cannot link {}.{} to {}.{} across a device link: {} messages carry their command only within the host "
            "process",
            output.getParent().getName(), output.getName(), input.getParent().getName(), input.toString(),
            type.datatype == DatatypeEnum::VernierFitControl ? "VernierFitControl" : "MultiDeviceCalibrationControl"));
    }
}

// Takes a copy to upper-case it, so "on_start" parses as ON_START. Any other text, such as
// "ON-START", gives an unset result, which the caller reports. The unsigned char parameter
// matters: toupper is undefined for negative char values.
std::optional<PipelineAutoCalibrationMode> parsePipelineAutoCalibrationMode(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    if (text == "OFF") return PipelineAutoCalibrationMode::OFF;
    if (text == "ON_START") return PipelineAutoCalibrationMode::ON_START;
    if (text == "CONTINUOUS") return PipelineAutoCalibrationMode::CONTINUOUS;
    return std::nullopt;
}

const char* modeName(PipelineAutoCalibrationMode mode) {
    switch (mode) {
        case PipelineAutoCalibrationMode::OFF: return "OFF";
        case PipelineAutoCalibrationMode::ON_START: return "ON_START";
        case PipelineAutoCalibrationMode::CONTINUOUS: return "CONTINUOUS";
    }
    // Reached only by a value outside the enum; it also gives the function a return on every path.
    return "OFF";
}

// False for OFF and for an unset mode, so text that failed to parse inserts no calibration nodes.
bool isActive(const std::optional<PipelineAutoCalibrationMode>& mode) {
    return mode == PipelineAutoCalibrationMode::ON_START || mode == PipelineAutoCalibrationMode::CONTINUOUS;
}

}  // namespace

// Null has several causes: no node, a host node, a node that is not a DeviceNode, or one without a
// device. Callers that need a device must first rule out the host case.
std::shared_ptr<Device> PipelineImpl::deviceOfNode(const std::shared_ptr<Node>& node) const {
    if (!node || node->runOnHost()) return nullptr;
    const auto deviceNode = std::dynamic_pointer_cast<DeviceNode>(node);
    return deviceNode ? deviceNode->getDevice() : nullptr;
}

void PipelineImpl::build() {
    // The built flag is read under the lock, so of two concurrent calls the second waits and then
    // returns without building again.
    std::lock_guard<std::mutex> lock(pipelineBuildMutex);
    if (built) return;
    const std::weak_ptr<PipelineImpl> self = weak_from_this();

    utility::PipelineImplHelper::setupHolisticRecordAndReplay(self);

    // Automatic calibration: the pipeline's mode, unless the variable overrides an unset one.
    std::optional<PipelineAutoCalibrationMode> mode = autoCalibrationMode;
    bool parsed = true;
    std::string modeText = modeName(autoCalibrationMode);
    // The environment variable counts only when the application set no mode. If the variable is
    // empty too, the pipeline's default mode stays in force.
    if (!autoCalibrationModeSet) {
        modeText = utility::getEnvAs<std::string>("TARVIK_AUTOCALIBRATION", "");
        if (!modeText.empty()) {
            mode = parsePipelineAutoCalibrationMode(modeText);
            parsed = mode.has_value();
        }
    }
    if (isActive(mode)) {
        // A calibration node placed by the application takes precedence over the implicit one.
        if (hasVernierFit()) {
            logger::info("Pipeline contains VernierFit/AutoCalibration node. Disabling implicit AutoCalibration at startup.");
            mode = PipelineAutoCalibrationMode::OFF;
        }
    }
    if (isActive(mode)) {
        if (isHostOnly()) {
            logger::info("TARVIK_AUTOCALIBRATION='{}' set on host-only pipeline. Skipping AutoCalibration node creation.",
                         modeText);
        } else {
            insertAutoCalibrationNodes(*mode);
        }
    } else if (!parsed && !modeText.empty()) {
        logger::warn("TARVIK_AUTOCALIBRATION can be CONTINUOUS, ON_START or OFF not {}", modeText);
    }

    // Each stage finishes for all nodes before the next begins, so a later stage can rely on the
    // earlier one everywhere. The node list is fetched again for each stage.
    for (const auto& node : getAllNodes()) node->buildStage1();
    for (const auto& node : getAllNodes()) node->buildStage2();
    for (const auto& node : getAllNodes()) node->buildStage3();

    const bool debugging = pipelineDebugging || utility::getEnvAs<bool>("TARVIK_PIPELINE_DEBUGGING", false);
    // Counted after the calibration nodes and the build stages, and checked before any bridge is
    // made.
    if (getAllAssignedDevices().size() > 1 && debugging) {
        throw std::runtime_error("Pipeline debugging is not supported for multi-device pipelines in this MVP");
    }
    utility::PipelineImplHelper::setupPipelineDebuggingPre(self);

    // Which devices feed each input, before the bridges change the links.
    inputSourceDevices.clear();
    for (const auto& connection : getConnectionsInternal()) {
        // A host source is recorded as a null device, so an input fed by the host and by device A
        // holds two entries, null and A. Each device is listed once.
        const auto device = deviceOfNode(connection.outputNode.lock());
        auto& sources = inputSourceDevices[connection.input];
        if (std::find(sources.begin(), sources.end(), device) == sources.end()) sources.push_back(device);
    }

    bridges.clear();
    bridgeDevices.clear();
    fatalDevices.clear();
    BuildState state;

    for (const auto& connection : getConnectionsInternal()) {
        const auto inputNode = connection.inputNode.lock();
        const auto outputNode = connection.outputNode.lock();
        // A connection holds its nodes weakly, so either end may be gone by now.
        if (!inputNode || !outputNode) {
            throw std::runtime_error(fmt::format("Input node in connection {}-{}_{}-{} is null", connection.inputName,
                                                 connection.inputGroup, connection.outputName, connection.outputGroup));
        }
        auto& output = *connection.output;
        auto& input = *connection.input;
        const bool outputOnHost = outputNode->runOnHost();
        const bool inputOnHost = inputNode->runOnHost();
        // Device to device. Both ends on the same device need no bridge; otherwise the data runs
        // from the output through its bridge to the host, and from there through the input's
        // bridge to the second device.
        if (!outputOnHost && !inputOnHost) {
            const auto outputDevice = deviceOfNode(outputNode);
            const auto inputDevice = deviceOfNode(inputNode);
            if (!outputDevice || !inputDevice) {
                throw std::runtime_error("Device-to-device connection found with an unassigned device");
            }
            if (outputDevice == inputDevice) continue;
            // Checked before any bridge node is created or any link removed.
            refuseInProcessOnlyCrossing(output, input);
            // The stream name joins node id, group and output name: node 5 with group "cam" and
            // output "video" gives "__x_5_cam_video".
            const auto outBridge = makeOutputBridge(
                state, output, outputDevice,
                fmt::format("__x_{}_{}_{}", outputNode->id, output.getGroup(), output.getName()));
            const auto inBridge = makeInputBridge(state, input, inputDevice);
            // The host side of the relay queues up to 8 messages without blocking, so a slow
            // target device does not hold up the source's host bridge, which may feed other
            // consumers too.
            inBridge->ziprailOutHost->in.setBlocking(false);
            inBridge->ziprailOutHost->in.setMaxSize(8);
            // The direct link goes once both bridges exist, and the host halves are then joined.
            // Leaving it would keep a link that crosses devices.
            output.unlink(input);
            outBridge->ziprailInHost->out.link(inBridge->ziprailOutHost->in);
            // Records the receiving device of a relay, once however many relays end there.
            if (std::find(fatalDevices.begin(), fatalDevices.end(), inputDevice) == fatalDevices.end()) {
                fatalDevices.push_back(inputDevice);
            }
            logger::info("Inserted host relay '__x_{}_{}_{}': device {} -> device {}", outputNode->id, output.getGroup(),
                         output.getName(), outputDevice->getDeviceInfo().getDeviceId(),
                         inputDevice->getDeviceInfo().getDeviceId());
        } else if (!outputOnHost && inputOnHost) {
            refuseInProcessOnlyCrossing(output, input);
            const auto device = deviceOfNode(outputNode);
            if (!device) throw std::runtime_error(fmt::format("Device node '{}' has no assigned device", outputNode->getName()));
            const auto outBridge = makeOutputBridge(
                state, output, device, fmt::format("__x_{}_{}_{}", outputNode->id, output.getGroup(), output.getName()));
            output.unlink(input);
            outBridge->ziprailInHost->out.link(input);
        } else if (outputOnHost && !inputOnHost) {
            refuseInProcessOnlyCrossing(output, input);
            const auto device = deviceOfNode(inputNode);
            if (!device) throw std::runtime_error(fmt::format("Device node '{}' has no assigned device", inputNode->getName()));
            const auto inBridge = makeInputBridge(state, input, device);
            output.unlink(input);
            output.link(inBridge->ziprailOutHost->in);
        }
    }

    // Application queues on device outputs move onto the host side of the output's bridge.
    for (const auto& node : getAllNodes()) {
        if (node->runOnHost()) continue;
        for (auto* output : node->getOutputRefs()) {
            // A copy, because the loop below erases entries from the output's own list while
            // walking over them.
            const auto queueConnections = output->queueConnections;
            for (const auto& queueConnection : queueConnections) {
                const auto device = deviceOfNode(node);
                if (!device) throw std::runtime_error(fmt::format("Device node '{}' has no assigned device", node->getName()));
                // An output already bridged for a host link returns that bridge, and the shorter
                // name given here is then unused.
                const auto bridge =
                    makeOutputBridge(state, *output, device, fmt::format("__x_{}_{}", node->id, output->getName()));
                auto* queue = queueConnection.queue.get();
                // The queue is registered in two places, as a raw target and as a queue
                // connection. Both entries are removed here and added again on the host output, so
                // the two lists stay in step.
                auto& targets = output->targets;
                targets.erase(std::remove(targets.begin(), targets.end(), queue), targets.end());
                auto& connections = output->queueConnections;
                connections.erase(std::remove_if(connections.begin(), connections.end(),
                                                 [&](const Node::Output::QueueConnection& c) {
                                                     return c.output == output && c.queue.get() == queue;
                                                 }),
                                  connections.end());
                auto& hostOutput = bridge->ziprailInHost->out;
                hostOutput.targets.push_back(queue);
                hostOutput.queueConnections.push_back({&hostOutput, queueConnection.queue});
            }
        }
    }

    // Needs the finished bridge maps, so it runs after all links and queues have moved. The built
    // flag is set last: if anything above throws, the pipeline does not count as built.
    utility::PipelineImplHelper::setupPipelineDebuggingPost(self, state.outputBridges, state.inputBridges);
    built = true;
}

// Returns the output's existing bridge or makes one: a sending node on the device and a receiving
// node on the host, tied by a common stream name. The caller links the host side onward.
std::shared_ptr<ZiprailOutBridge> PipelineImpl::makeOutputBridge(BuildState& state, Node::Output& output,
                                                                 const std::shared_ptr<Device>& device,
                                                                 const std::string& streamName) {
    if (const auto found = state.outputBridges.find(&output); found != state.outputBridges.end()) return found->second;
    auto ziprailOut = ZiprailOut::create(device);
    add(ziprailOut);
    auto ziprailInHost = ZiprailInHost::create();
    add(ziprailInHost);
    state.claim(streamName);
    ziprailOut->setStreamName(streamName);
    ziprailInHost->setStreamName(streamName);
    ziprailInHost->setConnection(device->getConnection());
    output.link(ziprailOut->in);

    // The device is filed under the host node's id, while the id pair is stored sender first:
    // device node, then host node.
    bridgeDevices[ziprailInHost->id] = device;
    bridges.emplace_back(ziprailOut->id, ziprailInHost->id);
    auto bridge = std::make_shared<ZiprailOutBridge>(ZiprailOutBridge{ziprailOut, ziprailInHost});
    // The output keeps the bridge beyond this build, whereas the map in the build state ends with
    // it.
    output.bridge = bridge;
    state.outputBridges[&output] = bridge;
    return bridge;
}

// Mirror image of makeOutputBridge: the sender is on the host and the receiver on the device. The
// receiver is linked to the input here, so the caller only has to feed the host node's input.
std::shared_ptr<ZiprailInBridge> PipelineImpl::makeInputBridge(BuildState& state, Node::Input& input,
                                                               const std::shared_ptr<Device>& device) {
    if (const auto found = state.inputBridges.find(&input); found != state.inputBridges.end()) return found->second;
    auto ziprailOutHost = ZiprailOutHost::create();
    add(ziprailOutHost);
    auto ziprailIn = ZiprailIn::create(device);
    add(ziprailIn);
    // Built from the input's own node, group and name, so the stream is the same whichever output
    // asks for the bridge first.
    const auto streamName = fmt::format("__x_{}_{}_{}", input.getParent().id, input.getGroup(), input.getName());
    state.claim(streamName);
    ziprailOutHost->setStreamName(streamName);
    ziprailIn->setStreamName(streamName);
    ziprailOutHost->setConnection(device->getConnection());
    ziprailIn->out.link(input);
    ziprailOutHost->allowStreamResize(true);

    bridgeDevices[ziprailOutHost->id] = device;
    // Sender first here as well, which for this direction puts the host node before the device
    // node.
    bridges.emplace_back(ziprailOutHost->id, ziprailIn->id);
    auto bridge = std::make_shared<ZiprailInBridge>(ZiprailInBridge{ziprailOutHost, ziprailIn});
    input.bridge = bridge;
    state.inputBridges[&input] = bridge;
    return bridge;
}

// After the build the answer comes from the record made before bridging, since a bridged input is
// by then linked to a bridge node instead of its real source. Before the build it is worked out
// from the current links. Null entries stand for sources without a device, such as host nodes.
std::vector<std::shared_ptr<Device>> PipelineImpl::sourceDevicesOf(const Node::Input* input) const {
    if (built) {
        const auto found = inputSourceDevices.find(input);
        return found == inputSourceDevices.end() ? std::vector<std::shared_ptr<Device>>{} : found->second;
    }
    std::vector<std::shared_ptr<Device>> sources;
    for (const auto& connection : getConnectionsInternal()) {
        if (connection.input != input) continue;
        const auto device = deviceOfNode(connection.outputNode.lock());
        if (std::find(sources.begin(), sources.end(), device) == sources.end()) sources.push_back(device);
    }
    return sources;
}

// Reduces the sources to a single device. Entries null and A give A, null alone or no source gives
// null, and A with B throws, because no single device could be named.
std::shared_ptr<Device> PipelineImpl::getInputSourceDevice(const Node::Input* input) const {
    std::shared_ptr<Device> result;
    for (const auto& device : sourceDevicesOf(input)) {
        if (!device) continue;
        if (!result) {
            result = device;
        } else if (device != result) {
            throw std::runtime_error(
                fmt::format("Input '{}' receives data from sources on more than one device", input->toString()));
        }
    }
    return result;
}

// Calls disconnect on the host bridges that forEachHostBridge selects for the given device; the
// device it passes along is not needed here.
void PipelineImpl::disconnectZiprailHosts(const DeviceBase* device) {
    forEachHostBridge(device, [](node::internal::ZiprailHostBridge& bridge, const std::shared_ptr<Device>&) {
        bridge.disconnect();
    });
}

}  // namespace tavk
