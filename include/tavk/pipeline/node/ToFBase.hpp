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
    /// A node for `device` (null: bound when a pipeline adopts it), not built, with a default record
    /// (4 output frames in the pool, undistortion off) and a default `initialConfig`.
    explicit ToFBase(std::shared_ptr<Device> device);
    /// A node taking over the record `props`, without a device yet; `initialConfig` starts as a copy of the
    /// record's configuration.
    explicit ToFBase(std::unique_ptr<ToFProperties> props);
    ~ToFBase() override;

    /// The sensor's raw frames (ImgFrame); blocking, up to 8 queued.
    Input rawInput{*this, {"rawInput", "", true, 8, {{DatatypeEnum::ImgFrame, false}}, false}};
    /// ToFConfig messages that change the decoding settings at run time; blocking, up to 3 queued.
    Input inputConfig{*this, {"inputConfig", "", true, 3, {{DatatypeEnum::ToFConfig, false}}, false}};
    /// The depth image of each raw frame.
    Output depth{*this, {"depth", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The amplitude image of each raw frame.
    Output amplitude{*this, {"amplitude", "", {{DatatypeEnum::ImgFrame, true}}}};
    /// The intensity image of each raw frame.
    Output intensity{*this, {"intensity", "", {{DatatypeEnum::ImgFrame, true}}}};
    /// The confidence image of each raw frame.
    Output confidence{*this, {"confidence", "", {{DatatypeEnum::ImgFrame, true}}}};
    /// The phase image of each raw frame.
    Output phase{*this, {"phase", "", {{DatatypeEnum::ImgFrame, true}}}};
    /// The raw sensor frames, passed on.
    Output raw{*this, {"raw", "", {{DatatypeEnum::ImgFrame, true}}}};

    /// The decoding settings in force when the pipeline starts; edit them before the start (`build`
    /// applies its profile to them).
    std::shared_ptr<ToFConfig> initialConfig;

    /// Chooses the ToF sensor (AUTO: the first one no other node of the pipeline uses), applies
    /// the profile's preset and stores the rate (0 when none is given).
    std::shared_ptr<ToFBase> build(CameraBoardSocket socket = CameraBoardSocket::AUTO,
                                   ToFConfig::Profile profile = ToFConfig::Profile::BALANCED,
                                   std::optional<float> fps = std::nullopt);
    /// The ToF sensor's socket chosen by `build`. Throws std::runtime_error "ToF node must be built before
    /// calling getBoardSocket()" before that.
    CameraBoardSocket getBoardSocket() const;
    /// Undistorts the outputs on the device (default off). Returns this node.
    std::shared_ptr<ToFBase> setOutputUndistortion(bool enable);
    /// True once `build` has succeeded.
    bool isBuilt() const { return built; }

    /// Copies initialConfig into the record first.
    ToFProperties& getProperties() override;

private:
    bool built = false;
};

}  // namespace tavk::node
