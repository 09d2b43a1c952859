// The connection type of plain websockets.

#include "remote_connection/websocket/transport/BeastSession.hpp"

namespace foxglove::beast_transport {

void startPlainSession(SessionHost& host, tcp::socket socket, std::string endpoint) {
    std::make_shared<Session<PlainStream>>(host, nullptr, std::move(endpoint), std::move(socket))->start();
}

}  // namespace foxglove::beast_transport
