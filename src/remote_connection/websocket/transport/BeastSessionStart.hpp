#pragma once
// What the listening side of the Beast transport needs of a connection: the connection types are
// compiled in their own units (BeastSessionPlain.cpp, BeastSessionTls.cpp), so the transport
// names only the socket.

#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "remote_connection/websocket/transport/Transport.hpp"

namespace foxglove::beast_transport {

/// The transport as its connections see it; it outlives them, as its network loop does.
class SessionHost {
   public:
    virtual const TransportSettings& settings() const = 0;
    virtual TransportEvents& events() = 0;
    virtual void log(WebSocketLogLevel level, const std::string& text) const = 0;

   protected:
    ~SessionHost() = default;
};

/// Start the handshake of an accepted connection, plain or over TLS (from the settings' files).
void startPlainSession(SessionHost& host, boost::asio::ip::tcp::socket socket, std::string endpoint);
void startTlsSession(SessionHost& host, boost::asio::ip::tcp::socket socket, std::string endpoint);

}  // namespace foxglove::beast_transport
