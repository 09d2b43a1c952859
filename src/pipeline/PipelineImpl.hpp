#pragma once

#include "utility/InternalApi.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tavk/device/BoardConfig.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/device/DeviceBase.hpp"
#include "tavk/pipeline/AssetManager.hpp"
#include "tavk/pipeline/DeviceNode.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/LockingQueue.hpp"
#include "tavk/common/MultiDeviceExtrinsics.hpp"
#include "tavk/common/WorldConstraints.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/Node.hpp"
#include "tavk/pipeline/PipelineAutoCalibrationMode.hpp"
#include "tavk/pipeline/PipelineSchema.hpp"
#include "tavk/pipeline/PipelineStateApi.hpp"
#include "tavk/properties/DeviceProperties.hpp"
#include "tavk/properties/GlobalProperties.hpp"
#include "tavk/serialization/SerializationType.hpp"
#include "tavk/utility/RecordConfig.hpp"

namespace tavk {

class Device;

namespace node {
class Camera;
}  // namespace node

namespace node::internal {
class ZiprailHostBridge;
class ZiprailInBridge;
class ZiprailOutBridge;
}  // namespace node::internal

/// The pipeline's state: its nodes, devices, host queues and run state. Always owned by a
/// shared pointer (nodes keep weak references to it).
class TAVK_INTERNAL_API PipelineImpl : public std::enable_shared_from_this<PipelineImpl> {
public:
    using Task = std::function<void()>;

    explicit PipelineImpl(bool createImplicitDevice);
    explicit PipelineImpl(std::shared_ptr<Device> device);
    PipelineImpl(const PipelineImpl&) = delete;
    PipelineImpl& operator=(const PipelineImpl&) = delete;
    ~PipelineImpl();

    // Nodes.
    /// Makes a device node for `device` through its factory and adds it (the nodes the build
    /// inserts).
    template <class T>
    std::shared_ptr<T> create(const std::shared_ptr<Device>& device) {
        if (!device) throw std::runtime_error("Explicit device is null");
        auto node = T::create(device);
        add(node);
        return node;
    }
    void add(const std::shared_ptr<Node>& node);
    void adoptSubtree(const std::shared_ptr<Node>& node);
    void remove(const std::shared_ptr<Node>& node);
    Node::Id getNextUniqueId() { return idCounter++; }
    std::vector<std::shared_ptr<Node>> getAllNodes() const;
    std::shared_ptr<Node> getNode(Node::Id id) const;
    std::vector<std::shared_ptr<Node>> getSourceNodes() const;
    const std::vector<std::shared_ptr<Node>>& getTopLevelNodes() const { return nodes; }
    bool isHostOnly() const;
    bool isDeviceOnly() const;
    bool isBuilt() const { return built; }
    bool isRunning() const { return running; }
    /// The UUID version 7 this pipeline reports as "pipeline_id" in usage telemetry.
    const std::string& getTelemetryPipelineId() const { return telemetryPipelineId; }
    static std::string createTelemetryPipelineId();
    std::unordered_map<Node::Id, Node::ConnectionSet> getConnectionMap() const;
    std::vector<Node::ConnectionInternal> getConnectionsInternal() const;
    std::vector<Node::Connection> getConnections() const;
    static bool canConnect(const Node::Output& output, const Node::Input& input);
    static bool isSamePipeline(const Node::Output& output, const Node::Input& input);

    // Devices.
    std::shared_ptr<Device> registerDevice(const std::shared_ptr<Device>& device);
    std::shared_ptr<Device> resolvePipelineDevice(const std::shared_ptr<Device>& device) const;
    std::shared_ptr<Device> getDefaultDevice() const { return defaultDevice; }
    std::vector<std::shared_ptr<Device>> getDevices() const;
    std::vector<std::shared_ptr<Device>> getAllAssignedDevices() const;
    std::shared_ptr<Device> getInputSourceDevice(const Node::Input* input) const;
    /// Withdraws the connection of the host-side bridge nodes of `device` (all when null).
    void disconnectZiprailHosts(const DeviceBase* device);
    /// The device whose link a host-side bridge node uses.
    std::unordered_map<Node::Id, std::shared_ptr<Device>> getBridgeDevices() const { return bridgeDevices; }
    std::vector<std::pair<Node::Id, Node::Id>> getBridges() const { return bridges; }
    std::vector<std::shared_ptr<Device>> getFatalDevices() const { return fatalDevices; }


    // Schema and serialization for devices.
    /// With `onlyDeviceId` the nodes of other devices are not asked their log level (a device
    /// call), which then stays at its default.
    PipelineSchema getPipelineSchema(SerializationType type, bool includePipelineDebugging,
                                     const std::optional<std::string>& onlyDeviceId = std::nullopt) const;
    PipelineSchema getDevicePipelineSchema(SerializationType type, bool includePipelineDebugging,
                                           const std::optional<std::string>& deviceId = std::nullopt) const;
    /// The device schema, asset table and asset storage for the device with `deviceId` (every
    /// node and asset when none). The outputs change only when everything succeeded.
    void serialize(PipelineSchema& schema, Assets& assets, std::vector<std::uint8_t>& storage, SerializationType type,
                   const std::optional<std::string>& deviceId = std::nullopt) const;
    nlohmann::json serializeToJson(bool includeAssets) const;
    std::vector<std::uint8_t> loadResource(const std::string& uri);

    // Holistic record/replay and debugging switches.
    void enableHolisticRecord(const RecordConfig& config);
    void enableHolisticReplay(const std::string& path);
    bool isHolisticRecordEnabled() const;
    bool isHolisticReplayEnabled() const;
    void enablePipelineDebugging(bool enable);
    bool isPipelineDebuggingEnabled() const { return pipelineDebugging; }
    const RecordConfig& getRecordConfig() const { return recordConfig; }
    bool isHolisticEnabled() const { return holistic; }
    std::shared_ptr<MessageQueue> getPipelineStateOut() const { return pipelineStateOut; }
    std::shared_ptr<InputQueue> getPipelineStateRequest() const { return pipelineStateRequest; }
    /// Throws "Pipeline debugging disabled. Cannot get pipeline state." without a merge node.
    PipelineStateApi getPipelineState() const;
    /// Where the debugging set-up leaves the queues it made.
    void setPipelineStateQueues(std::shared_ptr<MessageQueue> out, std::shared_ptr<InputQueue> request,
                                std::shared_ptr<MessageQueue> traceOut, std::shared_ptr<InputQueue> traceConfig);

    // Calibration set-up. A multi-device calibration set before the build is only stored (it
    // reaches the devices with the schema); after the build it is checked against each device's
    // own calibration and pushed to every device, the earlier one restored where one refuses.
    void setMultiDeviceCalibration(const std::vector<MultiDeviceExtrinsics>& extrinsics);
    void clearMultiDeviceCalibration();
    std::optional<std::vector<MultiDeviceExtrinsics>> getMultiDeviceCalibration() const;
    void applyMultiDeviceCalibration(const std::optional<std::vector<MultiDeviceExtrinsics>>& extrinsics);
    /// The automatic-calibration settings change only before the build.
    void setAutoCalibrationMode(PipelineAutoCalibrationMode mode);
    PipelineAutoCalibrationMode getAutoCalibrationMode() const { return autoCalibrationMode; }
    void setAutoCalibrationWorldConstraints(const WorldConstraints& constraints);
    std::optional<WorldConstraints> getAutoCalibrationWorldConstraints() const { return autoCalibrationConstraints; }
    void clearAutoCalibrationWorldConstraints();
    /// The Camera nodes of the device's only stereo pair (left, right); null where the device
    /// has no single pair or no Camera node uses that socket.
    std::pair<std::shared_ptr<node::Camera>, std::shared_ptr<node::Camera>> getStereoPair(
        const std::shared_ptr<Device>& device) const;
    /// Whether the application placed a VernierFit or AutoCalibration node of its own.
    bool hasVernierFit() const;

    // Device-level configuration held by the pipeline.
    BoardConfig getBoardConfig() const { return boardConfig; }
    void setBoardConfig(const BoardConfig& config) { boardConfig = config; }
    BoardConfig getBoardConfig(const std::shared_ptr<Device>& device) const;
    void setBoardConfig(const std::shared_ptr<Device>& device, const BoardConfig& config);
    DeviceBase::Config getDeviceConfig() const;
    DeviceBase::Config getDeviceConfig(const std::shared_ptr<Device>& device) const;
    std::optional<DeviceProperties> getDefaultDeviceProperties() const;
    void setDefaultDeviceProperties(const DeviceProperties& properties);
    void setDefaultDevicePropertiesRef(DeviceProperties* properties);
    DeviceProperties getDeviceProperties(const std::shared_ptr<Device>& device) const;
    void setDeviceProperties(const std::shared_ptr<Device>& device, const DeviceProperties& properties);
    CalibrationHandler getCalibrationData() const;
    void setCalibrationData(const CalibrationHandler& handler);
    std::optional<EepromData> getEepromData() const;
    void setEepromData(const std::optional<EepromData>& data);
    std::uint32_t getEepromId() const;
    bool isCalibrationDataAvailable() const;
    void setCameraTuningBlobPath(const std::filesystem::path& path);
    void setCameraTuningBlobPath(CameraBoardSocket socket, const std::filesystem::path& path);
    void setCameraTuningBlobPath(const std::shared_ptr<Device>& device, const std::filesystem::path& path);
    void setCameraTuningBlobPath(const std::shared_ptr<Device>& device, CameraBoardSocket socket,
                                 const std::filesystem::path& path);
    void setSippBufferSize(int size);
    void setSippDmaBufferSize(int size);
    void setZiprailChunkSize(int size);
    void setSippBufferSize(const std::shared_ptr<Device>& device, int size);
    void setSippDmaBufferSize(const std::shared_ptr<Device>& device, int size);
    void setZiprailChunkSize(const std::shared_ptr<Device>& device, int size);
    GlobalProperties getGlobalProperties() const;
    void setGlobalProperties(const GlobalProperties& properties);

    // Resources and host queues.
    AssetManager& getAssetManager() { return assetManager; }
    std::vector<std::uint8_t> loadResourceCwd(const std::string& uri, const std::string& cwd, bool moveAsset);
    void addOutputQueue(std::shared_ptr<MessageQueue> queue);
    /// The queue host nodes post tasks to; a stopped pipeline's queue stays closed until the
    /// next start.
    std::shared_ptr<LockingQueue<Task>> getTaskQueue() const;

    // Running.
    void build();
    void start();
    void stop();
    void stopAsync();
    void joinAsyncStop();
    /// Joins the host node threads and a background stop; rethrows, once, a failure of a host
    /// node that was not a std::runtime_error.
    void wait();
    void run();
    void processTasks(bool waitForTasks, double timeoutSeconds);
    /// Keeps the first failure of a host node for wait() and stops the pipeline.
    void reportNodeFailure(std::exception_ptr failure);

    // Device loss and reconnection.
    using DeviceStateCallback = std::function<void(std::shared_ptr<Device>, DeviceState)>;
    /// A device session's new state (on its monitor thread): recorded, passed to the callback,
    /// and a device gone for good may stop the pipeline in the background.
    void onDeviceStateChanged(const DeviceBase* device, DeviceState state);
    /// The application closes `device` while the pipeline runs (called before its link ends):
    /// the bridges on that link stop first, so its end is no failure to them, and when the
    /// pipeline would stop on losing the device it stops now, in the background, as asked.
    void onDeviceClosing(const DeviceBase* device);
    /// After a reconnection: points the bridges of `device` (all when null) at its new link
    /// and starts the pipeline on it again. Throws "Connection lost" for a bridge without one.
    void resetConnections(const DeviceBase* device);
    /// The last state `device` reported; CONNECTED when none. The device must be the default
    /// or an added one (std::invalid_argument otherwise).
    DeviceState getDeviceState(const std::shared_ptr<Device>& device) const;
    void setDeviceStateCallback(DeviceStateCallback callback);

    /// The pipeline schema as usage telemetry sees it: application nodes named "CUSTOM", their
    /// properties and those of model-specific parsers "REDACTED", no device ids or free texts.
    nlohmann::json getTelemetrySchema() const;

private:
    friend class utility::PipelineImplHelper;

    void startTraceOutput();
    void waitForHostNodes();
    /// getDevices, then the assigned devices not among them.
    std::vector<std::shared_ptr<Device>> getStartDevices() const;
    /// Starts the pipeline on every assigned device, frame-sync masters before slaves; on a
    /// failure closes what it started and rethrows.
    void startDevicePipelines();
    /// Closes every device of the pipeline in parallel, logging failures.
    void closeDevices();
    /// Points every host-side bridge node at its device's current link.
    void connectZiprailHosts();
    /// Calls `fn` for every host-side bridge node of `only` (of every device when null), with
    /// the device it was assigned (the default device when none; may be null).
    /// Whether losing `device` for good stops the pipeline, and why (the stop line's reason).
    bool lossStops(const DeviceBase* device, const char*& reason);
    void forEachHostBridge(const DeviceBase* only,
                           const std::function<void(node::internal::ZiprailHostBridge&, const std::shared_ptr<Device>&)>&
                               fn);
    /// One AutoCalibration node per device with a calibration and a usable stereo pair.
    void insertAutoCalibrationNodes(PipelineAutoCalibrationMode mode);
    /// Tells every device of the pipeline that this pipeline runs on it.
    void registerWithDevices(const std::vector<std::shared_ptr<Device>>& all);
    /// Start step 8: every device without a recorded state counts as CONNECTED; those already
    /// CLOSED are returned.
    std::vector<std::shared_ptr<Device>> recordStartStates(const std::vector<std::shared_ptr<Device>>& all);
    /// The schema the start telemetry reports, made before the host nodes run (describing a
    /// node refreshes the properties its own thread reads once it runs); empty with telemetry off.
    std::optional<nlohmann::json> startTelemetrySchema() const;
    /// Keeps a copy of every device node's properties as they start, for schemas asked until the
    /// host nodes' threads have ended (a stop does not wait for them): describing a live node
    /// refreshes properties that a host node's thread reads.
    void keepStartedProperties();
    /// The node's properties in `type` form: the copy kept at the start while the pipeline runs,
    /// else the node's own.
    void serializeNodeProperties(DeviceNode& node, std::vector<std::uint8_t>& out, SerializationType type) const;
    void reportStartTelemetry(const nlohmann::json& schema);
    void reportStopTelemetry();
    std::shared_ptr<Device> deviceOfNode(const std::shared_ptr<Node>& node) const;
    std::vector<std::shared_ptr<Device>> sourceDevicesOf(const Node::Input* input) const;

    struct BuildState;
    std::shared_ptr<node::internal::ZiprailOutBridge> makeOutputBridge(BuildState& state, Node::Output& output,
                                                                        const std::shared_ptr<Device>& device,
                                                                        const std::string& streamName);
    std::shared_ptr<node::internal::ZiprailInBridge> makeInputBridge(BuildState& state, Node::Input& input,
                                                                      const std::shared_ptr<Device>& device);

    std::unordered_map<Node::Id, std::shared_ptr<Device>> bridgeDevices;
    std::vector<std::pair<Node::Id, Node::Id>> bridges;
    std::unordered_map<const Node::Input*, std::vector<std::shared_ptr<Device>>> inputSourceDevices;
    std::vector<std::shared_ptr<Device>> fatalDevices;

    RecordConfig recordConfig;
    bool holistic = false;
    // Files the holistic record or replay set-up named, by key; packed or removed at the end.
    std::unordered_map<std::string, std::filesystem::path> holisticFiles;
    bool removeHolisticFiles = true;
    std::string holisticDeviceId;
    bool pipelineDebugging = false;
    std::shared_ptr<MessageQueue> pipelineStateOut;
    std::shared_ptr<InputQueue> pipelineStateRequest;
    std::shared_ptr<MessageQueue> pipelineStateTraceOut;
    std::shared_ptr<InputQueue> pipelineStateTraceConfig;
    bool traceCallbackAdded = false;

    PipelineAutoCalibrationMode autoCalibrationMode = PipelineAutoCalibrationMode::ON_START;
    bool autoCalibrationModeSet = false;
    std::optional<WorldConstraints> autoCalibrationConstraints;
    /// Guards the global properties, held across the device calls of a multi-device update.
    mutable std::mutex multiDeviceMutex;

    mutable std::mutex serializationMutex;
    mutable std::mutex startedPropertiesMutex;
    std::unordered_map<Node::Id, std::unique_ptr<Properties>> startedProperties;
    BoardConfig boardConfig;
    std::unordered_map<std::shared_ptr<Device>, BoardConfig> deviceBoardConfigs;
    std::optional<DeviceProperties> heldProperties;
    DeviceProperties* propertiesInUse = nullptr;
    mutable std::mutex calibrationMutex;
    GlobalProperties globalProperties;
    std::atomic<Node::Id> idCounter{0};
    AssetManager assetManager{"/pipeline/"};
    std::vector<std::shared_ptr<Node>> nodes;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::optional<std::chrono::steady_clock::time_point> startTime;
    std::atomic<bool> built{false};
    std::mutex pipelineMutex;
    std::mutex asyncStopMutex;
    std::thread asyncStopThread;
    std::shared_ptr<Device> defaultDevice;
    mutable std::mutex taskQueueMutex;
    std::shared_ptr<LockingQueue<Task>> taskQueue = std::make_shared<LockingQueue<Task>>();
    std::vector<std::shared_ptr<Device>> devices;
    std::mutex outputQueuesMutex;
    std::vector<std::shared_ptr<MessageQueue>> outputQueues;
    std::mutex failureMutex;
    std::exception_ptr nodeFailure;
    std::string telemetryPipelineId = createTelemetryPipelineId();

    mutable std::mutex deviceStateMutex;
    std::unordered_map<const DeviceBase*, DeviceState> deviceStates;
    DeviceStateCallback deviceStateCallback;
    /// Any assigned device lost stops the pipeline; nothing sets it yet.
    bool stopOnDeviceLoss = false;

    // A device-loss report disconnects the host bridges before it decides to stop, so the
    // host nodes may end first: wait() lets every report in flight finish (and start its
    // background stop) before it joins that stop.
    std::mutex deviceLossMutex;
    std::condition_variable deviceLossHandled;
    int deviceLossesInFlight = 0;
    /// True on a thread inside a device-loss report, where wait() must not wait for itself.
    static bool& handlingDeviceLoss();
};

}  // namespace tavk
