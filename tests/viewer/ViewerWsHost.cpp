// A websocket server for the peer tests: listens on 127.0.0.1 with an ephemeral port, takes its
// options from the arguments, prints "PORT <n>" and then one JSON line per handler call and log
// line, and carries out owner operations read as JSON lines from standard input.

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "remote_connection/websocket/protocol/Base64.hpp"
#include "remote_connection/websocket/server/Server.hpp"

using nlohmann::json;

namespace {

// Handlers, the log callback and the command loop may write from different threads; the lock keeps
// each JSON line whole.
std::mutex outputMutex;
void emit(const json& line) {
    std::lock_guard lock(outputMutex);
    // endl flushes, so a peer reading through a pipe sees the line at once.
    std::cout << line.dump() << std::endl;
}

// Empty items are dropped: "a,,b" gives a and b, and an empty text gives an empty list.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

// Reads priority=limit, so "2=1000" becomes {2, 1000}. Text that does not start with a number
// makes the conversion throw.
std::pair<uint8_t, uint64_t> priorityLimit(const std::string& text) {
    const auto eq = text.find('=');
    return {uint8_t(std::stoul(text.substr(0, eq))), std::stoull(text.substr(eq + 1))};
}

// Expects an object of string arrays. Names repeated within one array collapse into a single set
// entry.
foxglove::MapOfSets mapOfSets(const json& j) {
    foxglove::MapOfSets out;
    for (const auto& [name, ids] : j.items()) out[name] = ids.get<std::unordered_set<std::string>>();
    return out;
}

// An absent key becomes an empty string, while a key whose value is not a string throws.
foxglove::ServiceRequestDefinition definition(const json& j) {
    return {j.value("encoding", ""), j.value("schemaName", ""), j.value("schemaEncoding", ""), j.value("schema", "")};
}

}  // namespace

int main(int argc, char** argv) {
    foxglove::ServerOptions options;
    std::string name = "viewer-test";
    // The entry "all" turns on each handler; --handlers replaces the whole set, so naming one
    // handler leaves the others unset.
    std::set<std::string> handlers = {"all"};
    // Index 0 stands for byte limits and index 1 for message limits; each flag records that the
    // defaults have been cleared.
    bool priorityLimitsGiven[2] = {false, false};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves the loop index itself, so a value is never parsed as the next option.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error("missing value after " + arg);
            return argv[++i];
        };
        if (arg == "--tls") {
            options.tlsEnabled = true;
            // Two separate statements fix the order on the command line: certificate first, then
            // key.
            options.certificatePath = next();
            options.privateKeyPath = next();
        } else if (arg == "--capabilities") {
            options.capabilities = split(next());
        } else if (arg == "--encodings") {
            options.supportedEncodings = split(next());
        } else if (arg == "--metadata") {
            const auto kv = next();
            // Splits at the first equals sign, so the value may contain more of them: "a=b=c"
            // stores b=c under a.
            options.metadata[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
        } else if (arg == "--session-id") {
            options.sessionId = next();
        } else if (arg == "--name") {
            name = next();
        } else if (arg == "--handlers") {
            const auto list = split(next());
            handlers = std::set<std::string>(list.begin(), list.end());
        } else if (arg == "--policy") {
            options.droppingPolicy = uint8_t(std::stoul(next()));
        } else if (arg == "--message-limit") {
            // The first limit given removes the defaults; later ones add to the new set. Clearing
            // each time would keep just the last argument.
            if (!priorityLimitsGiven[1]) options.priorityMessageLimits.clear();
            priorityLimitsGiven[1] = true;
            options.priorityMessageLimits.insert(priorityLimit(next()));
        } else if (arg == "--byte-limit") {
            if (!priorityLimitsGiven[0]) options.priorityByteLimits.clear();
            priorityLimitsGiven[0] = true;
            options.priorityByteLimits.insert(priorityLimit(next()));
        } else if (arg == "--topic-pattern") {
            options.clientTopicPatterns.emplace_back(next());
        } else if (arg == "--compress") {
            options.compressFrames = true;
        } else {
            std::cerr << "unknown argument " << arg << std::endl;
            return 2;
        }
    }

    // Passed at creation, so lines logged before the handlers are set or the server starts are
    // reported too.
    auto server = foxglove::createServer(name, [](foxglove::WebSocketLogLevel level, const char* text) {
        emit({{"event", "log"}, {"level", int(level)}, {"text", text}});
    }, options);
    // The handlers are stored in the server, so they use a plain pointer that does not own it.
    auto* s = server.get();
    // A handler that is not wanted stays empty, which lets a peer test a server whose owner does
    // not handle that event.
    auto wanted = [&](const char* handler) { return handlers.count("all") != 0 || handlers.count(handler) != 0; };
    auto client = [s](const foxglove::ClientHandle& h) { return s->endpointText(h); };

    // Guards the parameter store, which the request and change handlers share.
    std::mutex parametersMutex;
    std::map<std::string, foxglove::Parameter> parameters;

    foxglove::ServerHandlers h;
    if (wanted("subscribe")) h.onSubscribe = [&](uint32_t id, foxglove::ClientHandle c) {
        emit({{"event", "onSubscribe"}, {"channelId", id}, {"client", client(c)}});
    };
    if (wanted("unsubscribe")) h.onUnsubscribe = [&](uint32_t id, foxglove::ClientHandle c) {
        emit({{"event", "onUnsubscribe"}, {"channelId", id}, {"client", client(c)}});
    };
    if (wanted("clientAdvertise")) h.onClientAdvertise = [&](const foxglove::ClientChannel& ch, foxglove::ClientHandle c) {
        emit({{"event", "onClientAdvertise"}, {"channelId", ch.channelId}, {"topic", ch.topic}, {"encoding", ch.encoding},
              {"schemaName", ch.schemaName}, {"client", client(c)}});
    };
    if (wanted("clientUnadvertise")) h.onClientUnadvertise = [&](uint32_t id, foxglove::ClientHandle c) {
        emit({{"event", "onClientUnadvertise"}, {"channelId", id}, {"client", client(c)}});
    };
    if (wanted("clientMessage")) h.onClientMessage = [&](const foxglove::ClientDataFrame& f, foxglove::ClientHandle c) {
        // In the Foxglove protocol a client message starts with one opcode byte and a four-byte
        // channel id. The payload begins after these, so the frame must hold at least 5 bytes.
        const std::string payload(f.data.begin() + 5, f.data.end());
        emit({{"event", "onClientMessage"}, {"channelId", f.channel.channelId}, {"dataLength", f.dataLength},
              {"payload", payload}, {"client", client(c)}});
        // Two special payloads let the peer choose a failure path. The event goes out first, so
        // the call is visible even when the handler throws.
        if (payload == "channel-error") throw foxglove::ClientChannelError(f.channel.channelId, "channel refused this message");
        if (payload == "throw") throw std::runtime_error("handler failed");
    };
    if (wanted("parameterRequest")) h.onParameterRequest = [&](const std::vector<std::string>& names,
                                                                const std::optional<std::string>& id, foxglove::ClientHandle c) {
        emit({{"event", "onParameterRequest"}, {"names", names}, {"id", id ? json(*id) : json()}, {"client", client(c)}});
        std::vector<foxglove::Parameter> values;
        {
            std::lock_guard lock(parametersMutex);
            for (const auto& n : names) {
                const auto it = parameters.find(n);
                // A name that was never set is answered with a parameter that carries just the
                // name, so the reply has one entry per requested name.
                values.push_back(it != parameters.end() ? it->second : foxglove::Parameter(n));
            }
        }
        s->sendParameterValues(c, values, id);
    };
    if (wanted("parameterChange")) h.onParameterChange = [&](const std::vector<foxglove::Parameter>& changed,
                                                              const std::optional<std::string>& id, foxglove::ClientHandle c) {
        emit({{"event", "onParameterChange"}, {"parameters", changed}, {"id", id ? json(*id) : json()}, {"client", client(c)}});
        {
            std::lock_guard lock(parametersMutex);
            for (const auto& p : changed) parameters.insert_or_assign(p.getName(), p);
        }
        // The direct answer is sent only when the request carried an id to match it with; the
        // broadcast goes out either way.
        if (id) s->sendParameterValues(c, changed, id);
        s->broadcastParameterUpdates(changed);
    };
    if (wanted("parameterSubscription")) h.onParameterSubscription = [&](const std::vector<std::string>& names,
                                                                          foxglove::ParameterWatchAction action,
                                                                          foxglove::ClientHandle c) {
        // Sorted copy, so the printed line does not depend on the order in which the names arrive.
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        emit({{"event", "onParameterSubscription"}, {"names", sorted},
              {"action", action == foxglove::ParameterWatchAction::SUBSCRIBE ? "subscribe" : "unsubscribe"},
              {"client", client(c)}});
    };
    if (wanted("serviceRequest")) h.onServiceRequest = [&](const foxglove::ServiceResponse& request, foxglove::ClientHandle c) {
        const std::string data(request.data.begin(), request.data.end());
        emit({{"event", "onServiceRequest"}, {"serviceId", request.serviceId}, {"callId", request.callId},
              {"encoding", request.encoding}, {"data", data}, {"client", client(c)}});
        if (data == "throw") throw std::runtime_error("service handler failed");
        // Service id and call id are copied from the request so that the caller can match the
        // answer. Data "ab" comes back as "echo:ab" in the same encoding.
        foxglove::ServiceResponse answer{request.serviceId, request.callId, request.encoding, {}};
        const std::string reply = "echo:" + data;
        answer.data.assign(reply.begin(), reply.end());
        s->sendServiceResponse(c, answer);
    };
    if (wanted("graphSubscription")) h.onGraphSubscription = [&](bool subscribe) {
        emit({{"event", "onGraphSubscription"}, {"subscribe", subscribe}});
        // The owner may update the graph from inside the handler.
        if (!subscribe) {
            s->updateConnectionGraph({}, {}, {});
            // Printed after the update has returned, so a deadlock inside it would show up as this
            // line staying away.
            emit({{"event", "graphUpdatedFromHandler"}});
        }
    };
    if (wanted("fetchAsset")) h.onFetchAsset = [&](const std::string& uri, uint32_t requestId, foxglove::ClientHandle c) {
        emit({{"event", "onFetchAsset"}, {"uri", uri}, {"requestId", requestId}, {"client", client(c)}});
        foxglove::AssetReply reply;
        reply.requestId = requestId;
        // One fixed URI succeeds with the bytes ASSET and status 0; any other gets status 1 and an
        // error text, so the peer can test both replies.
        if (uri == "package://ok") {
            reply.status = 0;
            reply.data = {'A', 'S', 'S', 'E', 'T'};
        } else {
            reply.status = 1;
            reply.errorText = "not found";
        }
        s->sendFetchAssetResponse(c, reply);
    };
    // Set before the start, so no client can connect while the handlers are still missing.
    server->setHandlers(h);

    try {
        server->start("127.0.0.1", 0);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    // The system chose the port, so the peer has to read this event before it can connect.
    emit({{"event", "port"}, {"port", server->getPort()}});

    std::string line;
    // End of input leaves the loop just like the exit command, so the host also ends when its
    // parent closes the pipe.
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        // Each non-empty line is answered by one done event. The cmd field is added after parsing,
        // so a line that is not valid JSON yields an error without it.
        json done = {{"event", "done"}};
        try {
            const auto cmd = json::parse(line);
            const auto op = cmd.at("cmd").get<std::string>();
            done["cmd"] = op;
            if (op == "advertiseChannels") {
                std::vector<foxglove::ChannelWithoutId> channels;
                for (const auto& c : cmd.at("channels")) {
                    foxglove::ChannelWithoutId channel{c.at("topic"), c.at("encoding"), c.at("schemaName"), c.at("schema"), {}};
                    // Set only when the key is present, which keeps an absent encoding distinct
                    // from an empty one.
                    if (c.contains("schemaEncoding")) channel.schemaEncoding = c.at("schemaEncoding").get<std::string>();
                    channels.push_back(std::move(channel));
                }
                done["ids"] = server->advertiseChannels(channels);
            } else if (op == "unadvertiseChannels") {
                server->unadvertiseChannels(cmd.at("ids").get<std::vector<uint32_t>>());
            } else if (op == "advertiseServices") {
                std::vector<foxglove::ServiceWithoutId> services;
                for (const auto& c : cmd.at("services")) {
                    foxglove::ServiceWithoutId service{c.at("name"), c.at("type"), {}, {}, {}, {}};
                    // The full definitions and the bare schema strings are independent options, so
                    // a peer can advertise a service in either form, with both or with neither.
                    if (c.contains("request")) service.request = definition(c.at("request"));
                    if (c.contains("response")) service.response = definition(c.at("response"));
                    if (c.contains("requestSchema")) service.requestSchema = c.at("requestSchema").get<std::string>();
                    if (c.contains("responseSchema")) service.responseSchema = c.at("responseSchema").get<std::string>();
                    services.push_back(std::move(service));
                }
                done["ids"] = server->advertiseServices(services);
            } else if (op == "unadvertiseServices") {
                server->unadvertiseServices(cmd.at("ids").get<std::vector<uint32_t>>());
            } else if (op == "broadcastMessage") {
                // Base64 carries arbitrary bytes through a JSON string, which must be valid UTF-8.
                const auto data = foxglove::base64Decode(cmd.at("data").get<std::string>());
                server->broadcastMessage(cmd.at("channelId"), cmd.at("timestamp"), data.data(), data.size(), cmd.value("priority", 0));
            } else if (op == "broadcastTime") {
                // The time travels as a decimal string, because a peer that stores JSON numbers as
                // doubles loses exactness above 2^53.
                server->broadcastTime(std::stoull(cmd.at("timestamp").get<std::string>()));
            } else if (op == "sendStatus") {
                foxglove::Status status{foxglove::StatusSeverity(cmd.at("level").get<int>()), cmd.at("message"), {}};
                if (cmd.contains("id")) status.id = cmd.at("id").get<std::string>();
                server->sendStatus(status);
            } else if (op == "removeStatus") {
                server->removeStatus(cmd.at("ids").get<std::vector<std::string>>());
            } else if (op == "updateConnectionGraph") {
                // All three keys are required; a missing one throws before the graph is touched.
                server->updateConnectionGraph(mapOfSets(cmd.at("published")), mapOfSets(cmd.at("subscribed")),
                                              mapOfSets(cmd.at("services")));
            } else if (op == "broadcastParameterUpdates") {
                server->broadcastParameterUpdates(cmd.at("parameters").get<std::vector<foxglove::Parameter>>());
            } else if (op == "stop") {
                // The steady clock is immune to changes of the system time, so ms gives the real
                // duration of the stop.
                const auto begin = std::chrono::steady_clock::now();
                server->stop();
                done["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
            } else if (op == "exit") {
                // The break skips the emit at the end of the loop, so the answer is sent here.
                emit(done);
                break;
            } else {
                throw std::runtime_error("unknown command " + op);
            }
        } catch (const std::exception& e) {
            // A failed command is reported in its done event and the loop goes on, so the peer can
            // test refusals without losing the host.
            done["error"] = e.what();
        }
        emit(done);
    }
    // The handlers refer to locals declared after the server, which would be destroyed before it.
    // Resetting here ends the server while these still exist.
    server.reset();
    return 0;
}
