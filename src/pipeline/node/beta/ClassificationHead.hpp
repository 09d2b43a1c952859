#pragma once
// The head reading shared by the classification and classification sequence parsers, whose
// properties begin with the same four fields.

#include <stdexcept>
#include <string>

#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/nn_archive/v1/Head.hpp"

namespace tavk::parser {

template <class Properties>
void applyClassificationHead(Properties& properties, const nn_archive::v1::Head& head, const std::string& className) {
    properties.outputLayerName = singleOutputLayer(head, className);
    if (head.metadata.classes) {
        properties.classes = *head.metadata.classes;
        properties.nClasses = static_cast<std::int64_t>(properties.classes.size());
    }
    if (head.metadata.nClasses) properties.nClasses = *head.metadata.nClasses;
    if (head.metadata.isSoftmax) properties.isSoftmax = *head.metadata.isSoftmax;
}

}  // namespace tavk::parser
