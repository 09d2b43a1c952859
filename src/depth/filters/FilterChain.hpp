#pragma once

#include "utility/InternalApi.hpp"
// The ImageFilters node's chain of filters and how configuration messages change it; shared by
// the host loop and the emulated device node.

#include <memory>
#include <string>
#include <vector>

#include "depth/filters/DepthFilter.hpp"
#include "tavk/pipeline/datatype/ImageFiltersConfig.hpp"

namespace spdlog {
class logger;
}

namespace tavk::impl {

class TAVK_INTERNAL_API FilterChain {
public:
    /// `logger` may be null (no log lines).
    explicit FilterChain(spdlog::logger* logger) : logger(logger) {}

    /// A new chain, one filter per entry in order.
    void reset(const std::vector<FilterParams>& params);
    /// A message without indices replaces the chain; one with indices updates the filters they
    /// name (an index out of range, or without parameters, is logged and skipped). A filter
    /// given parameters of another kind throws.
    void apply(const ImageFiltersConfig& config);

    std::size_t size() const { return filters.size(); }
    /// Every filter's description followed by " | ".
    std::string describe() const;

    /// The frame to send: the input itself for an empty chain, else a filtered copy. Null for a
    /// frame whose payload does not fit its layout (logged at warn level). Filter failures throw.
    std::shared_ptr<ImgFrame> run(const std::shared_ptr<ImgFrame>& frame);

private:
    spdlog::logger* logger;
    std::vector<std::unique_ptr<DepthFilter>> filters;
};

}  // namespace tavk::impl
