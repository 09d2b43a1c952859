#pragma once

#include "tavk/utility/Export.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavk/pipeline/Node.hpp"

namespace tavk {

class MessageQueue;
class Pipeline;
class RemoteConnectionImpl;

/// Lets web viewers watch a running application: queues and node outputs are published as
/// protobuf channels of a "foxglove.websocket.v1" websocket server, the viewer can call
/// services (keys, version, topic groups, pipeline schema and state, the application's own),
/// and the viewer page itself can be served over HTTP.
class TAVK_API RemoteConnection {
public:
    /// Loopback only: pass "0.0.0.0" to let viewers on other machines connect.
    static constexpr const char* DEFAULT_ADDRESS = "127.0.0.1";
    /// The websocket port viewers connect to unless told otherwise.
    static constexpr std::uint16_t DEFAULT_WEBSOCKET_PORT = 8765;
    /// The port of the viewer page when `serveViewer` is set.
    static constexpr std::uint16_t DEFAULT_HTTP_PORT = 8082;

    /// Starts the websocket server on `address`:`websocketPort` (0 picks a free port) and, with
    /// `serveViewer`, the viewer page on `httpPort`. Throws std::runtime_error when a server
    /// cannot start; whatever started is stopped again first.
    explicit RemoteConnection(const std::string& address = DEFAULT_ADDRESS,
                              std::uint16_t websocketPort = DEFAULT_WEBSOCKET_PORT, bool serveViewer = true,
                              std::uint16_t httpPort = DEFAULT_HTTP_PORT);
    RemoteConnection(const RemoteConnection&) = delete;
    RemoteConnection& operator=(const RemoteConnection&) = delete;
    /// Closes the topics, stops the servers and joins every thread; must not run on a thread of
    /// this object.
    ~RemoteConnection();

    /// Publishes what the application sends into the returned queue. The channel is advertised
    /// with the first message's schema. A topic name that is not valid UTF-8 throws
    /// std::invalid_argument.
    std::shared_ptr<MessageQueue> addTopic(const std::string& topicName, const std::string& group = "",
                                           unsigned maxSize = 16, bool blocking = false,
                                           bool preferVisualization = false);
    /// Publishes the messages of a node output; only before the pipeline is built. An output
    /// none of whose message kinds the viewer can show (ImgFrame, EncodedFrame,
    /// SegmentationMask, NNData, ImgDetections, SpatialImgDetections, IMUData, PointCloudData,
    /// RGBDData, ImgAnnotations; Map2D and Clusters with `preferVisualization`) throws
    /// std::invalid_argument naming the topic, the output and its node.
    void addTopic(const std::string& topicName, Node::Output& output, const std::string& group = "",
                  bool preferVisualization = false);
    /// Stops publishing the topic and withdraws its channel; false when there is none.
    bool removeTopic(const std::string& topicName);

    /// Offers "pipelineSchema", "fullPipelineSchema" and "pipelineState" for a built pipeline.
    void registerPipeline(const Pipeline& pipeline);
    /// Offers a service answering JSON with JSON. The callback runs on the server's thread, one
    /// call at a time; an exception it throws is answered as a failure with its text.
    void registerService(const std::string& serviceName, std::function<nlohmann::json(const nlohmann::json&)> callback);
    /// Offers a service answering request bytes with reply bytes, on the same terms as
    /// `registerService`.
    void registerBinaryService(const std::string& serviceName,
                               std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> callback);

    /// The next key a viewer typed: one received before the call is returned at once; otherwise
    /// waits up to `delay` milliseconds (0 or less: until a key comes) and gives -1 without one.
    int waitKey(int delay = 0);

    /// How long one "pipelineState" call waits for the pipeline's answer (5 s by default).
    void setPipelineStateTimeout(std::chrono::milliseconds timeout);
    /// The port the websocket server listens on.
    std::uint16_t getWebsocketPort() const;

private:
    std::unique_ptr<RemoteConnectionImpl> impl;
};

}  // namespace tavk
