// The pipeline's entry to the state queries of pipeline debugging.

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "pipeline/PipelineImpl.hpp"
#include "tavk/pipeline/Pipeline.hpp"

namespace tavk {

// Debugging counts as enabled when some node bears the merge node's name; strcmp compares the
// text, not the pointers. Without such a node a query would have nothing to merge its answer, so
// this throws at once.
PipelineStateApi PipelineImpl::getPipelineState() const {
    const auto all = getAllNodes();
    const bool merged = std::any_of(all.begin(), all.end(), [](const std::shared_ptr<Node>& node) {
        return std::strcmp(node->getName(), "PipelineStateMerge") == 0;
    });
    if (!merged) throw std::runtime_error("Pipeline debugging disabled. Cannot get pipeline state.");
    return PipelineStateApi(pipelineStateOut, pipelineStateRequest, all);
}

PipelineStateApi Pipeline::getPipelineState() const {
    return impl()->getPipelineState();
}

}  // namespace tavk
