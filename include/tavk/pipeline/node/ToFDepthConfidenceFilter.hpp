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
    /// A filter for `device` (null: bound when a pipeline adopts it), running on the host.
    explicit ToFDepthConfidenceFilter(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    /// A filter taking over the record `props`; `initialConfig` starts as a copy of its configuration.
    explicit ToFDepthConfidenceFilter(std::unique_ptr<ToFDepthConfidenceFilterProperties> props);
    ~ToFDepthConfidenceFilter() override;

    /// The depth frames (RAW8 or RAW16); blocking, up to 3 queued.
    Input depth{*this, {"depth", "", true, 3, {{DatatypeEnum::ImgFrame, true}}, false}};
    /// The amplitude frames (RAW8 or RAW16), read after each depth frame; a pair of different sizes is
    /// dropped with a warning. Blocking, up to 3 queued.
    Input amplitude{*this, {"amplitude", "", true, 3, {{DatatypeEnum::ImgFrame, true}}, false}};
    /// ToFDepthConfidenceFilterConfig messages; the newest one's threshold applies from the next pair on.
    Input inputConfig{*this, {"inputConfig", "", true, 3, {{DatatypeEnum::ToFDepthConfidenceFilterConfig, true}}, false}};
    /// The depth with every pixel whose confidence lies below the threshold set to 0 (RAW16).
    Output filteredDepth{*this, {"filteredDepth", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The confidence image: 100 × amplitude / √(depth / 2) per pixel, saturated at 65535, also where
    /// either is 0 (RAW16).
    Output confidence{*this, {"confidence", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// The threshold in force when the pipeline starts; edit it before the start.
    std::shared_ptr<ToFDepthConfidenceFilterConfig> initialConfig = std::make_shared<ToFDepthConfidenceFilterConfig>();

    /// Links the two sources and applies the preset.
    std::shared_ptr<ToFDepthConfidenceFilter> build(Output& depthSource, Output& amplitudeSource,
                                                    ImageFiltersPresetMode mode = ImageFiltersPresetMode::TOF_MID_RANGE);
    /// Applies the preset only: threshold 0.1, 0.2 or 0.3 for low, mid or high range. Returns this node.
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
