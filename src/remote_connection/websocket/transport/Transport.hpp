#pragma once
// The network side of the websocket server: listening socket, handshakes, framing and one send
// queue per connection. Kept free of the websocket library's headers, which only
// BeastTransport.cpp includes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "remote_connection/websocket/server/ServerTypes.hpp"

namespace foxglove {

using FrameBytes = std::shared_ptr<const std::string>;

/// One websocket connection. Its send queue is read by the dropping policy.
class Connection {
   public:
    virtual ~Connection() = default;

    /// Peer as "address:port" ("[address]:port" for IPv6), "Unknown" when there is none.
    virtual const std::string& endpointText() const = 0;
    /// Path and query of the handshake request.
    virtual const std::string& resource() const = 0;

    /// Queues one frame; safe from any thread, never waits for the network.
    /// Throws std::runtime_error when the connection is not open.
    virtual void send(FrameBytes bytes, bool text) = 0;
    /// Queues one binary frame made of a short head of its own (at most kMaxHead bytes) and a
    /// body it shares with other frames; the body is written as it is, never copied.
    static constexpr size_t kMaxHead = 16;
    virtual void sendBinary(const uint8_t* head, size_t headSize, SharedPayload body) = 0;
    /// Frames queued and not yet taken by the writer, and their payload bytes.
    virtual size_t queuedFrames() const = 0;
    virtual size_t queuedBytes() const = 0;

    /// Starts the closing handshake (queued behind frames already waiting).
    virtual void close(uint16_t code, const std::string& reason) = 0;
    /// Drops the connection without a closing handshake.
    virtual void terminate() = 0;
};

/// Callbacks of the transport, all run on its network thread.
class TransportEvents {
   public:
    virtual ~TransportEvents() = default;
    /// Handshake read: return true to accept, false to refuse with HTTP 400.
    virtual bool acceptHandshake(const std::shared_ptr<Connection>& connection, const std::vector<std::string>& subprotocols) = 0;
    virtual void onConnectionOpen(const std::shared_ptr<Connection>& connection) = 0;
    virtual void onConnectionClose(const std::shared_ptr<Connection>& connection) = 0;
    virtual void onMessage(const std::shared_ptr<Connection>& connection, FrameBytes payload, bool text) = 0;
};

struct TransportSettings {
    bool tls = false;
    std::string certificatePath;
    std::string privateKeyPath;
    bool perMessageDeflate = false;
    std::string subprotocol;
    std::chrono::milliseconds handshakeTimeout{5000};
    size_t maxMessageSize = 32000000;
    size_t maxHttpBody = 32000000;
};

class Transport {
   public:
    static std::unique_ptr<Transport> create(const TransportSettings& settings, TransportEvents& events, LogCallback log);
    virtual ~Transport() = default;

    /// Resolves, binds (address reuse only) and listens; throws with the library's message.
    virtual void listen(const std::string& host, uint16_t port) = 0;
    virtual void startAccepting() = 0;
    virtual bool listening() const = 0;
    /// Address of the listening socket as text, and its port; throw when not listening.
    virtual std::string localAddress() const = 0;
    virtual uint16_t localPort() const = 0;

    /// Runs the network loop on the calling thread until it runs out of work or is stopped.
    virtual void run() = 0;
    virtual bool stopped() const = 0;
    /// Closes the listening socket on the network thread and lets the loop end once idle.
    virtual void stopListening() = 0;
    /// Waits until the loop has stopped or the time is up; true when stopped.
    virtual bool waitStopped(std::chrono::milliseconds timeout) = 0;
    /// Stops the loop at once.
    virtual void stopLoop() = 0;
};

}  // namespace foxglove
