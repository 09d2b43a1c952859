/*
 * Maps node names to the factories that build them, in one mutex-guarded table filled by
 * registration; both lookups register the built-in nodes first.
 */
#include "runtime/NodeRegistry.hpp"

#include <map>
#include <mutex>

namespace tavk::emulator {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, NodeFactory> factories;
};

Registry& registry() {
    // Made on first use, so registering works even during static initialisation.
    static Registry instance;
    return instance;
}

}  // namespace

void registerEmulatedNode(const std::string& name, NodeFactory factory) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.factories[name] = std::move(factory);
}

NodeFactory emulatedNodeFactory(const std::string& name) {
    // Must come before the lock: registerEmulatedNode takes the same non-recursive mutex.
    registerBuiltInNodes();
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = r.factories.find(name);
    return found == r.factories.end() ? NodeFactory() : found->second;
}

std::vector<std::string> emulatedNodeNames() {
    registerBuiltInNodes();
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<std::string> names;
    for (const auto& [name, factory] : r.factories) names.push_back(name);
    return names;
}

}  // namespace tavk::emulator
