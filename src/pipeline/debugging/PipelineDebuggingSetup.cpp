// Pipeline debugging: with it on, the build adds event aggregations on the host and on the
// device, links every node's event output to them and gives the pipeline its state queues;
// without any aggregation every node's dispatcher is switched off, so reporting costs nothing.
#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "pipeline/PipelineImpl.hpp"
#include "pipeline/build/PipelineImplHelper.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/node/host/PipelineStateMerge.hpp"
#include "pipeline/node/internal/PipelineEventAggregation.hpp"
#include "pipeline/node/internal/ZiprailBridge.hpp"
#include "pipeline/node/internal/ZiprailHostBridge.hpp"
#include "pipeline/node/internal/ZiprailIn.hpp"
#include "pipeline/node/internal/ZiprailOut.hpp"
#include "tavk/utility/Environment.hpp"

namespace tavk::utility {

namespace {

using node::PipelineStateMerge;
using node::internal::PipelineEventAggregation;

constexpr const char* aggregationName = "PipelineEventAggregation";

std::shared_ptr<PipelineImpl> lockPipeline(const std::weak_ptr<PipelineImpl>& pipeline) {
    auto impl = pipeline.lock();
    if (!impl) throw std::runtime_error("PipelineImplHelper: Pipeline is no longer available.");
    return impl;
}

bool isGroupNode(const Node& node) {
    const std::string name = node.getName();
    return name == "NodeGroup" || name == "DeviceNodeGroup";
}

Node::Output* eventOutputOf(Node& node) {
    auto* threaded = dynamic_cast<ThreadedNode*>(&node);
    return threaded != nullptr ? &threaded->pipelineEventOutput : nullptr;
}

/// Links `node`'s event output to the aggregation's input named after the node.
void linkEvents(Node& node, PipelineEventAggregation& aggregation) {
    auto* output = eventOutputOf(node);
    if (output == nullptr) return;
    output->link(aggregation.inputs[fmt::format("{} - {}", node.getName(), node.id)]);
}

std::shared_ptr<PipelineEventAggregation> addAggregation(const std::shared_ptr<PipelineImpl>& impl, bool onHost,
                                                         bool trace) {
    auto aggregation = Pipeline(impl).create<PipelineEventAggregation>();
    aggregation->setRunOnHost(onHost);
    aggregation->setTraceOutput(trace);
    return aggregation;
}

std::shared_ptr<PipelineStateMerge> addMerge(const std::shared_ptr<PipelineImpl>& impl, bool hasDeviceNodes) {
    auto merge = Pipeline(impl).create<PipelineStateMerge>();
    merge->build(hasDeviceNodes, true);
    return merge;
}

void linkToMerge(PipelineEventAggregation& aggregation, Node::Output& states, PipelineStateMerge& merge,
                 bool deviceSide) {
    states.link(deviceSide ? merge.inputDevice : merge.inputHost);
    merge.outRequest.link(aggregation.request);
}

}  // namespace

void PipelineImplHelper::setupPipelineDebuggingPre(const std::weak_ptr<PipelineImpl>& pipeline) {
    const auto impl = lockPipeline(pipeline);
    const bool trace = getEnvAs<bool>("TARVIK_PIPELINE_DEBUGGING", false);
    if (trace) impl->enablePipelineDebugging(true);
    if (!impl->isPipelineDebuggingEnabled()) return;

    bool hasDeviceNodes = false;
    for (const auto& node : impl->getAllNodes()) {
        if (!isGroupNode(*node) && !node->runOnHost()) hasDeviceNodes = true;
    }

    const auto hostAggregation = addAggregation(impl, true, trace);
    std::shared_ptr<PipelineEventAggregation> deviceAggregation;
    if (hasDeviceNodes) deviceAggregation = addAggregation(impl, false, trace);

    for (const auto& node : impl->getAllNodes()) {
        if (isGroupNode(*node)) continue;
        if (node->runOnHost()) {
            if (node->id != hostAggregation->id) linkEvents(*node, *hostAggregation);
        } else if (deviceAggregation && node->id != deviceAggregation->id) {
            linkEvents(*node, *deviceAggregation);
        }
    }

    const auto stateMerge = addMerge(impl, hasDeviceNodes);
    std::shared_ptr<PipelineStateMerge> traceMerge;
    if (trace) {
        traceMerge = addMerge(impl, hasDeviceNodes);
        traceMerge->setAllowConfiguration(false);
    }
    for (const auto& [aggregation, deviceSide] :
         {std::pair{deviceAggregation, true}, std::pair{hostAggregation, false}}) {
        if (!aggregation) continue;
        linkToMerge(*aggregation, aggregation->out, *stateMerge, deviceSide);
        if (traceMerge) linkToMerge(*aggregation, aggregation->outTrace, *traceMerge, deviceSide);
    }

    auto stateOut = stateMerge->out.createOutputQueue(1, false);
    auto stateRequest = stateMerge->request.createInputQueue(16, false);
    std::shared_ptr<MessageQueue> traceOut;
    std::shared_ptr<InputQueue> traceRequest;
    if (traceMerge) {
        traceOut = traceMerge->out.createOutputQueue(1, false);
        traceRequest = traceMerge->request.createInputQueue(16, false);
    }
    impl->setPipelineStateQueues(std::move(stateOut), std::move(stateRequest), std::move(traceOut),
                                 std::move(traceRequest));
}

void PipelineImplHelper::setupPipelineDebuggingPost(const std::weak_ptr<PipelineImpl>& pipeline,
                                                    const OutputBridges& outputs, const InputBridges& inputs) {
    const auto impl = lockPipeline(pipeline);
    const auto all = impl->getAllNodes();
    if (impl->isPipelineDebuggingEnabled()) {
        std::shared_ptr<PipelineEventAggregation> host;
        std::shared_ptr<PipelineEventAggregation> device;
        for (const auto& node : all) {
            if (host && device) break;
            if (std::string(node->getName()) != aggregationName) continue;
            auto& slot = node->runOnHost() ? host : device;
            if (!slot) slot = std::dynamic_pointer_cast<PipelineEventAggregation>(node);
        }
        if ((!outputs.empty() || !inputs.empty()) && (!host || !device)) {
            throw std::runtime_error("PipelineEventAggregation nodes not found for pipeline debugging setup");
        }
        for (const auto& [output, bridge] : outputs) {
            linkEvents(*bridge->ziprailInHost, *host);
            linkEvents(*bridge->ziprailOut, *device);
        }
        for (const auto& [input, bridge] : inputs) {
            linkEvents(*bridge->ziprailIn, *device);
            linkEvents(*bridge->ziprailOutHost, *host);
        }
    }
    const bool aggregated = std::any_of(all.begin(), all.end(), [](const std::shared_ptr<Node>& node) {
        return std::string(node->getName()) == aggregationName;
    });
    if (aggregated) return;
    for (const auto& node : all) {
        if (node->eventDispatcher) node->eventDispatcher->sendEvents = false;
    }
}

}  // namespace tavk::utility
