#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::node {

/// Post-processes depth frames with an ordered chain of filters described by an
/// ImageFiltersConfig. Runs on the host unless asked to run on the device.
class TAVK_API ImageFilters : public DeviceNodeCRTP<DeviceNode, ImageFilters, ImageFiltersProperties>, public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "ImageFilters";

    ImageFilters() : ImageFilters(std::shared_ptr<Device>()) {}
    /// A node for `device` (null: bound when a pipeline adopts it) with an empty filter chain, running on the host.
    explicit ImageFilters(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    /// A node taking over the record `props`; `initialConfig` starts as a copy of its filter chain.
    explicit ImageFilters(std::unique_ptr<ImageFiltersProperties> props);
    ~ImageFilters() override;

    /// The depth frames to filter; blocking, up to 3 queued.
    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::ImgFrame, true}}, false}};
    /// Each frame filtered (a copy; the input frame itself when the chain is empty).
    Output output{*this, {"output", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// ImageFiltersConfig messages: a new chain, or new parameters for filters of the chain by index;
    /// taken before each frame. Blocking, up to 3 queued.
    Input inputConfig{*this, {"inputConfig", "", true, 3, {{DatatypeEnum::ImageFiltersConfig, true}}, false}};

    /// Empty: frames pass through unchanged.
    std::shared_ptr<ImageFiltersConfig> initialConfig = std::make_shared<ImageFiltersConfig>();

    /// Links `source` to "input" and applies the preset. Returns this node.
    std::shared_ptr<ImageFilters> build(Output& source,
                                        ImageFiltersPresetMode mode = ImageFiltersPresetMode::TOF_MID_RANGE);
    /// Applies the preset only. Returns this node.
    std::shared_ptr<ImageFilters> build(ImageFiltersPresetMode mode = ImageFiltersPresetMode::TOF_MID_RANGE);
    /// Replaces the chain by the preset's temporal, speckle, spatial and median filters (TOF_LOW_RANGE,
    /// TOF_MID_RANGE or TOF_HIGH_RANGE); other values leave it unchanged.
    void setDefaultProfilePreset(ImageFiltersPresetMode mode);

    /// Device execution is refused on QRNC2 devices.
    void setRunOnHost(bool onHost);
    bool runOnHost() const override { return hostRun; }
    void run() override;

    /// Copies initialConfig into the record first.
    ImageFiltersProperties& getProperties() override;

private:
    bool hostRun = true;
};

}  // namespace tavk::node
