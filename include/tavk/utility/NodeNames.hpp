#pragma once

#include "tavk/utility/Export.hpp"

#include <string>
#include <vector>

namespace tavk::utility {

/// Host node class names that a pipeline's usage report names as they are; other host nodes
/// are reported as "CUSTOM".
TAVK_API extern const std::vector<std::string> tarvikNodesNames;

/// The name under which a node appears in the usage report.
TAVK_API std::string reportedNodeName(const std::string& name, bool builtIn);

}  // namespace tavk::utility
