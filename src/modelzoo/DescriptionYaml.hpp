#pragma once

#include <string>

#include "tavk/modelzoo/NNModelDescription.hpp"

namespace tavk {

/// The text of a model YAML file: a mapping of "model" always and each option only when set,
/// which reads back exactly. A value that is not valid UTF-8, or that YAML cannot carry
/// exactly, throws std::runtime_error naming its key.
std::string descriptionToYaml(const NNModelDescription& description);

}  // namespace tavk
