#pragma once
// Tracked features for the odometry and mapping nodes: they reach the node's Sync subnode through
// the node's own input, so they are grouped with the frames under that input's name.

#include <functional>
#include <utility>

#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/Node.hpp"

namespace tavk::node::detail {

/// Forwards what arrives on `features` to `synced` while `enabled()` says so (asked per message,
/// since features can be switched off later). Call once per node: every call adds a forwarder.
inline void routeFeaturesToSync(Node::Input& features, Node::Input& synced, std::function<bool()> enabled) {
    features.setBlocking(false);
    features.setMaxSize(1);
    synced.setBlocking(false);
    synced.setMaxSize(1);
    features.addCallback(std::function<void(MessageQueue::Message)>(
        [&synced, enabled = std::move(enabled)](MessageQueue::Message m) {
            if (enabled()) synced.send(m);
        }));
}

}  // namespace tavk::node::detail
