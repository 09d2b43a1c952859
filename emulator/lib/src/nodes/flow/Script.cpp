// Stand-in for the on-device script interpreter, which does not exist here: the node checks
// that its script asset arrived (a missing or empty one fails the build) and passes every
// message of an input to the output of the same name (group "in" to group "out").
#include <chrono>

#include "runtime/NodeRegistry.hpp"
#include "runtime/QueueSignal.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::emulator {
namespace {

using namespace std::chrono_literals;

class ScriptNode : public EmulatedNode {
public:
    ScriptNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<ScriptProperties>()) {}

    void build() override {
        const auto script = nodeAsset(properties.scriptUri);
        if (!script || script->empty()) {
            throw std::runtime_error("Script '" + properties.scriptName + "': no script at '" + properties.scriptUri + "'");
        }
        scriptSize = script->size();
    }

private:
    void run() override {
        deviceLog(LogLevel::WARN, "Script '" + properties.scriptName + "' (" + std::to_string(scriptSize) +
                                      " bytes) runs as a stand-in on this device: each input is passed to the output of the same name");
        struct Route {
            std::shared_ptr<MessageQueue> queue;
            PortKey output;
        };
        std::vector<Route> routes;
        for (const auto& [key, io] : info.ioInfo) {
            const bool receiver = io.type == NodeIoInfo::Type::MReceiver || io.type == NodeIoInfo::Type::SReceiver;
            if (!receiver || key.first.rfind("in", 0) != 0) continue;
            routes.push_back({input(key), {"out" + key.first.substr(2), key.second}});
        }
        // Waits for a message rather than sleeping after an empty look: a sender blocked on a
        // full input would wait out each sleep.
        const auto arrived = std::make_shared<QueueSignal>();
        for (const auto& route : routes) route.queue->signalTo(arrived);
        while (!stopping()) {
            const auto seen = arrived->count();
            for (const auto& route : routes) {
                while (auto message = route.queue->tryPop()) send(route.output, message);
            }
            arrived->waitPast(seen, std::chrono::steady_clock::now() + 50ms);
        }
    }

    const ScriptProperties properties;
    std::size_t scriptSize = 0;
};

}  // namespace

void registerScript() {
    registerEmulatedNode<ScriptNode>("Script");
}

}  // namespace tavk::emulator
