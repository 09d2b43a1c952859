#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/datatype/AprilTagConfig.hpp"
#include "tavk/properties/ImageProcessingProperties.hpp"

namespace tavk::node {

/// Detects AprilTag markers. Runs on the device on QRNC4, and in a host thread for QRNC2,
/// QRNC3 and pipelines without a device.
class TAVK_API AprilTag : public DeviceNodeCRTP<DeviceNode, AprilTag, AprilTagProperties>, public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "AprilTag";

    AprilTag();
    explicit AprilTag(std::unique_ptr<AprilTagProperties> props);
    ~AprilTag() override;

    /// The detector settings in force when the pipeline starts; edit them before the start.
    std::shared_ptr<AprilTagConfig> initialConfig;

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::AprilTagConfig, false}}, false}};
    Input inputImage{*this, {"inputImage", "", false, 4, {{DatatypeEnum::ImgFrame, false}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::AprilTags, false}}}};
    Output outConfig{*this, {"outConfig", "", {{DatatypeEnum::AprilTagConfig, false}}}};
    Output passthroughInputImage{*this, {"passthroughInputImage", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// Whether every frame waits for a configuration message on `inputConfig`.
    void setWaitForConfigInput(bool wait);
    bool getWaitForConfigInput() const;
    /// Detector threads; kept by the node, never sent to the device.
    void setNumThreads(int numThreads);
    int getNumThreads() const;
    void setRunOnHost(bool runOnHost);
    bool runOnHost() const override;

    void buildInternal() override;
    void run() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, AprilTag, AprilTagProperties>;
    explicit AprilTag(std::shared_ptr<Device> device);
    /// The record with the configuration as edited through `initialConfig` so far.
    Properties& getProperties() override;

private:
    bool hostRun = false;
};

}  // namespace tavk::node
