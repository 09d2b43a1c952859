#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/datatype/PipelineState.hpp"

namespace tavk::node {

namespace internal {
class PipelineStateQueryLedger;
}

/// Stands between the application and the event-aggregation nodes: numbers each request from
/// "request", forwards it on "outRequest", waits for the device-side and host-side states that
/// answer it, merges them and sends the result on "out".
class TAVK_API PipelineStateMerge : public NodeCRTP<ThreadedHostNode, PipelineStateMerge, 1> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "PipelineStateMerge";

    PipelineStateMerge();
    ~PipelineStateMerge() override;

    Input inputDevice{*this,
                      {"inputDevice",
                       "",
                       false,
                       4,
                       {{DatatypeEnum::PipelineState, false}},
                       false}};  ///< states from the device-side aggregation
    Input inputHost{
        *this, {"inputHost", "", false, 4, {{DatatypeEnum::PipelineState, false}}, false}};  ///< states from the
                                                                                             ///< host-side aggregation
    Input request{*this,
                  {"request",
                   "",
                   true,
                   3,
                   {{DatatypeEnum::PipelineEventAggregationConfig, false}},
                   false}};  ///< the application's state requests
    Output outRequest{*this,
                      {"outRequest",
                       "",
                       {{DatatypeEnum::PipelineEventAggregationConfig,
                         false}}}};  ///< the numbered requests, to the aggregation nodes
    Output out{*this, {"out", "", {{DatatypeEnum::PipelineState, false}}}};  ///< the merged answers

    /// Chooses the sides that are read; throws std::bad_weak_ptr when the node is not owned by
    /// a shared pointer.
    std::shared_ptr<PipelineStateMerge> build(bool mergeDeviceStates, bool mergeHostStates);
    /// False: the first request fixes the configuration for the life of the node.
    PipelineStateMerge& setAllowConfiguration(bool allow);

    /// True: the pipeline inserts this node itself.
    bool isBuiltInNode() const override { return true; }
    /// Forwards requests and merges their answers until the pipeline stops.
    void run() override;

    /// Where queries learn the number their request was forwarded with.
    const std::shared_ptr<internal::PipelineStateQueryLedger>& getQueryLedger() const { return ledger; }

private:
    std::shared_ptr<PipelineState> readAnswer(Input& input, bool requestForwarded, std::int64_t requestNum);

    bool mergeDeviceStates = false;
    bool mergeHostStates = false;
    bool allowConfiguration = true;
    std::shared_ptr<internal::PipelineStateQueryLedger> ledger;
};

/// Adds a copy of every node state of `source` to `target`; a node id already in `target`
/// throws std::runtime_error (the entries inserted before it stay).
TAVK_API void mergeStates(const std::shared_ptr<PipelineState>& target, const std::shared_ptr<const PipelineState>& source);

}  // namespace tavk::node
