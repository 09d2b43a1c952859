#pragma once
// State of tavk::RemoteConnection. Only the remote connection's sources include this file:
// it names the websocket server types, which stay out of the public header.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "remote_connection/websocket/server/ServerInterface.hpp"
#include "tavk/pipeline/Node.hpp"
#include "tavk/pipeline/datatype/DatatypeEnum.hpp"

namespace tavk {

class MessageQueue;
class Pipeline;
class ViewerHttpServer;

class RemoteConnectionImpl {
public:
    using ServiceHandler = std::function<foxglove::ServiceResponse(const foxglove::ServiceResponse&)>;

    /// Shared by a topic's entry and its publish thread.
    struct TopicControl {
        // Set by removeTopic of a topic fed by a node output: that queue stays open for the node.
        std::atomic<bool> stopping{false};
    };

    struct TopicData {
        std::string group;
        std::shared_ptr<MessageQueue> queue;
        std::uint32_t channelId = 0;
        std::unique_ptr<std::thread> thread;
        // Node-output topics are ended without closing their queue, so the node keeps sending.
        bool fedByOutput = false;
        std::shared_ptr<TopicControl> control;
    };

    RemoteConnectionImpl(const std::string& address, std::uint16_t websocketPort, bool serveViewer,
                         std::uint16_t httpPort);
    ~RemoteConnectionImpl();

    std::shared_ptr<MessageQueue> addTopic(const std::string& topicName, const std::string& group, unsigned maxSize,
                                           bool blocking, bool preferVisualization);
    void addTopic(const std::string& topicName, Node::Output& output, const std::string& group,
                  bool preferVisualization);
    bool removeTopic(const std::string& topicName);

    void registerPipeline(const Pipeline& pipeline);
    void registerService(const std::string& serviceName, std::function<nlohmann::json(const nlohmann::json&)> callback);
    void registerBinaryService(const std::string& serviceName,
                               std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> callback);
    int waitKey(int delay);
    void keyPressedCallback(int key);

    void setPipelineStateTimeout(std::chrono::milliseconds timeout) { pipelineStateTimeout = timeout; }
    std::uint16_t getWebsocketPort() const;

private:
    bool initWebsocketServer(const std::string& address, std::uint16_t port);
    bool initHttpServer(const std::string& address, std::uint16_t port);
    void exposeKeyPressedService();
    void exposeTopicGroupsService();
    void exposeLibraryVersionService();
    void exposePipelineService(const Pipeline& pipeline);
    /// Advertises the services and stores their handlers under the ids the server gave.
    void advertise(const std::vector<foxglove::ServiceWithoutId>& services, std::vector<ServiceHandler> handlers);
    void onServiceRequest(const foxglove::ServiceResponse& request, foxglove::ClientHandle client);

    void addPublishThread(const std::string& topicName, const std::shared_ptr<MessageQueue>& queue,
                          const std::string& group, bool preferVisualization, bool fedByOutput);
    void publishLoop(const std::string& topicName, const std::shared_ptr<MessageQueue>& queue,
                     bool preferVisualization, const std::shared_ptr<TopicControl>& control);
    /// Wakes a topic's publish thread so that it ends. A node-output queue stays on the node's
    /// output (a running output's targets cannot be changed) and is not closed, which would make
    /// the node fail; any other queue is closed.
    static void stopTopic(TopicData& topic);
    /// Joins a stopped topic's publish thread; a node-output queue then drops everything.
    static void finishTopic(TopicData& topic);
    /// Stops the servers and threads; safe to call twice (the destructor and a failed constructor).
    void shutdown();

    std::mutex keyMutex;
    std::condition_variable keyCondition;
    int lastKey = -1;
    // Raised by the destructor so that a waitKey still waiting returns -1 before members go.
    bool closing = false;
    int keyWaiters = 0;

    std::mutex topicsMutex;
    std::unordered_map<std::string, TopicData> topics;
    std::unique_ptr<foxglove::ServerInterface> server;
    std::unique_ptr<ViewerHttpServer> httpServer;
    std::mutex servicesMutex;
    std::map<std::uint32_t, ServiceHandler> serviceHandlers;
    std::function<std::uint8_t(DatatypeEnum)> messagePriority;
    std::atomic<std::chrono::milliseconds> pipelineStateTimeout{std::chrono::milliseconds(5000)};
};

}  // namespace tavk
