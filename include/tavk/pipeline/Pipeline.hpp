#pragma once

#include <memory>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavk/pipeline/AssetManager.hpp"
#include "tavk/pipeline/DeviceNode.hpp"
#include "tavk/pipeline/Node.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"

namespace tavk {

class Device;
class PipelineImpl;

/// The application's handle of one dataflow pipeline. Copies share the pipeline; it stops and
/// waits for its host nodes when the last handle (and node reference) goes.
class Pipeline {
public:
    /// With `createImplicitDevice` false the pipeline starts without a default device (host
    /// only until a device is added).
    explicit Pipeline(bool createImplicitDevice = false);
    explicit Pipeline(std::shared_ptr<Device> defaultDevice);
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

    void add(const std::shared_ptr<Node>& node);
    void remove(const std::shared_ptr<Node>& node);
    std::vector<std::shared_ptr<Node>> getAllNodes() const;
    std::shared_ptr<Node> getNode(Node::Id id) const;
    std::vector<std::shared_ptr<Node>> getSourceNodes() const;
    std::unordered_map<Node::Id, Node::ConnectionSet> getConnectionMap() const;
    std::vector<Node::Connection> getConnections() const;
    static bool canConnect(const Node::Output& output, const Node::Input& input);

    bool isHostOnly() const;
    bool isDeviceOnly() const;
    bool isBuilt() const;
    bool isRunning() const;

    std::shared_ptr<Device> getDefaultDevice() const;
    std::vector<std::shared_ptr<Device>> getDevices() const;
    std::shared_ptr<Device> addDevice(const std::shared_ptr<Device>& device);

    AssetManager& getAssetManager();

    void build();
    /// Builds once, then starts the host nodes' threads.
    void start();
    /// Stops the host nodes and closes the host queues; never throws for a node that fails.
    void stop();
    /// Waits for the host nodes' threads; rethrows, once, a host node's failure that was not
    /// a std::runtime_error (the pipeline has stopped then).
    void wait();
    /// start, then run posted tasks on this thread until the pipeline stops, then wait.
    void run();
    /// Runs posted tasks on this thread; waits up to `timeoutSeconds` (negative: no limit) for
    /// the first one when `waitForTasks`.
    void processTasks(bool waitForTasks = false, double timeoutSeconds = -1.0);

    std::shared_ptr<PipelineImpl> impl() const { return pimpl; }

private:
    std::shared_ptr<PipelineImpl> pimpl;
};

}  // namespace tavk
