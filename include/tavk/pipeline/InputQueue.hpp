#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/ThreadedNode.hpp"

namespace tavk {

/// The application's handle for sending into a node input; made by
/// Node::Input::createInputQueue. Its host node forwards what is sent.
class TAVK_API InputQueue {
public:
    /// Forwards every message of its input to its output.
    class InputQueueNode : public node::ThreadedHostNode {
    public:
        /// The node of a queue of `maxSize` messages; `blocking` as in MessageQueue.
        InputQueueNode(unsigned maxSize, bool blocking);

        const char* getName() const override { return "InputQueue"; }
        bool isBuiltInNode() const override { return true; }
        void run() override;
        /// Queues `msg` on the node's input, waiting while a blocking queue is full.
        void send(const std::shared_ptr<ADatatype>& msg) { input.send(msg); }
        /// Queues `msg` without waiting; false when it was not accepted.
        bool trySend(const std::shared_ptr<ADatatype>& msg) { return input.trySend(msg); }

        /// What the application sends arrives here.
        Input input{*this, {"input", "", true, 3, {{DatatypeEnum::Buffer, true}}, false}};
        /// Linked to the node input the queue was made for.
        Output output{*this, {"output", "", {{DatatypeEnum::Buffer, true}}}};
    };

    /// Waits while a blocking queue is full; throws on a null message or once the pipeline
    /// has stopped ("MessageQueue was closed").
    void send(const std::shared_ptr<ADatatype>& msg);
    /// Sends without waiting; false when the message was not accepted.
    bool trySend(const std::shared_ptr<ADatatype>& msg);
    /// The host node that forwards the messages.
    std::shared_ptr<InputQueueNode> getNode() const { return queueNode; }

private:
    friend class Node::Input;
    InputQueue(unsigned maxSize, bool blocking);

    std::shared_ptr<InputQueueNode> queueNode;
};

}  // namespace tavk
