#pragma once

#include <memory>
#include <string>

#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/node/beta/BetaNode.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"

namespace tavk::beta::node {

/// Networks whose output is an image (one or three channels, channel-first or channel-last):
/// the values are stretched to 0..255 by their own range into a GRAY8 or BGR frame, planar when
/// the pipeline's device is a QRNC2 and interleaved otherwise.
class ImageOutputParser : public DeviceNodeCRTP<BetaNode, ImageOutputParser, ImageOutputParserProperties> {
public:
    static constexpr const char* NAME = "ImageOutputParser";

    ~ImageOutputParser() override;

    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::ImgFrame, false}}}};

    std::shared_ptr<ImageOutputParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    std::shared_ptr<ImageOutputParser> build(Node::Output& output, const ParserModel& model);
    void setNNArchive(const NNArchive& archive);
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    std::string getOutputLayerName() const { return properties.outputLayerName; }
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    /// Whether the tensor's three channels are B, G, R (else R, G, B); read for every message.
    bool getBGROutput() const { return properties.outputIsBGR; }
    void setBGROutput(bool bgr) { properties.outputIsBGR = bgr; }

    bool runOnHost() const override;
    void setRunOnHost(bool runOnHost) override { hostRun = runOnHost; }
    void run() override;

protected:
    friend class DeviceNodeCRTP<BetaNode, ImageOutputParser, ImageOutputParserProperties>;
    explicit ImageOutputParser(std::shared_ptr<Device> device);
    ImageOutputParser(std::shared_ptr<Device> device, std::unique_ptr<ImageOutputParserProperties> props);

private:
    NNArchive decodeModel(const ParserModel& model);
    void setConfig(const nn_archive::v1::Head& head);
    void setConfig(const NNArchiveVersionedConfig& config);

    bool hostRun = false;
};

}  // namespace tavk::beta::node
