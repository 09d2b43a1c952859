#pragma once
// Emulated device nodes by node name. Each node file defines a registration function; the
// list in nodes/NodeList.cpp calls them once.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/EmulatedNode.hpp"

namespace tavk::emulator {

using NodeFactory = std::function<std::unique_ptr<EmulatedNode>(const NodeObjInfo&, NodeContext&)>;

/// Adds (or replaces) the node class of a name.
void registerEmulatedNode(const std::string& name, NodeFactory factory);
/// The factory of a name; empty when no emulated node has that name.
NodeFactory emulatedNodeFactory(const std::string& name);
std::vector<std::string> emulatedNodeNames();

template <class Node>
void registerEmulatedNode(const std::string& name) {
    registerEmulatedNode(name, [](const NodeObjInfo& info, NodeContext& context) -> std::unique_ptr<EmulatedNode> {
        return std::make_unique<Node>(info, context);
    });
}

/// Registers every node of nodes/ (idempotent).
void registerBuiltInNodes();

}  // namespace tavk::emulator
