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
    /// A node taking over a stored record `props`, without a device yet; `initialConfig` starts as a copy of
    /// the record's kernels.
    explicit EdgeDetector(std::unique_ptr<EdgeDetectorProperties> props);
    ~EdgeDetector() override;

    /// The kernels in force when the pipeline starts; edit them before the start.
    std::shared_ptr<EdgeDetectorConfig> initialConfig;

    /// EdgeDetectorConfig messages that replace the kernels at run time; up to 4 queued, non-blocking.
    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::EdgeDetectorConfig, false}}, false}};
    /// The images to filter; up to 4 queued, non-blocking; the node waits for one before it runs.
    Input inputImage{*this, {"inputImage", "", false, 4, {{DatatypeEnum::ImgFrame, false}}, true}};
    /// The filtered image of each input frame.
    Output outputImage{*this, {"outputImage", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// Each input image, unchanged.
    Output passthroughInputImage{*this, {"passthroughInputImage", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// The largest output frame in bytes; stored unchecked.
    void setMaxOutputFrameSize(int maxFrameSize);
    /// How many output frames the node's pool holds on the device.
    void setNumFramesPool(int numFramesPool);

protected:
    friend class DeviceNodeCRTP<DeviceNode, EdgeDetector, EdgeDetectorProperties>;
    /// For DeviceNodeCRTP::create: a node for `device` (null: bound when a pipeline adopts it) with a
    /// default record.
    explicit EdgeDetector(std::shared_ptr<Device> device);
    /// The record with the kernels as edited through `initialConfig` so far.
    Properties& getProperties() override;
};

}  // namespace tavk::node
