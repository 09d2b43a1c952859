#pragma once

#include <yaml-cpp/yaml.h>

#include "tavk/modelzoo/NNModelDescription.hpp"

namespace tavk {

/// The YAML mapping of a model YAML file: "model" always, each option only when set.
YAML::Node descriptionToYaml(const NNModelDescription& description);

}  // namespace tavk
