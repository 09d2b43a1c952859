/*
 * Lets host code feed messages into a node's input through a small relay node. createInputQueue
 * adds the relay to the pipeline and links its output to the input; send then places messages in
 * the relay's own input, and its loop forwards them.
 */
#include "tavk/pipeline/InputQueue.hpp"

#include <stdexcept>

#include "pipeline/PipelineImpl.hpp"
#include "tavk/pipeline/Pipeline.hpp"

namespace tavk {

InputQueue::InputQueueNode::InputQueueNode(unsigned maxSize, bool blocking) {
    input.setBlocking(blocking);
    input.setMaxSize(maxSize);
}

void InputQueue::InputQueueNode::run() {
    while (mainLoop()) output.send(input.get<ADatatype>());
}

InputQueue::InputQueue(unsigned maxSize, bool blocking)
    : queueNode(std::make_shared<InputQueueNode>(maxSize, blocking)) {}

void InputQueue::send(const std::shared_ptr<ADatatype>& msg) {
    queueNode->send(msg);
}

bool InputQueue::trySend(const std::shared_ptr<ADatatype>& msg) {
    return queueNode->trySend(msg);
}

std::shared_ptr<InputQueue> Node::Input::createInputQueue(unsigned maxSize, bool blocking) {
    const auto impl = parent->getParentPipeline().impl();
    // The queue brings a new node and link, which must exist before the pipeline is built.
    if (impl->isBuilt()) throw std::runtime_error("Cannot create input queue after pipeline is built");
    std::shared_ptr<InputQueue> queue(new InputQueue(maxSize, blocking));
    impl->add(queue->queueNode);
    queue->queueNode->output.link(*this);
    return queue;
}

}  // namespace tavk
