// A remote connection for the peer tests (npm client, browser): listens on 127.0.0.1 with an
// ephemeral websocket port, prints {"event":"port",...} and then carries out commands read as
// JSON lines from standard input, answering each with {"event":"done",...}.
// Arguments: [--http-port N] serves the viewer page on port N.

#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "RemoteTestMessages.hpp"
#include "remote_connection/websocket/protocol/Base64.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/remote_connection/RemoteConnection.hpp"

using nlohmann::json;

namespace {

std::mutex outputMutex;
void emit(const json& line) {
    std::lock_guard lock(outputMutex);
    std::cout << line.dump() << std::endl;
}

std::shared_ptr<tavk::Buffer> makeMessage(const std::string& kind, std::int64_t sequence) {
    if (kind == "frame") return viewertest::nv12Frame(sequence);
    if (kind == "detections") return viewertest::detections(sequence);
    if (kind == "annotations") return viewertest::annotations(sequence);
    if (kind == "buffer") return std::make_shared<tavk::Buffer>();
    throw std::runtime_error("unknown message kind " + kind);
}

/// An emulated device running a camera whose frames are published on topic "camera".
struct EmulatedPipeline {
    std::unique_ptr<tavk::emulator::EmulatedDevice> emulated;
    std::shared_ptr<tavk::Device> device;
    std::unique_ptr<tavk::Pipeline> pipeline;

    EmulatedPipeline(tavk::RemoteConnection& remote, bool debugging) {
        tavk::emulator::DeviceOptions options;
        options.profile = tavk::emulator::DeviceProfile::load("qrnc4-poe");
        emulated = std::make_unique<tavk::emulator::EmulatedDevice>(options);
        device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated->address()));
        pipeline = std::make_unique<tavk::Pipeline>(device);
        auto camera = pipeline->create<tavk::node::Camera>()->build(tavk::CameraBoardSocket::CAM_A);
        if (debugging) pipeline->enablePipelineDebugging(true);
        auto* output = camera->requestOutput({320, 200}, tavk::ImgFrame::Type::NV12, tavk::ImgResizeMode::CROP, 10.0f);
        remote.addTopic("camera", *output, "device");
        pipeline->start();
    }
    ~EmulatedPipeline() {
        pipeline->stop();
        pipeline.reset();
        device.reset();
        emulated.reset();
    }
};

}  // namespace

int main(int argc, char** argv) {
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    bool serveViewer = false;
    std::uint16_t httpPort = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--http-port") {
            serveViewer = true;
            httpPort = static_cast<std::uint16_t>(std::stoi(argv[++i]));
        }
    }
    std::unique_ptr<tavk::RemoteConnection> remote;
    try {
        remote = std::make_unique<tavk::RemoteConnection>("127.0.0.1", 0, serveViewer, httpPort);
    } catch (const std::exception& e) {
        emit({{"event", "failed"}, {"error", e.what()}});
        return 1;
    }
    emit({{"event", "port"}, {"port", remote->getWebsocketPort()}, {"httpPort", httpPort}});

    std::map<std::string, std::shared_ptr<tavk::MessageQueue>> queues;
    std::vector<std::thread> waiters;
    std::unique_ptr<EmulatedPipeline> emulatedPipeline;
    std::string text;
    while (std::getline(std::cin, text)) {
        if (text.empty()) continue;
        json done = {{"event", "done"}};
        try {
            const auto cmd = json::parse(text);
            const auto name = cmd.at("cmd").get<std::string>();
            done["cmd"] = name;
            if (name == "addTopic") {
                queues[cmd.at("topic")] = remote->addTopic(cmd.at("topic"), cmd.value("group", ""), cmd.value("maxSize", 16U),
                                                           cmd.value("blocking", false), cmd.value("preferVisualization", false));
            } else if (name == "send") {
                const auto message = makeMessage(cmd.at("kind"), cmd.value("sequence", 0));
                if (const auto* proto = dynamic_cast<const tavk::ProtoSerializable*>(message.get())) {
                    done["payload"] = foxglove::base64Encode(proto->serializeProto(false));
                }
                queues.at(cmd.at("topic"))->send(message);
            } else if (name == "removeTopic") {
                done["removed"] = remote->removeTopic(cmd.at("topic"));
            } else if (name == "waitKey") {
                const int delay = cmd.value("delay", 0);
                // The waiter keeps its own pointer: the unique_ptr itself is reset on exit.
                auto* connection = remote.get();
                waiters.emplace_back([connection, delay] {
                    const auto start = std::chrono::steady_clock::now();
                    const int key = connection->waitKey(delay);
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
                    emit({{"event", "key"}, {"key", key}, {"elapsedMs", ms.count()}});
                });
            } else if (name == "registerService") {
                remote->registerService(cmd.at("name"), [](const json& request) { return json{{"got", request}, {"ok", true}}; });
            } else if (name == "registerBinaryService") {
                remote->registerBinaryService(cmd.at("name"), [](const std::vector<std::uint8_t>& request) {
                    return std::vector<std::uint8_t>(request.rbegin(), request.rend());
                });
            } else if (name == "pipeline") {
                emulatedPipeline = std::make_unique<EmulatedPipeline>(*remote, cmd.value("debugging", false));
                remote->registerPipeline(*emulatedPipeline->pipeline);
            } else if (name == "quit" || name == "exit") {
                emit(done);
                break;
            } else {
                throw std::runtime_error("unknown command " + name);
            }
        } catch (const std::exception& e) {
            done["error"] = e.what();
        }
        emit(done);
    }
    // waitKey callers still waiting are woken by the destruction.
    remote.reset();
    for (auto& waiter : waiters) waiter.join();
    emulatedPipeline.reset();
    return 0;
}
