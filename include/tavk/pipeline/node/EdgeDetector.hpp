#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/datatype/EdgeDetectorConfig.hpp"
#include "tavk/properties/ImageProcessingProperties.hpp"

namespace tavk::node {

/// Filters images with a horizontal and a vertical Sobel kernel, on the device.
class TAVK_API EdgeDetector : public DeviceNodeCRTP<DeviceNode, EdgeDetector, EdgeDetectorProperties> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "EdgeDetector";

    EdgeDetector();
    explicit EdgeDetector(std::unique_ptr<EdgeDetectorProperties> props);
    ~EdgeDetector() override;

    /// The kernels in force when the pipeline starts; edit them before the start.
    std::shared_ptr<EdgeDetectorConfig> initialConfig;

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::EdgeDetectorConfig, false}}, false}};
    Input inputImage{*this, {"inputImage", "", false, 4, {{DatatypeEnum::ImgFrame, false}}, true}};
    Output outputImage{*this, {"outputImage", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output passthroughInputImage{*this, {"passthroughInputImage", "", {{DatatypeEnum::ImgFrame, false}}}};

    void setMaxOutputFrameSize(int maxFrameSize);
    void setNumFramesPool(int numFramesPool);

protected:
    friend class DeviceNodeCRTP<DeviceNode, EdgeDetector, EdgeDetectorProperties>;
    explicit EdgeDetector(std::shared_ptr<Device> device);
    /// The record with the kernels as edited through `initialConfig` so far.
    Properties& getProperties() override;
};

}  // namespace tavk::node
