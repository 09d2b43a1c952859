#pragma once

#include "utility/InternalApi.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"

namespace tavk {
class ZiprailConnection;
class ZiprailStream;
class OwnedPacket;
}

namespace tavk::node::internal {

/// What both host ends of a link bridge share: the stream name and the connection in use, which
/// the pipeline replaces or withdraws while the node's loop may be running.
class TAVK_INTERNAL_API ZiprailHostBridge {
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

    /// How long the stream may fail on a link that stays healthy before the node gives up
    /// (10 s; tests shorten it).
    void setHealthyLinkLimit(std::chrono::milliseconds limit) { healthyLinkLimit = limit; }

protected:
    /// Waits, while `node` runs, for a new connection (true) or a disconnect/stop (false).
    /// On a connection that stays healthy for 10 s it gives up with std::runtime_error
    /// "<kind> '<stream>': stream could not be opened|failed although the device connection
    /// is healthy". `whileWaiting` runs every 100 ms without the lock.
    bool parkUntilReconnect(ThreadedNode& node, const char* kind, const std::shared_ptr<ZiprailConnection>& oldConnection,
                            bool openFailed, const std::function<void()>& whileWaiting = {});
    /// Takes the pending connection: its copy, and clears the change flag.
    std::shared_ptr<ZiprailConnection> takeConnection();

    mutable std::mutex connectionMutex;
    std::condition_variable connectionChanged;
    std::shared_ptr<ZiprailConnection> connection;
    std::string streamName;
    bool disconnected = false;
    bool newConnection = false;
    std::chrono::milliseconds healthyLinkLimit{10000};
};

/// Host end of a device-to-host bridge: reads its stream and sends each message on "out".
class TAVK_INTERNAL_API ZiprailInHost : public NodeCRTP<ThreadedHostNode, ZiprailInHost>, public ZiprailHostBridge {
public:
    static constexpr const char* NAME = "ZiprailInHost";

    bool isBuiltInNode() const override { return true; }
    void run() override;

    Output out{*this, {"out", "", {{DatatypeEnum::Buffer, true}}}};

protected:
    /// The next packet of the stream; a derived class may supply packets from elsewhere.
    virtual OwnedPacket readStreamMessage();

private:
    ZiprailStream* currentStream = nullptr;
};

/// Host end of a host-to-device bridge: writes each message reaching "in" to its stream.
class TAVK_INTERNAL_API ZiprailOutHost : public NodeCRTP<ThreadedHostNode, ZiprailOutHost>, public ZiprailHostBridge {
public:
    static constexpr const char* NAME = "ZiprailOutHost";

    bool isBuiltInNode() const override { return true; }
    void run() override;

    /// Lets the loop grow the stream for a message larger than it.
    void allowStreamResize(bool allow) { streamResize = allow; }
    bool isStreamResizeAllowed() const { return streamResize; }

    Input in{*this, {"in", "", true, 3, {{DatatypeEnum::Buffer, true}}, false}};

private:
    void drainUntilStopped();
    bool streamResize = false;
};

}  // namespace tavk::node::internal
