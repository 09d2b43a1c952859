#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "tavk/pipeline/DeviceNode.hpp"
#include "tavk/pipeline/Node.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"

namespace tavk {

/// A child node held as a member of a node group. Constructing the member makes the child,
/// names it, gives it the group's device, adds it to the group and runs its internal build, so
/// a group's member list reads as its children in order. A group made from a ready properties
/// record makes no children: its holders stay empty but are still listed with the group.
template <class T>
class Subnode {
public:
    /// Makes the child named `alias` under `parent` (see above); throws std::runtime_error for a
    /// device-only child of a host parent.
    Subnode(Node& parent, const std::string& alias) {
        if (!parent.fromProperties) {
            auto child = std::make_shared<T>();
            child->alias = alias;
            if constexpr (std::is_base_of_v<DeviceNode, T>) {
                if (auto* deviceParent = dynamic_cast<DeviceNode*>(&parent)) {
                    child->setDevice(deviceParent->getDevice());
                } else if constexpr (!std::is_base_of_v<HostRunnable, T>) {
                    // Raised before the child is added, so the parent never holds it.
                    throw std::runtime_error("The parent node of a non HostRunnable DeviceNode must be a DeviceNode");
                }
            }
            parent.add(child);
            child->buildInternal();
            node = std::move(child);
        }
        parent.nodeRefs.push_back(&node);
    }
    // The parent keeps the holder's address.
    Subnode(const Subnode&) = delete;
    Subnode& operator=(const Subnode&) = delete;

    /// The child; it must exist.
    T& operator*() const { return *get(); }
    /// The child; it must exist.
    T* operator->() const { return get().get(); }
    /// The child; null for a group made from a properties record.
    std::shared_ptr<T> get() const { return std::static_pointer_cast<T>(node); }
    /// True when the child exists.
    explicit operator bool() const { return static_cast<bool>(node); }

private:
    std::shared_ptr<Node> node;
};

}  // namespace tavk
