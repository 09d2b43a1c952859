#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>
#include <string>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"

namespace tavk::beta::node {

/// Networks whose output is an image (one or three channels, channel-first or channel-last):
/// the values are stretched to 0..255 by their own range into a GRAY8 or BGR frame, planar when
/// the pipeline's device is a QRNC2 and interleaved otherwise.
class TAVK_API ImageOutputParser : public ParserNode<ImageOutputParser, ImageOutputParserProperties, DatatypeEnum::ImgFrame> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "ImageOutputParser";

    ~ImageOutputParser() override;

    /// The network output the parser reads.
    std::string getOutputLayerName() const { return properties.outputLayerName; }
    /// The network output the parser reads; empty: chosen as the class description says.
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    /// Whether the tensor's three channels are B, G, R (else R, G, B); read for every message.
    bool getBGROutput() const { return properties.outputIsBGR; }
    /// True when the tensor's three channels are B, G, R; false: R, G, B.
    void setBGROutput(bool bgr) { properties.outputIsBGR = bgr; }

    /// Decodes each message of the input until the pipeline stops.
    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
};

}  // namespace tavk::beta::node
