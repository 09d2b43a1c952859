#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::node {

/// Removes unreliable time-of-flight depth pixels: for each pair of a depth and an amplitude
/// frame it sends the depth with every pixel below the confidence threshold set to 0, and the
/// confidence image. A threshold of 0 passes both frames through. Runs on the host unless asked
/// to run on the device.
class TAVK_API ToFDepthConfidenceFilter
    : public DeviceNodeCRTP<DeviceNode, ToFDepthConfidenceFilter, ToFDepthConfidenceFilterProperties>,
      public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "ToFDepthConfidenceFilter";

    ToFDepthConfidenceFilter() : ToFDepthConfidenceFilter(std::shared_ptr<Device>()) {}
    explicit ToFDepthConfidenceFilter(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    explicit ToFDepthConfidenceFilter(std::unique_ptr<ToFDepthConfidenceFilterProperties> props);
    ~ToFDepthConfidenceFilter() override;

    Input depth{*this, {"depth", "", true, 3, {{DatatypeEnum::ImgFrame, true}}, false}};
    Input amplitude{*this, {"amplitude", "", true, 3, {{DatatypeEnum::ImgFrame, true}}, false}};
    Input inputConfig{*this, {"inputConfig", "", true, 3, {{DatatypeEnum::ToFDepthConfidenceFilterConfig, true}}, false}};
    Output filteredDepth{*this, {"filteredDepth", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output confidence{*this, {"confidence", "", {{DatatypeEnum::ImgFrame, false}}}};

    std::shared_ptr<ToFDepthConfidenceFilterConfig> initialConfig = std::make_shared<ToFDepthConfidenceFilterConfig>();

    /// Links the two sources and applies the preset.
    std::shared_ptr<ToFDepthConfidenceFilter> build(Output& depthSource, Output& amplitudeSource,
                                                    ImageFiltersPresetMode mode = ImageFiltersPresetMode::TOF_MID_RANGE);
    std::shared_ptr<ToFDepthConfidenceFilter> build(ImageFiltersPresetMode mode = ImageFiltersPresetMode::TOF_MID_RANGE);

    /// Device execution is refused on QRNC2 devices.
    void setRunOnHost(bool onHost);
    bool runOnHost() const override { return hostRun; }
    void run() override;

    /// Copies initialConfig into the record first.
    ToFDepthConfidenceFilterProperties& getProperties() override;

private:
    void setDefaultProfilePreset(ImageFiltersPresetMode mode);

    bool hostRun = true;
};

}  // namespace tavk::node
