#pragma once

#include "utility/InternalApi.hpp"
// Options, owner callbacks and small records of the viewer's websocket server.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "remote_connection/websocket/protocol/ProtocolRecords.hpp"

namespace foxglove {

/// Names one viewer connection; ordered containers order it by the connection it refers to,
/// so an expired handle still finds its own entry.
using ClientHandle = std::weak_ptr<void>;
using ClientHandleLess = std::owner_less<ClientHandle>;

enum class WebSocketLogLevel : uint8_t { Debug = 0, Info = 1, Warn = 2, Error = 3, Critical = 4 };
using LogCallback = std::function<void(WebSocketLogLevel, const char*)>;

struct TAVK_INTERNAL_API ServerOptions {
    std::vector<std::string> capabilities;
    std::vector<std::string> supportedEncodings;
    std::unordered_map<std::string, std::string> metadata;
    std::unordered_map<uint8_t, uint64_t> priorityByteLimits = {{0, 10000000}};
    std::unordered_map<uint8_t, uint64_t> priorityMessageLimits = {{0, 10}};
    uint8_t droppingPolicy = 1;  // 0 limits buffered bytes, 1 limits queued frames
    bool tlsEnabled = false;
    std::string certificatePath;
    std::string privateKeyPath;
    std::string sessionId;
    bool compressFrames = false;
    std::vector<std::regex> clientTopicPatterns;
    uint64_t workerThreadCount = 1;
};

enum class ParameterWatchAction : uint8_t { SUBSCRIBE = 0, UNSUBSCRIBE = 1 };

/// A binary message a client published on one of its advertised channels.
struct TAVK_INTERNAL_API ClientDataFrame {
    uint64_t receiveTime = 0;
    uint64_t handleTime = 0;
    uint32_t sequence = 0;
    ClientChannel channel;
    size_t dataLength = 0;
    std::vector<uint8_t> data;  // the whole frame; the payload starts at byte 5
};

using MapOfSets = std::unordered_map<std::string, std::unordered_set<std::string>>;

/// Bytes that several outgoing frames may carry at once: `owner` keeps `data` alive until the
/// last frame holding them has been written.
struct TAVK_INTERNAL_API SharedPayload {
    std::shared_ptr<const void> owner;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

struct TAVK_INTERNAL_API ServerHandlers {
    std::function<void(uint32_t, ClientHandle)> onSubscribe;
    std::function<void(uint32_t, ClientHandle)> onUnsubscribe;
    std::function<void(const ClientChannel&, ClientHandle)> onClientAdvertise;
    std::function<void(uint32_t, ClientHandle)> onClientUnadvertise;
    std::function<void(const ClientDataFrame&, ClientHandle)> onClientMessage;
    std::function<void(const std::vector<std::string>&, const std::optional<std::string>&, ClientHandle)> onParameterRequest;
    std::function<void(const std::vector<Parameter>&, const std::optional<std::string>&, ClientHandle)> onParameterChange;
    std::function<void(const std::vector<std::string>&, ParameterWatchAction, ClientHandle)> onParameterSubscription;
    std::function<void(const ServiceResponse&, ClientHandle)> onServiceRequest;
    std::function<void(bool)> onGraphSubscription;
    std::function<void(const std::string&, uint32_t, ClientHandle)> onFetchAsset;
};

struct TAVK_INTERNAL_API Status {
    StatusSeverity level = StatusSeverity::INFO;
    std::string message;
    std::optional<std::string> id;
};

struct TAVK_INTERNAL_API AssetReply {
    uint32_t requestId = 0;
    uint8_t status = 0;  // 0 success, 1 error
    std::string errorText;
    std::vector<uint8_t> data;
};

/// An error that also names the id of what failed.
template <typename IdType>
class ExeptionWithId : public std::runtime_error {
   public:
    ExeptionWithId(IdType id, const std::string& what) : std::runtime_error(what), _id(id) {}
    IdType id() const { return _id; }

   private:
    IdType _id;
};

class TAVK_INTERNAL_API ServiceError : public ExeptionWithId<uint32_t> {
    using ExeptionWithId::ExeptionWithId;
};

/// Thrown by a client message handler to report a problem with the client's channel.
class TAVK_INTERNAL_API ClientChannelError : public ExeptionWithId<uint32_t> {
    using ExeptionWithId::ExeptionWithId;
};

enum class ClientBinaryOpcode : uint8_t { MESSAGE_DATA = 1, SERVICE_CALL_REQUEST = 2 };
enum class ServerBinaryOpcode : uint8_t { MESSAGE_DATA = 1, TIME_DATA = 2, SERVICE_CALL_RESPONSE = 3, FETCH_ASSET_RESPONSE = 4 };

}  // namespace foxglove
