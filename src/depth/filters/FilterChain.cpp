/*
 * Keeps an ordered list of filters, changes it on configuration messages and runs frames through
 * it, each filter working on the output of the one before. Positions in the list are the indices
 * that later messages refer to, so replacing the chain also changes what an index means.
 */
#include "depth/filters/FilterChain.hpp"

#include <spdlog/logger.h>

namespace tavk::impl {

// Built aside and moved in last: if createFilter throws, the previous chain stays intact.
void FilterChain::reset(const std::vector<FilterParams>& params) {
    std::vector<std::unique_ptr<DepthFilter>> next;
    next.reserve(params.size());
    for (const auto& p : params) next.push_back(createFilter(p));
    filters = std::move(next);
}

void FilterChain::apply(const ImageFiltersConfig& config) {
    // Empty parameters as well leave an empty chain, and run then passes frames through.
    if (config.filterIndices.empty()) {
        reset(config.filterParams);
        if (logger) logger->debug("ImageFilters: Creating a new filter pipeline. New pipeline is {}", describe());
        return;
    }
    // Entry i of both lists belongs together: indices {2, 0} give the first parameters to filter 2
    // and the second to filter 0. If setParams throws, updates made earlier in the loop remain.
    for (std::size_t i = 0; i < config.filterIndices.size(); ++i) {
        const auto index = config.filterIndices[i];
        if (index < 0 || static_cast<std::size_t>(index) >= filters.size()) {
            if (logger)
                logger->warn("ImageFilters: Invalid filter index: {}. Should be in range [0, {})", index, filters.size());
            continue;
        }
        if (i >= config.filterParams.size()) {
            if (logger) logger->warn("ImageFilters: No filter parameters for filter index {}", index);
            continue;
        }
        filters[static_cast<std::size_t>(index)]->setParams(config.filterParams[i]);
    }
    if (logger) logger->debug("ImageFilters: Updating existing filter pipeline. New pipeline is {}", describe());
}

std::string FilterChain::describe() const {
    std::string text;
    for (const auto& filter : filters) text += filter->toString() + " | ";
    return text;
}

std::shared_ptr<ImgFrame> FilterChain::run(const std::shared_ptr<ImgFrame>& frame) {
    if (filters.empty()) return frame;
    // Other receivers of the input never see the filtering.
    auto output = frame->clone();
    // Only layout errors drop the frame; other exceptions reach the caller. A partly filtered copy
    // is discarded here, never sent.
    try {
        for (auto& filter : filters) filter->process(*output);
    } catch (const FrameLayoutError& e) {
        if (logger) logger->warn("ImageFilters: {}; frame dropped", e.what());
        return nullptr;
    }
    return output;
}

}  // namespace tavk::impl
