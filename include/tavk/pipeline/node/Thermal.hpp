#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/SensorProperties.hpp"

namespace tavk::node {

/// A thermal camera: a temperature image and a colour image.
class TAVK_API Thermal : public DeviceNodeCRTP<DeviceNode, Thermal, ThermalProperties> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "Thermal";

    Thermal() : Thermal(std::shared_ptr<Device>()) {}
    explicit Thermal(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    explicit Thermal(std::unique_ptr<ThermalProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    ~Thermal() override;

    /// All settings unset: the camera keeps its own.
    std::shared_ptr<ThermalConfig> initialConfig = std::make_shared<ThermalConfig>();

    Input inputConfig{*this, {"inputConfig", "", true, 3, {{DatatypeEnum::ThermalConfig, false}}, false}};
    Output temperature{*this, {"temperature", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output color{*this, {"color", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// Chooses the thermal camera (AUTO: CAM_E) and stores the rate.
    std::shared_ptr<Thermal> build(CameraBoardSocket socket = CameraBoardSocket::AUTO, float fps = 25.0f);
    CameraBoardSocket getBoardSocket() const;
    void setFps(float fps) { properties.fps = fps; }
    bool isBuilt() const { return built; }

    /// Copies initialConfig into the record first.
    ThermalProperties& getProperties() override;

private:
    bool built = false;
};

}  // namespace tavk::node
