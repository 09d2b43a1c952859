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
    /// A thermal node for `device` (null: bound when a pipeline adopts it), not built yet.
    explicit Thermal(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    /// A node taking over the record `props`, without a device yet; `initialConfig` still starts with all settings
    /// unset.
    explicit Thermal(std::unique_ptr<ThermalProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    ~Thermal() override;

    /// All settings unset: the camera keeps its own.
    std::shared_ptr<ThermalConfig> initialConfig = std::make_shared<ThermalConfig>();

    /// ThermalConfig messages that change the camera's settings at run time; blocking, up to 3 queued.
    Input inputConfig{*this, {"inputConfig", "", true, 3, {{DatatypeEnum::ThermalConfig, false}}, false}};
    /// The temperature image of each capture.
    Output temperature{*this, {"temperature", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The colour image of each capture.
    Output color{*this, {"color", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// Chooses the thermal camera (AUTO: CAM_E) and stores the rate.
    std::shared_ptr<Thermal> build(CameraBoardSocket socket = CameraBoardSocket::AUTO, float fps = 25.0f);
    /// The thermal camera's socket chosen by `build`. Throws std::runtime_error "Thermal node must be built
    /// before calling getBoardSocket()" before that.
    CameraBoardSocket getBoardSocket() const;
    /// The camera's frame rate in frames per second (also set by `build`).
    void setFps(float fps) { properties.fps = fps; }
    /// True once `build` has succeeded.
    bool isBuilt() const { return built; }

    /// Copies initialConfig into the record first.
    ThermalProperties& getProperties() override;

private:
    bool built = false;
};

}  // namespace tavk::node
