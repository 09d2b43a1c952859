#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"

namespace tavk {
class ZiprailConnection;
}

namespace tavk::node::internal {

/// What both host ends of a link bridge share: the stream name and the connection in use, which
/// the pipeline replaces or withdraws while the node's loop may be running.
class ZiprailHostBridge {
public:
    virtual ~ZiprailHostBridge();

    /// Called during the build, before the node's thread starts.
    void setStreamName(const std::string& name) { streamName = name; }
    std::string getStreamName() const { return streamName; }

    /// Replaces the connection and wakes the loop so it reopens its stream on it.
    void setConnection(std::shared_ptr<ZiprailConnection> newConnection);
    /// Withdraws the connection (stop or device loss) and wakes the loop.
    void disconnect();

    std::shared_ptr<ZiprailConnection> getConnection() const;
    bool isDisconnected() const;

protected:
    mutable std::mutex connectionMutex;
    std::condition_variable connectionChanged;
    std::shared_ptr<ZiprailConnection> connection;
    std::string streamName;
    bool disconnected = false;
    bool newConnection = false;
};

/// Host end of a device-to-host bridge: reads its stream and sends each message on "out".
class ZiprailInHost : public NodeCRTP<ThreadedHostNode, ZiprailInHost>, public ZiprailHostBridge {
public:
    static constexpr const char* NAME = "ZiprailInHost";

    bool isBuiltInNode() const override { return true; }
    void run() override;

    Output out{*this, {"out", "", {{DatatypeEnum::Buffer, true}}}};
};

/// Host end of a host-to-device bridge: writes each message reaching "in" to its stream.
class ZiprailOutHost : public NodeCRTP<ThreadedHostNode, ZiprailOutHost>, public ZiprailHostBridge {
public:
    static constexpr const char* NAME = "ZiprailOutHost";

    bool isBuiltInNode() const override { return true; }
    void run() override;

    /// Lets the loop grow the stream for a message larger than it.
    void allowStreamResize(bool allow) { streamResize = allow; }
    bool isStreamResizeAllowed() const { return streamResize; }

    Input in{*this, {"in", "", true, 3, {{DatatypeEnum::Buffer, true}}, false}};

private:
    bool streamResize = false;
};

}  // namespace tavk::node::internal
