// Binary frames from clients (their channel messages and service calls) and asset requests.

#include <chrono>
#include <nlohmann/json.hpp>

#include "remote_connection/Capabilities.hpp"
#include "remote_connection/websocket/protocol/FrameCodec.hpp"
#include "remote_connection/websocket/server/ServerImpl.hpp"

namespace foxglove {

// Dispatches on the first byte. Each refusal is answered with a status message, and the connection
// stays open.
void ServerImpl::handleBinaryMessage(const ClientHandle& client, const std::string& bytes) {
    if (bytes.empty()) {
        logAndSendStatus(client, StatusSeverity::ERROR, "Received an empty binary message");
        return;
    }
    // The cast matters where char is signed: byte 0x80 must become 128, not -128, for the table
    // lookup and for the number shown in messages.
    const auto opcode = uint8_t(bytes[0]);
    const auto capability = tavk::remote::capabilityByClientBinaryOpcode.find(opcode);
    // An opcode that the table does not list passes this check and is sorted out by the switch; if
    // it matches no case, it ends at the "Unrecognized" answer.
    if (capability != tavk::remote::capabilityByClientBinaryOpcode.end() && !capabilityEnabled(capability->second)) {
        logAndSendStatus(client, StatusSeverity::ERROR,
                         "Binary operation '" + std::to_string(opcode) + "' not supported as server capability '" +
                             capability->second + "' is missing");
        return;
    }
    switch (ClientBinaryOpcode(opcode)) {
        case ClientBinaryOpcode::MESSAGE_DATA: handleClientMessageData(client, bytes); return;
        case ClientBinaryOpcode::SERVICE_CALL_REQUEST: handleServiceCallRequest(client, bytes); return;
    }
    logAndSendStatus(client, StatusSeverity::ERROR, "Unrecognized client opcode " + std::to_string(opcode));
}

// Finds the channel the client advertised under the given id and hands the message to the handler.
// Without a handler the message is discarded silently, before any checking.
void ServerImpl::handleClientMessageData(const ClientHandle& client, const std::string& bytes) {
    if (!_handlers.onClientMessage) return;
    // One opcode byte and a four-byte channel id are the minimum; a message of exactly 5 bytes is
    // valid and has no content after them.
    if (bytes.size() < 5) {
        logAndSendStatus(client, StatusSeverity::ERROR, "Invalid message length " + std::to_string(bytes.size()));
        return;
    }
    const auto now = uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // The id is little-endian and put together byte by byte, so neither the host's byte order nor
    // alignment matters. The bytes 02 01 00 00 give 2 + 1 * 256 = 258.
    const uint32_t channelId = uint32_t(data[1]) | (uint32_t(data[2]) << 8) | (uint32_t(data[3]) << 16) | (uint32_t(data[4]) << 24);

    // Held while the handler runs as well, so onConnectionClose cannot erase this client's
    // channels in the meantime. A handler must not wait for anything that needs this lock
    // exclusively.
    std::shared_lock lock(_clientPublicationsLock);
    const auto entry = _clientPublications.find(client);
    if (entry == _clientPublications.end()) {
        logAndSendStatus(client, StatusSeverity::ERROR, "Client has no advertised channels");
        return;
    }
    // Ids are looked up among this client's own channels, so two clients may use the same id for
    // different channels.
    const auto channel = entry->second.find(channelId);
    if (channel == entry->second.end()) {
        logAndSendStatus(client, StatusSeverity::ERROR, "Channel " + std::to_string(channelId) + " is not advertised");
        return;
    }
    // The data is the complete message including its five leading bytes, and the size counts them
    // too; a handler has to skip them to reach the content.
    ClientDataFrame frame{now, now, 0, channel->second, bytes.size(), std::vector<uint8_t>(data, data + bytes.size())};
    try {
        _handlers.onClientMessage(frame, client);
    } catch (const ClientChannelError& e) {
        logAndSendStatus(client, StatusSeverity::ERROR, e.what());
    } catch (...) {
        logAndSendStatus(client, StatusSeverity::ERROR, "clientPublish: Failed to execute handler");
    }
}

void ServerImpl::handleServiceCallRequest(const ClientHandle& client, const std::string& bytes) {
    // One opcode byte plus at least 12 bytes for read below, which gets everything after the
    // opcode. A message of 13 bytes therefore passes with exactly 12.
    if (bytes.size() < 13) {
        // Too short to carry ids: the failure names service 0 and call 0.
        const auto message = "Invalid service call request length " + std::to_string(bytes.size());
        sendServiceFailure(client, 0, 0, message);
        log(WebSocketLogLevel::Error, message);
        return;
    }
    ServiceResponse request;
    request.read(reinterpret_cast<const uint8_t*>(bytes.data()) + 1, bytes.size() - 1);
    {
        // Released before the handler is called, because a handler that advertises or withdraws
        // services needs this lock exclusively.
        std::shared_lock lock(_servicesLock);
        if (_services.count(request.serviceId) == 0) {
            const auto message = "Service " + std::to_string(request.serviceId) + " is not advertised";
            sendServiceFailure(client, request.serviceId, request.callId, message);
            log(WebSocketLogLevel::Error, message);
            return;
        }
    }
    try {
        if (!_handlers.onServiceRequest) throw ServiceError(request.serviceId, "No service handler");
        // A normal return sends nothing from here: the answer is given through
        // sendServiceResponse. A std::exception becomes a failure reply with the same service and
        // call id, so the client can match it to its call.
        _handlers.onServiceRequest(request, client);
    } catch (const std::exception& e) {
        sendServiceFailure(client, request.serviceId, request.callId, e.what());
        log(WebSocketLogLevel::Error, e.what());
    }
}

void ServerImpl::handleFetchAsset(const nlohmann::json& payload, const ClientHandle& client) {
    // A missing "uri", or one that is not a string, throws a JSON exception that this function
    // leaves to its caller.
    const auto uri = payload.at("uri").get<std::string>();
    const uint32_t requestId = readId(payload, "requestId");
    // The request id is passed along so that the reply, sent through sendFetchAssetResponse, can
    // be matched to the request.
    _handlers.onFetchAsset(uri, requestId, client);
}

}  // namespace foxglove
