#pragma once
// The four filter kinds behind createFilter, and what their files share.

#include <memory>
#include <string>

#include "depth/filters/DepthFilter.hpp"

namespace tavk::impl {

std::unique_ptr<DepthFilter> makeMedianFilter(filters::params::MedianFilter params);
std::unique_ptr<DepthFilter> makeSpatialFilter(const filters::params::SpatialFilter& params);
std::unique_ptr<DepthFilter> makeSpeckleFilter(const filters::params::SpeckleFilter& params);
std::unique_ptr<DepthFilter> makeTemporalFilter(const filters::params::TemporalFilter& params);

inline constexpr const char* UNSUPPORTED_FILTER_TYPE = "Unsupported frame type. Supported types are RAW16 and RAW8.";

/// The parameters of kind P held by `params`; throws "Invalid filter params. Expected {name}, got
/// {index}" for another kind.
template <class P>
const P& paramsOfKind(const FilterParams& params, const char* expected) {
    if (const auto* p = std::get_if<P>(&params)) return *p;
    throw std::runtime_error(std::string("Invalid filter params. Expected ") + expected + ", got " +
                             std::to_string(params.index()));
}

/// "Kind(" + the record's compact JSON form + ")".
std::string describeFilter(const char* kind, const filters::params::SpatialFilter& params);
std::string describeFilter(const char* kind, const filters::params::SpeckleFilter& params);
std::string describeFilter(const char* kind, const filters::params::TemporalFilter& params);

}  // namespace tavk::impl
