#pragma once

#include <string>
#include <variant>

#include "tavk/modelzoo/NNModelDescription.hpp"
#include "tavk/nn_archive/NNArchive.hpp"

namespace tavk {

/// What a parser node can be built from: a model-hub description, an opened NN archive, or a
/// model name (fetched from the model hub for the device's platform).
using ParserModel = std::variant<NNModelDescription, NNArchive, std::string>;

}  // namespace tavk
