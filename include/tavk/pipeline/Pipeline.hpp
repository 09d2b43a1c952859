#pragma once

#include "tavk/utility/Export.hpp"

#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/common/MultiDeviceExtrinsics.hpp"
#include "tavk/common/WorldConstraints.hpp"
#include "tavk/device/BoardConfig.hpp"
#include "tavk/device/DeviceState.hpp"
#include "tavk/pipeline/AssetManager.hpp"
#include "tavk/pipeline/PipelineAutoCalibrationMode.hpp"
#include "tavk/pipeline/PipelineSchema.hpp"
#include "tavk/pipeline/PipelineStateApi.hpp"
#include "tavk/properties/DeviceProperties.hpp"
#include "tavk/properties/GlobalProperties.hpp"
#include "tavk/serialization/SerializationType.hpp"
#include "tavk/utility/RecordConfig.hpp"
#include "tavk/pipeline/DeviceNode.hpp"
#include "tavk/pipeline/Node.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"

namespace tavk {

class Device;
class PipelineImpl;
class CalibrationHandler;
class InputQueue;

/// The application's handle of one dataflow pipeline. Copies share the pipeline; it stops and
/// waits for its host nodes when the last handle (and node reference) goes.
class TAVK_API Pipeline {
public:
    /// With `createImplicitDevice` false the pipeline starts without a default device (host
    /// only until a device is added).
    explicit Pipeline(bool createImplicitDevice = false);
    /// A pipeline whose device nodes run on `defaultDevice`.
    explicit Pipeline(std::shared_ptr<Device> defaultDevice);
    /// Another handle of an existing pipeline.
    explicit Pipeline(std::shared_ptr<PipelineImpl> impl);

    /// Constructs a node, lets it build its internals and adds it. Device nodes that cannot
    /// run on the host are bound to the default device and need one.
    template <class N, class... Args>
    std::shared_ptr<N> create(Args&&... args) {
        std::shared_ptr<N> node;
        if constexpr (std::is_base_of_v<DeviceNode, N>) {
            auto device = getDefaultDevice();
            if constexpr (!std::is_base_of_v<HostRunnable, N>) {
                if (!device) throw std::runtime_error("Pipeline is host only, cannot create device node");
            }
            if constexpr (requires { N::create(device, std::forward<Args>(args)...); }) {
                // The node class's factory runs its internal build.
                node = N::create(std::move(device), std::forward<Args>(args)...);
            } else if constexpr (std::is_constructible_v<N, std::shared_ptr<Device>, Args...>) {
                node = std::make_shared<N>(std::move(device), std::forward<Args>(args)...);
                node->buildInternal();
            } else {
                node = std::make_shared<N>(std::forward<Args>(args)...);
                node->buildInternal();
            }
        } else {
            node = std::make_shared<N>(std::forward<Args>(args)...);
            node->buildInternal();
        }
        add(node);
        return node;
    }

    /// Adopts a node made outside create (it gets the next id); only before the build.
    void add(const std::shared_ptr<Node>& node);
    /// Drops a node and every link to it; only before the build.
    void remove(const std::shared_ptr<Node>& node);
    /// Every node, subnodes included.
    std::vector<std::shared_ptr<Node>> getAllNodes() const;
    /// The node with that id; null when there is none.
    std::shared_ptr<Node> getNode(Node::Id id) const;
    /// The nodes whose isSourceNode() is true (cameras, replay).
    std::vector<std::shared_ptr<Node>> getSourceNodes() const;
    /// Every link, grouped by the id of the sending node.
    std::unordered_map<Node::Id, Node::ConnectionSet> getConnectionMap() const;
    /// Every link, with node ids.
    std::vector<Node::Connection> getConnections() const;
    /// Whether `output` may be linked to `input` (port kinds and message kinds).
    static bool canConnect(const Node::Output& output, const Node::Input& input);

    /// True when every node runs on the host.
    bool isHostOnly() const;
    /// True when no node runs on the host.
    bool isDeviceOnly() const;
    /// True once build has run.
    bool isBuilt() const;
    /// True between start and stop.
    bool isRunning() const;

    /// The device new device nodes are bound to; null for a host-only pipeline.
    std::shared_ptr<Device> getDefaultDevice() const;
    /// Every device the pipeline uses: the default one and those added.
    std::vector<std::shared_ptr<Device>> getDevices() const;
    /// Makes `device` available to the pipeline's nodes and returns it; throws while running or
    /// for a second device with the same id.
    std::shared_ptr<Device> addDevice(const std::shared_ptr<Device>& device);

    /// The pipeline's own assets, sent to the devices with the schema.
    AssetManager& getAssetManager();

    /// Builds the pipeline once (build stages, link bridges, schema); start calls it.
    void build();
    /// Builds once, starts the pipeline on its devices, then starts the host nodes' threads.
    /// A pipeline whose device is closed (by an earlier stop(), or lost for good) does not start
    /// again: the error names the closed device.
    void start();
    /// Stops the host nodes, closes the host queues and then closes every device the pipeline
    /// runs on: the application's Device objects too, which cannot be used afterwards (open
    /// the device again for a new session). Never throws for a node or device that fails.
    void stop();
    /// Waits for the host nodes' threads; rethrows, once, a host node's failure that was not
    /// a std::runtime_error (the pipeline has stopped then).
    void wait();
    /// start, then run posted tasks on this thread until the pipeline stops, then wait.
    void run();
    /// Runs posted tasks on this thread; waits up to `timeoutSeconds` (negative: no limit) for
    /// the first one when `waitForTasks`.
    void processTasks(bool waitForTasks = false, double timeoutSeconds = -1.0);

    // Device loss. States arrive from the devices' monitor threads, possibly at once for
    // different devices; the callback must tolerate that.
    /// The last state the pipeline heard from `device` (CONNECTED when none); the device must
    /// be the default or an added one.
    DeviceState getDeviceState(const std::shared_ptr<Device>& device) const;
    /// Replaces the callback told of every device-state change while the pipeline runs.
    void setDeviceStateCallback(std::function<void(std::shared_ptr<Device>, DeviceState)> callback);

    // Schema: what the devices receive and tools read.
    /// The schema of every node, properties serialized as `type`.
    PipelineSchema getPipelineSchema(SerializationType type = SerializationType::LIBNOP_BYTES,
                                     bool includePipelineDebugging = true) const;
    /// The schema of the device nodes of every device.
    PipelineSchema getDevicePipelineSchema(SerializationType type = SerializationType::LIBNOP_BYTES,
                                           bool includePipelineDebugging = true) const;
    /// The pipeline-state queues made by the debugging set-up; null without one.
    std::shared_ptr<MessageQueue> getPipelineStateOut() const;
    /// The queue that asks the pipeline for its state; null without debugging.
    std::shared_ptr<InputQueue> getPipelineStateRequest() const;
    /// State queries over every node; throws when debugging set up no merge node.
    PipelineStateApi getPipelineState() const;

    // Holistic record/replay and debugging, switched on before the build.
    /// Records every source node of the default device (QRNC2, QRNC4) into `config.outputDir`:
    /// when the pipeline is destroyed one tar "recording_<date>_<time>.tar" holds the files.
    /// What a recording leaves out: each camera's first 9 frames, over which its frame rate is
    /// measured before the video file is opened (RecordVideo). A replay needs the device's
    /// calibration, cameras and IMU as recorded: a device without a readable calibration is not
    /// recorded at all (a warning says why; nothing is added to the pipeline and no file is
    /// left behind), nor is one whose recording could not be set up.
    void enableHolisticRecord(const RecordConfig& config);
    /// Runs the pipeline from a recording (a tar of enableHolisticRecord, or a folder of its
    /// files) in place of the default device's sensors; the device must still be present.
    void enableHolisticReplay(const std::string& pathToRecording);
    /// True once enableHolisticRecord was called.
    bool isHolisticRecordEnabled() const;
    /// True once enableHolisticReplay was called.
    bool isHolisticReplayEnabled() const;
    /// Makes the nodes report pipeline events and state; only before the build.
    void enablePipelineDebugging(bool enable = true);
    /// Whether the nodes report pipeline events and state.
    bool isPipelineDebuggingEnabled() const;

    // Device-level settings: applied to the default device at once, or held by a pipeline
    // without a device until one takes them over. Forms with a device act on that device.
    /// The board settings sent to the default device with its firmware.
    BoardConfig getBoardConfig() const;
    /// Replaces the default device's board settings.
    void setBoardConfig(const BoardConfig& config);
    /// The board settings of `device`.
    BoardConfig getBoardConfig(const std::shared_ptr<Device>& device) const;
    /// Replaces the board settings of `device`.
    void setBoardConfig(const std::shared_ptr<Device>& device, const BoardConfig& config);
    /// The device-level properties of the default device; empty without one.
    std::optional<DeviceProperties> getDefaultDeviceProperties() const;
    /// Replaces the default device's device-level properties.
    void setDefaultDeviceProperties(const DeviceProperties& properties);
    /// The pipeline then reads and writes `properties`, which the caller keeps alive.
    void setDefaultDevicePropertiesRef(DeviceProperties* properties);
    /// The device-level properties of `device`.
    DeviceProperties getDeviceProperties(const std::shared_ptr<Device>& device) const;
    /// Replaces the device-level properties of `device`.
    void setDeviceProperties(const std::shared_ptr<Device>& device, const DeviceProperties& properties);
    /// The calibration the default device runs the pipeline with.
    CalibrationHandler getCalibrationData() const;
    /// Runs the pipeline with `handler` in place of the device's stored calibration.
    void setCalibrationData(const CalibrationHandler& handler);
    /// The calibration record sent with the pipeline; empty when the device's own is used.
    std::optional<EepromData> getEepromData() const;
    /// Replaces (or, empty, clears) the calibration record sent with the pipeline.
    void setEepromData(const std::optional<EepromData>& data);
    /// The id of the default device's calibration record (0 without a device or record).
    std::uint32_t getEepromId() const;
    /// True when the default device (or, without one, the held properties) has a calibration.
    bool isCalibrationDataAvailable() const;
    /// Camera tuning data for every camera of the default device, sent as an asset.
    void setCameraTuningBlobPath(const std::filesystem::path& path);
    /// Camera tuning data for the camera on `socket`.
    void setCameraTuningBlobPath(CameraBoardSocket socket, const std::filesystem::path& path);
    /// Camera tuning data for every camera of `device`.
    void setCameraTuningBlobPath(const std::shared_ptr<Device>& device, const std::filesystem::path& path);
    /// Camera tuning data for the camera on `socket` of `device`.
    void setCameraTuningBlobPath(const std::shared_ptr<Device>& device, CameraBoardSocket socket,
                                 const std::filesystem::path& path);
    /// Size of the default device's image-pipeline line buffer, bytes.
    void setSippBufferSize(int sizeBytes);
    /// Size of the default device's image-pipeline DMA buffer, bytes.
    void setSippDmaBufferSize(int sizeBytes);
    /// Largest piece the default device writes to the link at once, bytes.
    void setZiprailChunkSize(int sizeBytes);
    /// The line buffer size of `device`, bytes.
    void setSippBufferSize(const std::shared_ptr<Device>& device, int sizeBytes);
    /// The DMA buffer size of `device`, bytes.
    void setSippDmaBufferSize(const std::shared_ptr<Device>& device, int sizeBytes);
    /// The link chunk size of `device`, bytes.
    void setZiprailChunkSize(const std::shared_ptr<Device>& device, int sizeBytes);
    /// The default device's device-level properties in their older form.
    GlobalProperties getGlobalProperties() const;
    /// Replaces the device-level properties from their older form.
    void setGlobalProperties(const GlobalProperties& properties);

    // Calibration set-up.
    /// Extrinsics between the pipeline's devices. Before the build they are only kept (the
    /// devices receive them with the schema); after it every device the list names must agree
    /// with it on its origin camera, and then every device receives it at once. A device that
    /// refuses gets the earlier list back, as do those before it, and the error names it.
    void setMultiDeviceCalibration(const std::vector<MultiDeviceExtrinsics>& extrinsics);
    /// Forgets the extrinsics between devices.
    void clearMultiDeviceCalibration();
    /// The extrinsics between devices; empty when none are set.
    std::optional<std::vector<MultiDeviceExtrinsics>> getMultiDeviceCalibration() const;
    /// Whether the build gives each stereo device an AutoCalibration node; when never set,
    /// TARVIK_AUTOCALIBRATION may choose. Only before the build.
    void setAutoCalibrationMode(PipelineAutoCalibrationMode mode);
    /// The mode set with setAutoCalibrationMode.
    PipelineAutoCalibrationMode getAutoCalibrationMode() const;
    /// Marker geometry for the AutoCalibration nodes the build inserts. Only before the build.
    void setAutoCalibrationWorldConstraints(const WorldConstraints& constraints);
    /// The marker geometry set; empty when none.
    std::optional<WorldConstraints> getAutoCalibrationWorldConstraints() const;
    /// Forgets the marker geometry; only before the build.
    void clearAutoCalibrationWorldConstraints();

    /// The shared implementation (for the library's own nodes).
    std::shared_ptr<PipelineImpl> impl() const { return pimpl; }

private:
    std::shared_ptr<PipelineImpl> pimpl;
};

}  // namespace tavk
