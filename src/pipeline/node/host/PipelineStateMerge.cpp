/*
 * Joins the pipeline states of the device and the host into one message. run() forwards a
 * configuration request under a fresh number, waits in readAnswer() for the states carrying that
 * number and sends the merged result; without a new request it passes on the states as they
 * arrive. The ledger lets a querying thread learn the number its request was given.
 */
#include "tavk/pipeline/node/host/PipelineStateMerge.hpp"

#include <fmt/format.h>
#include <spdlog/async_logger.h>

#include <optional>
#include <stdexcept>

#include "pipeline/node/host/PipelineStateQueryLedger.hpp"
#include "tavk/pipeline/datatype/PipelineEventAggregationConfig.hpp"

namespace tavk::node {

PipelineStateMerge::PipelineStateMerge() : ledger(std::make_shared<internal::PipelineStateQueryLedger>()) {}

PipelineStateMerge::~PipelineStateMerge() = default;

std::shared_ptr<PipelineStateMerge> PipelineStateMerge::build(bool mergeDevice, bool mergeHost) {
    auto self = std::static_pointer_cast<PipelineStateMerge>(shared_from_this());
    mergeDeviceStates = mergeDevice;
    mergeHostStates = mergeHost;
    return self;
}

PipelineStateMerge& PipelineStateMerge::setAllowConfiguration(bool allow) {
    allowConfiguration = allow;
    return *this;
}

// Changes `target` in place; a node id that both hold throws, and states added before it stay in
// `target`.
void mergeStates(const std::shared_ptr<PipelineState>& target, const std::shared_ptr<const PipelineState>& source) {
    for (const auto& [nodeId, state] : source->nodeStates) {
        if (target->nodeStates.count(nodeId) != 0) {
            throw std::runtime_error(fmt::format("PipelineStateMerge: Duplicate node state for nodeId {}", nodeId));
        }
        target->nodeStates.emplace(nodeId, state);
    }
}

// With request 3 just forwarded, a state numbered 2 is dropped and the next one read; with none
// forwarded any non-null state will do. Once the node stops, the result may be null or an older
// answer.
std::shared_ptr<PipelineState> PipelineStateMerge::readAnswer(Input& input, bool requestForwarded,
                                                             std::int64_t requestNum) {
    auto state = input.get<PipelineState>();
    // An answer to an older request is not the answer to the one just forwarded.
    while (isRunning() && (!state || (requestForwarded &&
                                      static_cast<std::int64_t>(state->configSequenceNum) != requestNum))) {
        state = input.get<PipelineState>();
    }
    return state;
}

void PipelineStateMerge::run() {
    // Debugging nodes never report on themselves.
    if (eventDispatcher) eventDispatcher->sendEvents = false;
    if (!mergeDeviceStates && !mergeHostStates) {
        getLogger()->warn("PipelineStateMerge: both device and host nodes are disabled. Have you built the node?");
    }
    std::optional<PipelineEventAggregationConfig> stored;
    std::uint32_t requestCounter = 0;
    std::uint32_t mergeCounter = 0;
    while (mainLoop()) {
        auto merged = std::make_shared<PipelineState>();
        bool take = false;
        if (allowConfiguration) {
            // Without a repeating configuration a new request has to come first, so it is read
            // even if that means waiting; with one, a request is read only if it is already
            // queued.
            if (!stored || !stored->repeatIntervalSeconds) {
                take = true;
            } else {
                if (request.isClosed()) throw MessageQueue::QueueException("MessageQueue was closed");
                take = request.getSize() > 0;
            }
        } else {
            take = !stored;
        }
        bool forwarded = false;
        if (take) {
            if (const auto config = request.get<PipelineEventAggregationConfig>()) {
                stored = *config;
                stored->sequenceNum = ++requestCounter;
                // Recorded before the request goes out, so the number is known before its answer
                // can arrive. The key is the address of the message received, not of the copy
                // sent.
                ledger->recordForwarded(config.get(), requestCounter);
                outRequest.send(std::make_shared<PipelineEventAggregationConfig>(*stored));
                forwarded = true;
            }
        }
        const bool matchAnswers = forwarded && stored.has_value();
        const std::int64_t requestNum = stored ? stored->sequenceNum : 0;
        if (mergeDeviceStates) {
            const auto device = readAnswer(inputDevice, matchAnswers, requestNum);
            if (!device) continue;  // stopped while reading
            *merged = *device;
        }
        if (mergeHostStates) {
            const auto host = readAnswer(inputHost, matchAnswers, requestNum);
            if (!host) continue;
            if (mergeDeviceStates) {
                mergeStates(merged, host);
                // The merged state takes the older of the two times: device 100 ms and host 90 ms
                // give 90 ms.
                if (host->getTimestamp() < merged->getTimestamp()) merged->ts = host->ts;
                merged->sequenceNum = mergeCounter++;
            } else {
                *merged = *host;
            }
        }
        out.send(merged);
    }
}

}  // namespace tavk::node
