// Stand-in for the on-device script interpreter, which does not exist here: the node checks
// that its script asset arrived (a missing or empty one fails the build) and passes every
// message of an input to the output of the same name (group "in" to group "out").
#include "runtime/NodeRegistry.hpp"
#include "runtime/TakeAsArrives.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::emulator {
namespace {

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
        std::vector<std::shared_ptr<MessageQueue>> queues;
        for (const auto& route : routes) queues.push_back(route.queue);
        takeAsArrives(
            queues, [&] { return stopping(); },
            [&](std::size_t i, const std::shared_ptr<ADatatype>& message) { send(routes[i].output, message); });
    }

    const ScriptProperties properties;
    std::size_t scriptSize = 0;
};

}  // namespace

void registerScript() {
    registerEmulatedNode<ScriptNode>("Script");
}

}  // namespace tavk::emulator
