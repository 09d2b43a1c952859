/*
 * Holds a pipeline's nodes and devices and takes them through build, start, stop and wait. Adding
 * a node adopts its whole subtree, which assigns ids, registers devices and gives the default
 * device to device nodes that have none. start() brings up the devices before the host nodes, and
 * stop() ends the host nodes before it closes the devices. Both hold pipelineMutex, so a stop
 * ordered by a device report or a failed node runs on a background thread. start(), wait() and the
 * destructor join that thread, and wait() rethrows the first node failure.
 */
#include "pipeline/PipelineImpl.hpp"
#include "pipeline/build/PipelineImplHelper.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <utility>

#include "device/session/threads/PipelineRelease.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/DeviceNode.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/datatype/PipelineEventAggregationConfig.hpp"
#include "tavk/pipeline/datatype/PipelineState.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/Uuid.hpp"

namespace tavk {

namespace {

// A text shorter than the prefix does not match, and an empty prefix matches every text.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string PipelineImpl::createTelemetryPipelineId() {
    return utility::generateUuidV7();
}

PipelineImpl::PipelineImpl(bool createImplicitDevice) {
    if (createImplicitDevice) {
        defaultDevice = std::make_shared<Device>(getDeviceConfig());
    } else {
        // Without a device the pipeline keeps device settings until one takes them over.
        heldProperties.emplace();
        // Points into this object's own heldProperties until setDefaultDevicePropertiesRef()
        // redirects it.
        propertiesInUse = &*heldProperties;
    }
}

PipelineImpl::PipelineImpl(std::shared_ptr<Device> device) : defaultDevice(std::move(device)) {}

// The order matters: a background stop uses this object and must end first, then a pipeline still
// running is stopped. Host nodes are waited for before recording and replay are finished.
// Exceptions from stop() are logged because they must not leave a destructor.
PipelineImpl::~PipelineImpl() {
    joinAsyncStop();
    try {
        stop();
    } catch (const std::exception& e) {
        logger::error("Failed to stop pipeline: {}", e.what());
    }
    waitForHostNodes();
    utility::PipelineImplHelper::finishHolisticRecordAndReplay(this);
}

// ---------------------------------------------------------------------------------------- Nodes

void PipelineImpl::add(const std::shared_ptr<Node>& node) {
    if (!node) throw std::invalid_argument("Given node pointer is null");
    // The list includes nested nodes, so a child of a node already in the pipeline cannot be added
    // again at the top level and show up twice.
    const auto all = getAllNodes();
    if (std::find(all.begin(), all.end(), node) != all.end()) {
        throw std::invalid_argument(fmt::format("Node with id '{}' has already been added to the pipeline", node->id));
    }
    // Comes before push_back, so a subtree that is refused does not enter the node list.
    adoptSubtree(node);
    nodes.push_back(node);
}

// Works in passes: collect the subtree and check its owners, register its devices, then change the
// nodes. A node of another pipeline, however deep, therefore throws before any node is changed.
void PipelineImpl::adoptSubtree(const std::shared_ptr<Node>& node) {
    if (!node) return;
    std::vector<std::shared_ptr<Node>> visit;
    std::deque<std::shared_ptr<Node>> queue{node};
    while (!queue.empty()) {
        auto current = queue.front();
        queue.pop_front();
        const auto owner = current->pipeline.lock();
        if (owner && owner.get() != this) {
            throw std::invalid_argument("Cannot add a node that is already part of another pipeline");
        }
        // Children are queued behind the nodes already waiting, so parents come before their
        // children in `visit`.
        for (const auto& child : current->children) queue.push_back(child);
        visit.push_back(std::move(current));
    }
    const auto self = shared_from_this();
    // Devices are registered first because one of them may become the default. If a parent has no
    // device, its child brings D and the pipeline has no device yet, D becomes the default here
    // and the parent receives it in the next loop.
    for (const auto& current : visit) {
        if (const auto deviceNode = std::dynamic_pointer_cast<DeviceNode>(current); deviceNode && deviceNode->device) {
            registerDevice(deviceNode->device);
        }
    }
    for (const auto& current : visit) {
        // The id -1 means none assigned yet, and a node that already has an id keeps it.
        if (current->id == -1) current->id = getNextUniqueId();
        if (!current->pipeline.lock()) current->pipeline = self;
        if (const auto deviceNode = std::dynamic_pointer_cast<DeviceNode>(current); deviceNode && !deviceNode->device) {
            // The default may still be unset here. registerDevice() then supplies nodes without a
            // device once the first one arrives.
            deviceNode->setDevice(defaultDevice);
        }
        // Must follow the id assignment above, or the children would record -1 as their parent.
        for (const auto& child : current->children) child->parentId = static_cast<std::int32_t>(current->id);
    }
}

// Allowed only before the build, and only for a node whose owner is this pipeline. A null node is
// reported like a node without a pipeline.
void PipelineImpl::remove(const std::shared_ptr<Node>& node) {
    if (isBuilt()) throw std::runtime_error("Cannot remove node from pipeline once it is built.");
    const auto owner = node ? node->pipeline.lock() : nullptr;
    if (!owner) throw std::runtime_error("Cannot remove a node that is not a part of any pipeline");
    if (owner.get() != this) throw std::runtime_error("Cannot remove a node that is not a part of this pipeline");
    std::erase(nodes, node);
    // The erase above reaches top-level nodes only, so the remaining ones are asked to remove the
    // node from their side too.
    for (const auto& remaining : nodes) remaining->remove(node);
}

// Builds a new list on each call, with each top-level node ahead of the nodes below it. Changes
// made to the pipeline later do not show in a list already taken.
std::vector<std::shared_ptr<Node>> PipelineImpl::getAllNodes() const {
    std::vector<std::shared_ptr<Node>> result;
    for (const auto& node : nodes) {
        result.push_back(node);
        const auto below = node->getAllNodes();
        result.insert(result.end(), below.begin(), below.end());
    }
    return result;
}

// The search goes through each top-level node in order. The result is null when no node has the
// id.
std::shared_ptr<Node> PipelineImpl::getNode(Node::Id id) const {
    for (const auto& node : nodes) {
        if (auto found = node->getNode(id)) return found;
    }
    return nullptr;
}

// Asks only the top-level nodes, not those nested in them.
std::vector<std::shared_ptr<Node>> PipelineImpl::getSourceNodes() const {
    std::vector<std::shared_ptr<Node>> result;
    for (const auto& node : nodes) {
        if (node->isSourceNode()) result.push_back(node);
    }
    return result;
}

// Looks at top-level nodes only. An empty pipeline counts as host-only and as device-only at once,
// so start() skips the device side for it.
bool PipelineImpl::isHostOnly() const {
    return std::all_of(nodes.begin(), nodes.end(), [](const auto& node) { return node->runOnHost(); });
}

bool PipelineImpl::isDeviceOnly() const {
    return std::none_of(nodes.begin(), nodes.end(), [](const auto& node) { return node->runOnHost(); });
}

std::unordered_map<Node::Id, Node::ConnectionSet> PipelineImpl::getConnectionMap() const {
    std::unordered_map<Node::Id, Node::ConnectionSet> result;
    for (const auto& node : nodes) {
        for (auto& [owner, connections] : node->getConnectionMap()) {
            // Nodes without connections get no entry, so a missing id means no connections.
            if (!connections.empty()) result[owner->id] = std::move(connections);
        }
    }
    return result;
}

std::vector<Node::ConnectionInternal> PipelineImpl::getConnectionsInternal() const {
    std::vector<Node::ConnectionInternal> result;
    // The map is unordered, so callers must not rely on the order of connections between nodes.
    for (const auto& [id, connections] : getConnectionMap())
        result.insert(result.end(), connections.begin(), connections.end());
    return result;
}

std::vector<Node::Connection> PipelineImpl::getConnections() const {
    std::vector<Node::Connection> result;
    for (const auto& connection : getConnectionsInternal()) result.emplace_back(connection);
    return result;
}

bool PipelineImpl::isSamePipeline(const Node::Output& output, const Node::Input& input) {
    return output.isSamePipeline(input);
}

bool PipelineImpl::canConnect(const Node::Output& output, const Node::Input& input) {
    // The pipeline check comes first, and the output's own rules are asked only when both ends
    // share a pipeline.
    return isSamePipeline(output, input) && output.canConnect(input);
}

// -------------------------------------------------------------------------------------- Devices

std::shared_ptr<Device> PipelineImpl::registerDevice(const std::shared_ptr<Device>& device) {
    if (!device) throw std::invalid_argument("Device is null");
    // A known device is returned before the running check, so registering it again is harmless on
    // a running pipeline too.
    if (device == defaultDevice || std::find(devices.begin(), devices.end(), device) != devices.end()) return device;
    if (running) throw std::runtime_error("Cannot add a device to a running pipeline");
    // Nodes and settings are routed to a device by its id, so no two devices may share one.
    const auto id = device->getDeviceInfo().getDeviceId();
    const auto sameId = [&](const std::shared_ptr<Device>& known) {
        // The null check is needed because defaultDevice may be unset.
        return known && known->getDeviceInfo().getDeviceId() == id;
    };
    if (sameId(defaultDevice) || std::any_of(devices.begin(), devices.end(), sameId)) {
        // Two empty ids compare equal, so a second device without an id lands here and gets its
        // own message.
        if (id.empty()) {
            throw std::invalid_argument(
                "A Device without a device id is already part of the pipeline - at most one such device can be "
                "assigned");
        }
        throw std::invalid_argument(
            fmt::format("A different Device instance with id '{}' is already part of the pipeline", id));
    }
    // The first device becomes the default and is not put in `devices`, and later ones go only
    // there. Registering D1 and then D2 gives defaultDevice D1 and a list holding just D2.
    if (defaultDevice) {
        devices.push_back(device);
        return device;
    }
    defaultDevice = device;
    // Nodes that were added before any device existed receive the new default now.
    for (const auto& node : getAllNodes()) {
        if (const auto deviceNode = std::dynamic_pointer_cast<DeviceNode>(node); deviceNode && !deviceNode->device) {
            deviceNode->setDevice(device);
        }
    }
    return device;
}

// Compares pointers, not ids, so another Device object with the same id is refused as well.
std::shared_ptr<Device> PipelineImpl::resolvePipelineDevice(const std::shared_ptr<Device>& device) const {
    if (!device) throw std::invalid_argument("Device is null");
    if (device != defaultDevice && std::find(devices.begin(), devices.end(), device) == devices.end()) {
        throw std::invalid_argument(
            "Device is not part of this pipeline - add it with addDevice or use it with a node first");
    }
    return device;
}

// The default device comes first and appears once, because registerDevice() keeps it out of
// `devices`.
std::vector<std::shared_ptr<Device>> PipelineImpl::getDevices() const {
    std::vector<std::shared_ptr<Device>> result;
    if (defaultDevice) result.push_back(defaultDevice);
    result.insert(result.end(), devices.begin(), devices.end());
    return result;
}

// Gives each device once, in the order nodes first use it. Host nodes and nodes without a device
// are skipped, so a registered device that no node uses is absent here though getDevices() lists
// it.
std::vector<std::shared_ptr<Device>> PipelineImpl::getAllAssignedDevices() const {
    std::vector<std::shared_ptr<Device>> result;
    for (const auto& node : getAllNodes()) {
        if (node->runOnHost()) continue;
        const auto deviceNode = std::dynamic_pointer_cast<DeviceNode>(node);
        if (!deviceNode || !deviceNode->device) continue;
        if (std::find(result.begin(), result.end(), deviceNode->device) == result.end())
            result.push_back(deviceNode->device);
    }
    return result;
}

// ------------------------------------------------------------------------- Resources and queues

std::vector<std::uint8_t> PipelineImpl::loadResourceCwd(const std::string& uri, const std::string& cwd,
                                                        bool moveAsset) {
    static const std::string scheme = "asset:";
    // Taking an asset out must not race a device's serialization reading it.
    std::unique_lock<std::mutex> serializationLock(serializationMutex, std::defer_lock);
    // Plain reads do not take this lock. Only a call that removes the asset needs it.
    if (moveAsset) serializationLock.lock();
    if (!startsWith(uri, scheme)) {
        throw std::invalid_argument(fmt::format("No handler specified for following ({}) URI", uri));
    }
    std::string path = uri.substr(scheme.size());
    // A relative path is joined to cwd without a separator, so cwd must bring its own slash:
    // "asset:blob" with cwd "/node/3/" becomes "/node/3/blob". A path that starts with a slash
    // ignores cwd.
    if (!startsWith(path, "/")) path = cwd + path;

    const auto take = [&](AssetManager& manager, const std::string& key) -> std::optional<std::vector<std::uint8_t>> {
        auto asset = manager.get(key);
        if (!asset) return std::nullopt;
        if (!moveAsset) return asset->getData();
        // The bytes are moved out and the entry is removed, so the same key is no longer found in
        // this manager afterwards. Without moveAsset the asset stays as it is.
        auto bytes = std::move(asset->getData());
        manager.remove(asset->key);
        return bytes;
    };

    // If the pipeline's own manager lacks the key, the search goes on through the nodes instead of
    // failing here.
    if (startsWith(path, assetManager.getRootPath())) {
        if (auto bytes = take(assetManager, path)) return std::move(*bytes);
    }
    for (const auto& node : nodes) {
        // The closing slash keeps node 1 from matching "/node/12/blob". The node's manager is
        // asked for the rest of the path, so "/node/12/blob" looks up "blob" in node 12.
        const auto root = fmt::format("/node/{}/", node->id);
        if (!startsWith(path, root)) continue;
        if (auto bytes = take(node->getAssetManager(), path.substr(root.size()))) return std::move(*bytes);
    }
    throw std::invalid_argument(fmt::format("No asset with key ({}) found", path));
}

// The queues collected here are closed by stop().
void PipelineImpl::addOutputQueue(std::shared_ptr<MessageQueue> queue) {
    std::lock_guard<std::mutex> lock(outputQueuesMutex);
    outputQueues.push_back(std::move(queue));
}

// Returns a shared pointer copied under the lock, because start() may put a new queue in its
// place. A caller still using the old queue keeps it alive.
std::shared_ptr<LockingQueue<PipelineImpl::Task>> PipelineImpl::getTaskQueue() const {
    std::lock_guard<std::mutex> lock(taskQueueMutex);
    return taskQueue;
}

// -------------------------------------------------------------------------------------- Running

void PipelineImpl::start() {
    // Must come before the lock: a pending stop needs pipelineMutex to finish, and joining it
    // while holding that mutex would deadlock.
    joinAsyncStop();
    std::unique_lock<std::mutex> lock(pipelineMutex);
    build();
    const auto all = getAllNodes();
    for (const auto& node : all) node->postBuildStage();
    if (Logging::getInstance().logger.should_log(spdlog::level::debug)) {
        logger::debug("Full schema dump: {}",
                      nlohmann::json(getPipelineSchema(SerializationType::JSON_TEXT, false)).dump());
    }
    const auto startDevices = getStartDevices();
    registerWithDevices(startDevices);
    if (!isHostOnly()) startDevicePipelines();
    {
        // A restarted pipeline gets a fresh task queue, so its run loop waits again instead
        // of spinning on the closed one.
        std::lock_guard<std::mutex> queueLock(taskQueueMutex);
        if (taskQueue->isDestroyed()) taskQueue = std::make_shared<LockingQueue<Task>>();
    }
    startTraceOutput();
    // A device already gone for good is handled as if it was lost now (which may order a
    // background stop that waits for this start to end).
    for (const auto& device : recordStartStates(startDevices)) onDeviceStateChanged(device.get(), DeviceState::CLOSED);
    // Described while no host node runs yet: a node's description refreshes properties that its
    // thread reads. A failure to describe it or to report it must not fail the start.
    std::optional<nlohmann::json> startSchema;
    try {
        startSchema = startTelemetrySchema();
    } catch (const std::exception& e) {
        logger::debug("Failed to emit pipeline start telemetry: {}", e.what());
    }
    keepStartedProperties();
    try {
        // Host nodes start last, when the devices and the bridge connections are already up.
        for (const auto& node : all) {
            if (node->runOnHost()) node->start();
        }
    } catch (...) {
        // stop() locks pipelineMutex itself, so it has to be released first. recordStartStates()
        // has already set `running`, so stop() does its full work here, closing the devices too,
        // before the original exception goes on.
        lock.unlock();
        stop();
        throw;
    }
    // Set only once every host node has started. A start that fails above leaves it empty, and
    // stop() then sends no stop telemetry.
    startTime = std::chrono::steady_clock::now();
    if (startSchema) {
        try {
            reportStartTelemetry(*startSchema);
        } catch (const std::exception& e) {
            logger::debug("Failed to emit pipeline start telemetry: {}", e.what());
        }
    }
}

// With the debugging variable on, the trace merge is asked for a state every second and each
// one is written to the library log.
void PipelineImpl::startTraceOutput() {
    if (!pipelineStateTraceOut || !pipelineStateTraceConfig) return;
    if (!utility::getEnvAs<bool>("TARVIK_PIPELINE_DEBUGGING", false)) return;
    auto config = std::make_shared<PipelineEventAggregationConfig>();
    config->repeatIntervalSeconds = 1;
    pipelineStateTraceConfig->send(config);
    // The request is sent on each start, but the callback is added only once. A second one would
    // log each state twice.
    if (std::exchange(traceCallbackAdded, true)) return;
    pipelineStateTraceOut->addCallback([](const std::shared_ptr<ADatatype>& message) {
        if (const auto state = std::dynamic_pointer_cast<PipelineState>(message)) {
            logger::trace("Pipeline state update: {}", state->toJson().dump());
        }
    });
}

// The order is host nodes, output queues, task queue, devices. Failures of single nodes are logged
// and passed over, so one bad node does not keep the devices open.
void PipelineImpl::stop() {
    std::lock_guard<std::mutex> lock(pipelineMutex);
    // A pipeline that never started or has already stopped is left alone, which lets the
    // destructor call this in any state.
    if (!running) return;
    // Set before anything is torn down, so device reports that arrive during the stop are recorded
    // but neither reach the callback nor order another stop.
    stopping = true;
    disconnectZiprailHosts(nullptr);
    if (startTime) reportStopTelemetry();
    startTime.reset();
    for (const auto& node : getAllNodes()) {
        if (!node->runOnHost()) continue;
        try {
            node->stop();
        } catch (const std::exception& e) {
            logger::error("Failed to stop node {} (id {}): {}", node->getName(), node->id, e.what());
        } catch (...) {
            logger::error("Failed to stop node {} (id {}): unknown exception", node->getName(), node->id);
        }
    }
    {
        std::lock_guard<std::mutex> queuesLock(outputQueuesMutex);
        for (const auto& queue : outputQueues) queue->close();
    }
    // Ends the wait of a run loop blocked in processTasks(), which then sees `stopping` or a
    // cleared `running` and leaves.
    getTaskQueue()->shutdown();
    closeDevices();
    // `running` is cleared before `stopping`, so no other thread can see a running pipeline that
    // is not stopping between the two writes.
    running = false;
    stopping = false;
}

// At most one background stop exists at a time, and further orders return at once. A thread that
// has finished still counts until joinAsyncStop() takes it.
void PipelineImpl::stopAsync() {
    std::lock_guard<std::mutex> lock(asyncStopMutex);
    if (asyncStopThread.joinable()) return;
    asyncStopThread = std::thread([this] {
        const session::PipelineThreadScope pipelineThread;
        // An exception that left the thread function would end the whole process, so everything is
        // caught and logged here.
        try {
            stop();
        } catch (const std::exception& e) {
            logger::error("Failed to stop pipeline: {}", e.what());
        } catch (...) {
            logger::error("Failed to stop pipeline: unknown exception");
        }
    });
}

void PipelineImpl::joinAsyncStop() {
    std::thread pending;
    {
        std::lock_guard<std::mutex> lock(asyncStopMutex);
        if (!asyncStopThread.joinable()) return;
        // A thread cannot join itself. When the caller is the background stop itself, it is
        // detached and left to run to its end.
        if (asyncStopThread.get_id() == std::this_thread::get_id()) {
            asyncStopThread.detach();
            return;
        }
        // The thread is moved out under the lock and joined outside it, so other callers of
        // stopAsync() are not blocked for the length of the stop.
        pending = std::move(asyncStopThread);
    }
    pending.join();
}

void PipelineImpl::waitForHostNodes() {
    for (const auto& node : getAllNodes()) {
        if (node->runOnHost()) node->wait();
    }
    // No host node's thread reads its properties any more: schemas describe the live ones again.
    std::lock_guard<std::mutex> keptLock(startedPropertiesMutex);
    startedProperties.clear();
}

// Waits for the host nodes, then for loss reports in flight, then for a background stop. The
// reports come before the join because one of them may still order that stop.
void PipelineImpl::wait() {
    waitForHostNodes();
    // A wait() called from inside a loss report, such as from the state callback, would wait for
    // its own report to return and never finish.
    if (!handlingDeviceLoss()) {
        std::unique_lock<std::mutex> lock(deviceLossMutex);
        deviceLossHandled.wait(lock, [this] { return deviceLossesInFlight == 0; });
    }
    joinAsyncStop();
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(failureMutex);
        // Taking the failure out means it is thrown once, and a later wait() does not report it
        // again.
        failure = std::exchange(nodeFailure, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
}

// Tasks run on the calling thread until a stop begins. The closing wait() rethrows a node failure
// to the caller.
void PipelineImpl::run() {
    start();
    while (running && !stopping) processTasks(true, -1.0);
    wait();
}

// With waitForTasks it waits for one task, runs it and then empties the queue, otherwise it runs
// only what is queued already. A negative timeout waits without limit. A timeout of 0.25 becomes
// 250 milliseconds, and fractions of a millisecond are cut off.
void PipelineImpl::processTasks(bool waitForTasks, double timeoutSeconds) {
    // The queue is fetched once, so the whole call works on the same one even if a restart
    // replaces it meanwhile.
    const auto queue = getTaskQueue();
    Task task;
    if (waitForTasks) {
        bool got = false;
        if (timeoutSeconds >= 0) {
            got = queue->tryWaitAndPop(task,
                                       std::chrono::milliseconds(static_cast<std::int64_t>(timeoutSeconds * 1000.0)));
        } else {
            got = queue->waitAndPop(task);
        }
        if (!got) return;
        task();
    }
    while (queue->tryPop(task)) task();
}

void PipelineImpl::reportNodeFailure(std::exception_ptr failure) {
    {
        std::lock_guard<std::mutex> lock(failureMutex);
        // Only the first failure is kept until wait() takes it, and later ones are dropped.
        if (!nodeFailure) nodeFailure = std::move(failure);
    }
    // The stop goes to the background thread, so the reporting thread does not wait for it to
    // finish.
    stopAsync();
}

}  // namespace tavk
