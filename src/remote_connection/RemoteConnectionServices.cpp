// Services of the remote connection: the built-in ones, the pipeline's, the application's, the
// router that answers every call, and waitKey.

#include <stdexcept>

#include "pipeline/schema/NodePropertiesJson.hpp"
#include "remote_connection/RemoteConnectionImpl.hpp"
#include "tavk/build/version.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/PipelineStateApi.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters one to one, with no terminating zero; an empty text gives an empty vector.
Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

/// Compact, strict UTF-8 (an invalid byte throws).
Bytes compact(const nlohmann::json& value) {
    return bytesOf(value.dump());
}

/// {"name": "value"}: the spacing of the fixed replies.
Bytes fixedReply(const std::string& member, const std::string& value) {
    // The value goes through the JSON library so that quotes and control characters in it are
    // escaped, which matters for exception texts. The member name is pasted in as it is and must
    // need no escaping. fixedReply("status", "Received key") gives {"status": "Received key"};
    // dumping a whole object would leave out the space after the colon.
    return bytesOf("{\"" + member + "\": " + nlohmann::json(value).dump() + "}");
}

// Sets the data only; onServiceRequest adds the service id and call id before sending.
foxglove::ServiceResponse reply(Bytes data) {
    foxglove::ServiceResponse response;
    response.data = std::move(data);
    return response;
}

// Exceptions are on and comments are not accepted, so an empty or malformed request throws here
// and leaves the handler that called it.
nlohmann::json parseRequest(const foxglove::ServiceResponse& request) {
    return nlohmann::json::parse(request.data.begin(), request.data.end(), nullptr, true, false);
}

foxglove::ServiceWithoutId definition(const std::string& name, const std::string& type,
                                      const std::string& requestSchema, const std::string& responseSchema) {
    foxglove::ServiceWithoutId service;
    service.name = name;
    service.type = type;
    service.request = foxglove::ServiceRequestDefinition{type, requestSchema, "", ""};
    service.response = foxglove::ServiceRequestDefinition{type, responseSchema, "", ""};
    return service;
}

// The schema names are derived from the service name: "keyPressed" gives "keyPressedRequest" and
// "keyPressedResponse".
foxglove::ServiceWithoutId namedDefinition(const std::string& name, const std::string& type) {
    return definition(name, type, name + "Request", name + "Response");
}

// Unlike namedDefinition, request and response share the bare service name as their schema name.
foxglove::ServiceWithoutId pipelineDefinition(const std::string& name) {
    return definition(name, "json", name, name);
}

}  // namespace

void RemoteConnectionImpl::advertise(const std::vector<foxglove::ServiceWithoutId>& services,
                                     std::vector<ServiceHandler> handlers) {
    // The lock spans the advertisement, so a call for a new id waits for its handler instead
    // of being answered "Service not found".
    std::lock_guard<std::mutex> lock(servicesMutex);
    // Ids are paired with handlers by position, so both lists must be in the same order; the loop
    // stops at the shorter one. The mutex is not recursive: a call back into onServiceRequest on
    // this thread would deadlock.
    const auto ids = server->advertiseServices(services);
    for (std::size_t i = 0; i < ids.size() && i < handlers.size(); ++i) serviceHandlers[ids[i]] = std::move(handlers[i]);
}

void RemoteConnectionImpl::onServiceRequest(const foxglove::ServiceResponse& request, foxglove::ClientHandle client) {
    logger::info("Received service request from client {}", server->endpointText(client));
    ServiceHandler handler;
    {
        std::lock_guard<std::mutex> lock(servicesMutex);
        if (const auto found = serviceHandlers.find(request.serviceId); found != serviceHandlers.end()) {
            // The handler is copied so that it runs without the lock. A slow one, such as a
            // pipeline state query, then does not hold up advertise, and a handler may itself
            // register a service.
            handler = found->second;
        }
    }
    if (!handler) {
        server->sendServiceFailure(client, request.serviceId, request.callId, "Service not found");
        return;
    }
    // A throwing handler is answered by the server with a failure carrying the error's text.
    auto response = handler(request);
    // Handlers do not know which call they answer, so the ids are written here over whatever the
    // response holds.
    response.serviceId = request.serviceId;
    response.callId = request.callId;
    server->sendServiceResponse(client, response);
}

void RemoteConnectionImpl::exposeKeyPressedService() {
    advertise({namedDefinition("keyPressed", "json")}, {[this](const foxglove::ServiceResponse& request) {
                  // A missing "key" member or one that is not a string throws, like malformed
                  // JSON.
                  const auto key = parseRequest(request).at("key").get<std::string>();
                  // The size counts bytes, not characters: "a" passes, while "é" takes two bytes
                  // in UTF-8 and is refused, as is an empty string.
                  if (key.size() != 1) return reply(fixedReply("error", "Invalid key pressed. Expected a single character"));
                  // The parser accepts only valid UTF-8, so a single byte is between 0 and 127:
                  // "a" gives 97. The value -1, which waitKey uses for "no key", cannot come from
                  // here.
                  keyPressedCallback(static_cast<int>(static_cast<std::int8_t>(key[0])));
                  return reply(fixedReply("status", "Received key"));
              }});
}

void RemoteConnectionImpl::exposeTopicGroupsService() {
    advertise({pipelineDefinition("topicGroups")}, {[this](const foxglove::ServiceResponse&) {
                  // Starts as an object so that a connection without topics answers {} and not
                  // null.
                  nlohmann::json groups = nlohmann::json::object();
                  {
                      std::lock_guard<std::mutex> lock(topicsMutex);
                      for (const auto& [name, topic] : topics) groups[name] = topic.group;
                  }
                  return reply(compact(groups));
              }});
}

void RemoteConnectionImpl::exposeLibraryVersionService() {
    advertise({namedDefinition("libraryVersion", "json")}, {[](const foxglove::ServiceResponse& request) {
                  (void)parseRequest(request);
                  // The version is sent as bare text, not as a quoted JSON string. The request is
                  // parsed only so that malformed JSON still fails.
                  return reply(bytesOf(build::VERSION));
              }});
}

void RemoteConnectionImpl::registerPipeline(const Pipeline& pipeline) {
    exposePipelineService(pipeline);
}

void RemoteConnectionImpl::exposePipelineService(const Pipeline& pipeline) {
    if (!pipeline.isBuilt()) throw std::runtime_error("Pipeline is not built. Call Pipeline::build first!");

    // Every reply is computed before anything is advertised: a failure here must not leave
    // services behind that answer nothing.
    nlohmann::json deviceSchema = pipeline.getDevicePipelineSchema(SerializationType::JSON_TEXT, false);
    expandNodeProperties(deviceSchema, false);
    // The schemas are turned into bytes once and the handlers return these copies, so a change to
    // the pipeline after registration does not show up in the replies.
    const auto schemaReply = compact(nlohmann::json{{"pipeline", deviceSchema}});
    const nlohmann::json fullSchema = pipeline.getPipelineSchema(SerializationType::JSON_TEXT, false);
    const auto fullSchemaReply = compact(nlohmann::json{{"pipeline", fullSchema}});

    ServiceHandler stateHandler;
    // Decided once, at registration. The state service is advertised in both cases, so that a
    // viewer gets a reason instead of "Service not found".
    if (pipeline.isPipelineDebuggingEnabled()) {
        const PipelineStateApi api(pipeline.getPipelineStateOut(), pipeline.getPipelineStateRequest(),
                                   pipeline.getAllNodes());
        // The handler keeps its own copy of the api object. The timeout is read on every call, so
        // setPipelineStateTimeout also affects a service that is already registered.
        stateHandler = [this, api](const foxglove::ServiceResponse&) {
            auto query = api.nodes();
            // The handler worker serves every viewer: a pipeline that does not answer must not
            // hold it for ever.
            query.setTimeout(pipelineStateTimeout.load());
            // A closed queue and a timeout become ordinary replies with an "error" member; other
            // exceptions leave the handler.
            try {
                return reply(compact(query.detailed().toJson()));
            } catch (const MessageQueue::QueueException&) {
                return reply(fixedReply("error", "Message queue closed."));
            } catch (const PipelineStateTimeout& e) {
                return reply(fixedReply("error", e.what()));
            }
        };
    } else {
        stateHandler = [](const foxglove::ServiceResponse&) {
            return reply(fixedReply("error", "Pipeline debugging disabled. Cannot get pipeline state."));
        };
    }

    advertise({pipelineDefinition("pipelineSchema"), pipelineDefinition("fullPipelineSchema"),
               pipelineDefinition("pipelineState")},
              {[schemaReply](const foxglove::ServiceResponse&) { return reply(schemaReply); },
               [fullSchemaReply](const foxglove::ServiceResponse&) { return reply(fullSchemaReply); },
               std::move(stateHandler)});
}

void RemoteConnectionImpl::registerService(const std::string& serviceName,
                                           std::function<nlohmann::json(const nlohmann::json&)> callback) {
    advertise({namedDefinition(serviceName, "json")},
              {[callback = std::move(callback)](const foxglove::ServiceResponse& request) {
                  // An exception from the parser, the callback or the strict dump of its result
                  // ends the call without a reply from here.
                  return reply(compact(callback(parseRequest(request))));
              }});
}

void RemoteConnectionImpl::registerBinaryService(const std::string& serviceName,
                                                 std::function<Bytes(const Bytes&)> callback) {
    advertise({namedDefinition(serviceName, "binary")},
              {[callback = std::move(callback)](const foxglove::ServiceResponse& request) {
                  // The bytes go to the callback and back unchanged, with no JSON parsing or UTF-8
                  // check.
                  return reply(callback(request.data));
              }});
}

void RemoteConnectionImpl::keyPressedCallback(int key) {
    std::lock_guard<std::mutex> lock(keyMutex);
    // There is one slot, not a queue: if 97 and then 98 arrive before a waitKey call, only 98 is
    // returned.
    lastKey = key;
    keyCondition.notify_all();
}

// Returns the key, or -1 on timeout or shutdown. A delay of zero or less waits without limit.
int RemoteConnectionImpl::waitKey(int delay) {
    std::unique_lock<std::mutex> lock(keyMutex);
    if (closing) return -1;
    // A key that arrived before the call is used up at once, whatever the delay: with lastKey at
    // 97 this call returns 97 and the next one waits.
    const int earlier = lastKey;
    lastKey = -1;
    if (earlier != -1) return earlier;

    ++keyWaiters;
    // Guards against spurious wakeups and against a second waiter: notify_all wakes both, the
    // first takes the key and resets the slot, and the other goes back to sleep.
    const auto woken = [this] { return lastKey != -1 || closing; };
    if (delay <= 0) {
        keyCondition.wait(lock, woken);
    } else {
        // The deadline is fixed before waiting, so wakeups without a key do not extend it, and the
        // steady clock ignores changes to the system time.
        keyCondition.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(delay), woken);
    }
    const int key = lastKey;
    lastKey = -1;
    --keyWaiters;
    // The destructor waits for the last waiter to leave before the members go.
    if (closing) keyCondition.notify_all();
    // Shutdown wins over a key that arrived at the same time.
    return closing ? -1 : key;
}

}  // namespace tavk
