#pragma once

#include <memory>
#include <utility>

#include "tavk/pipeline/DeviceNode.hpp"
#include "tavk/pipeline/Node.hpp"

namespace tavk {

class Device;

/// Base between a node class and the host node base it extends: the node's name comes from the
/// class's NAME, and `create` makes the node and runs its one-time internal build.
template <class Base, class Derived, int Version = 0>
class NodeCRTP : public Base {
public:
    /// Derived::NAME.
    const char* getName() const override { return Derived::NAME; }

    template <class... Args>
    /// A new node from `args`, with its internal build done.
    static std::shared_ptr<Derived> create(Args&&... args) {
        auto node = std::make_shared<Derived>(std::forward<Args>(args)...);
        node->buildInternal();
        return node;
    }

protected:
    using Base::Base;
};

/// Base between a device node class and DeviceNode: owns the class's properties record through
/// the device-node base and gives typed access to it; the node is a built-in node named by the
/// class's NAME.
template <class Base, class Derived, class Props, int Version = 0>
class DeviceNodeCRTP : public Base {
public:
    /// The node's properties record type.
    using Properties = Props;

    /// Derived::NAME.
    const char* getName() const override { return Derived::NAME; }
    /// True: every device node is one of the library's.
    bool isBuiltInNode() const override { return true; }


    /// Makes the node for `device` (null: bound when a pipeline with a default device adopts it)
    /// and runs its one-time internal build.
    template <class... Args>
    static std::shared_ptr<Derived> create(std::shared_ptr<Device> device, Args&&... args) {
        std::shared_ptr<Derived> node(new Derived(std::move(device), std::forward<Args>(args)...));
        node->buildInternal();
        return node;
    }

protected:
    /// A node for `device` with a default properties record.
    explicit DeviceNodeCRTP(std::shared_ptr<Device> device, bool fromProperties = false)
        : Base(std::move(device), std::make_unique<Props>(), fromProperties),
          properties(static_cast<Props&>(DeviceNode::getProperties())) {}
    /// A node for `device` taking over a stored record.
    DeviceNodeCRTP(std::shared_ptr<Device> device, std::unique_ptr<Props> props)
        : Base(std::move(device), std::move(props), true),
          properties(static_cast<Props&>(DeviceNode::getProperties())) {}
    /// A node without a device yet, with a default record.
    DeviceNodeCRTP() : DeviceNodeCRTP(std::shared_ptr<Device>()) {}
    /// A node without a device yet, taking over a stored record.
    explicit DeviceNodeCRTP(std::unique_ptr<Props> props) : DeviceNodeCRTP(std::shared_ptr<Device>(), std::move(props)) {}

public:
    /// The record the device-node base owns, typed; lives as long as the node.
    Props& properties;
};

}  // namespace tavk
