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
    explicit ImageFilters(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    explicit ImageFilters(std::unique_ptr<ImageFiltersProperties> props);
    ~ImageFilters() override;

    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::ImgFrame, true}}, false}};
    Output output{*this, {"output", "", {{DatatypeEnum::ImgFrame, false}}}};
    Input inputConfig{*this, {"inputConfig", "", true, 3, {{DatatypeEnum::ImageFiltersConfig, true}}, false}};

    /// Empty: frames pass through unchanged.
    std::shared_ptr<ImageFiltersConfig> initialConfig = std::make_shared<ImageFiltersConfig>();

    /// Links `input` to "input" and applies the preset.
    std::shared_ptr<ImageFilters> build(Output& source,
                                        ImageFiltersPresetMode mode = ImageFiltersPresetMode::TOF_MID_RANGE);
    std::shared_ptr<ImageFilters> build(ImageFiltersPresetMode mode = ImageFiltersPresetMode::TOF_MID_RANGE);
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
