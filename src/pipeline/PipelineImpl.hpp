#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tavk/pipeline/AssetManager.hpp"
#include "tavk/pipeline/LockingQueue.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/Node.hpp"

namespace tavk {

class Device;

/// The pipeline's state: its nodes, devices, host queues and run state. Always owned by a
/// shared pointer (nodes keep weak references to it).
class PipelineImpl : public std::enable_shared_from_this<PipelineImpl> {
public:
    using Task = std::function<void()>;

    explicit PipelineImpl(bool createImplicitDevice);
    explicit PipelineImpl(std::shared_ptr<Device> device);
    PipelineImpl(const PipelineImpl&) = delete;
    PipelineImpl& operator=(const PipelineImpl&) = delete;
    ~PipelineImpl();

    // Nodes.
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

private:
    void waitForHostNodes();

    std::unordered_map<Node::Id, std::shared_ptr<Device>> bridgeDevices;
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
};

}  // namespace tavk
