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
    /// A node taking over a stored record `props`, without a device yet; `initialConfig` starts as a copy of
    /// the record's configuration.
    explicit AprilTag(std::unique_ptr<AprilTagProperties> props);
    ~AprilTag() override;

    /// The detector settings in force when the pipeline starts; edit them before the start.
    std::shared_ptr<AprilTagConfig> initialConfig;

    /// Configuration messages that replace the detector settings at run time; up to 4 queued, non-blocking.
    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::AprilTagConfig, false}}, false}};
    /// The images to search; up to 4 queued, non-blocking.
    Input inputImage{*this, {"inputImage", "", false, 4, {{DatatypeEnum::ImgFrame, false}}, false}};
    /// The markers found in each image, as an AprilTags message stamped as that image (with its
    /// transformation).
    Output out{*this, {"out", "", {{DatatypeEnum::AprilTags, false}}}};
    /// The configuration each image was searched with, stamped as that image.
    Output outConfig{*this, {"outConfig", "", {{DatatypeEnum::AprilTagConfig, false}}}};
    /// Each input image, unchanged, for pairing with its result.
    Output passthroughInputImage{*this, {"passthroughInputImage", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// Whether every frame waits for a configuration message on `inputConfig`.
    void setWaitForConfigInput(bool wait);
    /// The value set by setWaitForConfigInput.
    bool getWaitForConfigInput() const;
    /// Detector threads; kept by the node, never sent to the device.
    void setNumThreads(int numThreads);
    /// The thread count set by setNumThreads.
    int getNumThreads() const;
    /// Overrides where the node runs; the node's internal build already chooses the host for QRNC2,
    /// QRNC3 and no device, the device for QRNC4. On the host, a frame the detector cannot read is
    /// logged and skipped.
    void setRunOnHost(bool runOnHost);
    bool runOnHost() const override;

    void buildInternal() override;
    void run() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, AprilTag, AprilTagProperties>;
    /// For DeviceNodeCRTP::create: a node for `device` (null: bound when a pipeline adopts it) with a
    /// default record.
    explicit AprilTag(std::shared_ptr<Device> device);
    /// The record with the configuration as edited through `initialConfig` so far.
    Properties& getProperties() override;

private:
    bool hostRun = false;
};

}  // namespace tavk::node
