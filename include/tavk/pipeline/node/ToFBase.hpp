#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>
#include <optional>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/SensorProperties.hpp"

namespace tavk::node {

/// Turns a time-of-flight sensor's raw frames into depth, amplitude, intensity, confidence and
/// phase images on the device.
class TAVK_API ToFBase : public DeviceNodeCRTP<DeviceNode, ToFBase, ToFProperties> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "ToF";

    ToFBase() : ToFBase(std::shared_ptr<Device>()) {}
    explicit ToFBase(std::shared_ptr<Device> device);
    explicit ToFBase(std::unique_ptr<ToFProperties> props);
    ~ToFBase() override;

    Input rawInput{*this, {"rawInput", "", true, 8, {{DatatypeEnum::ImgFrame, false}}, false}};
    Input inputConfig{*this, {"inputConfig", "", true, 3, {{DatatypeEnum::ToFConfig, false}}, false}};
    Output depth{*this, {"depth", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output amplitude{*this, {"amplitude", "", {{DatatypeEnum::ImgFrame, true}}}};
    Output intensity{*this, {"intensity", "", {{DatatypeEnum::ImgFrame, true}}}};
    Output confidence{*this, {"confidence", "", {{DatatypeEnum::ImgFrame, true}}}};
    Output phase{*this, {"phase", "", {{DatatypeEnum::ImgFrame, true}}}};
    Output raw{*this, {"raw", "", {{DatatypeEnum::ImgFrame, true}}}};

    std::shared_ptr<ToFConfig> initialConfig;

    /// Chooses the ToF sensor (AUTO: the first one no other node of the pipeline uses), applies
    /// the profile's preset and stores the rate (0 when none is given).
    std::shared_ptr<ToFBase> build(CameraBoardSocket socket = CameraBoardSocket::AUTO,
                                   ToFConfig::Profile profile = ToFConfig::Profile::BALANCED,
                                   std::optional<float> fps = std::nullopt);
    CameraBoardSocket getBoardSocket() const;
    std::shared_ptr<ToFBase> setOutputUndistortion(bool enable);
    bool isBuilt() const { return built; }

    /// Copies initialConfig into the record first.
    ToFProperties& getProperties() override;

private:
    bool built = false;
};

}  // namespace tavk::node
