#pragma once
// The head reading shared by the classification and classification sequence parsers, whose
// properties begin with the same four fields.

#include <fmt/format.h>

#include <stdexcept>
#include <string>

#include "tavk/nn_archive/v1/Head.hpp"

namespace tavk::parser {

template <class Properties>
void applyClassificationHead(Properties& properties, const nn_archive::v1::Head& head, const std::string& className) {
    if (head.parser != className) {
        throw std::runtime_error(fmt::format("The provided head is not a {} head, got '{}'.", className, head.parser));
    }
    const std::size_t outputs = head.outputs ? head.outputs->size() : 0;
    if (outputs != 1) {
        throw std::runtime_error(fmt::format("Only one output layer supported for {}, got {} layers.", className, outputs));
    }
    properties.outputLayerName = head.outputs->front();
    if (head.metadata.classes) {
        properties.classes = *head.metadata.classes;
        properties.nClasses = static_cast<std::int64_t>(properties.classes.size());
    }
    if (head.metadata.nClasses) properties.nClasses = *head.metadata.nClasses;
    if (head.metadata.isSoftmax) properties.isSoftmax = *head.metadata.isSoftmax;
}

}  // namespace tavk::parser
