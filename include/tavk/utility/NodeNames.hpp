#pragma once

#include <string>
#include <vector>

namespace tavk::utility {

/// Host node class names that a pipeline's usage report names as they are; other host nodes
/// are reported as "CUSTOM".
extern const std::vector<std::string> tarvikNodesNames;

/// The name under which a node appears in the usage report.
std::string reportedNodeName(const std::string& name, bool builtIn);

}  // namespace tavk::utility
